// The program's diagnostic lines ("%s from %s\n", "sq %s TIMEOUT!\n", ...):
// every line goes through Diagnostic, which formats it, writes every control
// character of its arguments as '?', and queues it for standard output. Once
// DiagnosticsStart has run, a writer thread of its own hands the queue to
// standard output, so that a standard output that does not take the lines
// (a pipe whose reader stopped reading, a stuck log collector) never holds up
// the thread that wrote one, whatever lock that thread holds. Lines that
// find the queue full are dropped and counted, and the line
// "... %u diagnostic lines dropped\n" takes their place once output moves
// again. Before DiagnosticsStart (and after DiagnosticsStop) each line is
// written at once on the calling thread, which is what tests read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvora {

// Bytes the queue holds. A period's burst of decodes, or the refresh lines of
// a call that every square holds, come to a few tens of kilobytes; a file or
// a terminal takes them far faster than they come, and the rest of the room
// covers the writer waiting for a processor while lines pour in (at the
// intake's highest rate, some 10 MB/s of lines, 256 KiB last about 20 ms).
constexpr size_t kDiagnosticQueueBytes = 256 * 1024;

// How long the writer lets lines gather before it writes them, unless
// kDiagnosticHurryBytes are queued or someone waits for them: one write for
// a burst rather than one a line, and no thread woken a line at high rates.
constexpr uint32_t kDiagnosticGatherMs = 10;
constexpr size_t kDiagnosticHurryBytes = 32 * 1024;

// What DiagnosticsStop gives the writer to hand over what is queued.
constexpr uint32_t kDiagnosticStopMs = 500;

// The line that stands for lines dropped while standard output took nothing.
constexpr char kDroppedLinesFormat[] = "... %u diagnostic lines dropped\n";

// True for the bytes that a terminal may take as part of a control sequence
// or a line's movement: below 0x20, and 0x7F.
inline bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Writes the control characters among the `length` bytes at `text` as '?',
// one '?' each, moving the rest down over what a character of two bytes
// frees, and returns the bytes that remain (at most `length`). Control
// characters are the C0 bytes and DEL (IsControlByte), and the C1 characters
// U+0080 to U+009F: written in UTF-8 (C2 80 to C2 9F) or as a lone byte 0x80
// to 0x9F that continues no UTF-8 sequence, since a terminal may take either
// as the start of an escape (0x9B, CSI, as ESC [). Every other byte stays:
// UTF-8 text and bytes of other encodings above 0x9F. This is the one rule
// for text from the network (calls, grids, request targets, versions, request
// bodies) on its way to a reader's terminal.
size_t MaskControlBytes(char* text, size_t length);

// Formats one line as printf does and queues it. Every control character
// the arguments put into the line becomes '?' (MaskControlBytes); the format's own
// text is kept as it is: the line ends that it starts with and the one it
// ends with (no format has any other control byte). A line that does not fit
// what is left of the queue is dropped and counted. Never waits for standard
// output once the writer runs; takes only the queue's own lock, briefly, so
// it may be called with any other lock held, from any thread.
__attribute__((format(printf, 1, 2))) void Diagnostic(const char* format, ...);

// Starts the writer thread. False when it cannot be started (lines are then
// written at once, as they are until a start) or when a writer that did not
// stop in time still holds standard output; true when it runs, also when it
// already did.
bool DiagnosticsStart();

// Waits until every line queued so far has been handed to standard output,
// at most `timeoutMs`. True when it has (at once without a writer).
bool DiagnosticsFlush(uint32_t timeoutMs);

// Hands what is queued to standard output and ends the writer, waiting at
// most `timeoutMs` for it. True when it ended: every line was written (or
// found standard output closed), and later lines are written at once again.
// False when standard output took nothing for that long: the writer is left
// waiting on it, never released, and later lines are queued (and dropped
// once the queue is full), so that nothing ever waits for that output again
// and the process can end.
bool DiagnosticsStop(uint32_t timeoutMs);

}  // namespace kelvora
