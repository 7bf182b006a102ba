// What the terminal view draws and reads, worked out without a terminal: the
// bytes of one frame, the log of diagnostic lines under the status, and the
// keys taken as the status window's commands.
#pragma once

#include <cstddef>

#include "feed_address.h"
#include "fixed_text.h"

namespace kelvora {

constexpr char kKeyLine[] = "Keys: r Reset   q Quit   o Open Google Earth   m Open the map";
// Under the keys: where the map is, for a browser on this machine.
inline constexpr auto kMapLine = Join("Map in the browser: ", kMapAddress);

constexpr int kLogLineCapacity = 160;  // bytes kept of one diagnostic line, terminator included
constexpr int kLogLineCount = 48;      // the newest lines kept

// The newest diagnostic lines, as the view shows them.
struct LogLines {
    char lines[kLogLineCount][kLogLineCapacity];  // a ring of zero-terminated lines
    int next;                                     // slot the next whole line goes to
    int count;                                    // lines held, up to kLogLineCount
    char partial[kLogLineCapacity];               // the line still being written
    int partialLength;                            // bytes of it kept
};

// Takes bytes as written to standard output, in pieces of any size. Each
// whole line enters the ring, the newest replacing the oldest; the last line
// waits for its line break. Bytes other than printable ASCII become '?' (a
// tab a space), so that no text from the network can send the terminal a
// control sequence; a line is cut at kLogLineCapacity - 1 bytes; empty lines
// are dropped.
void AddLogBytes(LogLines& log, const char* bytes, size_t length);

// The i-th newest whole line (0 = the newest), or null.
const char* NewestLogLine(const LogLines& log, int i);

// The largest frame ComposeFrame writes, in bytes.
constexpr size_t kFrameCapacity = 16384;

// One frame of the view for a terminal of `rows` x `columns`: the cursor sent
// home, then each line of `status` (its final line break ends its last line),
// a blank line, kKeyLine, kMapLine, each line of `otherDevices` (null or
// "": none; OtherDevicesText), the log's line (FormatLogLine), and, when `log` is given and holds lines, a blank
// line and as many of the newest log lines as the rows leave room for, oldest
// first. Every line is cut one short of the width and followed by "erase to
// the end of the line", the lines are joined by CR LF with none after the
// last, and the frame ends with "erase below": the screen is written over in
// place, never scrolled and never cleared first, so nothing flickers. Lines
// past the last row are left out. Writes at most `capacity` bytes into `out`
// and returns their number.
size_t ComposeFrame(const char* status, const LogLines* log, int rows, int columns, char* out, size_t capacity,
                    const char* otherDevices = nullptr);

// The status window's commands in a piece of terminal input, in order, as
// control ids: r Reset, q Quit, o Open Google Earth, m the map in the browser
// (IDC_OPEN_MAP), capitals alike. Escape
// sequences (arrows, function keys, Alt with a key) are passed over whole, so
// that F1's ESC O P is no 'O'; a piece is taken as whole, as a terminal sends
// each key's sequence in one write, so that a lone Escape does not swallow
// the next key. Writes at most `capacity` ids and returns their number.
size_t TerminalCommands(const char* input, size_t length, int* commands, size_t capacity);

}  // namespace kelvora
