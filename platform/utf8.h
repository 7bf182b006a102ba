// UTF-8 as RFC 3629 has it: the length of the valid sequence at a place in a
// text, which every reader of text from the network uses to tell characters
// from stray bytes (the diagnostic lines, the documents, the Reply's body).
#pragma once

#include <cstddef>

namespace kelvora {

// The length (1 to 4) of the valid UTF-8 sequence that begins at `at`,
// within the `left` bytes there: no overlong form, no surrogate, nothing
// above U+10FFFF (table 3-7 of the Unicode standard); 0 when none begins
// there (a continuation byte, a lead byte not followed by its continuation
// bytes, or `left` 0). The bytes are read in order and none after the first
// that does not continue the sequence, so a terminated text may be given a
// `left` of 4: its terminator is never passed.
inline size_t Utf8Length(const unsigned char* at, size_t left) {
    if (left == 0) return 0;
    const unsigned lead = at[0];
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned low = 0x80;  // the range of the second byte
    unsigned high = 0xBF;
    if (lead < 0xC2) {
        return 0;  // a continuation byte, or the lead of an overlong two-byte form
    } else if (lead < 0xE0) {
        length = 2;
    } else if (lead < 0xF0) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // E0 80..9F would be overlong
        if (lead == 0xED) high = 0x9F;  // ED A0..BF would be a surrogate
    } else if (lead < 0xF5) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // F0 80..8F would be overlong
        if (lead == 0xF4) high = 0x8F;  // F4 90.. would pass U+10FFFF
    } else {
        return 0;
    }
    if (left < 2 || at[1] < low || at[1] > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (i >= left || (at[i] & 0xC0) != 0x80) return 0;
    }
    return length;
}

}  // namespace kelvora
