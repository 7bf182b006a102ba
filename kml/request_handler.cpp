// The program's HTTP answers: the route table, the feed document made from
// the square table, and the handler that puts a response together.
#include "request_handler.h"

#include <cstdio>
#include <cstring>

#include "activity_state.h"
#include "diagnostics.h"
#include "kml_document.h"
#include "square_table.h"

namespace kelvora {

const Route kRoutes[] = {
    {kFeedTarget, "application/vnd.google-earth.kml", FeedDocument, nullptr, 0},
};
const int kRouteCount = sizeof kRoutes / sizeof kRoutes[0];

namespace {

// The feed document as last made, shared with the sends still under way.
// Guarded by activity.lock, like the table it is made from.
BufferCache feedCache;

// Whole-text comparison, ASCII letters in either case; no locale.
bool SameTarget(const char* url, const char* target) {
    for (int i = 0;; ++i) {
        char a = url[i];
        char b = target[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
        if (a == 0) return true;
    }
}

const Route* FindRoute(const char* url) {
    for (int i = 0; i < kRouteCount; ++i) {
        if (SameTarget(url, kRoutes[i].target)) return &kRoutes[i];
    }
    return nullptr;
}

}  // namespace

SharedBuffer* FeedDocument() {
    // The lock is held from before the tick is read until the document is
    // whole, so that it is one consistent picture of the table; the sends
    // happen later, without it.
    LockEnter(&activity.lock);
    uint32_t now = squareTableHooks.tick();
    int bodyLength = BuildDocument(now);
    uint32_t version = DocumentVersion();
    SharedBuffer* document = feedCache.Reuse(version);
    if (!document) {
        document = SharedBufferCreate(static_cast<size_t>(bodyLength));
        if (document) {
            char* at = document->bytes;
            std::memcpy(at, kKmlPrefix, kKmlPrefixLength);
            at += kKmlPrefixLength;
            for (int i = 0; i < activity.squareCount; ++i) {
                const SquareRecord& record = *activity.squares[i];
                std::memcpy(at, record.placemark, static_cast<size_t>(record.placemarkLength));
                at += record.placemarkLength;
            }
            std::memcpy(at, kKmlSuffix, kKmlSuffixLength);
            feedCache.Keep(document, version);
        }
    }
    LockLeave(&activity.lock);
    return document;
}

// The status line echoes `version` as the request gave it, of any length: it
// is the response's lead, sent straight from the request's own bytes ahead of
// the rest. So no buffer has to hold it, nothing can be cut or written past,
// and the bytes are those of "%s 200 OK\r\n..." with `version`.
bool RequestHandler::HandleRequest(Response* response, const char* url, const char* version, char**, int) {
    Diagnostic("HandleRequest(%s,%s)\n", url, version);
    response->SetLead(version, std::strlen(version));

    const Route* route = FindRoute(url);
    if (!route) {
        static const char kNotFound[] = " 404 Not found\r\n\r\n";
        response->AppendHead(kNotFound, sizeof kNotFound - 1);
        // The 404 carries no Content-Length, so only the close of the
        // connection tells the client where it ends: it is never kept, even
        // when the request asked for keep-alive (a kept one would leave the
        // client waiting for more).
        return false;
    }

    SharedBuffer* document = route->document ? route->document() : nullptr;
    if (route->document && !document) {
        // No memory for the document: better no answer and the close than
        // an answer that is not the table.
        response->Release();
        return false;
    }
    size_t bodyLength = document ? document->length : route->fixedLength;
    char head[kResponseHeadCapacity];
    int headLength = std::snprintf(head, sizeof head, " 200 OK\r\nContent-length: %zu\r\nContent-Type: %s\r\n\r\n",
                                   bodyLength, route->contentType);
    if (headLength < 0 || headLength >= static_cast<int>(sizeof head) ||
        !response->AppendHead(head, static_cast<size_t>(headLength))) {
        SharedBufferRelease(document);
        response->Release();
        return false;
    }
    if (document) {
        response->SetSharedBody(document);
    } else {
        response->SetStaticBody(route->fixedBody, route->fixedLength);
    }
    return true;
}

}  // namespace kelvora
