// The text formatters of the documents made from the table.
#include "text_format.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "utf8.h"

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

int Utf8SequenceLength(const unsigned char* p) { return static_cast<int>(Utf8Length(p, 4)); }

}  // namespace kelvora
