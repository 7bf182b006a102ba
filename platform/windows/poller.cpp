// The poller behind the event loop (event_loop.h) and every other wait on
// sockets: Winsock's select.
#include "platform.h"

#include <winsock2.h>
#include <windows.h>

namespace kelvora {

int SelectReadWrite(const Socket* sockets, const uint8_t* wanted, int count, uint8_t* ready, uint32_t timeoutMs) {
    // Winsock's fd_set is an array of up to FD_SETSIZE (64) handles.
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    if (count > FD_SETSIZE) count = FD_SETSIZE;
    int asked = 0;
    for (int i = 0; i < count; ++i) {
        ready[i] = 0;
        if (wanted[i] & kSocketReadable) FD_SET(sockets[i], &readable);
        if (wanted[i] & kSocketWritable) FD_SET(sockets[i], &writable);
        asked += wanted[i] != 0;
    }
    // select fails with sets that are all empty; nothing asked only waits.
    if (asked == 0) {
        Sleep(timeoutMs);
        return 0;
    }
    timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
    // A connection reset or closed by its peer shows as readable (the receive
    // then fails or reads 0) and, with a send pending, as writable (the send
    // fails): the caller finds out either way.
    int n = select(0, &readable, &writable, nullptr, &wait);
    if (n == SOCKET_ERROR) return -1;
    if (n == 0) return 0;
    int marked = 0;
    for (int i = 0; i < count; ++i) {
        if ((wanted[i] & kSocketReadable) && FD_ISSET(sockets[i], &readable)) ready[i] |= kSocketReadable;
        if ((wanted[i] & kSocketWritable) && FD_ISSET(sockets[i], &writable)) ready[i] |= kSocketWritable;
        if (ready[i] != 0) ++marked;
    }
    return marked;
}

}  // namespace kelvora
