// The settings file.
#include "settings_file.h"

#include <cstdio>
#include <cstring>

#include "diagnostics.h"
#include "platform.h"
#include "settings_folder.h"

namespace kelvora {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The character ranges are spelled out, so the answer does not depend on the C locale as isalnum's
// would.
bool IsKeyByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

bool KeyFits(const char* key, size_t length) {
    // The terminator needs a place in the entry, so 31 bytes fit and 32 do not. An empty key, as
    // in the line "=x", is refused here.
    if (length == 0 || length >= kSettingKeyCapacity) return false;
    for (size_t i = 0; i < length; ++i) {
        if (!IsKeyByte(key[i])) return false;
    }
    return true;
}

// An empty value is valid, unlike an empty key. Both ParseSettings and PutSetting check through
// here before Store copies, which is what keeps Store within its arrays.
bool ValueFits(const char* value, size_t length) {
    if (length >= kSettingValueCapacity) return false;
    for (size_t i = 0; i < length; ++i) {
        // Plain char may be signed, and a byte of 0x80 or more would then be negative and count as
        // a control character. As unsigned, the bytes of UTF-8 text pass, while a tab inside a
        // value (0x09) is refused.
        const auto c = static_cast<unsigned char>(value[i]);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// The key comes with a length because ParseSettings points into the file's text, where no
// terminator follows it. Comparing lengths first keeps "port" from matching a stored "ports".
int FindEntry(const Settings& settings, const char* key, size_t length) {
    for (int i = 0; i < settings.count; ++i) {
        if (std::strlen(settings.entries[i].key) == length && std::memcmp(settings.entries[i].key, key, length) == 0) {
            return i;
        }
    }
    return -1;
}

// Checks nothing itself: the caller must have passed both lengths through KeyFits and ValueFits.
void Store(Setting* entry, const char* key, size_t keyLength, const char* value, size_t valueLength) {
    std::memcpy(entry->key, key, keyLength);
    entry->key[keyLength] = '\0';
    if (valueLength > 0) std::memcpy(entry->value, value, valueLength);
    entry->value[valueLength] = '\0';
}

// The program's settings, under `lock` once SettingsStart has run.
struct ProgramSettings {
    Lock lock;
    bool started;
    bool haveFolder;
    char folder[4096];
    // Holds the longest folder (4095 bytes), a separator, the file name and its terminator, so the
    // path built in SettingsStart cannot be cut short.
    char path[4096 + sizeof kSettingsFileName + 1];
    Settings settings;
};

// Static storage starts zeroed, so before SettingsStart `started` is false and SettingsPath gives
// "".
ProgramSettings program;

}  // namespace

bool ParseSettings(const char* text, size_t length, Settings* out, int* badLine) {
    out->count = 0;
    *badLine = 0;
    if (length > kSettingsFileLimit || (length > 0 && std::memchr(text, 0, length) != nullptr)) return false;
    const char* end = text + length;
    int line = 0;
    for (const char* p = text; p < end;) {
        ++line;
        const char* stop = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* next = stop ? stop + 1 : end;
        if (!stop) stop = end;
        // Comparing with p first keeps an empty line at the start of the text from reading the
        // byte before it. Only one CR is dropped; another before it stays in the line and fails
        // ValueFits if it ends a value.
        if (stop > p && stop[-1] == '\r') --stop;
        const char* at = p;
        // Moved on before the line is examined, so that the `continue` for blanks and comments
        // cannot loop on the same line.
        p = next;
        while (at < stop && IsBlank(*at)) ++at;
        if (at == stop || *at == '#') continue;
        // The first '=' divides the line, so "a=b=c" gives key "a" and value "b=c". A line " port
        // = 80 " gives "port" (length 4) and "80" (length 2) once the blanks are trimmed.
        const char* equals = static_cast<const char*>(std::memchr(at, '=', static_cast<size_t>(stop - at)));
        if (!equals) {
            *badLine = line;
            out->count = 0;
            return false;
        }
        const char* keyEnd = equals;
        while (keyEnd > at && IsBlank(keyEnd[-1])) --keyEnd;
        const char* value = equals + 1;
        while (value < stop && IsBlank(*value)) ++value;
        const char* valueEnd = stop;
        while (valueEnd > value && IsBlank(valueEnd[-1])) --valueEnd;
        const auto keyLength = static_cast<size_t>(keyEnd - at);
        const auto valueLength = static_cast<size_t>(valueEnd - value);
        if (!KeyFits(at, keyLength) || !ValueFits(value, valueLength) || FindEntry(*out, at, keyLength) >= 0 ||
            out->count == kMaxSettings) {
            *badLine = line;
            // Entries already stored from earlier lines are dropped too: a file counts whole or
            // not at all.
            out->count = 0;
            return false;
        }
        Store(&out->entries[out->count++], at, keyLength, value, valueLength);
    }
    return true;
}

size_t FormatSettings(const Settings& settings, char* out, size_t capacity) {
    static const char kHead[] = "# Kelvora's settings, one key=value a line; written by Kelvora whole.\n";
    size_t length = sizeof kHead - 1;
    if (length >= capacity) return 0;
    std::memcpy(out, kHead, length);
    for (int i = 0; i < settings.count; ++i) {
        const Setting& s = settings.entries[i];
        int n = std::snprintf(out + length, capacity - length, "%s=%s\n", s.key, s.value);
        // snprintf returns the length it wanted without the terminator, so a result equal to the
        // room left already means the text was cut.
        if (n < 0 || static_cast<size_t>(n) >= capacity - length) return 0;
        length += static_cast<size_t>(n);
    }
    return length;
}

const char* FindSetting(const Settings& settings, const char* key) {
    int i = FindEntry(settings, key, std::strlen(key));
    return i >= 0 ? settings.entries[i].value : nullptr;
}

bool PutSetting(Settings* settings, const char* key, const char* value) {
    const size_t keyLength = std::strlen(key);
    const size_t valueLength = std::strlen(value);
    if (!KeyFits(key, keyLength) || !ValueFits(value, valueLength)) return false;
    int i = FindEntry(*settings, key, keyLength);
    if (i < 0) {
        // A full table refuses only new keys; a key already held can still change its value.
        if (settings->count == kMaxSettings) return false;
        i = settings->count++;
    }
    Store(&settings->entries[i], key, keyLength, value, valueLength);
    return true;
}

SettingsLoad LoadSettingsFile(const char* path, Settings* out, int* badLine, FileError* error) {
    out->count = 0;
    *badLine = 0;
    FileHandle file = kNoFile;
    FileStamp stamp{};
    FileKind kind = FileOpenRead(path, &file, &stamp, error);
    if (kind == FileKind::missing) return SettingsLoad::missing;
    if (kind != FileKind::regular) {
        // Zero marks a path that is there but is no regular file; SettingsStart then prints its
        // own words instead of a system reason.
        if (kind != FileKind::unreadable) *error = 0;
        return SettingsLoad::unreadable;
    }
    // One byte past the limit tells a file that is too long.
    char text[kSettingsFileLimit + 1];
    size_t length = 0;
    while (length < sizeof text) {
        int64_t n = FileRead(file, text + length, sizeof text - length, error);
        if (n < 0) {
            FileClose(file);
            return SettingsLoad::unreadable;
        }
        if (n == 0) break;
        length += static_cast<size_t>(n);
    }
    FileClose(file);
    return ParseSettings(text, length, out, badLine) ? SettingsLoad::loaded : SettingsLoad::broken;
}

bool SaveSettingsFile(const char* folder, const char* path, const Settings& settings, FileError* error) {
    char text[kSettingsFileLimit];
    // Cannot come back 0: 32 entries of at most 31 + 1 + 255 + 1 = 288 bytes make 9216, and with
    // the head line that is well below 16384. Comments a user wrote into the file are not among
    // the entries, so a save drops them.
    const size_t length = FormatSettings(settings, text, sizeof text);
    if (!MakeFolders(folder, error)) return false;
    return ReplaceFileWhole(path, text, length, error);
}

void SettingsStart(const char* folder) {
    LockInit(&program.lock);
    program.started = true;
    program.settings.count = 0;
    program.path[0] = '\0';
    // A given folder of 4096 bytes or more would be cut short, so it counts as no folder.
    program.haveFolder = folder ? std::snprintf(program.folder, sizeof program.folder, "%s", folder) <
                                      static_cast<int>(sizeof program.folder)
                                : SettingsFolder(program.folder, sizeof program.folder);
    if (!program.haveFolder) {
        Diagnostic("settings: no folder for them, kept until exit\n");
        return;
    }
    std::snprintf(program.path, sizeof program.path, "%s%c%s", program.folder, PathSeparator(), kSettingsFileName);
    int badLine = 0;
    FileError error = 0;
    char reason[256];
    switch (LoadSettingsFile(program.path, &program.settings, &badLine, &error)) {
    case SettingsLoad::loaded:
    case SettingsLoad::missing:
        break;
    case SettingsLoad::broken:
        if (badLine > 0) {
            Diagnostic("settings: %s line %d is not key=value, ignored\n", program.path, badLine);
        } else {
            Diagnostic("settings: %s is not a settings file, ignored\n", program.path);
        }
        break;
    case SettingsLoad::unreadable:
        Diagnostic("settings: %s: %s, ignored\n", program.path,
                   error != 0 ? FileErrorText(error, reason, sizeof reason) : "not a plain file");
        break;
    }
}

void SettingsStop() {
    // Makes a second call, or one without SettingsStart, harmless. No other thread may still be
    // using the settings, since `started` is read outside the lock.
    if (!program.started) return;
    program.started = false;
    LockDestroy(&program.lock);
}

bool SettingText(const char* key, char* out, size_t capacity) {
    if (!program.started) return false;
    // The value is copied out under the lock because ChangeSetting may rewrite the same entry in
    // place.
    LockEnter(&program.lock);
    const char* value = FindSetting(program.settings, key);
    // A value of 5 bytes needs a capacity of 6. When it does not fit, `out` is left untouched.
    bool fits = value && std::strlen(value) < capacity;
    if (fits) std::memcpy(out, value, std::strlen(value) + 1);
    LockLeave(&program.lock);
    return fits;
}

bool ChangeSetting(const char* key, const char* value) {
    if (!program.started) return false;
    LockEnter(&program.lock);
    if (!PutSetting(&program.settings, key, value)) {
        LockLeave(&program.lock);
        return false;
    }
    // Written under the lock, so that two changes at once reach the file in
    // the order they were made; the file is a few hundred bytes.
    FileError error = 0;
    char reason[256];
    if (program.haveFolder && !SaveSettingsFile(program.folder, program.path, program.settings, &error)) {
        Diagnostic("settings: %s not written: %s\n", program.path, FileErrorText(error, reason, sizeof reason));
    }
    LockLeave(&program.lock);
    return true;
}

// Needs no lock: SettingsStart alone writes the path, before other threads use the settings.
const char* SettingsPath() { return program.path; }

}  // namespace kelvora
