// The HTTP listener and its 16 connection slots. One thread waits on the
// listener and the open connections at most a second at a time; every socket
// is non-blocking, and each slot keeps the response it is sending until its
// client has taken it, so a client that reads slowly, sends slowly or does
// nothing holds up no other. Only that thread touches the slots while it
// runs; the one field shared with the caller's thread is the atomic `listener`.
#include "http_server.h"

#include <cstdlib>
#include <cstring>

namespace kelvora {

namespace {

uint32_t ServerThreadEntry(void* argument) { return static_cast<HttpServer*>(argument)->Run(); }

// How long ago `then` was at tick `now`; the tick's wrap does no harm.
uint32_t Since(uint32_t then, uint32_t now) { return static_cast<uint32_t>(now - then); }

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

// ---- HttpSlot -------------------------------------------------------------------

void HttpSlot::Reset(Socket connected, const HttpHandler& handler, uint32_t clientAddress, uint32_t now) {
    socket = connected;
    received = 0;
    connection.response.Release();
    connection.socket = connected;
    connection.closed = 0;
    connection.keepAlive = 0;
    connection.handler = handler;
    connection.clientAddress = clientAddress;
    connection.awaited = 0;
    sending = false;
    sentBytes = 0;
    afterSending = 0;
    lastProgress = now;
    requestStart = now;
    sendStart = now;
    acceptedAt = now;
    busyMark = now;
    for (int i = 0; i < kRateBuckets; ++i) {
        rateEpoch[i] = 0;
        rateBytes[i] = 0;
        rateBusyMs[i] = 0;
    }
    evicting = false;
    evictStart = now;
}

void HttpSlot::CountSent(uint32_t now, size_t bytes) {
    uint32_t epoch = now / kRateBucketMs;
    int i = static_cast<int>(epoch % kRateBuckets);
    if (rateEpoch[i] != epoch) {
        rateEpoch[i] = epoch;
        rateBytes[i] = 0;
        rateBusyMs[i] = 0;
    }
    rateBytes[i] += bytes;
    if (sending) rateBusyMs[i] += Since(busyMark, now);
    busyMark = now;
}

uint64_t HttpSlot::TakeRate(uint32_t now) const {
    uint32_t epoch = now / kRateBucketMs;
    uint64_t bytes = 0;
    uint64_t busy = 0;
    for (int i = 0; i < kRateBuckets; ++i) {
        if (static_cast<uint32_t>(epoch - rateEpoch[i]) >= static_cast<uint32_t>(kRateBuckets)) continue;
        bytes += rateBytes[i];
        busy += rateBusyMs[i];
    }
    // The time it has been sending since it was last counted: a client that
    // takes nothing leaves its socket unwritable, and so is not counted
    // until this.
    if (sending) busy += Since(busyMark, now);
    const uint64_t window = static_cast<uint64_t>(kRateBuckets) * kRateBucketMs;
    if (busy > window) busy = window;
    if (busy == 0) return UINT64_MAX;
    return bytes * 1000 / busy;
}

// ---- HttpServer -----------------------------------------------------------------

HttpServer::HttpServer() {
    if (!NetStartup()) std::exit(1);
}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(const char* address, uint16_t port, const HttpHandler& requestHandler) {
    if (listener.load() != kNoSocket) Stop();
    handler = requestHandler;
    // The platform's listener never shares its port with another live
    // listener, so a second copy of the program fails here.
    Socket listening = TcpListen(address, port, kListenBacklog, &listenResult, &listenError);
    if (listening == kNoSocket) return false;
    // Every request is checked against where it was taken: the port the
    // system bound, also when it picked it.
    handler.listenPort = SocketLocalPort(listening, &handler.listenAddress);
    for (HttpSlot& slot : slots) slot.Reset(kNoSocket, HttpHandler{}, 0, 0);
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
        if (!slots[slot].Open()) return slot;
    }
    return -1;
}

namespace {

// The bytes per second a slot's client takes, for choosing the slot to
// close: its TakeRate; 0 for a slot that has not been sending of late (it
// has taken nothing: a request sent a byte at a time, say, or none yet),
// so that among such slots the one held the longest goes; UINT64_MAX for one
// that has only just begun to send (nothing known yet).
uint64_t Pace(const HttpSlot& slot, uint32_t now) {
    uint64_t rate = slot.TakeRate(now);
    if (rate == UINT64_MAX && !slot.sending) return 0;
    return rate;
}

}  // namespace

bool HttpServer::ClosesBefore(int a, int b, uint32_t now) const {
    const HttpSlot& x = slots[a];
    const HttpSlot& y = slots[b];
    // A connection idle for a while loses nothing but its place: its client
    // opens a new one when it asks again.
    const bool xIdle = !x.sending && Since(x.lastProgress, now) >= kIdleGraceMs;
    const bool yIdle = !y.sending && Since(y.lastProgress, now) >= kIdleGraceMs;
    if (xIdle != yIdle) return xIdle;
    if (xIdle) return Since(x.lastProgress, now) > Since(y.lastProgress, now);
    // Halved so that an eighth more cannot overflow; UINT64_MAX (nothing
    // known) stays the largest.
    const uint64_t xRate = Pace(x, now) / 2;
    const uint64_t yRate = Pace(y, now) / 2;
    if (xRate + xRate / 8 < yRate) return true;
    if (yRate + yRate / 8 < xRate) return false;
    return Since(x.acceptedAt, now) > Since(y.acceptedAt, now);
}

int HttpServer::SlotToClose(uint32_t now) const {
    int chosen = -1;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (!slots[slot].Open()) continue;
        if (chosen < 0 || ClosesBefore(slot, chosen, now)) chosen = slot;
    }
    return chosen;
}

