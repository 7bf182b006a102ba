// One parsed HTTP request as the server hands it up, and the handler that
// answers it: a pair of functions and their context given from above, so
// that this layer knows no target, no document and no square.
#pragma once

#include <cstddef>
#include <cstdint>

#include "header_fields.h"
#include "response.h"

namespace kelvora {

constexpr int kMaxHeaderFields = 255;  // header fields kept per request; those after them go unseen

// A request whose texts lie in the slot's buffer, cut by NUL bytes written
// in place; they stay where they are until the request's response has been
// sent.
struct HttpRequest {
    const char* method = "";           // "GET", or "POST" for a target that takes a body
    const char* target = "";           // the request target as sent, bytes 0x21 to 0x7F, possibly empty
    const char* version = "";          // the rest of the request line after the target, not examined
    FieldList fields;                  // the header fields in the order sent, at most kMaxHeaderFields
    bool fieldsUnseen = false;         // more fields came than the table holds: those after it were not kept
    const char* body = nullptr;        // the body the target takes, in the slot's buffer; null when none
    size_t bodyLength = 0;             // bytes at `body`: the request's Content-Length
    uint32_t clientAddress = 0;        // the peer's IPv4 address, host byte order (0x7F000001 is 127.0.0.1)
    uint32_t listenAddress = 0;        // the address the connection was taken on, host order; 0: not known
    uint16_t listenPort = 0;           // the port the server listens on; 0 when not known (not listening)
    const char* listenName = nullptr;  // another name of the listener for Host and Origin (the machine's), or null
};

// Fills `response` (empty on entry) with the answer to `request`. Returns
// true when the connection may be kept after it, false when it must be
// closed once the response has been sent (an empty response: closed without
// one).
using AnswerProc = bool (*)(void* context, const HttpRequest& request, Response* response);

// How many body bytes `request` (its head parsed, no body yet) may carry: 0
// when its target takes none. Asked before any body byte is read.
using BodyLimitProc = size_t (*)(void* context, const HttpRequest& request);

// What the server is given to answer requests with; `context` is handed back
// to both functions untouched and must outlive the server.
struct HttpHandler {
    AnswerProc answer = nullptr;        // required
    BodyLimitProc bodyLimit = nullptr;  // null: no target takes a body
    void* context = nullptr;            // not owned
    // Where the server listens, set by its Start (the given values are not
    // used) and handed on with every request, so that what checks a
    // request's Host checks it against the listener itself.
    uint32_t listenAddress = 0;        // host order; for a listener on every local address the connection's own
    uint16_t listenPort = 0;           // the port bound, also when the system picked it
    const char* listenName = nullptr;  // the listener's other name, or null (not owned)
};

}  // namespace kelvora
