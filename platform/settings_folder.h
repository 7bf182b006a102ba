// The folder where Kelvora keeps its own settings per user, and the writing
// of a small file there whole: a reader sees the old file or the new one,
// never a part. Paths are UTF-8 on every system; the same file names under
// platform/posix and platform/windows implement it.
#pragma once

#include <cstddef>

#include "files.h"

namespace kelvora {

// The folder for Kelvora's settings, without a separator at its end: on
// Windows %APPDATA%\Kelvora; on macOS $HOME/Library/Application
// Support/Kelvora; elsewhere $XDG_CONFIG_HOME/kelvora, or
// $HOME/.config/kelvora when that is not set (the XDG base directory
// rules). False when it cannot be told (no such variable) or does not fit
// `capacity`. Makes nothing.
bool SettingsFolder(char* out, size_t capacity);

// Makes the folder `path` and every folder above it that is missing. True
// when it is there at the end (made now or before); false with the system's
// reason in *error otherwise.
bool MakeFolders(const char* path, FileError* error);

// Replaces the file `path` with `length` bytes at `data`: writes them to
// `path` with ".new" after it, flushes that to the disk, then renames it
// over `path` in one step, so that the file is whole at any moment, old or
// new. False with the system's reason in *error when any step fails; then
// `path` is as it was and the temporary file is gone.
bool ReplaceFileWhole(const char* path, const void* data, size_t length, FileError* error);

}  // namespace kelvora
