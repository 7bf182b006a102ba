// The program's HTTP answers: the route table, the Host check of the map's
// answers, and the handler that puts a response together.
#include "routes.h"

#include <cstdio>
#include <cstring>

#include "diagnostics.h"
#include "embedded_files.h"
#include "feed_document.h"
#include "reply_route.h"
#include "settings_route.h"
#include "squares_document.h"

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

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whole-text comparison, ASCII letters in either case; no locale.
bool SameText(const char* a, const char* b) {
    for (int i = 0;; ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
        if (a[i] == 0) return true;
    }
}

// The same for `length` bytes at `a` against the whole of `b`.
bool SameText(const char* a, size_t length, const char* b) {
    for (size_t i = 0; i < length; ++i) {
        if (b[i] == 0 || Lower(a[i]) != Lower(b[i])) return false;
    }
    return b[length] == 0;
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

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// Whether `length` bytes at `value` are "<name>:<port>" with the name one of
// the server's (its address, or localhost, in either case) and the port its
// own, written as the decimal it is.
bool IsThisServer(const char* value, size_t length) {
    const char* colon = static_cast<const char*>(std::memchr(value, ':', length));
    if (!colon) return false;
    size_t nameLength = static_cast<size_t>(colon - value);
    char port[8];
    int portLength = std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(kServerPort));
    if (length - nameLength - 1 != static_cast<size_t>(portLength) ||
        std::memcmp(colon + 1, port, static_cast<size_t>(portLength)) != 0)
        return false;
    return SameText(value, nameLength, kServerAddress) || SameText(value, nameLength, "localhost");
}

}  // namespace

// RFC 9110, section 7.2: a server must answer only for the authorities it
// is. A page of another site whose name was made to point at 127.0.0.1 (DNS
// rebinding) reaches this server with its own name in Host, and so is
// refused before it can read the table or the page.
bool NamesThisServer(char** lines, int lineCount) {
    if (lineCount >= kMaxRequestLines) return false;  // lines went unseen: a Host among them could not be checked
    int hosts = 0;
    bool named = true;
    for (int i = 1; i <= lineCount; ++i) {
        const char* line = lines[i];
        // The field name in either case (RFC 9110, section 5.1), its colon,
        // then the value between optional blanks (RFC 9112, section 5). A
        // blank before the colon is not allowed there; such a line still
        // counts as a Host line here, so that it cannot pass for none.
        if (!SameText(line, 4, "host")) continue;
        const char* colon = line + 4;
        while (IsSpace(*colon)) ++colon;
        if (*colon != ':') continue;
        ++hosts;
        const char* value = colon + 1;
        while (IsSpace(*value)) ++value;
        size_t length = std::strlen(value);
        while (length > 0 && IsSpace(value[length - 1])) --length;
        named = IsThisServer(value, length);
    }
    return hosts <= 1 && named;
}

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
    if (!NamesThisServer(request.lines, request.lineCount)) {
        // The Reply says which of its checks refused it, this one included.
        if (route->answer == AnswerReplyRoute) Diagnostic("reply refused: Host\n");
        if (route->answer == AnswerSettingsRoute) Diagnostic("settings refused: Host\n");
        static const char kForbidden[] = " 403 Forbidden\r\nContent-length: 0\r\n\r\n";
        response->AppendHead(kForbidden, sizeof kForbidden - 1);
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
