// The POSIX main loop: the status view on the terminal of standard input, its
// keys, and what the signals (signals.h) and the caught standard output
// (output_capture.h) bring it.
#include "posix/terminal_view.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "network_link.h"
#include "platform.h"
#include "posix/link_file.h"
#include "posix/output_capture.h"
#include "posix/signals.h"
#include "posix/terminal_frame.h"
#include "program.h"
#include "square_table.h"
#include "status_events.h"
#include "status_text.h"

namespace kelvora {

namespace {

// ---- The terminal ---------------------------------------------------------------
// Plain globals: the crash handler reads them to put the terminal back.

struct ViewTerminal {
    int input = STDIN_FILENO;  // the terminal of standard input: the keys, and its modes
    int output = -1;           // the same terminal opened for writing: the frames
    termios saved{};           // its modes before the view, restored on the way out
    int logRead = -1;          // where the caught standard output is read from (output_capture.h), or -1
};
ViewTerminal terminal;
volatile sig_atomic_t viewModes = 0;  // 1 while the terminal is in the view's modes

// Alternate screen (so the shell's screen comes back untouched), cursor
// hidden, screen cleared once; and the way back.
constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
constexpr char kLeaveScreen[] = "\x1b[?25h\x1b[?1049l";

// Async-signal-safe, so the crash handler uses it too.
void LeaveViewModes() {
    WriteAll(terminal.output, kLeaveScreen, sizeof kLeaveScreen - 1);
    tcsetattr(terminal.input, TCSANOW, &terminal.saved);
    viewModes = 0;
}

// Keys one by one without echo; Ctrl+C, Ctrl+Z and Ctrl+\ still raise their
// signals, and output processing stays as it was.
void EnterViewModes() {
    termios keys = terminal.saved;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    tcsetattr(terminal.input, TCSANOW, &keys);
    WriteAll(terminal.output, kEnterScreen, sizeof kEnterScreen - 1);
    viewModes = 1;
}

// A crash while the view runs still leaves a usable terminal: the handler
// puts it back, and the streams, before the signal goes on.
void RestoreAfterCrash() {
    if (!viewModes) return;
    LeaveViewModes();
    RestoreOutputAfterCrash();
}

// Takes over the terminal of standard input. False, with nothing changed,
// when that is not possible.
bool EnterView() {
    if (!isatty(terminal.input) || tcgetattr(terminal.input, &terminal.saved) != 0) return false;
    const char* name = ttyname(terminal.input);
    terminal.output = name ? open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
    if (terminal.output < 0) terminal.output = fcntl(terminal.input, F_DUPFD_CLOEXEC, 3);
    if (terminal.output < 0) return false;
    terminal.logRead = CaptureOutput(terminal.input);
    CatchFatalSignals(RestoreAfterCrash);
    EnterViewModes();
    return true;
}

void LeaveView() {
    if (viewModes) LeaveViewModes();
    ReleaseFatalSignals();
    ReleaseOutput();
    terminal.logRead = -1;
    close(terminal.output);
    terminal.output = -1;
}

// ---- The loop -------------------------------------------------------------------

struct MainLoop {
    bool view;                       // drawing the status view
    char text[kStatusTextCapacity];  // the status text of the last tick
    LogLines log;                    // the caught diagnostic lines
    uint32_t lastTick;               // when the last tick ran
    bool logEnded;                   // the log pipe has no writer left
    bool closeRequested;             // Quit asked for a close, which the next pass handles
    bool ended;                      // the window has ended
};

MainLoop loop;
char frame[kFrameCapacity];

void DrainLog() {
    if (terminal.logRead < 0 || loop.logEnded) return;
    char bytes[4096];
    ssize_t n;
    while ((n = read(terminal.logRead, bytes, sizeof bytes)) > 0) AddLogBytes(loop.log, bytes, static_cast<size_t>(n));
    // Every writing end closed (a stream closed by the program itself): no
    // more lines, and the poll must not keep waking on the end of the pipe.
    if (n == 0) loop.logEnded = true;
}

void Draw() {
    winsize size{};
    int rows = 24, columns = 80;
    if (ioctl(terminal.output, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        rows = size.ws_row;
        columns = size.ws_col;
    }
    size_t n = ComposeFrame(loop.text, terminal.logRead >= 0 ? &loop.log : nullptr, rows, columns, frame, sizeof frame,
                            OtherDevicesText());
    WriteAll(terminal.output, frame, n);  // one write per frame
}

void Tick() {
    loop.lastTick = TickCount();
    StatusTick(loop.text, sizeof loop.text);
    if (!loop.view) return;
    DrainLog();
    Draw();
}

void Perform(StatusStep step) {
    switch (step.action) {
    case StatusAction::none:
        break;
    case StatusAction::setUp:
    case StatusAction::tick:
        Tick();
        break;
    case StatusAction::reset:
        ResetSquares();
        break;
    case StatusAction::requestClose:
        loop.closeRequested = true;
        break;
    case StatusAction::openGoogleEarth:
        WriteNetworkLink();
        break;
    case StatusAction::openMap:
        OpenMap();
        break;
    case StatusAction::end:
        loop.ended = true;
        break;
    }
}

// Ctrl+Z: the terminal goes back to the shell while the program is stopped,
// and the view comes back when it continues.
void Suspend() {
    LeaveViewModes();
    StopProcess();
    EnterViewModes();
    Draw();
}

void ReadKeys() {
    char bytes[64];
    ssize_t n = read(terminal.input, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        // The terminal is gone (end of input, hang-up): as if closed.
        loop.closeRequested = true;
        return;
    }
    int commands[64];
    size_t count = TerminalCommands(bytes, static_cast<size_t>(n), commands, 64);
    for (size_t i = 0; i < count && !loop.ended; ++i) Perform(StatusStepFor(StatusEvent::command, commands[i]));
}

void HandleSignals() {
    DrainSignalWakes();
    if (TakeSignal(PendingSignal::quit)) Perform(StatusStepFor(StatusEvent::close, 0));
    if (!loop.view) return;
    if (TakeSignal(PendingSignal::stop)) {
        Suspend();
        TakeSignal(PendingSignal::resume);  // our own stop's
    }
    if (TakeSignal(PendingSignal::resume)) {
        // Continued after a stop that was not ours (SIGSTOP): the shell may
        // have changed the modes meanwhile.
        EnterViewModes();
        Draw();
    }
    if (TakeSignal(PendingSignal::resize)) Draw();
}

void Run() {
    Perform(StatusStepFor(StatusEvent::opened, 0));
    while (!loop.ended) {
        if (loop.closeRequested) {
            loop.closeRequested = false;
            Perform(StatusStepFor(StatusEvent::close, 0));
            continue;
        }
        uint32_t elapsed = TickCount() - loop.lastTick;
        if (elapsed >= kStatusTickMs) {
            Perform(StatusStepFor(StatusEvent::timer, 0));
            continue;
        }
        pollfd fds[3] = {{SignalWakeDescriptor(), POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        if (loop.view) {
            fds[1].fd = terminal.input;
            fds[2].fd = loop.logEnded ? -1 : terminal.logRead;  // -1 is not watched
        }
        int ready = poll(fds, 3, static_cast<int>(kStatusTickMs - elapsed));
        if (ready > 0) {
            if (fds[0].revents) HandleSignals();
            if (fds[1].revents && !loop.ended) ReadKeys();
            if (fds[2].revents) DrainLog();
        } else if (ready < 0 && errno == EINTR) {
            HandleSignals();
        }
        ReapOpeners();
    }
}

}  // namespace

void RunMainLoop() {
    if (!CatchQuitSignals()) return;
    loop.view = EnterView();
    if (loop.view) CatchViewSignals();
    Run();
    if (loop.view) LeaveView();
}

}  // namespace kelvora
