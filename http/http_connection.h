// One accepted HTTP connection and its request parser: finds one complete
// request in the slot's buffer, checks its request line, has the
// RequestHandler answer it (or answers with the fixed 501 response) into the
// connection's Response, and says whether the connection stays open.
#pragma once

#include <cstdint>

#include "platform.h"
#include "response.h"

namespace kelvora {

class RequestHandler;

constexpr int kMaxRequestLines = 256;  // request line plus header lines kept per request

// The one response this server makes itself, for every request that is not a
// well-formed GET (RFC 9110, section 15.6.2).
constexpr char kNotImplementedResponse[] = "HTTP/1.1 501 Not Implemented\r\n\r\n";
constexpr int kNotImplementedLength = sizeof kNotImplementedResponse - 1;  // 32 bytes

// Answers one parsed request into `response`, which is empty on entry. Same
// parameters and result as RequestHandler::HandleRequest, with the handler
// first; every text lies in the slot's buffer, where the server keeps it
// until the response has been sent.
using RequestAnswer = bool (*)(RequestHandler* handler, Response* response, const char* url, const char* version,
                               char** lines, int lineCount);

// The answer every connection uses: handler->HandleRequest(...).
bool CallHandleRequest(RequestHandler* handler, Response* response, const char* url, const char* version, char** lines,
                       int lineCount);

class HttpConnection {
public:
    HttpConnection(Socket connectionSocket, RequestHandler* connectionHandler,
                   RequestAnswer connectionAnswer = CallHandleRequest)
        : socket(connectionSocket), handler(connectionHandler), answer(connectionAnswer) {}

    // Parses the request at the start of `buffer` (`length` bytes, which the
    // parser changes in place) and answers it into `response`, sending
    // nothing itself. The request ends at the FIRST CR LF CR LF, so pipelined
    // requests are answered one per call, in order. Returns:
    //   > 0  the bytes consumed (through that CR LF CR LF): the request was
    //        answered and asked to keep the connection ("HTTP/1.1" with a line
    //        exactly "Connection: keep-alive");
    //   0    no complete request yet (fewer than 4 bytes, or no CR LF CR LF);
    //        the buffer and `response` are unchanged;
    //   -1   close the connection once `response` has been sent: after a
    //        response that did not ask to keep it, after the 501 response
    //        (anything but "GET " URL SP version), or when the answer said to
    //        close (returned false). With `closed` set, -1 and no response.
    // After a nonzero result the caller sends `response` (it may be empty:
    // nothing to send), leaving the consumed bytes of `buffer` as they are
    // until then (the response's lead lies in them), then releases it, and
    // calls again only after that. Never reads or writes outside
    // buffer[0, length).
    int32_t ParseRequest(char* buffer, int32_t length);

    Socket socket;            // the connection's socket, as in its slot; not owned
    int32_t closed = 0;       // nonzero: refuse the connection (nothing here sets it)
    int32_t keepAlive = 0;    // the last request asked to keep the connection
    RequestHandler* handler;  // answers parsed requests; not owned
    RequestAnswer answer;     // calls handler->HandleRequest; a test may put its own double here
    Response response;        // the answer to the last request, until the server has sent and released it
};

}  // namespace kelvora
