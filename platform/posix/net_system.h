// BSD sockets: the small calls and types in which the systems differ, for
// the socket code every system shares (platform/net.cpp). Inside the
// platform layer only.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"

namespace kelvora {

using SocketLength = socklen_t;  // the length of a socket address

// The reason for the socket call that has just failed.
inline NetError LastNetError() { return errno; }

// A socket as a socket call returned it, or kNoSocket for a failure (which
// leaves LastNetError as it was). Every socket is closed on exec, so that a
// program started from here (the opener of the network-link file, and Google
// Earth after it) cannot inherit the ports and hold them after Kelvora has
// quit.
inline Socket AdoptSocket(int s) {
    if (s < 0) return kNoSocket;
    fcntl(s, F_SETFD, fcntl(s, F_GETFD, 0) | FD_CLOEXEC);
    return s;
}

// Sets a socket option whose value is `length` bytes at `value`; true when
// the system took it.
inline bool SetSocketOption(Socket s, int level, int name, const void* value, size_t length) {
    return setsockopt(s, level, name, value, static_cast<socklen_t>(length)) == 0;
}

inline void CloseSocketNow(Socket s) { close(s); }

// strerror's texts name the error well enough; the number adds nothing.
constexpr bool kReasonNamesTheNumber = false;

}  // namespace kelvora
