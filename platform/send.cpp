// The gathered send shared by every system: the loop that hands the pieces to
// the system batch by batch, resumes after a short send and waits, when asked
// to, for the socket to become writable. Each system's net.cpp provides the
// one gathered send call (SendBatch) and the wait (WaitWritable) it runs on.
#include "send_batch.h"

namespace kelvora {

namespace {

// Sends the pieces in order. While the socket would block it waits, if `wait`
// is set, until `timeoutMs` have passed since the call began; otherwise it
// returns partial at once. *sentBytes counts what the system took.
SendProgress SendPieces(Socket s, const SendPiece* pieces, int count, bool wait, uint32_t timeoutMs,
                        size_t* sentBytes) {
    const uint32_t started = TickCount();
    *sentBytes = 0;
    SendPiece batch[kSendBatchPieces];
    int next = 0;       // first piece not completely sent
    size_t offset = 0;  // bytes of pieces[next] already sent
    while (next < count) {
        int n = 0;
        for (int i = next; i < count && n < kSendBatchPieces; ++i) {
            size_t skip = (i == next) ? offset : 0;
            if (pieces[i].length == skip) continue;
            batch[n++] = {static_cast<const char*>(pieces[i].data) + skip, pieces[i].length - skip};
        }
        if (n == 0) return SendProgress::complete;
        size_t sent = 0;
        switch (SendBatch(s, batch, n, &sent)) {
        case BatchResult::failed:
            return SendProgress::failed;
        case BatchResult::wouldBlock: {
            if (!wait) return SendProgress::partial;
            uint32_t spent = TickCount() - started;
            if (spent >= timeoutMs || !WaitWritable(s, timeoutMs - spent)) return SendProgress::failed;
            continue;
        }
        case BatchResult::sent:
            break;
        }
        *sentBytes += sent;
        size_t left = sent;
        while (next < count) {
            size_t rest = pieces[next].length - offset;
            if (left < rest) {
                offset += left;
                break;
            }
            left -= rest;
            offset = 0;
            ++next;
        }
    }
    return SendProgress::complete;
}

}  // namespace

bool SendAll(Socket s, const SendPiece* pieces, int count, uint32_t timeoutMs) {
    size_t sent;
    return SendPieces(s, pieces, count, true, timeoutMs, &sent) == SendProgress::complete;
}

SendProgress SendNow(Socket s, const SendPiece* pieces, int count, size_t* sentBytes) {
    return SendPieces(s, pieces, count, false, 0, sentBytes);
}

}  // namespace kelvora
