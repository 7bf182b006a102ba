// The small text formatters of the KML document: coordinates, colours and
// the escaped calls text. They write exactly the bytes the printf formats of
// the document would ("%.5lf", "%02X"), without the cost of printf, and never
// write past the end they are given.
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

// Writes the four bytes as printf's "%02X%02X%02X%02X" would: eight capital
// hexadecimal digits, no terminator.
void FormatColour(uint8_t alpha, uint8_t blue, uint8_t green, uint8_t red, char* out);

// Writes non-negative `value` as printf's "%d" would into `out` (at least 10
// bytes, no terminator). Returns the length.
int FormatDecimal(uint32_t value, char* out);

// Length of the valid UTF-8 sequence (RFC 3629, table 3-7 of the Unicode
// standard: no overlong forms, no surrogates, nothing above U+10FFFF) that
// begins at `p`, 1 to 4, or 0 when the byte at `p` begins none. `p` points
// into a terminated text: reading stops at the first byte that does not
// continue the sequence, so the terminator, or a space, is never passed.
int Utf8SequenceLength(const unsigned char* p);

// The marker that ends a calls text cut short: the calls that fit are listed
// whole and in order, then this.
constexpr char kCallsCutMarker[] = "...";

// Result of AppendCalls.
struct CallsWritten {
    char* end;  // one past the last byte written
    bool cut;   // true when not every call fitted and the marker ends the text
};

// Writes the calls text `calls` (terminated, " Q1AAA Q2BBB ") into
// [out, limit) for the HTML description inside CDATA, which Google Earth
// renders as HTML:
//  - '&', '<' and '>' become "&amp;", "&lt;" and "&gt;", so no call can end
//    the CDATA section ("]]>") or add markup;
//  - a byte that does not begin a valid UTF-8 sequence (RFC 3629: no overlong
//    forms, no surrogates, nothing above U+10FFFF), and a character that XML
//    1.0 does not allow (the C0 controls other than tab, line feed and
//    carriage return; U+FFFE and U+FFFF), becomes one '?', so one odd byte
//    cannot make the whole document unreadable;
//  - every other byte, spaces included, is copied as it is, so an ordinary
//    calls text comes out byte for byte.
// When the whole text does not fit, it is cut after the last space that
// leaves room for kCallsCutMarker, and the marker follows: " Q1AAA Q2BBB ...";
// with room for the marker only, the marker stands alone; with less, nothing
// is written. Nothing is ever written at or past `limit`.
CallsWritten AppendCalls(const char* calls, char* out, char* limit);

}  // namespace kelvora
