// What the socket code every system shares (net.cpp) and each system's
// net.cpp give each other, beside the small inline calls of each system's
// net_system.h. Inside the platform layer only; the subsystems call
// platform.h.
#pragma once

#include <cstddef>

#include "net_system.h"
#include "platform.h"

namespace kelvora {

// ---- Given by each system's net.cpp ----

// The system's own text for `error`, without a line break or a closing full
// stop, in `buffer` (`capacity` bytes, at least 1, zero-terminated, cut to
// fit). False, with `buffer` empty, when the system has no text for it.
bool SystemErrorText(NetError error, char* buffer, size_t capacity);

// Makes a new UDP socket share its port, and the port's multicast groups,
// with the other programs that listen beside WSJT-X.
void SharePort(Socket socket);

// Sets what a new TCP listener needs before its bind: a restarted program
// must bind again at once, and a second copy must fail to.
void PrepareListener(Socket socket);

// Makes a new send-only UDP socket (UdpOpenSender) ready: a peer that has
// quit must not fail the later sends to the others.
void PrepareSender(Socket socket);

// One blocking receive of one whole datagram, the sender's address into
// `from` (*fromLength: its room, then its length). Returns the bytes received
// or -1 when the receive failed or was woken by SocketWake. A call
// interrupted by a signal is made again.
int ReceiveDatagram(Socket socket, void* buffer, int capacity, sockaddr_in* from, SocketLength* fromLength);

// One send of `length` (not negative) bytes as one datagram to `to`, never
// raising SIGPIPE: the bytes the system took, or -1. A call interrupted by a
// signal is made again.
int SendDatagram(Socket socket, const void* bytes, int length, const sockaddr_in& to);

// ---- Given by the shared net.cpp ----

// The system's text for `error` as a diagnostic line quotes it (with its
// number where kReasonNamesTheNumber), into `reason` (`capacity` bytes,
// zero-terminated, cut to fit). Nothing is written when `reason` is null or
// `capacity` is not positive.
void ReasonText(NetError error, char* reason, int capacity);

}  // namespace kelvora
