// The small text formatters that every document made from the table writes
// its numbers and texts with: whole numbers, coordinates and the length of a
// UTF-8 sequence. They write exactly the bytes printf's formats would ("%d",
// "%.5lf"), without its cost, and never write past the end they are given;
// and ASCII case and the blanks around a text, which every reader of names
// and calls shares.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvora {

// Longest text FormatFixed5 writes. A value whose "%.5lf" text is longer (only
// magnitudes beyond about 1e25) is refused.
constexpr int kFixed5Capacity = 32;

// Writes `value` as printf's "%.5lf" would ("-72.00000", "-0.00000") into
// `out` (kFixed5Capacity bytes, no terminator). Whole numbers below 1e15 in
// magnitude, which is every corner of a grid square, take a hand-written path;
// any other value goes through snprintf. Returns the length, or -1 when the
// text would not fit kFixed5Capacity (nothing usable is in `out` then).
int FormatFixed5(double value, char* out);

// Writes non-negative `value` as printf's "%d" would into `out` (at least 10
// bytes, no terminator). Returns the length.
int FormatDecimal(uint32_t value, char* out);

// Length of the valid UTF-8 sequence (RFC 3629, table 3-7 of the Unicode
// standard: no overlong forms, no surrogates, nothing above U+10FFFF) that
// begins at `p`, 1 to 4, or 0 when the byte at `p` begins none: the
// platform's Utf8Length (utf8.h) for a terminated text. `p` points into one:
// reading stops at the first byte that does not continue the sequence, so
// the terminator, or a space, is never passed.
int Utf8SequenceLength(const unsigned char* p);

// ASCII case: the letter in the other case, any other byte as it is. Calls,
// grids, ADIF tags and HTTP field names are ASCII by their definitions; the
// C library's tolower would follow the locale and take an int.
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Narrows the `*length` bytes at `*text` to those between the spaces and
// tabs around them (none left when all are blanks): loggers pad ADIF values
// ("20m ", " FT8"), and a value is what it holds without them.
inline void TrimBlanks(const char** text, size_t* length) {
    while (*length > 0 && (**text == ' ' || **text == '\t')) {
        ++*text;
        --*length;
    }
    while (*length > 0 && ((*text)[*length - 1] == ' ' || (*text)[*length - 1] == '\t')) --*length;
}

}  // namespace kelvora
