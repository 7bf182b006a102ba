// POSIX files, folders and the environment behind platform/files.h.
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelvora {

namespace {

// The modification time becomes one count of nanoseconds: 2 seconds and 5 nanoseconds give
// 2000000005. The seconds are widened to 64 bits before the multiplication, which a 32-bit time_t
// would overflow.
FileStamp StampOf(const struct stat& s) {
#if defined(__APPLE__)
    const int64_t modified = int64_t{s.st_mtimespec.tv_sec} * 1000000000 + s.st_mtimespec.tv_nsec;
#else
    const int64_t modified = int64_t{s.st_mtim.tv_sec} * 1000000000 + s.st_mtim.tv_nsec;
#endif
    // Device and inode are folded into one number, since inodes are unique only within a device:
    // device 1, inode 5 gives 2^40 + 5.
    return FileStamp{static_cast<uint64_t>(s.st_size), modified,
                     (static_cast<uint64_t>(s.st_dev) << 40) ^ static_cast<uint64_t>(s.st_ino)};
}

FileKind KindOf(const struct stat& s) {
    if (S_ISREG(s.st_mode)) return FileKind::regular;
    if (S_ISDIR(s.st_mode)) return FileKind::directory;
    return FileKind::special;
}

// ENOTDIR means that a parent in the path is not a folder, so nothing can exist there; other
// failures, such as EACCES, leave open whether the file exists.
FileKind KindOfError(int error) {
    return error == ENOENT || error == ENOTDIR ? FileKind::missing : FileKind::unreadable;
}

}  // namespace

const char* FileErrorText(FileError error, char* buffer, size_t capacity) {
    if (capacity == 0) return buffer;
    std::snprintf(buffer, capacity, "%s", std::strerror(error));
    return buffer;
}

// Follows symbolic links, so a link has the kind and stamp of its target. The stamp is written
// only for a regular file, and the error only when stat fails.
FileKind FileStat(const char* path, FileStamp* stamp, FileError* error) {
    struct stat s;
    if (stat(path, &s) != 0) {
        if (error) *error = errno;
        return KindOfError(errno);
    }
    FileKind kind = KindOf(s);
    if (kind == FileKind::regular) *stamp = StampOf(s);
    return kind;
}

FileKind FileOpenRead(const char* path, FileHandle* file, FileStamp* stamp, FileError* error) {
    *file = kNoFile;
    int fd;
    do {
        // Without O_NONBLOCK, opening a FIFO that has no writer would block before its kind could
        // be checked; O_NOCTTY keeps a terminal from becoming the controlling one.
        fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error) *error = errno;
        // A folder opened for reading succeeds on Linux; elsewhere it may fail.
        if (errno == EISDIR) return FileKind::directory;
        return KindOfError(errno);
    }
    struct stat s;
    // Asking the descriptor rather than the path ties kind and stamp to the file opened, even if
    // the path is replaced meanwhile.
    if (fstat(fd, &s) != 0) {
        if (error) *error = errno;
        close(fd);
        return FileKind::unreadable;
    }
    FileKind kind = KindOf(s);
    if (kind != FileKind::regular) {
        close(fd);
        return kind;
    }
    // Reads of a regular file never wait on its data; the flag only served
    // the open. Cleared all the same, so that no read ever reports EAGAIN.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *stamp = StampOf(s);
    *file = fd;
    return FileKind::regular;
}

// May return fewer bytes than asked; 0 means the end of the file for a nonzero capacity.
int64_t FileRead(FileHandle file, void* buffer, size_t capacity, FileError* error) {
    for (;;) {
        ssize_t n = read(static_cast<int>(file), buffer, capacity);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (error) *error = errno;
        return -1;
    }
}

// Seeking past the end succeeds; the next read then returns 0.
bool FileSeek(FileHandle file, uint64_t offset) {
    return lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

void FileClose(FileHandle file) {
    if (file != kNoFile) close(static_cast<int>(file));
}

bool ListFolder(const char* path, void (*each)(void* context, const char* name), void* context) {
    DIR* folder = opendir(path);
    if (!folder) return false;
    while (const dirent* entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // The name lacks the folder's path and lies in readdir's storage, so the callback must
        // copy it to keep it.
        each(context, entry->d_name);
    }
    closedir(folder);
    return true;
}

bool EnvironmentText(const char* name, char* out, size_t capacity) {
    const char* value = std::getenv(name);
    if (!value || value[0] == '\0') return false;
    size_t length = std::strlen(value);
    // The terminator needs room too: 9 characters fit a capacity of 10, 10 do not. On failure the
    // output is untouched.
    if (length >= capacity) return false;
    std::memcpy(out, value, length + 1);
    return true;
}

bool UserDataFolder(char* out, size_t capacity) {
    char home[4096];
#if defined(__APPLE__)
    if (!EnvironmentText("HOME", home, sizeof home)) return false;
    int n = std::snprintf(out, capacity, "%s/Library/Application Support", home);
#else
    if (EnvironmentText("XDG_DATA_HOME", out, capacity)) return true;
    if (!EnvironmentText("HOME", home, sizeof home)) return false;
    int n = std::snprintf(out, capacity, "%s/.local/share", home);
#endif
    // snprintf returns the length the whole text needs, so n equal to capacity already means a cut
    // path.
    return n > 0 && static_cast<size_t>(n) < capacity;
}

char PathSeparator() { return '/'; }

}  // namespace kelvora
