// The KML feed: answers GET /kml with the document of the active squares and
// every other target with 404.
#pragma once

#include <cstdint>

#include "platform.h"

namespace kelvora {

// Holds no data; the server hands every parsed GET request to it.
class RequestHandler {
public:
    // Answers one request on `socket`. `url` and `version` are the request's
    // target and version texts; `lines` and `lineCount` its line table (not
    // used here). All texts stay the caller's. Returns true when the whole
    // response was sent, false when the peer could not take it (the caller
    // then closes the connection).
    bool HandleRequest(Socket socket, const char* url, const char* version, char** lines, int lineCount);
};

}  // namespace kelvora
