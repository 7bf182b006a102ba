// Windows types behind the platform interface.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>

namespace kelvora {

using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;  // 0 is not documented as invalid

struct Lock {
    CRITICAL_SECTION section;
};

struct Event {
    HANDLE handle;  // an auto-reset event object
};

using ThreadHandle = HANDLE;
constexpr ThreadHandle kNoThread = nullptr;

}  // namespace kelvora
