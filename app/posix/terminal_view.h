// The main loop of the POSIX program: the status view in the terminal, or,
// without a terminal, the bare once-a-second tick.
#pragma once

namespace kelvora {

// Runs until the user quits. When standard input is a terminal, it shows the
// status view there (terminal_frame.h), redrawn in place each second, and
// takes the keys r, q, o and m; Ctrl+C, SIGTERM and SIGHUP quit like q, Ctrl+Z
// suspends and restores the terminal until the program is continued. The
// diagnostic lines on standard output keep going where standard output
// goes: when that is the view's own terminal (and likewise standard error),
// they are caught through a pipe while the view runs and shown in its log
// area, and whatever is still unshown at the end is written to the terminal
// after it; otherwise they go to the redirect as they are, and the view draws
// on the terminal of standard input. The terminal is restored on every way
// out, a crash included. Without a terminal it only ticks (expiring squares)
// until SIGTERM, SIGINT or SIGHUP.
void RunMainLoop();

}  // namespace kelvora
