// One accepted HTTP connection and its request parser: finds one complete
// request in the slot's buffer, checks its request line, answers it through
// the RequestHandler (or with the fixed 501 response) and says whether the
// connection stays open.
#pragma once

#include <cstdint>

#include "platform.h"

namespace kelvora {

class RequestHandler;

constexpr int kMaxRequestLines = 256;  // request line plus header lines kept per request

// The one response this server makes itself, for every request that is not a
// well-formed GET (RFC 9110, section 15.6.2).
constexpr char kNotImplementedResponse[] = "HTTP/1.1 501 Not Implemented\r\n\r\n";
constexpr int kNotImplementedLength = sizeof kNotImplementedResponse - 1;  // 32 bytes

// How long a send of the 501 response may make no progress before it is given up.
constexpr uint32_t kNotImplementedSendTimeoutMs = 1000;

// Answers one parsed request. Same parameters and result as
// RequestHandler::HandleRequest, with the handler first; every text lies in
// the slot's buffer and is valid only during the call.
using RequestAnswer = bool (*)(RequestHandler* handler, Socket socket, const char* url, const char* version,
                               char** lines, int lineCount);

// The answer every connection uses: handler->HandleRequest(...).
bool CallHandleRequest(RequestHandler* handler, Socket socket, const char* url, const char* version, char** lines,
                       int lineCount);

class HttpConnection {
public:
    HttpConnection(Socket connectionSocket, RequestHandler* connectionHandler,
                   RequestAnswer connectionAnswer = CallHandleRequest)
        : socket(connectionSocket), handler(connectionHandler), answer(connectionAnswer) {}

    // Parses the request at the start of `buffer` (`length` bytes, which the
    // parser changes in place) and answers it. The request ends at the FIRST
    // CR LF CR LF, so pipelined requests are answered one per call, in order.
    // Returns:
    //   > 0  the bytes consumed (through that CR LF CR LF): the request was
    //        answered and asked to keep the connection ("HTTP/1.1" with a line
    //        exactly "Connection: keep-alive");
    //   0    no complete request yet (fewer than 4 bytes, or no CR LF CR LF);
    //        the buffer is unchanged;
    //   -1   close the connection: after a response that did not ask to keep
    //        it, after the 501 response (anything but "GET " URL SP version),
    //        when the answer failed (returned false), or when `closed` is set.
    // Never reads or writes outside buffer[0, length).
    int32_t ParseRequest(char* buffer, int32_t length);

    Socket socket;            // the connection's socket, as in its slot; not owned
    int32_t closed = 0;       // nonzero: refuse the connection (nothing here sets it)
    int32_t keepAlive = 0;    // the last request asked to keep the connection
    RequestHandler* handler;  // answers parsed requests; not owned
    RequestAnswer answer;     // calls handler->HandleRequest; a test may put its own double here
};

}  // namespace kelvora
