// Open Google Earth on Windows: kelvora.kml in the user's temporary directory,
// opened through the shell's "open" verb, or the map in the browser when the
// shell has nothing to open it with.
#include "network_link.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>

namespace kelvora {

namespace {

uint32_t SystemTempPath(uint32_t capacity, wchar_t* buffer) { return GetTempPathW(capacity, buffer); }

uint32_t SystemShortPath(const wchar_t* path, wchar_t* buffer, uint32_t capacity) {
    return GetShortPathNameW(path, buffer, capacity);
}

// ShellExecuteW's result: greater than 32 when it opened the file; 32 or less
// is an error (SE_ERR_NOASSOC, 31: no program for the type).
constexpr INT_PTR kShellOpened = 32;

}  // namespace

void OpenMap() {
    // The address is ASCII, so each of its bytes is its wide character.
    wchar_t address[sizeof kMapAddress.text];
    for (size_t i = 0; i < sizeof address / sizeof address[0]; ++i) address[i] = kMapAddress.text[i];
    ShellExecuteW(nullptr, L"open", address, nullptr, nullptr, SW_SHOWNORMAL);
}

void WriteNetworkLink() {
    wchar_t path[kLinkPathCapacity];
    BuildLinkPath(path, TempPathCalls<wchar_t>{SystemTempPath, SystemShortPath});
    // "wb": created or emptied, and no translation of line ends.
    FILE* file = _wfopen(path, L"wb");
    if (!file) return;
    std::fwrite(kNetworkLinkDocument, 1, kNetworkLinkLength, file);
    std::fclose(file);
    HINSTANCE opened = ShellExecuteW(nullptr, L"open", path, nullptr, nullptr, SW_SHOWNORMAL);
    // Without Google Earth there is nothing to open the file with; the map
    // in the browser shows the same squares.
    if (reinterpret_cast<INT_PTR>(opened) <= kShellOpened) OpenMap();
}

}  // namespace kelvora
