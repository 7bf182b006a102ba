// The message analysis: the word rules that find the call and the grid in a
// decoded message text and report them to the square table.
#pragma once

#include "bands.h"

namespace kelvora {

// Counts the text in decodeCount, drops WSJT-X's decoder annotations from its
// end, splits it in place at spaces (every space after the first character
// becomes a zero byte), takes the last word as the grid and the word before it
// as the call (or, when that word is a single "R" after a non-empty word, as in
// the contest reply "Q1AAA Q2BBB R EN37", the word before the "R"), and then either prints "%s from %s\n" (call, grid),
// counts gridReportCount and calls ReportGrid, or calls RefreshByCall with the call, or, for fewer than three words or
// a call beginning with "<", does nothing more. `text` is writable and zero-terminated; it stays the caller's.
// `band` is the band the text was heard on; it goes with the call to ReportGrid or RefreshByCall.
// Returns the call handed to ReportGrid or RefreshByCall (the sender of the
// message, inside `text`), or null when the message gave none.
const char* AnalyzeMessage(char* text, Band band = Band::unknown);

// Whether the zero-terminated `word` is a grid: four characters, two capitals
// A to R (the 18 fields) then two digits, and not "RR73" (the FT8 sign-off, which has a grid's
// shape). Byte values are compared, so small letters and bytes above 0x7F
// fail. Stops at the first failing character, so it never reads past the
// terminator.
bool IsGrid(const char* word);

}  // namespace kelvora
