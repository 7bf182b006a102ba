// The Decode reader: walks a WSJT-X Decode body to its message text, and the
// analysis that finds the call and the grid in that text and reports them to
// the square table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvora {

// Walks the Decode body of `bodyLength` bytes at `body` (byte 12 of
// activity.datagram) to the message text, ends the text with a zero byte in
// place and hands it to AnalyzeMessage. The byte at body[bodyLength] belongs
// to the buffer and may receive that zero; nothing else outside the body is
// read or written. A body whose fields run past its end is dropped with a
// diagnostic line and not counted.
void ReadDecode(uint8_t* body, size_t bodyLength);

// Counts the text in decodeCount, splits it in place at spaces, takes the last
// word as the grid and the word before it as the call, and reports them
// (ReportGrid) or refreshes the call's squares (RefreshByCall).
void AnalyzeMessage(char* text);

}  // namespace kelvora
