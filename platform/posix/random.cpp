// Random bytes from the system's source on POSIX: getrandom where the system
// has it, else /dev/urandom.
#include "platform.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

namespace kelvora {

bool SystemRandom(void* out, size_t length) {
    auto* p = static_cast<unsigned char*>(out);
    size_t done = 0;
#if defined(__linux__)
    while (done < length) {
        ssize_t n = getrandom(p + done, length - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // ENOSYS on an old kernel: the device below
        }
    }
    if (done == length) return true;
#endif
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (done < length) {
        ssize_t n = read(fd, p + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (!(n < 0 && errno == EINTR)) {
            break;
        }
    }
    close(fd);
    return done == length;
}

}  // namespace kelvora
