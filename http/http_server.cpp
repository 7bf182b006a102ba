// The HTTP listener and its 16 connection slots. One thread makes the event
// loop's passes, each waiting at most a second; every socket is
// non-blocking, and each slot keeps the response it is sending until its
// client has taken it, so a client that reads slowly, sends slowly or does
// nothing holds up no other. Only that thread touches the slots while it
// runs; the one field shared with the caller's thread is the atomic `stopping`.
#include "http_server.h"

#include <cstdlib>
#include <cstring>

namespace kelvora {

namespace {

uint32_t ServerThreadEntry(void* argument) { return static_cast<HttpServer*>(argument)->Run(); }

// How long ago `then` was at tick `now`; the tick's wrap does no harm.
uint32_t Since(uint32_t then, uint32_t now) { return static_cast<uint32_t>(now - then); }

void SlotCallback(void* context, Socket, uint8_t ready) {
    const HttpLoopContext* c = static_cast<const HttpLoopContext*>(context);
    c->server->SlotReady(c->index, ready);
}

void ListenerCallback(void* context, Socket, uint8_t) {
    const HttpLoopContext* c = static_cast<const HttpLoopContext*>(context);
    if (c->server->stopping.load()) return;  // woken by Stop
    // A connection waits while every slot is taken: one slot makes room
    // (MakeRoom), so a new client gets in within a second.
    c->server->MakeRoom(c->server->tick(), c->index);
    c->server->AcceptOne(c->index);
}

}  // namespace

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
    answered = false;
    lastPace = kPaceUnknown;
    listener = 0;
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

uint64_t HttpSlot::Pace(uint32_t now) const {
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
    if (busy > 0) return bytes * 1000 / busy;
    // Bytes taken with no time spent sending: handed over and taken at once.
    if (bytes > 0) return kPaceAtOnce;
    // Nothing sent of late: a client between two requests keeps the pace
    // it took its last answer at.
    return lastPace;
}

ConnectionView HttpSlot::View(uint32_t now) const {
    ConnectionView view;
    view.open = Open();
    view.sending = sending;
    view.answered = answered;
    view.requestHeld = !sending && received > 0;
    view.requestMs = Since(requestStart, now);
    view.idleMs = Since(lastProgress, now);
    view.heldMs = Since(acceptedAt, now);
    view.pace = Pace(now);
    view.listener = listener;
    return view;
}

// ---- HttpServer -----------------------------------------------------------------

HttpServer::HttpServer() {
    if (!NetStartup()) std::exit(1);
    for (int i = 0; i < kMaxListeners; ++i) {
        listeners[i] = kNoSocket;
        listenerContexts[i] = {this, i};
    }
    for (int slot = 0; slot < kSlotCount; ++slot) slotContexts[slot] = {this, slot};
}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(const char* address, uint16_t port, const HttpHandler& requestHandler,
                       const ListenerPlace* others, int otherCount) {
    return Listen(address, port, requestHandler, others, otherCount) && StartThread();
}

bool HttpServer::Listen(const char* address, uint16_t port, const HttpHandler& requestHandler,
                        const ListenerPlace* others, int otherCount) {
    if (listenerCount > 0) Stop();
    handler = requestHandler;
    othersOpen = 0;
    otherResult = ListenResult::ok;
    otherError = 0;
    // The platform's listener never shares its port with another live
    // listener, so a second copy of the program fails here.
    if (!AddListener(address, port)) return false;
    for (int i = 0; i < otherCount; ++i) {
        if (AddListener(others[i].address, others[i].port, others[i].name)) {
            ++othersOpen;
            continue;
        }
        otherResult = listenResult == ListenResult::ok ? ListenResult::listenFailed : listenResult;
        otherError = listenError;
        listenResult = ListenResult::ok;
        listenError = 0;
    }
    return true;
}

bool HttpServer::StartThread() {
    // Every field the loop reads is set before the thread exists.
    thread = ThreadStart(ServerThreadEntry, this);
    if (thread == kNoThread) {
        // A listener nobody serves would queue Google Earth's connections
        // forever; report it like any other failure to start.
        Stop();
        return false;
    }
    return true;
}

bool HttpServer::AddListener(const char* address, uint16_t port, const char* name) {
    if (listenerCount == kMaxListeners) return false;
    Socket listening = TcpListen(address, port, kListenBacklog, &listenResult, &listenError);
    if (listening == kNoSocket) return false;
    if (listenerCount == 0) {
        stopping.store(false);
        for (HttpSlot& slot : slots) slot.Reset(kNoSocket, HttpHandler{}, 0, 0);
    }
    const int index = listenerCount;
    if (!loop.Watch(listening, kSocketReadable, ListenerCallback, &listenerContexts[index])) {
        SocketClose(listening);
        return false;
    }
    listeners[index] = listening;
    // Every request is checked against where it was taken: the address and
    // the port the system bound, also when it picked it.
    listenerPorts[index] = SocketLocalPort(listening, &listenerAddresses[index]);
    listenerNames[index] = name;
    listenerCount = index + 1;
    return true;
}

int HttpServer::FreeSlot() const {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (!slots[slot].Open()) return slot;
    }
    return -1;
}

