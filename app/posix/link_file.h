// The POSIX pieces of Open Google Earth: where kelvora.kml goes, writing it,
// and handing it to the desktop's opener.
#pragma once

#include <cstddef>

namespace kelvora {

// The desktop's command that opens a file with the application registered
// for its type: xdg-open on freedesktop.org systems, open on macOS.
#if defined(__APPLE__)
constexpr char kOpenerProgram[] = "open";
#else
constexpr char kOpenerProgram[] = "xdg-open";
#endif

constexpr size_t kLinkPathMax = 4096;  // bytes of a path, terminator included (Linux's PATH_MAX)

// Writes `directory` (null or empty: /tmp), a '/' unless it ends with one,
// and "kelvora.kml" into `path`. Returns false, with `path` empty when
// capacity > 0, when the whole path does not fit in `capacity` bytes.
bool LinkPathIn(const char* directory, char* path, size_t capacity);

// The path of the file: in $TMPDIR, or in /tmp when TMPDIR is unset, empty or
// too long for `capacity` (at least 17 bytes).
void NetworkLinkPath(char* path, size_t capacity);

// Creates the file, or empties the existing one, and writes the 260 bytes of
// the document. A symbolic link at the path is not followed, so that nobody
// else sharing the temporary directory can send the write to another file.
// Returns true when all 260 bytes are in the file.
bool WriteLinkFile(const char* path);

// Starts the opener with `path` (a file, or an address) as its one argument, found through PATH and
// started directly (no shell reads the path), with its standard streams on
// /dev/null so that nothing it says lands in the status view, in a process
// group of its own so that the Ctrl+C that ends Kelvora leaves it alone,
// with default signal handling and no descriptor of Kelvora's but those
// three. Does not wait for it. Returns true when it was started.
bool StartOpener(const char* path);

// Collects every opener that has ended, without waiting, so that none is
// left as a zombie. The main loop calls it once a pass.
void ReapOpeners();

}  // namespace kelvora
