// Open Google Earth on Windows: kelvora.kml in the user's temporary directory,
// opened through the shell's "open" verb.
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

}  // namespace

void WriteNetworkLink() {
    wchar_t path[kLinkPathCapacity];
    BuildLinkPath(path, TempPathCalls<wchar_t>{SystemTempPath, SystemShortPath});
    // "wb": created or emptied, and no translation of line ends.
    FILE* file = _wfopen(path, L"wb");
    if (!file) return;
    std::fwrite(kNetworkLinkDocument, 1, kNetworkLinkLength, file);
    std::fclose(file);
    ShellExecuteW(nullptr, L"open", path, nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace kelvora
