// A small event loop over the platform's wait (SelectReadWrite): sockets are
// registered with what is asked of them, a callback and the callback's
// context; one pass waits until some are ready (or the time is up) and calls
// the callback of each ready one. Whoever owns the loop decides what a pass
// is for and when to make the next: a server's thread makes pass after pass,
// a test makes one at a time on its own thread, without waiting.
#pragma once

#include <cstdint>

#include "platform.h"

namespace kelvora {

// Called by a pass for a ready socket: `context` as registered, `ready` what
// the socket is ready for (kSocketReadable, kSocketWritable), within what
// was asked of it when the callback is made.
using SocketCallback = void (*)(void* context, Socket socket, uint8_t ready);

constexpr int kLoopCapacity = 64;  // sockets at once: the platform's wait takes no more (Winsock FD_SETSIZE)

struct EventLoop {
    // Registers `socket` with `wanted` (kSocketReadable, kSocketWritable,
    // both, or 0 for nothing for now), `callback` and `context`. False, and
    // nothing changed, when the socket is registered already or the loop
    // holds kLoopCapacity sockets.
    bool Watch(Socket socket, uint8_t wanted, SocketCallback callback, void* context);
    // Changes what is asked of a registered socket; nothing for another.
    void Ask(Socket socket, uint8_t wanted);
    // Unregisters `socket` (nothing for one not registered). A callback due
    // for it later in the same pass is not made, even when a socket of the
    // same number is registered again meanwhile.
    void Forget(Socket socket);
    bool Watches(Socket socket) const;

    // One pass: waits at most `waitMs` (0: not at all) until a registered
    // socket is ready for what is asked of it, then calls the callback of
    // each ready socket once, in the order they were registered. A callback
    // may register, change and unregister sockets, its own among them; a
    // socket registered during the pass is first waited on by the next.
    // Returns the number of callbacks made (0: the time ran out, or nothing
    // was asked), -1 when the wait failed.
    int Pass(uint32_t waitMs);

    Socket sockets[kLoopCapacity];  // registered sockets, in the order registered
    uint8_t wanted[kLoopCapacity];  // what is asked of each
    SocketCallback callbacks[kLoopCapacity];
    void* contexts[kLoopCapacity];
    uint32_t serials[kLoopCapacity];  // each registration's own number, never 0
    int count = 0;                    // sockets registered, 0 to kLoopCapacity
    uint32_t nextSerial = 1;
};

}  // namespace kelvora
