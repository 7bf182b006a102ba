// The HTTP listener with 16 connection slots, served by one thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform.h"

namespace kelvora {

class HttpConnection;
class RequestHandler;

constexpr int kSlotCount = 16;
constexpr int kSlotBufferBytes = 8192;
constexpr int kListenBacklog = 16;
constexpr int kClientSendBufferBytes = 1048576;

class HttpServer {
public:
    // Starts the socket library on the server's own behalf; ends the process
    // with exit code 1 when it cannot.
    HttpServer();

    // Listens on `address` (dotted IPv4 text; null for every local address)
    // and `port` (0: the system picks one, see Port) and starts the server
    // thread. A running server is stopped first. False when the socket, the
    // address, bind or listen failed; nothing is left open then.
    bool Start(const char* address, uint16_t port, RequestHandler* requestHandler);

    // The loop of the server thread. Returns 0.
    uint32_t Run();

    // Ends the loop and the thread (within about a second) and closes the
    // listener and every connection. Does nothing on a server that is not
    // running.
    void Stop();

    // The port the listener is bound to; 0 when not listening.
    uint16_t Port() const;

    std::atomic<Socket> listener{kNoSocket};         // kNoSocket: not listening, and the loop's stop signal
    Socket clients[kSlotCount];                      // each slot's socket; kNoSocket marks a free slot
    ThreadHandle thread = kNoThread;                 // the server thread
    char buffers[kSlotCount][kSlotBufferBytes];      // each slot's receive buffer
    int32_t received[kSlotCount];                    // bytes held at the start of each buffer
    HttpConnection* connections[kSlotCount];         // each slot's record; null when none
    RequestHandler* handler = nullptr;               // given to Start, copied into every record
};

}  // namespace kelvora