bool HttpServer::ClosingOne() const {
    for (const HttpSlot& slot : slots) {
        if (slot.Open() && slot.evicting) return true;
    }
    return false;
}

void HttpServer::MakeRoom(uint32_t now, WatchedSet& watched) {
    if (FreeSlot() >= 0 || ClosingOne()) return;
    int chosen = SlotToClose(now);
    if (chosen < 0) return;
    HttpSlot& slot = slots[chosen];
    if (slot.sending) {
        uint64_t rate = slot.TakeRate(now);
        size_t left = slot.connection.response.Length() - slot.sentBytes;
        // Its client is taking what is left at a pace that ends it soon:
        // the response goes out whole, and the slot closes after it.
        if (rate != UINT64_MAX && static_cast<uint64_t>(left) * 1000 <= rate * kEvictGraceMs) {
            slot.evicting = true;
            slot.evictStart = now;
            return;
        }
    }
    ReleaseSlot(chosen, watched);
}

uint32_t HttpServer::Run() {
    Socket listening = listener.load();
    if (listening == kNoSocket) return 0;
    WatchedSet watched;
    watched.Add(listening);
    uint8_t wanted[kWatchCapacity];
    uint8_t ready[kWatchCapacity];
    int slotOf[kWatchCapacity];
    for (;;) {
        // A slot that is sending waits to write and reads nothing meanwhile
        // (its pipelined requests stay unread in the system's queue); every
        // other slot waits to read. The listener (always the first member)
        // is waited on unless a slot is already being closed to make room:
        // a connection waiting in the listen queue would keep it readable
        // and each wait would return at once; the wait then lasts until
        // that slot's time is up.
        uint32_t now = tick();
        const bool closing = FreeSlot() < 0 && ClosingOne();
        wanted[0] = closing ? 0 : kSocketReadable;
        uint32_t wait = kSelectWaitMs;
        for (const HttpSlot& slot : slots) {
            if (!slot.Open() || !slot.evicting) continue;
            uint32_t spent = Since(slot.evictStart, now);
            uint32_t left = spent >= kEvictGraceMs ? 1 : kEvictGraceMs - spent;
            if (left < wait) wait = left;
        }
        slotOf[0] = -1;
        for (int i = 1; i < watched.count; ++i) {
            slotOf[i] = -1;
            wanted[i] = 0;
            for (int slot = 0; slot < kSlotCount; ++slot) {
                if (slots[slot].socket != watched.sockets[i]) continue;
                slotOf[i] = slot;
                wanted[i] = slots[slot].sending ? kSocketWritable : kSocketReadable;
            }
        }
        int marked = SelectReadWrite(watched.sockets, wanted, watched.count, ready, wait);
        if (listener.load() == kNoSocket) return 0;
        if (marked < 0) return 0;
        if (marked > 0) {
            // What each slot and the listener are ready for, taken before
            // serving, since serving releases slots and so reorders the set.
            uint8_t slotReady[kSlotCount] = {};
            bool listenerReady = ready[0] != 0;
            for (int i = 1; i < watched.count; ++i) {
                if (slotOf[i] >= 0) slotReady[slotOf[i]] = ready[i];
            }
            for (int slot = 0; slot < kSlotCount; ++slot) {
                if (!slots[slot].Open()) continue;
                if (slots[slot].sending && (slotReady[slot] & kSocketWritable)) {
                    if (SendPending(slot, watched)) AnswerRequests(slot, watched);
                } else if (!slots[slot].sending && (slotReady[slot] & kSocketReadable)) {
                    ServeSlot(slot, watched);
                }
            }
            // A connection waits while every slot is taken: one slot makes
            // room (MakeRoom), so a new client gets in within a second.
            if (listenerReady) {
                MakeRoom(tick(), watched);
                // A connection accepted now is first read on the next pass.
                AcceptOne(watched);
            }
        }
        ExpireSlots(tick(), watched);
        // Snapshots replaced while their readers were still taking them.
        LimitHeldBodies(-1, watched);
        if (listener.load() == kNoSocket) return 0;
    }
}

