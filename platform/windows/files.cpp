// Win32 files, folders and the environment behind platform/files.h. Paths
// arrive in UTF-8 and go to the wide ("W") calls, so that any name Windows
// allows is reached.
#include "files.h"

#include "platform_types.h"

#include <cstdio>
#include <cwchar>

namespace kelvora {

namespace {

// Room for a path of Windows' long form; longer paths are refused.
constexpr int kWidePathCapacity = 32768;

// Passing -1 converts the terminator too, so even an empty text counts 1 and 0 can only mean
// failure: malformed UTF-8, which the flag refuses instead of replacing, or a result longer than
// `capacity` wide characters.
bool ToWide(const char* text, wchar_t* out, int capacity) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, capacity);
    return n > 0;
}

bool ToUtf8(const wchar_t* text, char* out, size_t capacity) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, static_cast<int>(capacity), nullptr, nullptr);
    return n > 0;
}

// Joins the two halves into one signed count of 100-nanosecond steps; high 1 and low 5 give
// 4294967301.
int64_t TimeOf(FILETIME t) { return (int64_t{static_cast<int32_t>(t.dwHighDateTime)} << 32) | t.dwLowDateTime; }

// Only a name that leads nowhere counts as missing. Any other error, such as access denied or a
// sharing violation, means something may be there that cannot be read.
FileKind KindOfError(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME
               ? FileKind::missing
               : FileKind::unreadable;
}

// A wide path for `path`, on the heap (32 K characters do not belong on a
// thread's stack); null when it cannot be made.
wchar_t* WidePath(const char* path) {
    auto* wide = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, kWidePathCapacity * sizeof(wchar_t)));
    // On failure the block is freed here, so a null result leaves the caller nothing to release;
    // any other result must go to FreeWide.
    if (wide && !ToWide(path, wide, kWidePathCapacity)) {
        HeapFree(GetProcessHeap(), 0, wide);
        return nullptr;
    }
    return wide;
}

void FreeWide(wchar_t* wide) {
    if (wide) HeapFree(GetProcessHeap(), 0, wide);
}

}  // namespace

const char* FileErrorText(FileError error, char* buffer, size_t capacity) {
    if (capacity == 0) return buffer;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(error), 0, buffer, static_cast<DWORD>(capacity), nullptr);
    // "Access is denied." with its CR LF is 19 characters and is cut to the 16 before the full
    // stop.
    while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' || buffer[length - 1] == ' ' ||
                          buffer[length - 1] == '.')) {
        --length;
    }
    // Zero means the system has no text for the number, the text did not fit, or trimming left
    // nothing; the number then stands in.
    if (length == 0) {
        std::snprintf(buffer, capacity, "error %d", error);
    } else {
        buffer[length] = '\0';
    }
    return buffer;
}

