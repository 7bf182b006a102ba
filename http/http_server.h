// The HTTP listener with 16 connection slots, served by one thread whose
// event loop (event_loop.h) waits on the listeners and the open connections,
// reads into each slot's buffer, hands complete requests to the slot's
// HttpConnection and sends each response as its client takes it, so that no
// client waits on another. Which connection to close for a newcomer is
// connection_choice.h's rule.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "connection_choice.h"
#include "event_loop.h"
#include "http_connection.h"
#include "platform.h"

namespace kelvora {

constexpr int kSlotCount = 16;                   // connections served at once
constexpr int kSlotBufferBytes = 8192;           // receive buffer per slot; also SO_RCVBUF
constexpr int kListenBacklog = 16;               // connections the system queues beyond the slots
constexpr int kClientSendBufferBytes = 1048576;  // SO_SNDBUF asked: more than the largest feed document
constexpr uint32_t kPassWaitMs = 1000;           // longest wait of the thread's passes; bounds how late Stop is seen
constexpr uint32_t kStopWaitMs = 1000;           // how long Stop waits for the thread before ending it

// How long a slot may make no progress before it is closed. A client that
// takes nothing of its response; a request that is not complete some time
// after its first byte (a client that sends very slowly or stops half-way);
// a connection that asks nothing (a kept one between requests, or a fresh one
// that never begins). Browsers and Google Earth open a new connection when a
// kept one has gone, so closing an idle one costs them little.
constexpr uint32_t kSendStallMs = 5000;
constexpr uint32_t kRequestTimeoutMs = 10000;
constexpr uint32_t kIdleTimeoutMs = 30000;

// The shared bodies that only slots still sending hold, counting each buffer
// once: snapshots that their maker has replaced with newer ones (or never
// kept). A client that reads slowly keeps the snapshot it was given alive
// while the table changes and newer snapshots are made for the others;
// beyond this cap, the slowest reader among the slots sending them is closed,
// so that the program's memory stays bounded whatever its clients do. The
// snapshots a maker still keeps are not counted: they are alive anyway, and
// clients that read the current documents never meet the cap. 2 MiB holds
// one old copy of the largest document of a full table (the GeoJSON, about
// 1.6 MB) or two of the feed (1,024,070 bytes), on top of the 7.5 MB a full
// table with both documents takes, which keeps the program under 12 MB.
constexpr size_t kHeldBodyBytes = 2097152;

// How a slot is made room with when a connection waits while every slot is
// taken: the slot to close is chosen by the rule of connection_choice.h, the
// pace of each client measured over the last kRateBuckets x kRateBucketMs of
// sending and kept from its last answer while it sits between requests. A
// chosen slot whose answer should be taken whole within kEvictGraceMs at its
// client's pace is closed once it has been (its pipelined requests are not
// taken); any other is closed at once, so a slot is free within a second.
constexpr uint32_t kRateBucketMs = 1000;
constexpr int kRateBuckets = 4;
constexpr uint32_t kEvictGraceMs = 250;
constexpr int kMaxListeners = 5;  // listening sockets one server serves its slots from

// One connection slot: its socket, receive buffer, connection record and the
// state of the response it is sending. Reset is the one place a slot is
// given its values, for a new connection and when it is freed.
struct HttpSlot {
    Socket socket = kNoSocket;               // the connected socket; kNoSocket marks a free slot
    char buffer[kSlotBufferBytes];           // the receive buffer
    int32_t received = 0;                    // bytes held at the start of `buffer`, 0 to 8192
    HttpConnection connection;               // the connection's record and the response it is sending
    bool sending = false;                    // the record's response is going out; no parsing meanwhile
    size_t sentBytes = 0;                    // bytes of that response the system has taken
    int32_t afterSending = 0;                // TakeRequest's result for it: bytes to drop, or -1 close
    uint32_t lastProgress = 0;               // tick (ms): accepted, bytes came or went, a response done
    uint32_t requestStart = 0;               // tick (ms) of the first byte of the request held
    uint32_t sendStart = 0;                  // tick (ms) the response going out was begun
    uint32_t acceptedAt = 0;                 // tick (ms) the connection was accepted
    uint32_t busyMark = 0;                   // tick (ms) up to which sending time has been counted
    uint32_t rateEpoch[kRateBuckets] = {};   // the kRateBucketMs period each bucket counts
    uint64_t rateBytes[kRateBuckets] = {};   // bytes the system took from this slot in that period
    uint32_t rateBusyMs[kRateBuckets] = {};  // ms spent sending, counted in that period
    bool answered = false;                   // a response has gone out whole on this connection
    uint64_t lastPace = kPaceUnknown;        // Pace when the last response had gone out
    uint8_t listener = 0;                    // index of the listener that accepted the connection
    bool evicting = false;                   // chosen to make room: closed when its response has gone
    uint32_t evictStart = 0;                 // tick (ms) it was chosen; closed at once kEvictGraceMs later

