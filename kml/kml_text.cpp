// The small text formatters of the KML document.
#include "kml_text.h"

#include <cstring>

#include "text_format.h"

namespace kelvora {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Whether XML 1.0 allows the character of the valid `length`-byte sequence
// at `p` (the Char production: tab, LF, CR, U+0020..U+D7FF,
// U+E000..U+FFFD, U+10000..U+10FFFF; surrogates are not valid UTF-8).
bool XmlAllows(const unsigned char* p, int length) {
    if (length == 1) return p[0] >= 0x20 || p[0] == '\t' || p[0] == '\n' || p[0] == '\r';
    if (length == 3 && p[0] == 0xEF && p[1] == 0xBF) return p[2] < 0xBE;  // not U+FFFE, U+FFFF
    return true;
}

}  // namespace

void FormatColour(uint8_t alpha, uint8_t blue, uint8_t green, uint8_t red, char* out) {
    const uint8_t bytes[4] = {alpha, blue, green, red};
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = kHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
    }
}

CallsWritten AppendCalls(const char* calls, char* out, char* limit) {
    constexpr int kMarkerLength = sizeof kCallsCutMarker - 1;
    const auto* p = reinterpret_cast<const unsigned char*>(calls);
    char* at = out;
    // Where the text goes on when it has to be cut: just after the last space
    // written that still leaves room for the marker. Until a space is written
    // no whole call has been listed.
    char* cut = limit - out >= kMarkerLength ? out : nullptr;
    while (*p != 0) {
        const char* piece;
        int pieceLength;
        int consumed;
        switch (*p) {
        // clang-format off
        case '&': piece = "&amp;"; pieceLength = 5; consumed = 1; break;
        case '<': piece = "&lt;"; pieceLength = 4; consumed = 1; break;
        case '>': piece = "&gt;"; pieceLength = 4; consumed = 1; break;
        // clang-format on
        default:
            consumed = Utf8SequenceLength(p);
            if (consumed != 0 && XmlAllows(p, consumed)) {
                piece = reinterpret_cast<const char*>(p);
                pieceLength = consumed;
            } else {
                piece = "?";
                pieceLength = 1;
                if (consumed == 0) consumed = 1;  // go on at the next byte
            }
            break;
        }
        if (limit - at < pieceLength) {
            if (!cut) return {out, true};  // not even the marker fits
            std::memcpy(cut, kCallsCutMarker, kMarkerLength);
            return {cut + kMarkerLength, true};
        }
        std::memcpy(at, piece, static_cast<size_t>(pieceLength));
        at += pieceLength;
        if (*p == ' ' && limit - at >= kMarkerLength) cut = at;
        p += consumed;
    }
    return {at, false};
}

}  // namespace kelvora