// Fills *stamp only for a regular file and *error only when the path or the query fails; for a
// directory or special file both stay as the caller left them.
FileKind FileStat(const char* path, FileStamp* stamp, FileError* error) {
    wchar_t* wide = WidePath(path);
    if (!wide) {
        if (error) *error = ERROR_INVALID_NAME;
        return FileKind::missing;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    BOOL found = GetFileAttributesExW(wide, GetFileExInfoStandard, &data);
    // Read before FreeWide, since a later system call may overwrite the thread's last error.
    DWORD reason = found ? 0 : GetLastError();
    FreeWide(wide);
    if (!found) {
        if (error) *error = static_cast<FileError>(reason);
        return KindOfError(reason);
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::directory;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return FileKind::special;
    *stamp = FileStamp{(uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow, TimeOf(data.ftLastWriteTime), 0};
    return FileKind::regular;
}

// Only FileKind::regular hands over an open handle, which the caller must pass to FileClose. On
// every other result *file is kNoFile and nothing stays open.
FileKind FileOpenRead(const char* path, FileHandle* file, FileStamp* stamp, FileError* error) {
    *file = kNoFile;
    wchar_t* wide = WidePath(path);
    if (!wide) {
        if (error) *error = ERROR_INVALID_NAME;
        return FileKind::missing;
    }
    // Others may go on writing and replacing the file while it is read, as
    // WSJT-X appends to its log. Without FILE_FLAG_BACKUP_SEMANTICS a folder
    // cannot be opened, which is the answer wanted.
    HANDLE h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    DWORD reason = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h == INVALID_HANDLE_VALUE) {
        // Opening a folder fails with access denied, which KindOfError would call unreadable, so
        // the attributes are asked for separately. `reason` was saved first because this call can
        // change the last error.
        DWORD attributes = GetFileAttributesW(wide);
        FreeWide(wide);
        if (error) *error = static_cast<FileError>(reason);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return FileKind::directory;
        }
        return KindOfError(reason);
    }
    FreeWide(wide);
    // A pipe or a console device opens like a file; only a disk file is read.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return FileKind::special;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // Size and time come from the open handle, not the path, so they describe the file that will
    // be read even if its name is given to another meanwhile.
    if (!GetFileInformationByHandle(h, &info)) {
        if (error) *error = static_cast<FileError>(GetLastError());
        CloseHandle(h);
        return FileKind::unreadable;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        CloseHandle(h);
        return FileKind::directory;
    }
    *stamp = FileStamp{(uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, TimeOf(info.ftLastWriteTime), 0};
    *file = reinterpret_cast<FileHandle>(h);
    return FileKind::regular;
}

int64_t FileRead(FileHandle file, void* buffer, size_t capacity, FileError* error) {
    // ReadFile counts in 32 bits, so one call asks for at most 1 GiB: a 3 GiB buffer needs at
    // least three calls. Callers go by the returned count; 0 is the end of the file and -1 an
    // error.
    DWORD want = capacity > 0x40000000u ? 0x40000000u : static_cast<DWORD>(capacity);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file), buffer, want, &got, nullptr)) {
        DWORD reason = GetLastError();
        if (reason == ERROR_HANDLE_EOF) return 0;
        if (error) *error = static_cast<FileError>(reason);
        return -1;
    }
    return got;
}

// Counts from the start of the file. A position past the end is accepted, and the next read there
// returns 0.
bool FileSeek(FileHandle file, uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(reinterpret_cast<HANDLE>(file), to, nullptr, FILE_BEGIN) != 0;
}

void FileClose(FileHandle file) {
    if (file != kNoFile) CloseHandle(reinterpret_cast<HANDLE>(file));
}

// Calls `each` on this thread for every entry, subfolders included, in the order the file system
// gives. `name` is reused for the next entry, so the callback must copy what it keeps.
bool ListFolder(const char* path, void (*each)(void* context, const char* name), void* context) {
    wchar_t* wide = WidePath(path);
    if (!wide) return false;
    size_t length = wcslen(wide);
    // The 3 are the backslash, the star and the terminator: a path of 32765 characters just fits.
    if (length + 3 > static_cast<size_t>(kWidePathCapacity)) {
        FreeWide(wide);
        return false;
    }
    wcscpy(wide + length, L"\\*");
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(wide, &entry);
    FreeWide(wide);
    if (find == INVALID_HANDLE_VALUE) return false;
    // A UTF-16 unit takes at most 3 bytes in UTF-8, so 260 units need 780 and the terminator one
    // more.
    char name[MAX_PATH * 3 + 1];
    do {
        // `continue` in a do-while goes to the condition, so FindNextFileW still moves on.
        if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
        if (ToUtf8(entry.cFileName, name, sizeof name)) each(context, name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return true;
}

bool EnvironmentText(const char* name, char* out, size_t capacity) {
    wchar_t wideName[256];
    if (!ToWide(name, wideName, 256)) return false;
    wchar_t value[4096];
    DWORD n = GetEnvironmentVariableW(wideName, value, 4096);
    // On success n leaves out the terminator; when the value is too long it is the size needed, so
    // 4096 or more means `value` was not filled. An empty variable counts as unset.
    if (n == 0 || n >= 4096) return false;
    return ToUtf8(value, out, capacity);
}

bool UserDataFolder(char* out, size_t capacity) {
    if (EnvironmentText("LOCALAPPDATA", out, capacity)) return true;
    char profile[4096];
    if (!EnvironmentText("USERPROFILE", profile, sizeof profile)) return false;
    int n = std::snprintf(out, capacity, "%s\\AppData\\Local", profile);
    // snprintf returns the length it wanted to write, so n equal to `capacity` already means the
    // path was cut short.
    return n > 0 && static_cast<size_t>(n) < capacity;
}

char PathSeparator() { return '\\'; }

}  // namespace kelvora
