// The program's HTTP answers: the route table and the handler that puts a
// response together.
#include "routes.h"

#include <cstdio>
#include <cstring>

#include "diagnostics.h"
#include "embedded_files.h"
#include "feed_document.h"
#include "host_rule.h"
#include "lan_access.h"
#include "reply_request.h"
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

bool TargetMatches(const Route& route, const char* path) {
    return route.kind == RouteKind::feed ? SameText(path, route.target) : std::strcmp(path, route.target) == 0;
}

// Longest path a route or a file of the map has, and more.
constexpr size_t kPathCapacity = 256;

// The path of the request's target (the part before any query: another
// device's requests carry the key there) into `path`; false when it is
// longer than any route's.
bool TargetPath(const HttpRequest& request, char (&path)[kPathCapacity]) {
    const size_t length = TargetPathLength(request.target, std::strlen(request.target));
    if (length >= kPathCapacity) return false;
    std::memcpy(path, request.target, length);
    path[length] = '\0';
    return true;
}

// The route for the request's method and path, in `scratch` for a
// built-in file of the map (asked with GET only). `remote`: the request is
// another machine's, which is given the page for other devices.
const Route* FindRoute(const RouteTable& table, const HttpRequest& request, bool remote, Route* scratch) {
    char path[kPathCapacity];
    if (!TargetPath(request, path)) return nullptr;
    const bool post = std::strcmp(request.method, "POST") == 0;
    for (int i = 0; i < table.count; ++i) {
        const Route& route = table.routes[i];
        if ((route.bodyLimit > 0) == post && TargetMatches(route, path)) return &route;
    }
    if (post) return nullptr;
    const EmbeddedFile* file = FindEmbeddedFile(path);
    if (!file) return nullptr;
    *scratch = Route{file->target,   file->contentType,
                     RouteKind::map, nullptr,
                     nullptr,        reinterpret_cast<const char*>(file->data),
                     file->length,   0,
                     nullptr};
    // The page goes out with this run's token in it.
    if (std::strcmp(path, kMapTarget) == 0) scratch->fixedBody = ServedPage(&scratch->fixedLength, remote);
    return scratch;
}

// Writes "HandleRequest(target,version)", the value of a key in the
// target's query written as "*": the diagnostic lines are no place for it.
void SayRequest(const HttpRequest& request) {
    const char* key = nullptr;
    size_t keyLength = 0;
    const size_t length = std::strlen(request.target);
    if (QueryAccessKey(request.target, length, &key, &keyLength)) {
        const int before = static_cast<int>(key - request.target);
        Diagnostic("HandleRequest(%.*s*%s,%s)\n", before, request.target, key + keyLength, request.version);
    } else {
        Diagnostic("HandleRequest(%s,%s)\n", request.target, request.version);
    }
}

// The start of the line that says which check refused a request: the
// Reply's and the settings' own, or that of any other route from another
// machine; null for the others (the loopback's refusals say nothing, as
// they never did).
const char* RefusalLine(const Route& route, bool remote) {
    if (route.answer == AnswerReplyRoute) return "reply refused";
    if (route.answer == AnswerSettingsRoute) return "settings refused";
    return remote ? "remote refused" : nullptr;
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
    const char* version = request.version;
    SayRequest(request);
    response->SetLead(version, std::strlen(version));

    // What runs on this machine is let in as it always was; every other
    // machine needs the key, whichever listener took it.
    const bool remote = !FromLoopback(request.clientAddress);
    Route file;
    const Route* route = FindRoute(table, request, remote, &file);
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
    // Another machine's request then needs the key, in the query or the
    // cookie, on every route.
    const char* refusal = nullptr;
    RemoteAccess access = RemoteAccess::allowed;
    if (!NamesThisServer(request)) {
        refusal = "Host";
    } else if (remote) {
        const HeaderField* cookie = nullptr;
        const bool hasCookie = FindField(request.fields, "cookie", &cookie) > 0;
        access = CheckRemoteAccess(request.target, std::strlen(request.target), hasCookie ? cookie->value : nullptr,
                                   hasCookie ? cookie->valueLength : 0, LanKey());
        if (access == RemoteAccess::noKey) refusal = "no key";
        if (access == RemoteAccess::wrongKey) refusal = "wrong key";
    }
    if (refusal) {
        // The Reply says which of its checks refused it, these included.
        if (const char* line = RefusalLine(*route, remote)) Diagnostic("%s: %s\n", line, refusal);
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
    // A first visit with the key in the query leaves it in the cookie, so
    // that the page's own requests need none. The feed's client (Google
    // Earth) keeps the key in its link instead, and gets only its own headers.
    char cookie[sizeof kAccessCookieName + kAccessKeyLength + sizeof kAccessCookieAttributes + 16] = "";
    if (access == RemoteAccess::allowedSetCookie && map) {
        std::snprintf(cookie, sizeof cookie, "Set-Cookie: %s=%s%s\r\n", kAccessCookieName, LanKey(),
                      kAccessCookieAttributes);
    }
    char head[kResponseHeadCapacity];
    int headLength = std::snprintf(head, sizeof head, " 200 OK\r\nContent-length: %zu\r\nContent-Type: %s\r\n%s%s\r\n",
                                   bodyLength, route->contentType, map ? kMapHeaders : "", cookie);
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
        char path[kPathCapacity];
        if (route.bodyLimit > 0 && TargetPath(request, path) && TargetMatches(route, path)) return route.bodyLimit;
    }
    return 0;
}

}  // namespace kelvora
