// The Decode reader: walks a WSJT-X Decode body to its message text and hands
// the text to the message analysis (message_analysis.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode_table.h"

namespace kelvora {

// Walks the Decode body of `bodyLength` bytes at `body` (byte 12 of
// the intake's receive buffer) to the Message string, ends the text with a zero byte in
// place and hands it to AnalyzeMessage, with the band of the last Status of
// the Decode's Id (InstanceBand: `unknown` when that Id sent none, was
// forgotten by a Close or has no radio). Layout from WSJT-X's NetworkMessage.hpp:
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
//
// The Decode's Time, snr, Delta time, Delta frequency, Mode, Message and Low
// confidence, as received, then go to the decode table with the call the
// analysis found (KeepDecode), with `source` as the instance's sender; a Mode
// or Message too long for the table is not kept.
void ReadDecode(uint8_t* body, size_t bodyLength, const DatagramSource& source = {});

// For tests: when set, ReadDecode calls it with each text just before
// AnalyzeMessage splits it, so a test can see exactly what the analysis is
// given. Null, and so never called, in the program.
using DecodeTextObserver = void (*)(const char* text);
extern DecodeTextObserver decodeTextObserver;

}  // namespace kelvora
