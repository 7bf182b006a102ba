// The HTTP listener and its 16 connection slots. One thread waits on the
// listener and the open connections at most a second at a time; on each pass
// it serves the readable connections in slot order, then accepts at most one
// new connection. Only that thread touches the slots while it runs; the one
// field shared with the caller's thread is the atomic `listener`.
#include "http_server.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kelvora {

namespace {

uint32_t ServerThreadEntry(void* argument) { return static_cast<HttpServer*>(argument)->Run(); }

}  // namespace

// ---- WatchedSet --------------------------------------------------------------

void WatchedSet::Add(Socket socket) {
    if (count == kWatchCapacity || Contains(socket)) return;
    sockets[count++] = socket;
}

void WatchedSet::Remove(Socket socket) {
    for (int i = 0; i < count; ++i) {
        if (sockets[i] == socket) {
            std::memmove(&sockets[i], &sockets[i + 1], sizeof sockets[0] * static_cast<size_t>(count - i - 1));
            --count;
            return;
        }
    }
}

bool WatchedSet::Contains(Socket socket) const {
    for (int i = 0; i < count; ++i) {
        if (sockets[i] == socket) return true;
    }
    return false;
}

// ---- HttpServer -----------------------------------------------------------------

HttpServer::HttpServer() {
    if (!NetStartup()) std::exit(1);
    for (int slot = 0; slot < kSlotCount; ++slot) {
        clients[slot] = kNoSocket;
        received[slot] = 0;
        connections[slot] = nullptr;
    }
}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(const char* address, uint16_t port, RequestHandler* requestHandler) {
    if (listener.load() != kNoSocket) Stop();
    handler = requestHandler;
    // The platform's listener never shares its port with another live
    // listener, so a second copy of the program fails here.
    Socket listening = TcpListen(address, port, kListenBacklog, &listenResult, &listenError);
    if (listening == kNoSocket) return false;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        clients[slot] = kNoSocket;
        received[slot] = 0;
        connections[slot] = nullptr;
    }
    // Every field the loop reads is set before the thread exists.
    listener.store(listening);
    thread = ThreadStart(ServerThreadEntry, this);
    if (thread == kNoThread) {
        // A listener nobody serves would queue Google Earth's connections
        // forever; report it like any other failure to start.
        listener.store(kNoSocket);
        SocketClose(listening);
        return false;
    }
    return true;
}

int HttpServer::FreeSlot() const {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (clients[slot] == kNoSocket) return slot;
    }
    return -1;
}

uint32_t HttpServer::Run() {
    Socket listening = listener.load();
    if (listening == kNoSocket) return 0;
    WatchedSet watched;
    watched.Add(listening);
    bool readable[kWatchCapacity];
    for (;;) {
        // While every slot is taken, a connection waiting in the listen queue
        // keeps the listener readable, and a wait that included it would
        // return at once on every pass. So the listener (always the first
        // member) is left out of the wait until a slot is free again; the
        // connection waits in the queue meanwhile.
        int skip = FreeSlot() < 0 ? 1 : 0;
        const Socket* waitOn = watched.sockets + skip;
        int waitCount = watched.count - skip;
        int marked = SelectReadable(waitOn, waitCount, readable, kSelectWaitMs);
        if (marked != 0) {
            if (listener.load() == kNoSocket) return 0;
            if (marked < 0) return 0;
            // Which slots and whether the listener are readable, taken before
            // serving, since serving releases slots and so reorders the set.
            bool slotReadable[kSlotCount] = {};
            bool listenerReadable = false;
            for (int i = 0; i < waitCount; ++i) {
                if (!readable[i]) continue;
                if (waitOn[i] == listening) {
                    listenerReadable = true;
                    continue;
                }
                for (int slot = 0; slot < kSlotCount; ++slot) {
                    if (clients[slot] == waitOn[i]) slotReadable[slot] = true;
                }
            }
            for (int slot = 0; slot < kSlotCount; ++slot) {
                if (slotReadable[slot] && clients[slot] != kNoSocket) ServeSlot(slot, watched);
            }
            // A connection accepted now is first read on the next pass.
            if (listenerReadable) AcceptOne(watched);
        }
        if (listener.load() == kNoSocket) return 0;
    }
}

void HttpServer::ServeSlot(int slot, WatchedSet& watched) {
    // A full buffer asks for 0 bytes and so gets 0: a header block larger
    // than the slot's buffer releases the slot without a response.
    int n = TcpReceive(clients[slot], buffers[slot] + received[slot], kSlotBufferBytes - received[slot]);
    if (n <= 0) {
        ReleaseSlot(slot, watched);
        return;
    }
    received[slot] += n;
    int32_t used = connections[slot]->ParseRequest(buffers[slot], received[slot]);
    while (used != 0) {
        if (used < 0) {
            ReleaseSlot(slot, watched);
            return;
        }
        received[slot] -= used;
        std::memmove(buffers[slot], buffers[slot] + used, static_cast<size_t>(received[slot]));
        if (received[slot] == 0) return;
        used = connections[slot]->ParseRequest(buffers[slot], received[slot]);
    }
}

void HttpServer::AcceptOne(WatchedSet& watched) {
    int slot = FreeSlot();
    if (slot < 0) return;
    Socket listening = listener.load();
    if (listening == kNoSocket) return;
    // A failed accept (the peer already gone, no descriptors left) leaves the
    // slot free and puts nothing into the watched set, so that every member
    // of the set stays a connected socket.
    Socket accepted = TcpAccept(listening);
    if (accepted == kNoSocket) return;
    if (listener.load() == kNoSocket) {
        // Stop has begun and will not look at this slot again.
        SocketClose(accepted);
        return;
    }
    TcpConfigureClient(accepted, kClientSendBufferBytes, kSlotBufferBytes);
    auto* connection = new (std::nothrow) HttpConnection(accepted, handler, answer);
    if (!connection) {
        SocketClose(accepted);
        return;
    }
    // The buffer may still hold bytes of the slot's previous connection; the
    // count starting at 0 is what makes them no part of this one.
    clients[slot] = accepted;
    connections[slot] = connection;
    received[slot] = 0;
    watched.Add(accepted);
}

void HttpServer::ReleaseSlot(int slot, WatchedSet& watched) {
    delete connections[slot];
    connections[slot] = nullptr;
    watched.Remove(clients[slot]);
    SocketClose(clients[slot]);
    clients[slot] = kNoSocket;
}

void HttpServer::Stop() {
    // The listener becomes kNoSocket first: that is the loop's signal. Waking
    // it ends a wait the loop has pending on it (on Linux only shutdown does;
    // Windows closes it). The descriptor itself is released only once the
    // thread has ended, so that its number cannot be reused by another
    // socket while the loop still holds it.
    Socket listening = listener.exchange(kNoSocket);
    if (listening != kNoSocket) SocketWake(listening);
    if (thread != kNoThread) {
        if (!ThreadWait(thread, kStopWaitMs)) ThreadTerminate(thread);
        ThreadClose(thread);
        thread = kNoThread;
    }
    if (listening == kNoSocket) return;
    SocketCloseWoken(listening);
    // The slots belong to the loop until its thread has ended.
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (clients[slot] == kNoSocket) continue;
        delete connections[slot];
        connections[slot] = nullptr;
        SocketClose(clients[slot]);
        clients[slot] = kNoSocket;
    }
}

uint16_t HttpServer::Port() const {
    Socket listening = listener.load();
    return listening == kNoSocket ? 0 : SocketLocalPort(listening);
}

}  // namespace kelvora
