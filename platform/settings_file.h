// Kelvora's settings file: the choices the program keeps across restarts,
// one "key=value" line each, in the folder SettingsFolder names. The file is
// read whole at start and written whole (ReplaceFileWhole) on every change;
// a broken file is said on one diagnostic line and ignored, so the program
// starts with its defaults. The keys are the users' business; this module
// knows none of them.
#pragma once

#include <cstddef>

#include "files.h"

namespace kelvora {

constexpr char kSettingsFileName[] = "settings.txt";
constexpr int kMaxSettings = 32;               // entries a file holds at most
constexpr size_t kSettingKeyCapacity = 32;     // terminator included
constexpr size_t kSettingValueCapacity = 256;  // terminator included
// Bytes of a file at most: every entry at its longest, with room for
// comments and blanks a hand-edited file may have. A longer file is broken.
constexpr size_t kSettingsFileLimit = 16384;

struct Setting {
    char key[kSettingKeyCapacity];      // zero-terminated
    char value[kSettingValueCapacity];  // zero-terminated
};

struct Settings {
    Setting entries[kMaxSettings];  // below `count` in use, in the file's order
    int count;
};

// Reads `length` bytes at `text` (nothing beyond) as a settings file: lines
// end in LF, a CR before it is dropped, the last line needs no end. A blank
// line and a line whose first non-blank is '#' say nothing. Every other line
// is a key, '=', and a value, with blanks (spaces, tabs) around either
// dropped: the key 1 to 31 bytes of ASCII letters, digits, '.', '_' and '-',
// the value at most 255 bytes and no control character. True with every
// entry in *out; false with the number (from 1) of the first line that is
// none of these, a key given twice, or an entry past kMaxSettings, in
// *badLine (0 when the whole file is at fault: longer than
// kSettingsFileLimit, or holding a zero byte).
bool ParseSettings(const char* text, size_t length, Settings* out, int* badLine);

// Writes `settings` as a file ParseSettings reads back to the same entries:
// a comment line, then "key=value\n" each, in their order. Returns its
// length; 0 when it does not fit `capacity` (kSettingsFileLimit always does).
size_t FormatSettings(const Settings& settings, char* out, size_t capacity);

// The value of `key`, or null when it is not set.
const char* FindSetting(const Settings& settings, const char* key);

// Sets `key` to `value` (both zero-terminated): the entry keeps its place
// when there is one, or comes last. False, changing nothing, when the key or
// the value is not one ParseSettings takes, or kMaxSettings are held.
bool PutSetting(Settings* settings, const char* key, const char* value);

enum class SettingsLoad {
    loaded,      // the file was read: *out holds its entries
    missing,     // there is no file (the first run): *out is empty
    broken,      // the file is not a settings file: *out is empty, *badLine as ParseSettings's
    unreadable,  // it is there but cannot be read (or is no plain file): *out is empty, reason in *error
};

// Reads the file `path` whole into *out.
SettingsLoad LoadSettingsFile(const char* path, Settings* out, int* badLine, FileError* error);

// Writes `settings` into the file `path` whole, making its folder
// `folder` first when that is missing. False with the reason in *error when
// either cannot be done; the file is then as it was.
bool SaveSettingsFile(const char* folder, const char* path, const Settings& settings, FileError* error);

// ---- The program's settings --------------------------------------------------

// Finds the program's settings file (SettingsFolder, or `folder` when it is
// not null) and reads it, with one diagnostic line when it is there but
// cannot be used: "settings: %s line %d is not key=value, ignored\n" (or
// "settings: %s is not a settings file, ignored\n" when the whole file is at
// fault), or "settings: %s: %s, ignored\n" with the system's reason. Without
// a folder, the line "settings: no folder for them, kept until exit\n", and
// changes are kept in memory alone. Call once at start, before any other
// thread uses the settings; SettingsStop at the end.
void SettingsStart(const char* folder = nullptr);
void SettingsStop();

// The value of `key` into `out` (`capacity` bytes, zero-terminated). False
// when it is not set or does not fit. Any thread.
bool SettingText(const char* key, char* out, size_t capacity);

// Sets `key` to `value` and writes the whole file at once. False when the
// entry cannot be held (as PutSetting's), nothing changed; when only the
// write fails it is kept in memory all the same, with the line
// "settings: %s not written: %s\n", and true is returned. Any thread.
bool ChangeSetting(const char* key, const char* value);

// Where the file is ("" without a folder). Valid until SettingsStop.
const char* SettingsPath();

}  // namespace kelvora
