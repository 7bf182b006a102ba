// The poller behind the event loop (event_loop.h) and every other wait on
// sockets: poll(), which has no limit on descriptor numbers.
#include "platform.h"

#include <cerrno>
#include <poll.h>

namespace kelvora {

int SelectReadWrite(const Socket* sockets, const uint8_t* wanted, int count, uint8_t* ready, uint32_t timeoutMs) {
    // poll() rather than select(): the same wait, without FD_SETSIZE's limit
    // on descriptor numbers.
    constexpr int kMax = 64;
    if (count > kMax) count = kMax;
    pollfd fds[kMax];
    for (int i = 0; i < count; ++i) {
        // A negative descriptor is left out by poll itself: nothing asked.
        fds[i].fd = wanted[i] != 0 ? sockets[i] : -1;
        fds[i].events = static_cast<short>(((wanted[i] & kSocketReadable) ? POLLIN : 0) |
                                           ((wanted[i] & kSocketWritable) ? POLLOUT : 0));
        fds[i].revents = 0;
        ready[i] = 0;
    }
    int n;
    do {
        n = poll(fds, static_cast<nfds_t>(count), static_cast<int>(timeoutMs));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return n < 0 ? -1 : 0;
    int marked = 0;
    for (int i = 0; i < count; ++i) {
        short got = fds[i].revents;
        // A hang-up or an error is reported whatever was asked; the receive
        // or send that follows finds out which.
        uint8_t found = 0;
        if (got & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) found |= kSocketReadable;
        if (got & (POLLOUT | POLLHUP | POLLERR | POLLNVAL)) found |= kSocketWritable;
        ready[i] = found & wanted[i];
        if (ready[i] != 0) ++marked;
    }
    return marked;
}

}  // namespace kelvora
