// The event loop: a table of registered sockets kept in the form the
// platform's wait takes, so that a pass hands it over as it stands.
#include "event_loop.h"

#include <cstring>

namespace kelvora {

namespace {

int IndexOf(const EventLoop& loop, Socket socket) {
    for (int i = 0; i < loop.count; ++i) {
        if (loop.sockets[i] == socket) return i;
    }
    return -1;
}

}  // namespace

bool EventLoop::Watch(Socket socket, uint8_t asked, SocketCallback callback, void* context) {
    if (count == kLoopCapacity || IndexOf(*this, socket) >= 0) return false;
    sockets[count] = socket;
    wanted[count] = asked;
    callbacks[count] = callback;
    contexts[count] = context;
    serials[count] = nextSerial;
    nextSerial = nextSerial == UINT32_MAX ? 1 : nextSerial + 1;
    ++count;
    return true;
}

void EventLoop::Ask(Socket socket, uint8_t asked) {
    int i = IndexOf(*this, socket);
    if (i >= 0) wanted[i] = asked;
}

void EventLoop::Forget(Socket socket) {
    int i = IndexOf(*this, socket);
    if (i < 0) return;
    // The others keep their order: a pass calls back in registration order.
    const size_t after = static_cast<size_t>(count - i - 1);
    std::memmove(&sockets[i], &sockets[i + 1], sizeof sockets[0] * after);
    std::memmove(&wanted[i], &wanted[i + 1], sizeof wanted[0] * after);
    std::memmove(&callbacks[i], &callbacks[i + 1], sizeof callbacks[0] * after);
    std::memmove(&contexts[i], &contexts[i + 1], sizeof contexts[0] * after);
    std::memmove(&serials[i], &serials[i + 1], sizeof serials[0] * after);
    --count;
}

bool EventLoop::Watches(Socket socket) const { return IndexOf(*this, socket) >= 0; }

int EventLoop::Pass(uint32_t waitMs) {
    uint8_t ready[kLoopCapacity];
    int marked = SelectReadWrite(sockets, wanted, count, ready, waitMs);
    if (marked <= 0) return marked;
    // Callbacks change the table; the registrations found ready are named
    // by their serials, which a socket registered again does not share.
    uint32_t due[kLoopCapacity];
    uint8_t found[kLoopCapacity];
    int dueCount = 0;
    for (int i = 0; i < count; ++i) {
        if (ready[i] == 0) continue;
        due[dueCount] = serials[i];
        found[dueCount] = ready[i];
        ++dueCount;
    }
    int made = 0;
    for (int d = 0; d < dueCount; ++d) {
        int at = 0;
        while (at < count && serials[at] != due[d]) ++at;
        if (at == count) continue;  // unregistered by an earlier callback
        const uint8_t now = found[d] & wanted[at];
        if (now == 0) continue;
        ++made;
        callbacks[at](contexts[at], sockets[at], now);
    }
    return made;
}

}  // namespace kelvora
