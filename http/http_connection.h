// One accepted HTTP connection: the parser that finds one complete request
// at the start of the slot's buffer and checks its request line and how its
// body is framed, and the step that has the handler answer it (or answers
// with one of the fixed refusals) into the connection's Response and says
// whether the connection stays open.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http_request.h"
#include "platform.h"
#include "response.h"

namespace kelvora {

// The responses this server makes itself, each followed by the close: a
// request line it does not serve (RFC 9110, section 15.6.2), a head that
// holds a NUL byte, a line that is no header field (a blank before its colon
// among them) or a Content-Length that is not one decimal number (RFC 9112,
// sections 2.2, 5.1 and 6.3), or a body larger than its target takes (the
// map's Reply answers every body it cannot take with the 400, over-long too).
constexpr char kNotImplementedResponse[] = "HTTP/1.1 501 Not Implemented\r\n\r\n";
constexpr int kNotImplementedLength = sizeof kNotImplementedResponse - 1;  // 32 bytes
constexpr char kBadRequestResponse[] = "HTTP/1.1 400 Bad Request\r\nContent-length: 0\r\n\r\n";
constexpr int kBadRequestLength = sizeof kBadRequestResponse - 1;

// How ParseRequestHead came out.
enum class HeadResult : uint8_t {
    complete,        // `request` and `framing` are filled in
    incomplete,      // no CR LF CR LF yet and no NUL byte; the buffer is unchanged
    notImplemented,  // not "GET " or "POST ", target, SP, version: the 501
    badRequest,      // a NUL byte in the head, a header line that is no field (ParseHeaderField),
                     // or a Content-Length that is no single decimal: the 400
};

// What the head says of the body after it (RFC 9112, section 6).
struct BodyFraming {
    int32_t headLength = 0;         // bytes through the CR LF CR LF
    size_t contentLength = 0;       // the Content-Length given; 0 when none; SIZE_MAX past 9 digits
    bool transferEncoding = false;  // a Transfer-Encoding field, whatever its value
    bool unseenFields = false;      // the head had more fields than the table holds; those after it were not kept
};

// Parses the head of the request at the start of `buffer` (`length` bytes,
// changed in place once complete: NUL bytes over the CR of each line break
// and over the space after the target) into `request`, its header fields
// into `fieldTable` (room for kMaxHeaderFields; `request->fields` points at
// it), and `framing`, reading every header line once (ParseHeaderField),
// also those past the table: a line that is no field is badRequest, and a
// Content-Length or Transfer-Encoding among them still frames the body. The
// head ends at the FIRST CR LF CR LF, so pipelined requests are parsed one
// per call. A NUL byte the peer sent before that (or, while incomplete,
// anywhere in the bytes held) is badRequest at once, so that no line can be
// hidden behind it. Never reads or writes outside buffer[0, length).
HeadResult ParseRequestHead(char* buffer, int32_t length, HeaderField* fieldTable, HttpRequest* request,
                            BodyFraming* framing);

class HttpConnection {
public:
    HttpConnection() = default;
    HttpConnection(Socket connectionSocket, const HttpHandler& connectionHandler, uint32_t peer = 0)
        : socket(connectionSocket), handler(connectionHandler), clientAddress(peer) {}

    // Takes the request at the start of `buffer` (`length` bytes, changed in
    // place) and has it answered into `response`, sending nothing itself. A
    // POST whose target takes a body (the handler's bodyLimit above 0) is
    // answered once exactly Content-Length bytes after its head are held;
    // they are the request's body. Returns:
    //   > 0  the bytes consumed (head and body): the request was answered and
    //        asked to keep the connection ("HTTP/1.1" with a line exactly
    //        "Connection: keep-alive", the whole line);
    //   0    no complete request yet (no CR LF CR LF, or its body not whole);
    //        `response` is unchanged, and so is the buffer while no head is
    //        complete; call again with the same bytes and more;
    //   -1   close the connection once `response` has been sent: after a
    //        response that did not ask to keep it; after the 501 (a method
    //        other than GET, or POST to a target that takes no body, or a
    //        body framed by Transfer-Encoding), the 400 (see
    //        ParseRequestHead, or a Content-Length above the
    //        target's limit)); after the answer to a GET that announces a
    //        body (Content-Length above 0 or any Transfer-Encoding), so that
    //        the body is never read as a request; after the answer to a
    //        request with fields past the table; or when the handler said to
    //        close (returned false). With `closed` set, -1 and no response.
    // After a nonzero result the caller sends `response` (it may be empty:
    // nothing to send), leaving the consumed bytes of `buffer` as they are
    // until then (the request's texts lie in them), then releases it, and
    // calls again only after that. Never reads or writes outside
    // buffer[0, length).
    int32_t TakeRequest(char* buffer, int32_t length);

    Socket socket = kNoSocket;             // the connection's socket, as in its slot; not owned
    int32_t closed = 0;                    // nonzero: refuse the connection (nothing here sets it)
    int32_t keepAlive = 0;                 // the last request asked to keep the connection
    HttpHandler handler;                   // answers parsed requests; a copy of the server's
    uint32_t clientAddress = 0;            // the peer's IPv4 address, host byte order
    Response response;                     // the answer to the last request, until the server has sent and released it
    int32_t awaited = 0;                   // head and body bytes a parsed POST waits for; 0 when none waits
    HttpRequest pending;                   // that POST's head, its texts in the buffer (which does not move meanwhile)
    BodyFraming pendingFraming;            // and how its body is framed
    HeaderField fields[kMaxHeaderFields];  // the field table of the request being taken
};

}  // namespace kelvora