    // Gives the slot `connected` (kNoSocket: frees it) at tick `now`: an
    // empty buffer (whatever bytes of an earlier connection it still holds
    // are no part of this one), a fresh record with `handler` and the peer's
    // address, nothing being sent, nothing known of its pace. Drops the
    // reference of any response held; the socket it had is the caller's to close.
    void Reset(Socket connected, const HttpHandler& handler, uint32_t clientAddress, uint32_t now);
    bool Open() const { return socket != kNoSocket; }

    // Counts `bytes` taken by the system at tick `now`, and the sending time
    // since the last count when the slot is sending.
    void CountSent(uint32_t now, size_t bytes);
    // The bytes per second its client took while the slot was sending, over
    // the last kRateBuckets periods; kPaceAtOnce when it took bytes in them
    // without the slot spending any time sending; without bytes or time in
    // them (a client between two requests), lastPace.
    uint64_t Pace(uint32_t now) const;
    // What the choice of a slot to close knows of it at tick `now`.
    ConnectionView View(uint32_t now) const;
};

class HttpServer;

// A listener besides the first, for Start and Listen.
struct ListenerPlace {
    const char* address = nullptr;  // dotted IPv4 text; null: every local address
    uint16_t port = 0;              // 0: the system picks one
    // Another name its requests may give in Host and Origin with its port
    // (this machine's name), handed on with each; null: none. Not owned.
    const char* name = nullptr;
};

// What a callback of the server's loop is given: its server, and which
// slot or listener the socket is.
struct HttpLoopContext {
    HttpServer* server = nullptr;
    int index = 0;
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
    // every connection. `requestHandler`'s context must outlive the server. Returns
    // true when the server listens and its thread runs; false when the
    // socket, the address, bind or listen failed, or the thread could not be
    // started. Nothing is left open on failure; `handler` is stored either way.
    // The `otherCount` listeners at `others` are opened too before the
    // thread starts (AddListener, as many as kMaxListeners leaves room
    // for); that one could not be is no failure of Start: the others are
    // served all the same, and othersOpen, otherResult and otherError tell.
    bool Start(const char* address, uint16_t port, const HttpHandler& requestHandler,
               const ListenerPlace* others = nullptr, int otherCount = 0);

    // Start in two steps, for a caller that must know which listeners opened
    // before any request is answered: Listen opens them (false, nothing left
    // open, when the first cannot be), StartThread starts the thread (false,
    // everything closed, when it cannot be).
    bool Listen(const char* address, uint16_t port, const HttpHandler& requestHandler,
                const ListenerPlace* others = nullptr, int otherCount = 0);
    bool StartThread();

    // Opens one more listener on `address` and `port` (as Start), whose
    // connections take slots as the others' do, each slot knowing which
    // listener it came from (HttpSlot::listener, the order they were added).
    // Start adds the first; a server without a thread (a test's) is given
    // its handler and listeners this way, and served by the passes its
    // caller makes. False when kMaxListeners are open, or opening failed
    // (listenResult, listenError tell why).
    // A connection taken by a listener on every local address carries the
    // address it was made to (SocketLocalAddress) as its listener's address,
    // so that its Host is checked against the address the client used.
    // `name`: as ListenerPlace's.
    bool AddListener(const char* address, uint16_t port, const char* name = nullptr);

    // One pass of the loop: waits at most `waitMs` (0: not at all; less
    // while a slot marked to make room has its time running) until a slot can
    // be read or sent on, or a connection waits; sends what each writable
    // slot still has to send, reads and answers each readable one, makes
    // room when a connection waits and every slot is taken (MakeRoom) and
    // accepts at most one connection per listener; then closes the slots
    // that made no progress for too long, and the slowest readers past
    // kHeldBodyBytes. Returns the number of sockets served (0: none was
    // ready), -1 when the wait failed.
    int Pass(uint32_t waitMs);

    // The loop of the server thread: passes of at most kPassWaitMs until
    // Stop, or until the wait fails (the listeners then stay open, unserved,
    // until Stop). Returns 0.
    uint32_t Run();

    // Ends the loop and the thread (waiting at most about a second, then
    // ending the thread) and closes the listeners and every connection. Does
    // nothing on a server that is idle: never started, failed to start or
    // already stopped. Called on the thread that called Start.
    void Stop();