int HttpServer::SlotToClose(uint32_t now, int listener) const {
    ConnectionView views[kSlotCount];
    for (int slot = 0; slot < kSlotCount; ++slot) views[slot] = slots[slot].View(now);
    return ConnectionToClose(views, kSlotCount, static_cast<uint8_t>(listener));
}

int HttpServer::SlotFor(int listener) const {
    ConnectionView views[kSlotCount];
    for (int slot = 0; slot < kSlotCount; ++slot) {
        views[slot].open = slots[slot].Open();
        views[slot].listener = slots[slot].listener;
    }
    return NeedsRoom(views, kSlotCount, static_cast<uint8_t>(listener)) ? -1 : FreeSlot();
}

bool HttpServer::ClosingOne() const {
    for (const HttpSlot& slot : slots) {
        if (slot.Open() && slot.evicting) return true;
    }
    return false;
}

void HttpServer::MakeRoom(uint32_t now, int listener) {
    if (SlotFor(listener) >= 0 || ClosingOne()) return;
    int chosen = SlotToClose(now, listener);
    if (chosen < 0) return;
    HttpSlot& slot = slots[chosen];
    if (slot.sending) {
        uint64_t pace = slot.Pace(now);
        uint64_t left = slot.connection.response.Length() - slot.sentBytes;
        // Its client is taking what is left at a pace that ends it soon:
        // the response goes out whole, and the slot closes after it.
        if (pace != kPaceUnknown && left * 1000 / kEvictGraceMs <= pace) {
            slot.evicting = true;
            slot.evictStart = now;
            return;
        }
    }
    ReleaseSlot(chosen);
}

int HttpServer::Pass(uint32_t waitMs) {
    // A slot that is sending waits to write and reads nothing meanwhile
    // (its pipelined requests stay unread in the system's queue); every
    // other slot waits to read. The listeners are waited on unless a slot is
    // already being closed to make room: a connection waiting in the listen
    // queue would keep them readable and each wait would return at once; the
    // wait then lasts until that slot's time is up.
    uint32_t now = tick();
    const bool closing = ClosingOne();
    for (int i = 0; i < listenerCount; ++i) loop.Ask(listeners[i], closing && SlotFor(i) < 0 ? 0 : kSocketReadable);
    uint32_t wait = waitMs;
    for (const HttpSlot& slot : slots) {
        if (!slot.Open() || !slot.evicting) continue;
        uint32_t spent = Since(slot.evictStart, now);
        uint32_t left = spent >= kEvictGraceMs ? 1 : kEvictGraceMs - spent;
        if (left < wait) wait = left;
    }
    int served = loop.Pass(wait);
    if (served < 0) return -1;
    ExpireSlots(tick());
    // Snapshots replaced while their readers were still taking them.
    LimitHeldBodies(-1);
    return served;
}

uint32_t HttpServer::Run() {
    while (!stopping.load()) {
        if (Pass(kPassWaitMs) < 0) return 0;
    }
    return 0;
}

void HttpServer::SlotReady(int slot, uint8_t ready) {
    if (slots[slot].sending) {
        if ((ready & kSocketWritable) && SendPending(slot)) AnswerRequests(slot);
    } else if (ready & kSocketReadable) {
        ServeSlot(slot);
    }
    if (slots[slot].Open()) loop.Ask(slots[slot].socket, slots[slot].sending ? kSocketWritable : kSocketReadable);
}

void HttpServer::ServeSlot(int slot) {
    // A full buffer asks for 0 bytes and so gets 0: a header block larger
    // than the slot's buffer releases the slot without a response.
    int n = TcpReceive(slots[slot].socket, slots[slot].buffer + slots[slot].received,
                       kSlotBufferBytes - slots[slot].received);
    if (n <= 0) {
        ReleaseSlot(slot);
        return;
    }
    uint32_t now = tick();
    if (slots[slot].received == 0) slots[slot].requestStart = now;
    slots[slot].received += n;
    slots[slot].lastProgress = now;
    AnswerRequests(slot);
}

