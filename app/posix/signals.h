// The signals of the POSIX main loop: the ones that ask it to quit, redraw,
// suspend or carry on, noted by their handlers and handed to the loop through
// a wake pipe it polls; and the fatal ones, for which the view puts the
// terminal back before the signal goes on to whoever had it before.
#pragma once

namespace kelvora {

// What a caught signal asks of the loop.
enum class PendingSignal {
    quit,    // SIGINT, SIGTERM, SIGHUP
    resize,  // SIGWINCH
    stop,    // SIGTSTP (Ctrl+Z)
    resume,  // SIGCONT
};

// Makes the wake pipe and catches the signals that quit. False, with no
// signal caught, when the pipe cannot be made. A second call does no more.
bool CatchQuitSignals();

// Also catches the signals that only the terminal's view heeds: resize, stop
// and resume.
void CatchViewSignals();

// The descriptor the loop polls for reading: each caught signal writes a byte
// to it, so that a signal arriving just before the poll still ends it at once.
int SignalWakeDescriptor();

// Empties the wake pipe. The signals themselves stay noted until taken.
void DrainSignalWakes();

// Whether `signal` was caught since it was last taken; takes it.
bool TakeSignal(PendingSignal signal);

// Stops the whole process as SIGTSTP's default does, and returns once it is
// continued; the handler for SIGTSTP is back in place then.
void StopProcess();

// Catches the fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGQUIT) so that `restore`, which must be async-signal-safe, runs first;
// the signal then goes on to the handler that was there before (the
// runtime's default, a sanitizer's): a fault repeats as the instruction runs
// again, a signal that was sent is raised again.
void CatchFatalSignals(void (*restore)());

// Puts the handlers of the fatal signals back as they were.
void ReleaseFatalSignals();

}  // namespace kelvora