    // The port the first listener is bound to; 0 when not listening.
    uint16_t Port() const;

    // ---- Steps of a pass, public so that the tests can drive them one by one.

    // Takes one connection from listener `index` into the lowest free slot
    // and registers its socket with the loop. Does nothing when every slot is
    // taken or Stop has begun. A failed accept leaves the slot free and
    // registers nothing.
    void AcceptOne(int index);

    // What a pass does for slot `slot` found `ready`: sends, or reads and
    // answers (ServeSlot); then asks the loop for what the slot waits for
    // next (to send while it is sending, else to read).
    void SlotReady(int slot, uint8_t ready);

    // Reads what the slot's peer sent into the free part of its buffer and
    // answers the complete requests in it (AnswerRequests). Releases the slot
    // when the peer closed, the receive failed, or the buffer was already
    // full. Not called while the slot is sending: its next request waits.
    void ServeSlot(int slot);

    // Parses the requests at the start of the slot's buffer one by one and
    // begins sending each answer; stops at an incomplete request, or while an
    // answer is still going out (the rest waits in the buffer), or when the
    // slot is released (the parser asked to close once its answer was sent,
    // or the send failed).
    void AnswerRequests(int slot);

    // Sends what the system takes now of the slot's response. When the
    // response has gone, drops its request from the buffer (or releases the
    // slot when the parser asked to close) and returns true: the slot may
    // parse again. False while it is still sending, and when the send failed
    // (the slot is then released).
    bool SendPending(int slot);

    // Closes, at tick `now`, the slots that made no progress for too long:
    // sending for kSendStallMs, a request begun kRequestTimeoutMs ago and
    // still not complete, no request for kIdleTimeoutMs; and a slot marked
    // to make room kEvictGraceMs after it was.
    void ExpireSlots(uint32_t now);

    // The open slot to close first to make room at tick `now` for a newcomer
    // of listener `listener` (ConnectionToClose over every slot's View); -1
    // when none is open.
    int SlotToClose(uint32_t now, int listener = 0) const;

    // The slot a newcomer of listener `listener` may take: the lowest free
    // one, -1 when there is none or the other listeners' clients hold all
    // they may (NeedsRoom).
    int SlotFor(int listener) const;

    // While a newcomer of `listener` finds no slot (SlotFor) and none is
    // being closed: closes SlotToClose at once, or marks it to be closed at
    // the end of its response when that comes within kEvictGraceMs.
    void MakeRoom(uint32_t now, int listener = 0);

    // Whether a slot has been marked to be closed at the end of its response.
    bool ClosingOne() const;

    // Closes the slowest readers (ClosesBefore) among the slots sending a
    // body that only sending slots hold, other than the body of slot
    // `newest` (-1: of the slot whose send began last), while those bodies
    // add up to more than kHeldBodyBytes.
    void LimitHeldBodies(int newest);

    // Closes the slot's socket, unregisters it from the loop and frees the
    // slot (and the response it held).
    void ReleaseSlot(int slot);

    // The lowest slot whose socket is kNoSocket, or -1 when all are taken.
    int FreeSlot() const;

    std::atomic<bool> stopping{false};               // set by Stop: the loop's signal to end
    Socket listeners[kMaxListeners];                 // the listening sockets, listenerCount of them
    uint32_t listenerAddresses[kMaxListeners] = {};  // the address each is bound to, host order (0: every one)
    uint16_t listenerPorts[kMaxListeners] = {};      // and its port
    const char* listenerNames[kMaxListeners] = {};   // and its other name (not owned), or null
    int listenerCount = 0;
    EventLoop loop;                            // the listeners and the open slots' sockets
    HttpSlot slots[kSlotCount];                // the connection slots
    HttpLoopContext slotContexts[kSlotCount];  // each slot's callback context
    HttpLoopContext listenerContexts[kMaxListeners];
    ThreadHandle thread = kNoThread;  // the server thread; kNoThread when none
    HttpHandler handler;              // given to Start, copied into every record with its listener's address and port
    uint32_t (*tick)() = TickCount;   // the server's clock; tests set a fake before Start
    int clientSendBuffer = kClientSendBufferBytes;  // SO_SNDBUF asked for each connection; tests ask less
    ListenResult listenResult = ListenResult::ok;   // how the last listener opened came out
    NetError listenError = 0;                       // the system's reason when it failed; 0 otherwise
    int othersOpen = 0;                             // of Start's other listeners, those that listen
    ListenResult otherResult = ListenResult::ok;    // how the last of them that failed came out
    NetError otherError = 0;                        // and the system's reason
};

}  // namespace kelvora
