// One HTTP response in three pieces.
#include "response.h"

#include <cstring>

namespace kelvora {

void Response::SetLead(const char* text, size_t length) {
    lead = text;
    leadLength = length;
}

bool Response::AppendHead(const char* text, size_t length) {
    // Written as a subtraction because headLength + length could wrap; headLength never passes the
    // capacity, so this cannot.
    if (length > sizeof head - headLength) return false;
    std::memcpy(head + headLength, text, length);
    headLength += length;
    return true;
}

void Response::SetStaticBody(const char* bytes, size_t length) {
    SharedBufferRelease(shared);
    shared = nullptr;
    body = bytes;
    bodyLength = length;
}

void Response::SetSharedBody(SharedBuffer* buffer) {
    // Setting the buffer already held works, as the caller brings a second reference: the count
    // falls from 2 to 1.
    SharedBufferRelease(shared);
    shared = buffer;
    body = buffer ? buffer->bytes : nullptr;
    bodyLength = buffer ? buffer->length : 0;
}

int Response::Pieces(size_t skip, SendPiece* pieces) const {
    const SendPiece all[3] = {{lead, leadLength}, {head, headLength}, {body, bodyLength}};
    int count = 0;
    for (const SendPiece& piece : all) {
        // Equality also drops empty pieces when skip is 0. With lengths 8, 100, 50 and skip 120,
        // 12 is left at the body, giving one piece of 38 bytes.
        if (skip >= piece.length) {
            skip -= piece.length;
            continue;
        }
        pieces[count++] = {static_cast<const char*>(piece.data) + skip, piece.length - skip};
        skip = 0;
    }
    return count;
}

void Response::Release() {
    SharedBufferRelease(shared);
    // The destructor runs Release again; a pointer kept here would drop the reference twice.
    shared = nullptr;
    lead = nullptr;
    leadLength = 0;
    headLength = 0;
    body = nullptr;
    bodyLength = 0;
}

}  // namespace kelvora
