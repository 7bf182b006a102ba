// The POSIX main loop: the status view on the terminal of standard input, its
// keys and signals, and the diagnostic lines caught for its log area.
#include "posix/terminal_view.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "diagnostics.h"
#include "network_link.h"
#include "platform.h"
#include "posix/link_file.h"
#include "posix/terminal_frame.h"
#include "program.h"
#include "square_table.h"
#include "status_events.h"
#include "status_text.h"

namespace kelvora {

namespace {

// ---- Signals ------------------------------------------------------------------
// A handler only notes the signal and writes a byte to the wake pipe, which
// the loop's poll watches, so that a signal arriving just before the poll
// still ends it at once.

int wakePipe[2] = {-1, -1};
volatile sig_atomic_t quitSignal = 0;      // SIGINT, SIGTERM, SIGHUP
volatile sig_atomic_t resizeSignal = 0;    // SIGWINCH
volatile sig_atomic_t suspendSignal = 0;   // SIGTSTP (Ctrl+Z)
volatile sig_atomic_t continueSignal = 0;  // SIGCONT

void OnSignal(int number) {
    int savedErrno = errno;
    if (number == SIGWINCH) {
        resizeSignal = 1;
    } else if (number == SIGTSTP) {
        suspendSignal = 1;
    } else if (number == SIGCONT) {
        continueSignal = 1;
    } else {
        quitSignal = 1;
    }
    if (wakePipe[1] >= 0) {
        ssize_t ignored = write(wakePipe[1], "", 1);
        (void)ignored;  // a full pipe already holds a wake-up
    }
    errno = savedErrno;
}

void CatchSignal(int number) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the poll returns at once
    sigaction(number, &action, nullptr);
}

bool MakeWakePipe() {
    if (wakePipe[0] >= 0) return true;
    if (pipe(wakePipe) != 0) return false;
    for (int fd : wakePipe) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

void DrainWakePipe() {
    char bytes[64];
    while (read(wakePipe[0], bytes, sizeof bytes) > 0) {
    }
}

// ---- The terminal ---------------------------------------------------------------
// Plain globals: the crash handler reads them to put the terminal back.

struct ViewTerminal {
    int input = STDIN_FILENO;  // the terminal of standard input: the keys, and its modes
    int output = -1;           // the same terminal opened for writing: the frames
    termios saved{};           // its modes before the view, restored on the way out
    int savedStdout = -1;      // the real standard output while it is caught, else -1
    int savedStderr = -1;      // the real standard error while it is caught, else -1
    int logRead = -1;          // the end of the pipe the caught lines are read from
};
ViewTerminal terminal;
volatile sig_atomic_t viewModes = 0;  // 1 while the terminal is in the view's modes

// Alternate screen (so the shell's screen comes back untouched), cursor
// hidden, screen cleared once; and the way back.
constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
constexpr char kLeaveScreen[] = "\x1b[?25h\x1b[?1049l";

// Writes every byte; async-signal-safe. A terminal that has gone away is let go.
void WriteAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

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

// A crash while the view runs still leaves a usable terminal: the handler puts
// it back, hands the signal to whoever had it before (the runtime's default, a
// sanitizer), and a fault then repeats there as the instruction runs again.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
constexpr int kFatalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
struct sigaction previousFatal[kFatalCount];

void OnFatalSignal(int number, siginfo_t* info, void*) {
    if (viewModes) {
        LeaveViewModes();
        if (terminal.savedStdout >= 0) dup2(terminal.savedStdout, STDOUT_FILENO);
        if (terminal.savedStderr >= 0) dup2(terminal.savedStderr, STDERR_FILENO);
    }
    bool fault = number != SIGABRT && number != SIGQUIT && info && info->si_code > 0;
    for (int i = 0; i < kFatalCount; ++i) {
        if (kFatalSignals[i] == number) sigaction(number, &previousFatal[i], nullptr);
    }
    // Sent rather than caused by the instruction: send it again; it arrives
    // once this handler returns.
    if (!fault) raise(number);
}

void CatchFatalSignals() {
    for (int i = 0; i < kFatalCount; ++i) {
        struct sigaction action {};
        action.sa_sigaction = OnFatalSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;
        sigaction(kFatalSignals[i], &action, &previousFatal[i]);
    }
}

void ReleaseFatalSignals() {
    for (int i = 0; i < kFatalCount; ++i) sigaction(kFatalSignals[i], &previousFatal[i], nullptr);
}

bool SameTerminal(int a, int b) {
    struct stat sa = {};
    struct stat sb = {};
    if (!isatty(a) || fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
    return S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

// Points `fd` at the log pipe and keeps the real one; false leaves it as it was.
bool RedirectToPipe(int fd, int pipeWrite, int* saved) {
    *saved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (*saved < 0) return false;
    if (dup2(pipeWrite, fd) < 0) {
        close(*saved);
        *saved = -1;
        return false;
    }
    return true;
}

void RestoreFd(int fd, int* saved) {
    if (*saved < 0) return;
    dup2(*saved, fd);
    close(*saved);
    *saved = -1;
}

// Catches standard output, and standard error, when they are the view's own
// terminal, where every line would land in the middle of a frame.
void CatchDiagnostics() {
    bool out = SameTerminal(STDOUT_FILENO, terminal.input);
    bool err = SameTerminal(STDERR_FILENO, terminal.input);
    if (!out && !err) return;
    int ends[2];
    if (pipe(ends) != 0) return;
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    // The writing end does not block either, so that nothing written to
    // standard error (a sanitizer's report of a crash on this thread) can wait
    // on a pipe that only this thread empties. The diagnostic lines' writer
    // waits for room itself, and their queue drops lines, counted, when the
    // pipe stays full.
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    std::fflush(stdout);
    std::fflush(stderr);
    bool caught = false;
    if (out) caught |= RedirectToPipe(STDOUT_FILENO, ends[1], &terminal.savedStdout);
    if (err) caught |= RedirectToPipe(STDERR_FILENO, ends[1], &terminal.savedStderr);
    close(ends[1]);
    if (caught) {
        terminal.logRead = ends[0];
    } else {
        close(ends[0]);
    }
}

// Passes what the log pipe holds on to `fd`.
void ForwardLog(int fd) {
    char bytes[4096];
    ssize_t n;
    while ((n = read(terminal.logRead, bytes, sizeof bytes)) > 0) WriteAll(fd, bytes, static_cast<size_t>(n));
}

// Ends the catching; what is still in the pipe is written where it was meant
// to go, behind the restored screen. The lines still queued go into the pipe
// first, so that they come out after the older ones; what the pipe takes
// meanwhile is passed on, so that it never stays full.
void ReleaseDiagnostics() {
    if (terminal.logRead < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    int realFd = terminal.savedStdout >= 0 ? STDOUT_FILENO : STDERR_FILENO;
    int savedFd = terminal.savedStdout >= 0 ? terminal.savedStdout : terminal.savedStderr;
    for (int i = 0; i < 50 && !DiagnosticsFlush(10); ++i) ForwardLog(savedFd);
    RestoreFd(STDOUT_FILENO, &terminal.savedStdout);
    RestoreFd(STDERR_FILENO, &terminal.savedStderr);
    ForwardLog(realFd);
    close(terminal.logRead);
    terminal.logRead = -1;
}

// Takes over the terminal of standard input. False, with nothing changed,
// when that is not possible.
bool EnterView() {
    if (!isatty(terminal.input) || tcgetattr(terminal.input, &terminal.saved) != 0) return false;
    const char* name = ttyname(terminal.input);
    terminal.output = name ? open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
    if (terminal.output < 0) terminal.output = fcntl(terminal.input, F_DUPFD_CLOEXEC, 3);
    if (terminal.output < 0) return false;
    CatchDiagnostics();
    CatchFatalSignals();
    EnterViewModes();
    return true;
}

void LeaveView() {
    if (viewModes) LeaveViewModes();
    ReleaseFatalSignals();
    ReleaseDiagnostics();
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
    size_t n = ComposeFrame(loop.text, terminal.logRead >= 0 ? &loop.log : nullptr, rows, columns, frame, sizeof frame);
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
    struct sigaction stop = {};
    struct sigaction ours = {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &ours);
    raise(SIGTSTP);  // the whole process stops here until SIGCONT
    sigaction(SIGTSTP, &ours, nullptr);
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
    DrainWakePipe();
    if (quitSignal) {
        quitSignal = 0;
        Perform(StatusStepFor(StatusEvent::close, 0));
    }
    if (!loop.view) return;
    if (suspendSignal) {
        suspendSignal = 0;
        Suspend();
        continueSignal = 0;
    }
    if (continueSignal) {
        // Continued after a stop that was not ours (SIGSTOP): the shell may
        // have changed the modes meanwhile.
        continueSignal = 0;
        EnterViewModes();
        Draw();
    }
    if (resizeSignal) {
        resizeSignal = 0;
        Draw();
    }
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
        pollfd fds[3] = {{wakePipe[0], POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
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
    if (!MakeWakePipe()) return;
    CatchSignal(SIGINT);
    CatchSignal(SIGTERM);
    CatchSignal(SIGHUP);
    loop.view = EnterView();
    if (loop.view) {
        CatchSignal(SIGWINCH);
        CatchSignal(SIGTSTP);
        CatchSignal(SIGCONT);
    }
    Run();
    if (loop.view) LeaveView();
}

}  // namespace kelvora
