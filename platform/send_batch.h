// What each system's net.cpp gives the shared gathered send (send.cpp): one
// gathered send call and the wait for writability. Inside the platform layer
// only; the subsystems call SendAll and SendNow.
#pragma once

#include "platform.h"

namespace kelvora {

// Pieces handed to one SendBatch at the most. A system that takes fewer in
// one call sends the first ones it takes, which the loop treats as a short send.
constexpr int kSendBatchPieces = 1024;

enum class BatchResult {
    sent,        // the system took *sentBytes bytes from the front of the pieces
    wouldBlock,  // the socket takes nothing now; nothing was sent
    failed,      // the peer is gone or another error occurred
};

// One gathered send of `count` (1 to kSendBatchPieces) non-empty pieces on a
// connected socket, never raising SIGPIPE. A call interrupted by a signal is
// made again.
BatchResult SendBatch(Socket socket, const SendPiece* pieces, int count, size_t* sentBytes);

// Waits at most `timeoutMs` until the socket is writable. False on time-out
// or error.
bool WaitWritable(Socket socket, uint32_t timeoutMs);

}  // namespace kelvora
