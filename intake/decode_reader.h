// The Decode reader: walks a WSJT-X Decode body to its message text, and the
// analysis that finds the call and the grid in that text and reports them to
// the square table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvora {

// Walks the Decode body of `bodyLength` bytes at `body` (byte 12 of
// activity.datagram) to the Message string, ends the text with a zero byte in
// place and hands it to AnalyzeMessage. Layout from WSJT-X's NetworkMessage.hpp:
// Id (string), New, Time, snr, Delta time, Delta frequency, Mode (string),
// Message (string), Low confidence, Off air. A string length of 0, or one with
// the top bit set (0xFFFFFFFF marks a null string), counts as no bytes.
//
// Nothing outside the body is read. The one byte written is the zero after
// the text; it may be body[bodyLength], which the caller guarantees is
// writable (the receiver leaves one spare byte in the buffer). A body whose
// Id, Mode or Message runs past its end is dropped with the line
// "Decode dropped: body of %u bytes too short for its %s\n" and is not counted
// in decodeCount; a text that ends with the last byte of the body is normal.
// Allocates nothing.
void ReadDecode(uint8_t* body, size_t bodyLength);

// Counts the text in decodeCount, drops WSJT-X's decoder annotations from its
// end, splits it in place at spaces (every space after the first character
// becomes a zero byte), takes the last word as the grid (two letters A to R,
// two digits, not "RR73") and the word before it as the call (or, when that word is a single "R" after a non-empty
// word, as in the contest reply "Q1AAA Q2BBB R EN37", the word before the "R"), and then either prints "%s from %s\n"
// (call, grid), counts gridReportCount and calls ReportGrid, or calls RefreshByCall with the call, or, for fewer than
// three words or a call beginning with "<", does nothing more. `text` is writable and zero-terminated; it stays the
// caller's.
void AnalyzeMessage(char* text);

// For tests: when set, ReadDecode calls it with each text just before
// AnalyzeMessage splits it, so a test can see exactly what the analysis is
// given. Null, and so never called, in the program.
using DecodeTextObserver = void (*)(const char* text);
extern DecodeTextObserver decodeTextObserver;

}  // namespace kelvora
