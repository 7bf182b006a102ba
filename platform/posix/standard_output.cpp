// Standard output as a descriptor: raw writes to descriptor 1.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"

namespace kelvora {

int StandardOutputWrite(const void* bytes, size_t length) {
    for (;;) {
        ssize_t n = write(STDOUT_FILENO, bytes, length);
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor made non-blocking by whoever holds it too (the
            // terminal view's pipe, a parent's socket): wait until it takes
            // bytes again, as a blocking write would. Its mode is left alone.
            pollfd ready{STDOUT_FILENO, POLLOUT, 0};
            if (poll(&ready, 1, -1) < 0 && errno != EINTR) return -1;
            if (ready.revents & (POLLERR | POLLNVAL)) return -1;
            continue;
        }
        return -1;  // closed, the reader gone (EPIPE), or failed; 0 bytes taken counts as failed
    }
}

}  // namespace kelvora
