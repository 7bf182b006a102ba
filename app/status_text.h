// The status window's text: the feed address, the counters and the age
// histogram, as both front ends show it (the Win32 dialog and the terminal
// view); status_events.h holds what each of the window's events does.
#pragma once

namespace kelvora {

constexpr int kStatusTextCapacity = 520;                       // bytes of the status text, terminator included
constexpr char kProductWebAddress[] = "https://kelvora.org/";  // the product's web page

// Builds the status text into `buffer` (`capacity` bytes, zero-terminated
// whenever capacity > 0): the feed address, the three message counters and
// the number of active squares, then the age histogram once any call and grid
// have been reported, or else a note that the program waits for data with the
// version and the product's web address. Every piece is written behind the
// text so far; a piece that does not fit is cut at the capacity and ends the
// text (520 bytes always hold the whole text). The caller holds activity.lock,
// so that the text is one consistent picture. Returns the length written.
int UpdateStatus(char* buffer, int capacity);

// The terminal view's line under the keys: what the operator's log holds,
// "Log: %u QSOs read, %u squares worked" (the QSOs of the log files and the
// live ones, the squares worked on any band). Reads the worked table's
// published counters, so needs no lock. Zero-terminated in `buffer`
// (`capacity` bytes; 64 hold any values). Returns the length written.
constexpr int kLogLineTextCapacity = 64;
int FormatLogLine(char* buffer, int capacity);

// The Windows dialog's line under the status text: the log line
// (FormatLogLine) and where the map is, as the terminal view shows both,
// "Log: %u QSOs read, %u squares worked    Map: http://127.0.0.1:2280/".
// Needs no lock. Zero-terminated in `buffer` (`capacity` bytes; 128 hold any
// values). Returns the length written.
constexpr int kDialogLogLineCapacity = 128;
int FormatDialogLogLine(char* buffer, int capacity);

}  // namespace kelvora