void HttpServer::ServeSlot(int slot, WatchedSet& watched) {
    // A full buffer asks for 0 bytes and so gets 0: a header block larger
    // than the slot's buffer releases the slot without a response.
    int n = TcpReceive(slots[slot].socket, slots[slot].buffer + slots[slot].received,
                       kSlotBufferBytes - slots[slot].received);
    if (n <= 0) {
        ReleaseSlot(slot, watched);
        return;
    }
    uint32_t now = tick();
    if (slots[slot].received == 0) slots[slot].requestStart = now;
    slots[slot].received += n;
    slots[slot].lastProgress = now;
    AnswerRequests(slot, watched);
}

void HttpServer::AnswerRequests(int slot, WatchedSet& watched) {
    while (slots[slot].received > 0) {
        int32_t used = slots[slot].connection.TakeRequest(slots[slot].buffer, slots[slot].received);
        if (used == 0) return;
        uint32_t now = tick();
        // Time spent between responses is no sending time.
        slots[slot].CountSent(now, 0);
        slots[slot].sending = true;
        slots[slot].sentBytes = 0;
        slots[slot].afterSending = used;
        slots[slot].sendStart = now;
        // Most responses go out at once, and the next request is taken.
        if (!SendPending(slot, watched)) return;
    }
}

bool HttpServer::SendPending(int slot, WatchedSet& watched) {
    // Read before sending: whatever the client does after it has the bytes
    // comes later than this.
    uint32_t now = tick();
    Response& response = slots[slot].connection.response;
    // A body in a block with a file goes out by SendPages, the socket taking
    // its pages rather than a copy, behind the lead and the head.
    const SharedBuffer* shared = response.shared;
    const bool byPages = shared && shared->file != kNoPageFile && response.bodyLength > 0;
    const size_t front = response.leadLength + response.headLength;
    while (slots[slot].sentBytes < response.Length()) {
        size_t took = 0;
        SendProgress progress;
        if (byPages) {
            // The lead and head still to go (none once they have gone), then the body.
            SendPiece pieces[3];
            int count = slots[slot].sentBytes < front ? response.Pieces(slots[slot].sentBytes, pieces) - 1 : 0;
            size_t intoBody = slots[slot].sentBytes < front ? 0 : slots[slot].sentBytes - front;
            size_t offset = static_cast<size_t>(response.body - reinterpret_cast<const char*>(shared));
            progress = SendPages(slots[slot].socket, pieces, count, shared->file, offset + intoBody,
                                 response.bodyLength - intoBody, &took);
        } else {
            SendPiece pieces[3];
            int count = response.Pieces(slots[slot].sentBytes, pieces);
            progress = SendNow(slots[slot].socket, pieces, count, &took);
        }
        if (progress == SendProgress::failed) {
            ReleaseSlot(slot, watched);
            return false;
        }
        slots[slot].sentBytes += took;
        slots[slot].CountSent(now, took);
        if (took > 0) slots[slot].lastProgress = now;
        if (progress == SendProgress::partial) {
            if (response.shared) LimitHeldBodies(slot, watched);
            return false;
        }
    }
    // The response has gone; only now may its request leave the buffer,
    // since the response's lead lay in it.
    response.Release();
    slots[slot].sending = false;
    int32_t used = slots[slot].afterSending;
    // Chosen to make room: its next requests are not taken.
    if (used < 0 || slots[slot].evicting) {
        ReleaseSlot(slot, watched);
        return false;
    }
    slots[slot].received -= used;
    std::memmove(slots[slot].buffer, slots[slot].buffer + used, static_cast<size_t>(slots[slot].received));
    slots[slot].lastProgress = now;
    // Bytes of the next request came with this one; its time runs from now.
    if (slots[slot].received > 0) slots[slot].requestStart = now;
    return true;
}

