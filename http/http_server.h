// The HTTP listener with 16 connection slots, served by one thread that waits
// on the listener and the open connections, reads into each slot's buffer and
// hands complete requests to the slot's HttpConnection.
#pragma once

#include <atomic>
#include <cstdint>

#include "http_connection.h"
#include "platform.h"

namespace kelvora {

class RequestHandler;

constexpr int kSlotCount = 16;                   // connections served at once
constexpr int kSlotBufferBytes = 8192;           // receive buffer per slot; also SO_RCVBUF
constexpr int kListenBacklog = 16;               // connections the system queues beyond the slots
constexpr int kClientSendBufferBytes = 1048576;  // SO_SNDBUF: more than the largest feed document
constexpr uint32_t kSelectWaitMs = 1000;         // longest wait per pass; bounds how late Stop is seen
constexpr uint32_t kStopWaitMs = 1000;           // how long Stop waits for the thread before ending it
constexpr int kWatchCapacity = 64;               // the platform's socket-set size (Winsock FD_SETSIZE)

// The sockets the loop waits on: the listener first, then the client sockets
// in the order they were accepted.
struct WatchedSet {
    Socket sockets[kWatchCapacity];  // members, in order
    int count = 0;                   // members held, 0 to kWatchCapacity

    // Appends `socket`; does nothing when it is a member already or the set is full.
    void Add(Socket socket);
    // Removes `socket`, closing the gap and keeping the others in order; does
    // nothing when it is no member.
    void Remove(Socket socket);
    bool Contains(Socket socket) const;
};

class HttpServer {
public:
    // Starts the socket library on the server's own behalf; ends the process
    // with exit code 1 when it cannot. The server starts idle, every slot free.
    HttpServer();
    // Stops a server that is still running.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on `address` (dotted IPv4 text; null for every local address)
    // and `port` (0: the system picks one, see Port) with a backlog of 16, and
    // starts the server thread. A running server is stopped first, closing
    // every connection. `requestHandler` must outlive the server. Returns
    // true when the server listens and its thread runs; false when the
    // socket, the address, bind or listen failed, or the thread could not be
    // started. Nothing is left open on failure; `handler` is stored either way.
    bool Start(const char* address, uint16_t port, RequestHandler* requestHandler);

    // The loop of the server thread. Returns 0 when `listener` has become
    // kNoSocket (Stop) or the wait failed (the listener then stays open,
    // unserved, until Stop).
    uint32_t Run();

    // Ends the loop and the thread (waiting at most about a second, then
    // ending the thread) and closes the listener and every connection. Does
    // nothing on a server that is idle: never started, failed to start or
    // already stopped. Called on the thread that called Start.
    void Stop();

    // The port the listener is bound to; 0 when not listening.
    uint16_t Port() const;

    // ---- Steps of Run, public so that the tests can drive them one by one.

    // Takes one connection from the listener into the lowest free slot and
    // adds its socket to `watched`. Does nothing when every slot is taken or
    // `listener` is kNoSocket. A failed accept leaves the slot free and adds
    // nothing; a connection accepted while Stop begins is closed at once.
    void AcceptOne(WatchedSet& watched);

    // Reads what the slot's peer sent into the free part of its buffer and
    // answers each complete request in it, moving the bytes that follow a
    // consumed request to the start of the buffer. Releases the slot when the
    // peer closed, the receive failed, the buffer was already full, or the
    // parser asked to close.
    void ServeSlot(int slot, WatchedSet& watched);

    // Frees the slot's record, closes its socket and removes it from `watched`.
    void ReleaseSlot(int slot, WatchedSet& watched);

    // The lowest slot whose socket is kNoSocket, or -1 when all are taken.
    int FreeSlot() const;

    std::atomic<Socket> listener{kNoSocket};       // kNoSocket: not listening; also the loop's stop signal
    Socket clients[kSlotCount];                    // each slot's socket; kNoSocket marks a free slot
    ThreadHandle thread = kNoThread;               // the server thread; kNoThread when none
    char buffers[kSlotCount][kSlotBufferBytes];    // each slot's receive buffer
    int32_t received[kSlotCount];                  // bytes held at the start of each buffer, 0 to 8192
    HttpConnection* connections[kSlotCount];       // each slot's record, owned; null when none
    RequestHandler* handler = nullptr;             // given to Start, copied into every record; not owned
    RequestAnswer answer = CallHandleRequest;      // copied into every record; tests set a double before Start
    ListenResult listenResult = ListenResult::ok;  // how the last Start's listener came out
    NetError listenError = 0;                      // the system's reason when it failed; 0 otherwise
};

}  // namespace kelvora
