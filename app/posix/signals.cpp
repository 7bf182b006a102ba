// The signals of the POSIX main loop. A handler only notes the signal and
// writes a byte to the wake pipe, which the loop's poll watches.
#include "posix/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kelvora {

namespace {

int wakePipe[2] = {-1, -1};
volatile sig_atomic_t noted[4];  // by PendingSignal

void OnSignal(int number) {
    int savedErrno = errno;
    PendingSignal signal = number == SIGWINCH  ? PendingSignal::resize
                           : number == SIGTSTP ? PendingSignal::stop
                           : number == SIGCONT ? PendingSignal::resume
                                               : PendingSignal::quit;
    noted[static_cast<int>(signal)] = 1;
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

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
constexpr int kFatalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
struct sigaction previousFatal[kFatalCount];
void (*restoreOnFatal)() = nullptr;

void OnFatalSignal(int number, siginfo_t* info, void*) {
    if (restoreOnFatal) restoreOnFatal();
    bool fault = number != SIGABRT && number != SIGQUIT && info && info->si_code > 0;
    for (int i = 0; i < kFatalCount; ++i) {
        if (kFatalSignals[i] == number) sigaction(number, &previousFatal[i], nullptr);
    }
    // Sent rather than caused by the instruction: send it again; it arrives
    // once this handler returns.
    if (!fault) raise(number);
}

}  // namespace

bool CatchQuitSignals() {
    if (wakePipe[0] < 0) {
        if (pipe(wakePipe) != 0) return false;
        for (int fd : wakePipe) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    CatchSignal(SIGINT);
    CatchSignal(SIGTERM);
    CatchSignal(SIGHUP);
    return true;
}

void CatchViewSignals() {
    CatchSignal(SIGWINCH);
    CatchSignal(SIGTSTP);
    CatchSignal(SIGCONT);
}

int SignalWakeDescriptor() { return wakePipe[0]; }

void DrainSignalWakes() {
    char bytes[64];
    while (read(wakePipe[0], bytes, sizeof bytes) > 0) {
    }
}

bool TakeSignal(PendingSignal signal) {
    volatile sig_atomic_t& flag = noted[static_cast<int>(signal)];
    if (!flag) return false;
    flag = 0;
    return true;
}

void StopProcess() {
    struct sigaction stop = {};
    struct sigaction ours = {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &ours);
    raise(SIGTSTP);  // the whole process stops here until SIGCONT
    sigaction(SIGTSTP, &ours, nullptr);
}

void CatchFatalSignals(void (*restore)()) {
    restoreOnFatal = restore;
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

}  // namespace kelvora
