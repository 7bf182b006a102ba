// Windows Sockets 2.2: the small calls and types in which the systems
// differ, for the socket code every system shares (platform/net.cpp). Inside
// the platform layer only.
#pragma once

#include <ws2tcpip.h>

#include "platform.h"

namespace kelvora {

using SocketLength = int;  // the length of a socket address

// The reason for the socket call that has just failed.
inline NetError LastNetError() { return WSAGetLastError(); }

// A socket as a socket call returned it; INVALID_SOCKET is kNoSocket already.
// Windows does not hand sockets to the programs it starts unless asked to.
inline Socket AdoptSocket(SOCKET s) { return s; }

// Sets a socket option whose value is `length` bytes at `value`; true when
// the system took it.
inline bool SetSocketOption(Socket s, int level, int name, const void* value, size_t length) {
    return setsockopt(s, level, name, static_cast<const char*>(value), static_cast<int>(length)) != SOCKET_ERROR;
}

inline void CloseSocketNow(Socket s) { closesocket(s); }

// One text stands for many Windows Sockets errors; the number tells them
// apart and can be looked up.
constexpr bool kReasonNamesTheNumber = true;

}  // namespace kelvora
