// POSIX settings folder and whole-file writes behind platform/settings_folder.h.
#include "settings_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelvora {

namespace {

bool MakeOne(const char* path, FileError* error) {
    if (mkdir(path, 0700) == 0 || errno == EEXIST) {
        struct stat s;
        if (stat(path, &s) == 0 && S_ISDIR(s.st_mode)) return true;
        *error = errno == EEXIST ? ENOTDIR : errno;
        return false;
    }
    *error = errno;
    return false;
}

}  // namespace

bool SettingsFolder(char* out, size_t capacity) {
    char base[4096];
    int n;
#if defined(__APPLE__)
    if (!EnvironmentText("HOME", base, sizeof base)) return false;
    n = std::snprintf(out, capacity, "%s/Library/Application Support/Kelvora", base);
#else
    if (EnvironmentText("XDG_CONFIG_HOME", base, sizeof base)) {
        n = std::snprintf(out, capacity, "%s/kelvora", base);
    } else {
        if (!EnvironmentText("HOME", base, sizeof base)) return false;
        n = std::snprintf(out, capacity, "%s/.config/kelvora", base);
    }
#endif
    return n > 0 && static_cast<size_t>(n) < capacity;
}

bool MakeFolders(const char* path, FileError* error) {
    char partial[4096];
    const size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof partial) {
        *error = ENAMETOOLONG;
        return false;
    }
    std::memcpy(partial, path, length + 1);
    // Each folder on the way, then the whole path.
    for (size_t i = 1; i < length; ++i) {
        if (partial[i] != '/') continue;
        partial[i] = '\0';
        bool made = MakeOne(partial, error);
        partial[i] = '/';
        if (!made) return false;
    }
    return MakeOne(partial, error);
}

bool ReplaceFileWhole(const char* path, const void* data, size_t length, FileError* error) {
    char temporary[4096];
    int n = std::snprintf(temporary, sizeof temporary, "%s.new", path);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof temporary) {
        *error = ENAMETOOLONG;
        return false;
    }
    int fd;
    do {
        fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    // Readable by its owner alone, whatever the umask or a temporary file
    // left by a crash had: the file holds the key of the map for other
    // devices.
    if (fd < 0 || fchmod(fd, 0600) != 0) {
        *error = errno;
        if (fd >= 0) {
            close(fd);
            unlink(temporary);
        }
        return false;
    }
    const auto* at = static_cast<const char*>(data);
    size_t left = length;
    bool written = true;
    while (left > 0) {
        ssize_t wrote = write(fd, at, left);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            written = false;
            break;
        }
        at += wrote;
        left -= static_cast<size_t>(wrote);
    }
    // On the disk before the rename, or a crash could leave an empty file
    // where the old one was.
    if (written && fsync(fd) != 0) written = false;
    if (!written) *error = errno;
    if (close(fd) != 0 && written) {
        written = false;
        *error = errno;
    }
    if (written && rename(temporary, path) != 0) {
        written = false;
        *error = errno;
    }
    if (!written) unlink(temporary);
    return written;
}

}  // namespace kelvora
