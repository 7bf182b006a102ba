// Open Google Earth on POSIX: kelvora.kml in $TMPDIR (or /tmp), opened with
// the desktop's opener; the map's address opened with the same.
#include "network_link.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "posix/link_file.h"

extern char** environ;

namespace kelvora {

bool LinkPathIn(const char* directory, char* path, size_t capacity) {
    if (!directory || directory[0] == '\0') directory = "/tmp";
    size_t length = std::strlen(directory);
    size_t separator = directory[length - 1] == '/' ? 0 : 1;
    size_t needed = length + separator + sizeof kNetworkLinkFileName;
    if (needed > capacity) {
        if (capacity > 0) path[0] = '\0';
        return false;
    }
    std::memcpy(path, directory, length);
    if (separator) path[length] = '/';
    std::memcpy(path + length + separator, kNetworkLinkFileName, sizeof kNetworkLinkFileName);
    return true;
}

void NetworkLinkPath(char* path, size_t capacity) {
    if (!LinkPathIn(std::getenv("TMPDIR"), path, capacity)) LinkPathIn("/tmp", path, capacity);
}

bool WriteLinkFile(const char* path) {
    // As fopen's "wb": created with 0666 less the umask, or emptied.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    size_t written = 0;
    while (written < kNetworkLinkLength) {
        ssize_t n = write(fd, kNetworkLinkDocument + written, kNetworkLinkLength - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(fd);
    return written == kNetworkLinkLength;
}

bool StartOpener(const char* path) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // The sockets must not live on in Google Earth: a listener it inherited
    // would hold the server's port after Kelvora ends, and the next start would fail.
#if defined(__APPLE__)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    posix_spawnattr_setflags(&attributes, flags);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // What Kelvora catches or ignores (SIGPIPE among them) starts as the
    // default in the opener.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGCHLD, SIGSEGV, SIGBUS,
                  SIGFPE, SIGILL, SIGABRT}) {
        sigaddset(&defaults, s);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    char program[sizeof kOpenerProgram];
    std::memcpy(program, kOpenerProgram, sizeof kOpenerProgram);
    char* arguments[] = {program, const_cast<char*>(path), nullptr};
    pid_t child = 0;
    int result = posix_spawnp(&child, program, &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0;
}

void ReapOpeners() {
    // The openers are the program's only children.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

void OpenMap() { StartOpener(kMapAddress.text); }

void WriteNetworkLink() {
    char path[kLinkPathMax];
    NetworkLinkPath(path, sizeof path);
    // A file cut short would only make Google Earth report a broken
    // document, so the opener runs only for a whole one.
    if (WriteLinkFile(path)) StartOpener(path);
}

}  // namespace kelvora
