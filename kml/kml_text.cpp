// The small text formatters of the KML document.
#include "kml_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace kelvora {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Decimal digits of `value` into `out` (up to 20 bytes); returns the count.
int FormatUnsigned(uint64_t value, char* out) {
    char reversed[20];
    int n = 0;
    do {
        reversed[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    return n;
}

}  // namespace

int FormatDecimal(uint32_t value, char* out) { return FormatUnsigned(value, out); }

int FormatFixed5(double value, char* out) {
    // Below 2^53 every whole double converts to int64 exactly; 1e15 keeps a
    // margin. The hand-written path needs no locale: "." is the decimal point.
    if (std::fabs(value) < 1e15) {
        auto whole = static_cast<int64_t>(value);
        if (static_cast<double>(whole) == value) {
            int n = 0;
            // signbit, not value < 0: printf writes -0.0 as "-0.00000".
            if (std::signbit(value)) out[n++] = '-';
            n += FormatUnsigned(static_cast<uint64_t>(whole < 0 ? -whole : whole), out + n);
            std::memcpy(out + n, ".00000", 6);
            return n + 6;
        }
    }
    char text[kFixed5Capacity + 1];
    int n = std::snprintf(text, sizeof text, "%.5lf", value);
    if (n < 0 || n > kFixed5Capacity) return -1;
    std::memcpy(out, text, static_cast<size_t>(n));
    return n;
}

void FormatColour(uint8_t alpha, uint8_t blue, uint8_t green, uint8_t red, char* out) {
    const uint8_t bytes[4] = {alpha, blue, green, red};
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = kHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
    }
}

int Utf8SequenceLength(const unsigned char* p) {
    unsigned lead = p[0];
    if (lead < 0x80) return 1;
    if (lead < 0xC2) return 0;  // a continuation byte, or an overlong two-byte form
    if (lead < 0xE0) return (p[1] & 0xC0) == 0x80 ? 2 : 0;
    if (lead < 0xF0) {
        unsigned low = lead == 0xE0 ? 0xA0 : 0x80;   // E0 80..9F would be overlong
        unsigned high = lead == 0xED ? 0x9F : 0xBF;  // ED A0..BF would be a surrogate
        if (p[1] < low || p[1] > high) return 0;
        return (p[2] & 0xC0) == 0x80 ? 3 : 0;
    }
    if (lead < 0xF5) {
        unsigned low = lead == 0xF0 ? 0x90 : 0x80;   // F0 80..8F would be overlong
        unsigned high = lead == 0xF4 ? 0x8F : 0xBF;  // F4 90.. would pass U+10FFFF
        if (p[1] < low || p[1] > high) return 0;
        if ((p[2] & 0xC0) != 0x80) return 0;
        return (p[3] & 0xC0) == 0x80 ? 4 : 0;
    }
    return 0;
}

namespace {

// Whether XML 1.0 allows the character of the valid `length`-byte sequence
// at `p` (the Char production: tab, LF, CR, U+0020..U+D7FF,
// U+E000..U+FFFD, U+10000..U+10FFFF; surrogates are not valid UTF-8).
bool XmlAllows(const unsigned char* p, int length) {
    if (length == 1) return p[0] >= 0x20 || p[0] == '\t' || p[0] == '\n' || p[0] == '\r';
    if (length == 3 && p[0] == 0xEF && p[1] == 0xBF) return p[2] < 0xBE;  // not U+FFFE, U+FFFF
    return true;
}

}  // namespace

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
