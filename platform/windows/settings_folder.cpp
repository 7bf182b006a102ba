// Win32 settings folder and whole-file writes behind platform/settings_folder.h.
// Paths arrive in UTF-8 and go to the wide ("W") calls.
#include "settings_folder.h"

#include "platform_types.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace kelvora {

namespace {

// Finds the user's settings folder, creates a folder path level by level, and replaces a file
// through a temporary one beside it. SettingsFolder only builds text and creates nothing.
// ReplaceFileWhole creates no folders, so MakeFolders has to run first where they may be missing.
// Both report failure as false with a Win32 code in *error, which stays untouched on success.
constexpr int kWideCapacity = 4096;

bool ToWide(const char* text, wchar_t* out, int capacity) {
    // The length -1 converts up to and including the terminator, so even empty text gives 1.
    // Malformed UTF-8 or a result longer than capacity gives 0.
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, capacity) > 0;
}

bool MakeOne(const wchar_t* path, FileError* error) {
    if (CreateDirectoryW(path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
        // ERROR_ALREADY_EXISTS also comes back when a plain file has the name, so the attributes
        // must show a folder.
        DWORD attributes = GetFileAttributesW(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
        *error = ERROR_DIRECTORY;
        return false;
    }
    *error = static_cast<FileError>(GetLastError());
    return false;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

bool SettingsFolder(char* out, size_t capacity) {
    char base[4096];
    if (!EnvironmentText("APPDATA", base, sizeof base)) {
        char profile[4096];
        if (!EnvironmentText("USERPROFILE", profile, sizeof profile)) return false;
        int n = std::snprintf(base, sizeof base, "%s\\AppData\\Roaming", profile);
        // snprintf returns the length the full text needs, so a result of sizeof base or more
        // means the path was cut short.
        if (n <= 0 || static_cast<size_t>(n) >= sizeof base) return false;
    }
    int n = std::snprintf(out, capacity, "%s\\Kelvora", base);
    return n > 0 && static_cast<size_t>(n) < capacity;
}

bool MakeFolders(const char* path, FileError* error) {
    wchar_t wide[kWideCapacity];
    if (!ToWide(path, wide, kWideCapacity)) {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    const size_t length = std::wcslen(wide);
    // Each folder on the way, past the drive ("C:\") or the server and share
    // of a network path ("\\server\share\"), then the whole path.
    size_t start = 0;
    if (length >= 3 && wide[1] == L':' && IsSeparator(wide[2])) {
        start = 3;
    } else if (length >= 2 && IsSeparator(wide[0]) && IsSeparator(wide[1])) {
        int separators = 0;
        // The increment still runs after the second separator, so start ends one past it: 6, the
        // x, in "\\s\h\x".
        for (start = 2; start < length && separators < 2; ++start) {
            if (IsSeparator(wide[start])) ++separators;
        }
    }
    for (size_t i = start; i < length; ++i) {
        if (!IsSeparator(wide[i])) continue;
        const wchar_t kept = wide[i];
        // Cuts the text here so that MakeOne sees the prefix: "C:\a\b" gives "C:\a" now and the
        // whole path after the loop.
        wide[i] = L'\0';
        bool made = MakeOne(wide, error);
        wide[i] = kept;
        if (!made) return false;
    }
    return MakeOne(wide, error);
}

bool ReplaceFileWhole(const char* path, const void* data, size_t length, FileError* error) {
    wchar_t widePath[kWideCapacity];
    wchar_t wideTemporary[kWideCapacity];
    char temporary[4096];
    int n = std::snprintf(temporary, sizeof temporary, "%s.new", path);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof temporary || !ToWide(path, widePath, kWideCapacity) ||
        !ToWide(temporary, wideTemporary, kWideCapacity)) {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    // CREATE_ALWAYS empties a temporary file left by an interrupted run.
    HANDLE file = CreateFileW(wideTemporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = static_cast<FileError>(GetLastError());
        return false;
    }
    const auto* at = static_cast<const char*>(data);
    size_t left = length;
    bool written = true;
    while (left > 0 && written) {
        DWORD wrote = 0;
        DWORD chunk = left > 65536 ? 65536 : static_cast<DWORD>(left);
        // A write of zero bytes counts as failure, since left would never shrink and the loop
        // would not end.
        written = WriteFile(file, at, chunk, &wrote, nullptr) && wrote > 0;
        at += wrote;
        left -= wrote;
    }
    // On the disk before the move, or a crash could leave an empty file
    // where the old one was.
    if (written) written = FlushFileBuffers(file) != 0;
    // Read before CloseHandle, which may change the last error.
    if (!written) *error = static_cast<FileError>(GetLastError());
    CloseHandle(file);
    // The file was opened without sharing, so its handle must be closed before this move.
    if (written && !MoveFileExW(wideTemporary, widePath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        written = false;
        *error = static_cast<FileError>(GetLastError());
    }
    if (!written) DeleteFileW(wideTemporary);
    return written;
}

}  // namespace kelvora
