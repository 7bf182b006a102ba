// The text formatters of the documents made from the table.
#include "text_format.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace kelvora {

namespace {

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

}  // namespace kelvora
