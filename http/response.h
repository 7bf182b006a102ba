// One HTTP response as the server sends it: a lead that lies in the request
// (the echoed version), a small head of its own, and a body that is either
// static bytes or a SharedBuffer it holds a reference on. A handler fills one
// in and returns at once; the server sends it later, at the client's pace,
// and then releases it. Nothing of it is copied on the way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"
#include "shared_buffer.h"

namespace kelvora {

// Room for the response's own header text (after the lead): a status line and
// a few header lines, and a body's first bytes that a document maker writes
// for each request. The feed's is at most 87 bytes; the map's data, with its
// security headers and message counters, at most about 300.
constexpr int kResponseHeadCapacity = 512;

// Room for a body lead: the first bytes of a body that change more often
// than the document after them is made again (the map's message counters),
// written per request into the head.
constexpr size_t kBodyLeadCapacity = 128;

struct Response {
    const char* lead = nullptr;        // sent first; lies in the request, which the server keeps until sent
    size_t leadLength = 0;             // bytes at `lead`
    char head[kResponseHeadCapacity];  // sent second; owned
    size_t headLength = 0;             // bytes used in `head`
    const char* body = nullptr;        // sent last: static bytes, or shared->bytes
    size_t bodyLength = 0;             // bytes at `body`
    SharedBuffer* shared = nullptr;    // the reference this response holds on its body; null for static bytes

    Response() = default;
    ~Response() { Release(); }
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;

    // Sets the lead to `length` bytes at `text`, which must stay unchanged
    // until the response has been sent.
    void SetLead(const char* text, size_t length);
    // Appends to the head. False, and the head as it was, when it does not fit.
    bool AppendHead(const char* text, size_t length);
    // The body is `length` bytes at `bytes`, which live as long as the program.
    void SetStaticBody(const char* bytes, size_t length);
    // The body is the whole of `buffer`; the response takes over the caller's
    // reference. Null gives an empty body.
    void SetSharedBody(SharedBuffer* buffer);

    // Every byte: lead, head and body. 0 means nothing is to be sent.
    size_t Length() const { return leadLength + headLength + bodyLength; }
    // The pieces from byte `skip` on, in order, into `pieces` (room for 3);
    // returns how many. Empty pieces are left out.
    int Pieces(size_t skip, SendPiece* pieces) const;
    // Drops the body's reference and empties the response.
    void Release();
};

}  // namespace kelvora
