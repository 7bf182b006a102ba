// The program's HTTP answers: where it is served, a table of routes, each a
// target with its body (a document made from the square table, or fixed
// bytes), the Host rule, and the function that looks a request up in a
// table and answers it, which the server is handed as its HttpHandler.
// GET /kml gets the KML feed document; the browser map gets its page, its
// files (built into the program) and /squares.geojson; every target not
// among them gets 404.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http_request.h"
#include "response.h"
#include "shared_buffer.h"

namespace kelvora {

// Where the program is served. Every text that names the address or the port
// (app/feed_address.h) is made from these; the Host rule checks a request
// against the listener that took it (host_rule.h), which app/ starts here.
constexpr char kServerAddress[] = "127.0.0.1";  // the server listens on loopback only
constexpr uint16_t kServerPort = 2280;          // TCP

constexpr char kFeedTarget[] = "/kml";                 // the feed's path
constexpr char kMapTarget[] = "/";                     // the map's page
constexpr char kSquaresTarget[] = "/squares.geojson";  // the map's data

// The media type of the map's data (RFC 7946, section 12).
constexpr char kGeoJsonType[] = "application/geo+json";

// The headers every answer of the map carries: its page may load only what
// this server serves (no script, style, font or image from elsewhere); no
// page of another site may show any of it in a frame (CSP Level 2's
// frame-ancestors, and X-Frame-Options, RFC 7034, for a browser without it),
// so that none can lay the map under its own buttons and have the user's
// click land on Call; and no browser takes a file for another type than the
// one it is sent as.
constexpr char kMapHeaders[] =
    "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n"
    "X-Frame-Options: DENY\r\n"
    "X-Content-Type-Options: nosniff\r\n";

// How a route's request is checked and answered.
// Every route, of either kind, answers only a request that names this
// server (NamesThisServer, host_rule.h).
enum class RouteKind : uint8_t {
    feed,  // Google Earth's: its target in either case, no header beyond its own
    map,   // the map: the exact target and kMapHeaders
};

// How one target is answered. Adding a target is one entry in a table.
struct Route {
    const char* target;       // the whole request target (for the feed kind ASCII letters match in either case)
    const char* contentType;  // sent as Content-Type
    RouteKind kind;           // how the request is checked, and the headers beyond the length and type
    // Makes the body, or hands out the one made before when what it shows has
    // not changed; returns it with a reference for the caller, null when its
    // memory cannot be had. Null for a route with a fixed body.
    SharedBuffer* (*document)();
    // When not null: writes the body's first bytes, the part that changes more
    // often than the document is made again (the map's message counters),
    // into `out` (kBodyLeadCapacity bytes) and returns their number. Called
    // after `document`; they go out ahead of its bytes.
    size_t (*bodyLead)(char* out);
    const char* fixedBody;  // the body when `document` is null; lives as long as the program
    size_t fixedLength;     // bytes at `fixedBody`
    // Above 0: the route is asked with POST and a body of at most this many
    // bytes (the server reads exactly its Content-Length), and answers by
    // `answer`. 0: the route is asked with GET and takes no body.
    size_t bodyLimit;
    // When not null: answers the request itself (its body included) in
    // place of the document or fixed body, once the Host rule has passed;
    // same result as AnswerProc. Null for the routes that send a body.
    bool (*answer)(const HttpRequest& request, Response* response);
};

// The routes a handler answers from, looked up in order; the map's built-in
// files (embedded_files.h) are looked up after them.
struct RouteTable {
    const Route* routes;  // `count` entries; live as long as the program
    int count;
};

// The program's own routes: the feed and the map's data.
extern const RouteTable kProgramRoutes;

// The HttpHandler's answer; `context` is the RouteTable to look in. Fills
// `response` (empty on entry) with the answer to one request and writes
// "HandleRequest(target,version)" to standard output. A target in the table
// or among the map's files gets "<version> 200 OK" with Content-length and
// Content-Type (and kMapHeaders for the map) and the route's body, or the
// answer of the route's own `answer`; a request for any of them that does
// not name this server (NamesThisServer) gets "<version> 403 Forbidden"
// with Content-length 0 and an empty body (and kMapHeaders for the map); a GET for a POST route or a POST for any
// other, and any other target, get
// "<version> 404 Not found" and takes no lock. `version` is echoed whole,
// at any length: it is the response's lead, so it must stay where it is
// until the response has been sent. Returns true when the connection may be
// kept after this response; false when it must be closed after it: for the
// 404, which has no length (only the close ends it), for the 403 (nothing
// more is answered to a page that is not ours), and when a document's memory
// could not be had (the response is then empty, and the connection is closed
// without one).
bool AnswerRoute(void* context, const HttpRequest& request, Response* response);

// The HttpHandler's body limit; `context` is the RouteTable: the bodyLimit
// of the route a POST asks for, 0 for any other request.
size_t RouteBodyLimit(void* context, const HttpRequest& request);

// What app/ hands the server: AnswerRoute and RouteBodyLimit over `table`.
inline HttpHandler RouteHandler(const RouteTable* table) {
    return HttpHandler{AnswerRoute, RouteBodyLimit, const_cast<RouteTable*>(table)};
}

}  // namespace kelvora