void HttpServer::AnswerRequests(int slot) {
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
        if (!SendPending(slot)) return;
    }
}

bool HttpServer::SendPending(int slot) {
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
            ReleaseSlot(slot);
            return false;
        }
        slots[slot].sentBytes += took;
        slots[slot].CountSent(now, took);
        if (took > 0) slots[slot].lastProgress = now;
        if (progress == SendProgress::partial) {
            if (response.shared) LimitHeldBodies(slot);
            return false;
        }
    }
    // The response has gone; only now may its request leave the buffer,
    // since the response's lead lay in it.
    response.Release();
    slots[slot].sending = false;
    slots[slot].answered = true;
    slots[slot].lastPace = slots[slot].Pace(now);
    int32_t used = slots[slot].afterSending;
    // Chosen to make room: its next requests are not taken.
    if (used < 0 || slots[slot].evicting) {
        ReleaseSlot(slot);
        return false;
    }
    slots[slot].received -= used;
    std::memmove(slots[slot].buffer, slots[slot].buffer + used, static_cast<size_t>(slots[slot].received));
    slots[slot].lastProgress = now;
    // Bytes of the next request came with this one; its time runs from now.
    if (slots[slot].received > 0) slots[slot].requestStart = now;
    return true;
}

void HttpServer::ExpireSlots(uint32_t now) {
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
        if (expired) ReleaseSlot(slot);
    }
}

void HttpServer::LimitHeldBodies(int newest) {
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
            if (body != kept && (slowest < 0 || ClosesBefore(slots[slot].View(now), slots[slowest].View(now))))
                slowest = slot;
        }
        if (held <= kHeldBodyBytes || slowest < 0) return;
        ReleaseSlot(slowest);
    }
}

void HttpServer::AcceptOne(int index) {
    if (index >= listenerCount || stopping.load()) return;
    int slot = SlotFor(index);
    if (slot < 0) return;
    // A failed accept (the peer already gone, no descriptors left) leaves the
    // slot free and registers nothing, so that every socket of the loop
    // stays a listener or a connected socket.
    uint32_t peer = 0;
    Socket accepted = TcpAccept(listeners[index], &peer);
    if (accepted == kNoSocket) return;
    TcpConfigureClient(accepted, clientSendBuffer, kSlotBufferBytes);
    if (!loop.Watch(accepted, kSocketReadable, SlotCallback, &slotContexts[slot])) {
        SocketClose(accepted);
        return;
    }
    slots[slot].Reset(accepted, handler, peer, tick());
    slots[slot].listener = static_cast<uint8_t>(index);
    slots[slot].connection.handler.listenAddress =
        listenerAddresses[index] != 0 ? listenerAddresses[index] : SocketLocalAddress(accepted);
    slots[slot].connection.handler.listenPort = listenerPorts[index];
    slots[slot].connection.handler.listenName = listenerNames[index];
}

void HttpServer::ReleaseSlot(int slot) {
    loop.Forget(slots[slot].socket);
    SocketClose(slots[slot].socket);
    slots[slot].Reset(kNoSocket, HttpHandler{}, 0, 0);
}

void HttpServer::Stop() {
    // `stopping` is set first: that is the loop's signal. Waking the
    // listeners ends a wait the loop has pending on them (on Linux only
    // shutdown does; Windows closes them). The descriptors themselves are
    // released only once the thread has ended, so that their numbers cannot
    // be reused by other sockets while the loop still holds them.
    if (listenerCount == 0 && thread == kNoThread) return;
    stopping.store(true);
    for (int i = 0; i < listenerCount; ++i) SocketWake(listeners[i]);
    if (thread != kNoThread) {
        if (!ThreadWait(thread, kStopWaitMs)) ThreadTerminate(thread);
        ThreadClose(thread);
        thread = kNoThread;
    }
    for (int i = 0; i < listenerCount; ++i) {
        loop.Forget(listeners[i]);
        SocketCloseWoken(listeners[i]);
        listeners[i] = kNoSocket;
        listenerNames[i] = nullptr;
    }
    listenerCount = 0;
    // The slots belong to the loop until its thread has ended.
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (slots[slot].Open()) ReleaseSlot(slot);
    }
}

uint16_t HttpServer::Port() const { return listenerCount == 0 ? 0 : SocketLocalPort(listeners[0]); }

}  // namespace kelvora
