// The capture of standard output and standard error while the status view
// runs on the same terminal: their lines would land in the middle of a
// frame, so they go through a pipe that the view reads for its log area, and
// what is left at the end goes where they were meant to go.
#pragma once

#include <cstddef>

namespace kelvora {

// Writes every byte of `bytes` to `fd`, again after an interruption;
// async-signal-safe. A descriptor that takes nothing more (a terminal that
// has gone away) is let go.
void WriteAll(int fd, const char* bytes, size_t length);

// Catches standard output, and standard error, where each is the terminal
// `terminal` (a descriptor of it), into a pipe. Returns the reading end,
// non-blocking, from which the caught bytes come; -1 when neither is that
// terminal or the pipe cannot be made, and nothing is caught.
int CaptureOutput(int terminal);

// Ends the capture: the diagnostic lines still queued are let through the
// pipe first, so that they come after the older ones, then standard output
// and standard error are put back and what the pipe still holds is written
// to them. Nothing is done when nothing is caught.
void ReleaseOutput();

// Puts standard output and standard error back at once, leaving what the
// pipe holds; async-signal-safe, for a crash while the capture runs.
void RestoreOutputAfterCrash();

}  // namespace kelvora
