// The capture of standard output and standard error for the status view.
#include "posix/output_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "diagnostics.h"

namespace kelvora {

namespace {

// Plain globals: the crash handler reads them to put the streams back.
int savedStdout = -1;  // the real standard output while it is caught, else -1
int savedStderr = -1;  // the real standard error while it is caught, else -1
int captureRead = -1;  // the end of the pipe the caught bytes are read from

bool SameTerminal(int a, int b) {
    struct stat sa = {};
    struct stat sb = {};
    if (!isatty(a) || fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
    return S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

// Points `fd` at the pipe and keeps the real one; false leaves it as it was.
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

// Passes what the pipe holds on to `fd`.
void Forward(int fd) {
    char bytes[4096];
    ssize_t n;
    while ((n = read(captureRead, bytes, sizeof bytes)) > 0) WriteAll(fd, bytes, static_cast<size_t>(n));
}

}  // namespace

void WriteAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

int CaptureOutput(int terminal) {
    bool out = SameTerminal(STDOUT_FILENO, terminal);
    bool err = SameTerminal(STDERR_FILENO, terminal);
    if (!out && !err) return -1;
    int ends[2];
    if (pipe(ends) != 0) return -1;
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
    if (out) caught |= RedirectToPipe(STDOUT_FILENO, ends[1], &savedStdout);
    if (err) caught |= RedirectToPipe(STDERR_FILENO, ends[1], &savedStderr);
    close(ends[1]);
    if (caught) {
        captureRead = ends[0];
    } else {
        close(ends[0]);
    }
    return captureRead;
}

void ReleaseOutput() {
    if (captureRead < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    int realFd = savedStdout >= 0 ? STDOUT_FILENO : STDERR_FILENO;
    int savedFd = savedStdout >= 0 ? savedStdout : savedStderr;
    // What the pipe takes meanwhile is passed on, so that it never stays full.
    for (int i = 0; i < 50 && !DiagnosticsFlush(10); ++i) Forward(savedFd);
    RestoreFd(STDOUT_FILENO, &savedStdout);
    RestoreFd(STDERR_FILENO, &savedStderr);
    Forward(realFd);
    close(captureRead);
    captureRead = -1;
}

void RestoreOutputAfterCrash() {
    if (savedStdout >= 0) dup2(savedStdout, STDOUT_FILENO);
    if (savedStderr >= 0) dup2(savedStderr, STDERR_FILENO);
}

}  // namespace kelvora
