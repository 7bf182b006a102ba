// Files, folders and the environment behind the platform interface: what the
// log reader needs to find and read the operator's ADIF logs. Paths and names
// are UTF-8 on every system (Windows converts them to and from its wide
// characters here); the same file names under platform/posix and
// platform/windows implement it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvora {

// Why a file call failed, as the system numbers it: errno on POSIX,
// GetLastError() on Windows. 0 means no reason is known.
using FileError = int;

// The system's own text for `error`, without a line break, in `buffer`
// (`capacity` bytes, zero-terminated whenever capacity > 0). Returns `buffer`.
const char* FileErrorText(FileError error, char* buffer, size_t capacity);

enum class FileKind : uint8_t {
    missing,     // no such file (or a folder on its path is missing)
    regular,     // a plain file: the only kind that is read
    directory,   // a folder
    special,     // a FIFO, a device, a socket, a pipe: never opened for reading
    unreadable,  // its kind cannot be learnt (no permission on a folder of its path, ...)
};

// What tells a changed file from the same one: its size, its modification
// time (in the system's units: nanoseconds on POSIX, 100 ns on Windows) and,
// on POSIX, its device and inode, so that a file replaced by another of the
// same size and time is noticed too (0 on Windows).
struct FileStamp {
    uint64_t size;
    int64_t modified;
    uint64_t identity;
};
inline bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.size == b.size && a.modified == b.modified && a.identity == b.identity;
}
inline bool operator!=(const FileStamp& a, const FileStamp& b) { return !(a == b); }

// The kind of what `path` names, following links, and for a regular file its
// stamp in *stamp (left alone otherwise). Opens nothing, so it never waits on
// a FIFO or a device. *error gets the system's reason for missing and
// unreadable (when `error` is given).
FileKind FileStat(const char* path, FileStamp* stamp, FileError* error = nullptr);

// A file open for reading.
using FileHandle = intptr_t;
constexpr FileHandle kNoFile = -1;

// Opens `path` for reading without ever waiting: on POSIX non-blocking and
// without becoming a controlling terminal, so that a FIFO or a device that
// took the path's place after FileStat cannot hold the caller; then checks
// what was opened. Returns regular with the file in *file and its stamp (of
// the open file) in *stamp; any other kind with *file kNoFile and nothing
// left open (the kind found: directory, special; missing; unreadable with
// the reason in *error when it cannot be opened).
FileKind FileOpenRead(const char* path, FileHandle* file, FileStamp* stamp, FileError* error = nullptr);

// Reads up to `capacity` bytes at the file's position. Returns the number
// read, 0 at the end of the file, -1 on failure (reason in *error).
int64_t FileRead(FileHandle file, void* buffer, size_t capacity, FileError* error = nullptr);

// Moves the file's position to `offset` bytes from its start. False on failure.
bool FileSeek(FileHandle file, uint64_t offset);

// Closes a file; kNoFile is ignored.
void FileClose(FileHandle file);

// Calls each(context, name) for every entry of the folder `path` but "." and
// "..", names in UTF-8, in the system's order. False, calling nothing, when
// the folder cannot be listed.
bool ListFolder(const char* path, void (*each)(void* context, const char* name), void* context);

// The value of the environment variable `name` in `out` (`capacity` bytes,
// zero-terminated, UTF-8). False when it is not set, is empty, or does not fit.
bool EnvironmentText(const char* name, char* out, size_t capacity);

// The folder where this system's programs keep their data per user, where
// WSJT-X and JTDX keep theirs: on Windows %LOCALAPPDATA%; on macOS
// $HOME/Library/Application Support; elsewhere $XDG_DATA_HOME, or
// $HOME/.local/share when that is not set (the XDG base directory rules
// Qt follows). False when it cannot be told (no such variable) or does not
// fit `capacity`.
bool UserDataFolder(char* out, size_t capacity);

// The character that joins a folder and a name: '\\' on Windows, '/' elsewhere.
char PathSeparator();

}  // namespace kelvora
