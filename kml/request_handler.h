// The HTTP answers of the program: a table of routes, each a target with its
// body (a document made from the square table, or fixed bytes), and the
// handler that looks a request up in it. GET /kml gets the KML feed document;
// every target not in the table gets 404.
#pragma once

#include <cstddef>
#include <cstdint>

#include "response.h"
#include "shared_buffer.h"

namespace kelvora {

constexpr char kFeedTarget[] = "/kml";  // the feed's path

// How one target is answered. Adding a target is one entry in kRoutes.
struct Route {
    const char* target;       // the whole request target; ASCII letters match in either case
    const char* contentType;  // sent as Content-Type
    // Makes the body, or hands out the one made before when what it shows has
    // not changed; returns it with a reference for the caller, null when its
    // memory cannot be had. Null for a route with a fixed body.
    SharedBuffer* (*document)();
    const char* fixedBody;  // the body when `document` is null; lives as long as the program
    size_t fixedLength;     // bytes at `fixedBody`
};

// The routes, looked up in order.
extern const Route kRoutes[];
extern const int kRouteCount;

// The feed document: takes activity.lock, reads the tick
// (squareTableHooks.tick) once, rebuilds what changed of every record's
// placemark and refills activity.ageHistogram (on every call, changed or
// not). When nothing the document shows changed since the last call, returns
// the same buffer as then; otherwise a new one: prefix, placemarks in table
// order, suffix. Either way with a reference for the caller, who may send it
// with no lock held: it never changes. Null when the memory for a new one
// cannot be had.
SharedBuffer* FeedDocument();

// Holds no data; the server hands every parsed GET request to it.
class RequestHandler {
public:
    // Fills `response` (empty on entry) with the answer to one request and
    // writes "HandleRequest(url,version)" to standard output. A target in
    // kRoutes gets "<version> 200 OK" with Content-length and Content-Type
    // and the route's body; any other target gets "<version> 404 Not found"
    // and takes no lock. `version` is echoed whole, at any length: it is the
    // response's lead, so it must stay where it is until the response has
    // been sent. `lines` and `lineCount` are not used. Returns true when the
    // connection may be kept after this response; false when it must be
    // closed after it: for the 404, which has no length (only the close ends
    // it), and when a document's memory could not be had (the response is
    // then empty, and the connection is closed without one).
    bool HandleRequest(Response* response, const char* url, const char* version, char** lines, int lineCount);
};

}  // namespace kelvora
