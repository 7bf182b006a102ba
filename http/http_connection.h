// One accepted HTTP connection and its request parser.
#pragma once

#include <cstdint>

#include "platform.h"

namespace kelvora {

class RequestHandler;

constexpr int kMaxRequestLines = 256;  // request line plus header lines kept per request

class HttpConnection {
public:
    HttpConnection(Socket connectionSocket, RequestHandler* connectionHandler)
        : socket(connectionSocket), handler(connectionHandler) {}

    // Parses the request at the start of `buffer` (`length` bytes, changed in
    // place) and answers it. Returns the bytes consumed (> 0) when a request
    // was answered and the connection stays open; 0 when no complete request
    // is there yet (the buffer is unchanged); -1 when the connection is to be
    // closed (after a response, or after the 501 response).
    int32_t ParseRequest(char* buffer, int32_t length);

    Socket socket;               // the connection's socket, as in its slot
    int32_t closed = 0;          // nonzero: refuse the connection
    int32_t keepAlive = 0;       // the last request asked to keep the connection
    RequestHandler* handler;     // answers parsed requests; not owned
};

}  // namespace kelvora
