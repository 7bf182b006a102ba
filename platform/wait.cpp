// The waits every system shares, made of the one each system's net.cpp
// provides (SelectReadWrite).
#include "platform.h"

namespace kelvora {

int SelectReadable(const Socket* sockets, int count, bool* readable, uint32_t timeoutMs) {
    constexpr int kMost = 64;  // as many as SelectReadWrite waits on, on every system
    if (count > kMost) count = kMost;
    uint8_t wanted[kMost] = {};
    uint8_t ready[kMost] = {};
    for (int i = 0; i < count; ++i) wanted[i] = kSocketReadable;
    int marked = SelectReadWrite(sockets, wanted, count, ready, timeoutMs);
    for (int i = 0; i < count; ++i) readable[i] = marked > 0 && (ready[i] & kSocketReadable) != 0;
    return marked;
}

}  // namespace kelvora
