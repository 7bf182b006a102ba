// The KML feed: answers GET /kml with the document of the active squares and
// every other target with 404.
#pragma once

#include <cstdint>

#include "platform.h"

namespace kelvora {

constexpr char kFeedTarget[] = "/kml";  // the feed's path; every other target is 404

// Holds no data; the server hands every parsed GET request to it.
class RequestHandler {
public:
    // Answers one request on `socket` and writes "HandleRequest(url,version)"
    // to standard output. The target "/kml" (ASCII letters in any case, the
    // whole text) gets "<version> 200 OK" with the KML document of the active
    // squares; it holds activity.lock while building and sending, reads the
    // tick (squareTableHooks.tick) once, rebuilds every record's placemark and
    // refills activity.ageHistogram. Any other target gets
    // "<version> 404 Not found" without taking the lock. `version` is echoed
    // whole, at any length. `lines` and `lineCount` (the request's line
    // table) are not used. All texts stay the caller's. Returns true when the
    // whole response was handed to the system, false when the peer is gone or
    // stopped reading for a few seconds (the caller then closes the
    // connection). A peer that has gone never raises SIGPIPE.
    bool HandleRequest(Socket socket, const char* url, const char* version, char** lines, int lineCount);
};

}  // namespace kelvora
