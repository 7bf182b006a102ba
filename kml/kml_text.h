// The text formatters that only the KML document has: its colours and its
// escaped calls text. They write exactly the bytes the printf formats of the
// document would ("%02X"), without the cost of printf, and never write past
// the end they are given. The numbers are written by text_format.h, which the
// map's document shares.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvora {

// Writes the four bytes as printf's "%02X%02X%02X%02X" would: eight capital
// hexadecimal digits, no terminator.
void FormatColour(uint8_t alpha, uint8_t blue, uint8_t green, uint8_t red, char* out);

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
