// One accepted HTTP connection: the parser that finds one complete request
// at the start of the slot's buffer and checks its request line, and the
// step that has the handler answer it (or answers with the fixed 501
// response) into the connection's Response and says whether the connection
// stays open.
#pragma once

#include <cstdint>

#include "http_request.h"
#include "platform.h"
#include "response.h"

namespace kelvora {

// The one response this server makes itself, for every request that is not a
// well-formed GET (RFC 9110, section 15.6.2).
constexpr char kNotImplementedResponse[] = "HTTP/1.1 501 Not Implemented\r\n\r\n";
constexpr int kNotImplementedLength = sizeof kNotImplementedResponse - 1;  // 32 bytes

// How ParseRequestHead came out.
enum class HeadResult : uint8_t {
    complete,        // `request` is filled in: method, target, version, lines
    incomplete,      // no CR LF CR LF yet; the buffer is unchanged
    notImplemented,  // not "GET " target SP version: the 501 response
};

// Parses the head of the request at the start of `buffer` (`length` bytes,
// changed in place: NUL bytes over the CR of each line break and over the
// space after the target) into `request`, whose `lines` must have room for
// kMaxRequestLines entries. The head ends at the FIRST CR LF CR LF, so
// pipelined requests are parsed one per call; `*headLength` gets the bytes
// through it whenever it was found. Never reads or writes outside
// buffer[0, length).
HeadResult ParseRequestHead(char* buffer, int32_t length, HttpRequest* request, int32_t* headLength);

class HttpConnection {
public:
    HttpConnection() = default;
    HttpConnection(Socket connectionSocket, const HttpHandler& connectionHandler, uint32_t peer = 0)
        : socket(connectionSocket), handler(connectionHandler), clientAddress(peer) {}

    // Takes the request at the start of `buffer` (`length` bytes, changed in
    // place) and has it answered into `response`, sending nothing itself.
    // Returns:
    //   > 0  the bytes consumed: the request was answered and asked to keep
    //        the connection ("HTTP/1.1" with a line exactly
    //        "Connection: keep-alive");
    //   0    no complete request yet (fewer than 4 bytes, or no CR LF CR LF);
    //        the buffer and `response` are unchanged;
    //   -1   close the connection once `response` has been sent: after a
    //        response that did not ask to keep it, after the 501 response,
    //        or when the handler said to close (returned false). With
    //        `closed` set, -1 and no response.
    // After a nonzero result the caller sends `response` (it may be empty:
    // nothing to send), leaving the consumed bytes of `buffer` as they are
    // until then (the request's texts lie in them), then releases it, and
    // calls again only after that. Never reads or writes outside
    // buffer[0, length).
    int32_t TakeRequest(char* buffer, int32_t length);

    Socket socket = kNoSocket;   // the connection's socket, as in its slot; not owned
    int32_t closed = 0;          // nonzero: refuse the connection (nothing here sets it)
    int32_t keepAlive = 0;       // the last request asked to keep the connection
    HttpHandler handler;         // answers parsed requests; a copy of the server's
    uint32_t clientAddress = 0;  // the peer's IPv4 address, host byte order
    Response response;           // the answer to the last request, until the server has sent and released it
};

}  // namespace kelvora
