// The program's HTTP answers: the route table and the handler that puts a
// response together.
#include "routes.h"

#include <cstdio>
#include <cstring>

#include "diagnostics.h"
#include "embedded_files.h"
#include "feed_document.h"
#include "host_rule.h"
#include "reply_route.h"
#include "settings_route.h"
#include "squares_document.h"
#include "text_format.h"

namespace kelvora {

namespace {

const Route kRoutes[] = {
    {kFeedTarget, "application/vnd.google-earth.kml", RouteKind::feed, FeedDocument, nullptr, nullptr, 0, 0, nullptr},
    {kSquaresTarget, kGeoJsonType, RouteKind::map, SquaresDocument, SquaresDocumentLead, nullptr, 0, 0, nullptr},
    {kReplyTarget, "", RouteKind::map, nullptr, nullptr, nullptr, 0, kReplyBodyLimit, AnswerReplyRoute},
    {kSettingsTarget, "", RouteKind::map, nullptr, nullptr, nullptr, 0, kSettingsBodyLimit, AnswerSettingsRoute},
};

}  // namespace

const RouteTable kProgramRoutes = {kRoutes, sizeof kRoutes / sizeof kRoutes[0]};

namespace {

// Whole-text comparison, ASCII letters in either case; no locale.
bool SameText(const char* a, const char* b) {
    for (int i = 0;; ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
        if (a[i] == 0) return true;
    }
}

bool TargetMatches(const Route& route, const char* url) {
    return route.kind == RouteKind::feed ? SameText(url, route.target) : std::strcmp(url, route.target) == 0;
}

// The route for the request's method and target, in `scratch` for a
// built-in file of the map (asked with GET only).
const Route* FindRoute(const RouteTable& table, const HttpRequest& request, Route* scratch) {
    const bool post = std::strcmp(request.method, "POST") == 0;
    for (int i = 0; i < table.count; ++i) {
        const Route& route = table.routes[i];
        if ((route.bodyLimit > 0) == post && TargetMatches(route, request.target)) return &route;
    }
    if (post) return nullptr;
    const EmbeddedFile* file = FindEmbeddedFile(request.target);
    if (!file) return nullptr;
    *scratch = Route{file->target,   file->contentType,
                     RouteKind::map, nullptr,
                     nullptr,        reinterpret_cast<const char*>(file->data),
                     file->length,   0,
                     nullptr};
    // The page goes out with this run's token in it.
    if (std::strcmp(request.target, kMapTarget) == 0) scratch->fixedBody = ServedPage(&scratch->fixedLength);
    return scratch;
}

void AppendForbidden(RouteKind kind, Response* response) {
    // The feed's refusal is the bare one Google Earth has always had; the
    // map's carries the map's headers, as every answer of the map does.
    static const char kForbidden[] = " 403 Forbidden\r\nContent-length: 0\r\n";
    char head[kResponseHeadCapacity];
    int n = std::snprintf(head, sizeof head, "%s%s\r\n", kForbidden, kind == RouteKind::map ? kMapHeaders : "");
    if (n < 0 || n >= static_cast<int>(sizeof head) || !response->AppendHead(head, static_cast<size_t>(n))) {
        response->Release();
    }
}

}  // namespace

// The status line echoes `version` as the request gave it, of any length: it
// is the response's lead, sent straight from the request's own bytes ahead of
// the rest. So no buffer has to hold it, nothing can be cut or written past,
// and the bytes are those of "%s 200 OK\r\n..." with `version`.
bool AnswerRoute(void* context, const HttpRequest& request, Response* response) {
    const RouteTable& table = *static_cast<const RouteTable*>(context);
    const char* url = request.target;
    const char* version = request.version;
    Diagnostic("HandleRequest(%s,%s)\n", url, version);
    response->SetLead(version, std::strlen(version));

    Route file;
    const Route* route = FindRoute(table, request, &file);
    if (!route) {
        static const char kNotFound[] = " 404 Not found\r\n\r\n";
        response->AppendHead(kNotFound, sizeof kNotFound - 1);
        // The 404 carries no Content-Length, so only the close of the
        // connection tells the client where it ends: it is never kept, even
        // when the request asked for keep-alive (a kept one would leave the
        // client waiting for more).
        return false;
    }
    // The feed too: a page that rebinds its own name to 127.0.0.1 would
    // otherwise read what the operator hears. Google Earth's network link
    // names 127.0.0.1:2280, as the link file gives it.
    if (!NamesThisServer(request)) {
        // The Reply says which of its checks refused it, this one included.
        if (route->answer == AnswerReplyRoute) Diagnostic("reply refused: Host\n");
        if (route->answer == AnswerSettingsRoute) Diagnostic("settings refused: Host\n");
        AppendForbidden(route->kind, response);
        return false;
    }
    if (route->answer) return route->answer(request, response);
    const bool map = route->kind == RouteKind::map;

    SharedBuffer* document = route->document ? route->document() : nullptr;
    if (route->document && !document) {
        // No memory for the document: better no answer and the close than
        // an answer that is not the table.
        response->Release();
        return false;
    }
    char lead[kBodyLeadCapacity];
    size_t leadLength = route->bodyLead ? route->bodyLead(lead) : 0;
    size_t bodyLength = leadLength + (document ? document->length : route->fixedLength);
    char head[kResponseHeadCapacity];
    int headLength = std::snprintf(head, sizeof head, " 200 OK\r\nContent-length: %zu\r\nContent-Type: %s\r\n%s\r\n",
                                   bodyLength, route->contentType, map ? kMapHeaders : "");
    if (headLength < 0 || headLength >= static_cast<int>(sizeof head) ||
        !response->AppendHead(head, static_cast<size_t>(headLength)) || !response->AppendHead(lead, leadLength)) {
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

size_t RouteBodyLimit(void* context, const HttpRequest& request) {
    if (std::strcmp(request.method, "POST") != 0) return 0;
    const RouteTable& table = *static_cast<const RouteTable*>(context);
    for (int i = 0; i < table.count; ++i) {
        const Route& route = table.routes[i];
        if (route.bodyLimit > 0 && TargetMatches(route, request.target)) return route.bodyLimit;
    }
    return 0;
}

}  // namespace kelvora