void HttpServer::ExpireSlots(uint32_t now, WatchedSet& watched) {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (!slots[slot].Open()) continue;
        bool expired;
        if (slots[slot].evicting) {
            expired = Since(slots[slot].evictStart, now) >= kEvictGraceMs;
        } else if (slots[slot].sending) {
            expired = Since(slots[slot].lastProgress, now) >= kSendStallMs;
        } else if (slots[slot].received > 0) {
            expired = Since(slots[slot].requestStart, now) >= kRequestTimeoutMs;
        } else {
            expired = Since(slots[slot].lastProgress, now) >= kIdleTimeoutMs;
        }
        if (expired) ReleaseSlot(slot, watched);
    }
}

void HttpServer::LimitHeldBodies(int newest, WatchedSet& watched) {
    uint32_t now = tick();
    // Without a slot named, the one whose send began last is spared: the
    // reader given a snapshot most recently keeps it.
    if (newest < 0) {
        for (int slot = 0; slot < kSlotCount; ++slot) {
            if (!slots[slot].Open() || !slots[slot].sending || !slots[slot].connection.response.shared) continue;
            if (newest < 0 || Since(slots[slot].sendStart, now) <= Since(slots[newest].sendStart, now)) newest = slot;
        }
        if (newest < 0) return;
    }
    const SharedBuffer* kept = slots[newest].connection.response.shared;
    for (;;) {
        size_t held = 0;
        int slowest = -1;
        for (int slot = 0; slot < kSlotCount; ++slot) {
            if (!slots[slot].Open() || !slots[slot].sending) continue;
            const SharedBuffer* body = slots[slot].connection.response.shared;
            if (!body) continue;
            // Each body once, at its first slot; the slots that send it.
            bool counted = false;
            int32_t senders = 0;
            for (int other = 0; other < kSlotCount; ++other) {
                if (!slots[other].Open() || !slots[other].sending || slots[other].connection.response.shared != body) {
                    continue;
                }
                if (other < slot) counted = true;
                ++senders;
            }
            // A body its maker still keeps (one more reference than the
            // senders') costs nothing more for being sent.
            if (body->references.load(std::memory_order_relaxed) > senders) continue;
            if (!counted) held += body->length;
            if (body != kept && (slowest < 0 || ClosesBefore(slot, slowest, now))) slowest = slot;
        }
        if (held <= kHeldBodyBytes || slowest < 0) return;
        ReleaseSlot(slowest, watched);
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
    uint32_t peer = 0;
    Socket accepted = TcpAccept(listening, &peer);
    if (accepted == kNoSocket) return;
    if (listener.load() == kNoSocket) {
        // Stop has begun and will not look at this slot again.
        SocketClose(accepted);
        return;
    }
    TcpConfigureClient(accepted, clientSendBuffer, kSlotBufferBytes);
    slots[slot].Reset(accepted, handler, peer, tick());
    watched.Add(accepted);
}

void HttpServer::ReleaseSlot(int slot, WatchedSet& watched) {
    watched.Remove(slots[slot].socket);
    SocketClose(slots[slot].socket);
    slots[slot].Reset(kNoSocket, HttpHandler{}, 0, 0);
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
    for (HttpSlot& slot : slots) {
        if (!slot.Open()) continue;
        SocketClose(slot.socket);
        slot.Reset(kNoSocket, HttpHandler{}, 0, 0);
    }
}

uint16_t HttpServer::Port() const {
    Socket listening = listener.load();
    return listening == kNoSocket ? 0 : SocketLocalPort(listening);
}

}  // namespace kelvora
