// The colours of the needed calls in WSJT-X.
#include "highlight_engine.h"

#include <atomic>
#include <cstring>

#include "activity_state.h"
#include "instance_table.h"
#include "platform.h"
#include "settings_file.h"
#include "worked_table.h"

namespace kelvora {

namespace {

// A call coloured in an instance's window, as last sent.
struct SentColour {
    char call[kDecodeCallCapacity];  // zero-terminated
    uint8_t callLength;
    NeededKind kind;  // never none: a cleared call has no entry
    bool current;     // what WSJT-X shows is known to be this; false once it may have forgotten
};

struct HighlightInstance {
    bool used;
    char id[kInstanceIdCapacity];  // zero-terminated
    size_t idLength;
    DatagramSource source;  // where its datagrams came from last
    uint32_t lastHeard;     // tick (ms) of its latest datagram
    bool silent;            // not heard for kInstanceSilentMs at the last pass
    int count;              // entries of `sent` in use
    SentColour sent[kMaxHighlighted];
};

struct Engine {
    Lock lock;
    bool lockMade;
    HighlightInstance instances[kMaxInstances];
    uint32_t changes;  // raised when a record's source or silence changes, or the choice
    std::atomic<bool> on;
    std::atomic<uint32_t> sent;
    std::atomic<uint32_t> passes;
    // What the last pass saw, to skip a pass when nothing it reads changed.
    uint32_t seen[4];
    bool seenValid;
    bool cut;  // the last pass stopped at its capacity: more is due
    // The thread.
    ThreadHandle thread = kNoThread;
    Event wake;
    std::atomic<uint8_t> stop;
    Socket socket = kNoSocket;
};

Engine engine;

void EnsureLock() {
    if (engine.lockMade) return;
    LockInit(&engine.lock);
    engine.lockMade = true;
}

HighlightInstance* FindRecord(const char* id, size_t length) {
    for (HighlightInstance& r : engine.instances) {
        if (r.used && r.idLength == length && std::memcmp(r.id, id, length) == 0) return &r;
    }
    return nullptr;
}

SentColour* FindSent(HighlightInstance* r, const char* call, size_t length) {
    for (int i = 0; i < r->count; ++i) {
        if (r->sent[i].callLength == length && std::memcmp(r->sent[i].call, call, length) == 0) return &r->sent[i];
    }
    return nullptr;
}

void Emit(const HighlightInstance& r, const char* call, size_t length, NeededKind kind, HighlightDatagram* out) {
    const NeedColours colours = ColoursOfNeed(kind);
    out->length = WriteHighlight(r.source.schema, r.id, r.idLength, call, length, colours.background,
                                 colours.foreground, out->bytes);
    out->address = r.source.address;
    out->port = r.source.port;
}

// The changes of one instance, into `out` (at most `capacity`).
int PassInstance(HighlightInstance* r, bool on, HighlightDatagram* out, int capacity) {
    int n = 0;
    const DecodeInstance* d = nullptr;
    for (const DecodeInstance& candidate : decodeTable.instances) {
        if (candidate.used && candidate.idLength == r->idLength && std::memcmp(candidate.id, r->id, r->idLength) == 0) {
            d = &candidate;
        }
    }
    const Band band = InstanceBand(TextSpan{r->id, r->idLength});
    // Colours due: the calls it decoded, newest first. A call heard last in
    // a WSPR spot is left out, and a colour sent for its Decode before is
    // taken off below (it is no longer `decoded`): the colours say whom to
    // call, and a WSPR beacon is no station to call (no Reply can name a
    // spot, decode_table.h).
    if (on && d) {
        for (int i = d->newest; i >= 0 && n < capacity; i = d->older[i]) {
            const KeptDecode& k = d->decodes[i];
            if (k.spot) continue;
            const NeededKind kind = CallNeed(k.call, band);
            SentColour* s = FindSent(r, k.call, k.callLength);
            if (kind == NeededKind::none) continue;  // a colour sent before is taken off below
            if (s && s->kind == kind && s->current) continue;
            if (!s) {
                if (r->count == kMaxHighlighted) continue;
                s = &r->sent[r->count++];
                std::memcpy(s->call, k.call, k.callLength + 1u);
                s->callLength = k.callLength;
            }
            s->kind = kind;
            s->current = true;
            Emit(*r, k.call, k.callLength, kind, &out[n++]);
        }
    }
    // Colours to take off: the call is no longer needed, no longer decoded,
    // or the choice was turned off.
    for (int i = 0; i < r->count && n < capacity;) {
        SentColour& s = r->sent[i];
        const DecodeInstance* holder = nullptr;
        const KeptDecode* kept = nullptr;
        const bool decoded =
            d && FindReplyDecode(s.call, s.callLength, r->id, r->idLength, &holder, &kept) == ReplyLookup::found;
        if (on && decoded && CallNeed(s.call, band) != NeededKind::none) {
            ++i;
            continue;
        }
        Emit(*r, s.call, s.callLength, NeededKind::none, &out[n++]);
        s = r->sent[--r->count];
    }
    return n;
}

}  // namespace

NeedColours ColoursOfNeed(NeededKind kind) {
    constexpr HighlightColour kWhite = {true, 0xff, 0xff, 0xff};
    constexpr HighlightColour kBlack = {true, 0x00, 0x00, 0x00};
    switch (kind) {
    case NeededKind::dxcc:
        return {{true, 0xd6, 0x00, 0x1c}, kWhite};  // red
    case NeededKind::dxccBand:
        return {{true, 0xff, 0xd2, 0x00}, kBlack};  // yellow
    case NeededKind::cqZone:
        return {{true, 0x7b, 0x2f, 0xbe}, kWhite};  // purple
    case NeededKind::square:
        return {{true, 0xe4, 0x00, 0x7c}, kWhite};  // the map's "new"
    case NeededKind::squareBand:
        return {{true, 0xff, 0x8c, 0x00}, kBlack};  // the map's "new band"
    case NeededKind::none:
        break;
    }
    return {kNoHighlightColour, kNoHighlightColour};
}

uint32_t (*highlightClock)() = TickCount;

void HighlightHeard(TextSpan id, const DatagramSource& source) {
    const uint32_t now = highlightClock();
    if (id.length == 0 || id.length >= kInstanceIdCapacity || std::memchr(id.bytes, 0, id.length)) return;
    EnsureLock();
    LockEnter(&engine.lock);
    HighlightInstance* r = FindRecord(id.bytes, id.length);
    if (!r) {
        for (HighlightInstance& candidate : engine.instances) {
            if (!candidate.used) {
                r = &candidate;
                break;
            }
            if (!r || now - candidate.lastHeard > now - r->lastHeard) r = &candidate;
        }
        r->used = true;
        std::memcpy(r->id, id.bytes, id.length);
        r->id[id.length] = '\0';
        r->idLength = id.length;
        r->count = 0;
        r->silent = false;
        r->source = source;
        ++engine.changes;
    }
    // Another port is another run of WSJT-X, which knows none of the
    // colours; one heard again after a silence may be one too.
    if (r->source.address != source.address || r->source.port != source.port || r->silent) {
        for (int i = 0; i < r->count; ++i) r->sent[i].current = false;
        r->silent = false;
        ++engine.changes;
    }
    if (r->source.schema != source.schema) ++engine.changes;
    r->source = source;
    r->lastHeard = now;
    LockLeave(&engine.lock);
}

void HighlightForget(TextSpan id) {
    EnsureLock();
    LockEnter(&engine.lock);
    if (HighlightInstance* r = FindRecord(id.bytes, id.length)) {
        r->used = false;
        r->count = 0;
        ++engine.changes;
    }
    LockLeave(&engine.lock);
}

void SetHighlighting(bool on) {
    EnsureLock();
    LockEnter(&engine.lock);
    if (engine.on.exchange(on) != on) ++engine.changes;
    LockLeave(&engine.lock);
    if (engine.thread != kNoThread) EventRaise(&engine.wake);
}

bool Highlighting() { return engine.on.load(); }

bool HighlightSettingOn() {
    char value[8];
    return SettingText(kHighlightSetting, value, sizeof value) && std::strcmp(value, "on") == 0;
}

void ChooseHighlighting(bool on) {
    SetHighlighting(on);
    ChangeSetting(kHighlightSetting, on ? "on" : "off");
}

int HighlightPass(uint32_t now, HighlightDatagram* out, int capacity) {
    EnsureLock();
    LockEnter(&activity.lock);
    LockEnter(&engine.lock);
    for (HighlightInstance& r : engine.instances) {
        if (!r.used) continue;
        const bool silent = IsSilent(r.lastHeard, now);
        if (silent != r.silent) {
            r.silent = silent;
            ++engine.changes;
        }
    }
    // What a call's need depends on: the calls each instance holds, the log,
    // the instances' bands, and the engine's own records and choice. A
    // square restamped by a decode changes none of them, so a busy band
    // costs a pass per new call rather than per decode.
    const uint32_t seen[4] = {decodeTable.changes, workedTable.changes, instanceTable.changes, engine.changes};
    int n = 0;
    if (engine.cut || !engine.seenValid || std::memcmp(seen, engine.seen, sizeof seen) != 0) {
        const bool on = engine.on.load();
        for (HighlightInstance& r : engine.instances) {
            if (!r.used || r.silent || r.source.port == 0) continue;
            n += PassInstance(&r, on, out + n, capacity - n);
            if (n == capacity) break;
        }
        std::memcpy(engine.seen, seen, sizeof seen);
        engine.seenValid = true;
        engine.cut = n == capacity;
        engine.passes.fetch_add(1, std::memory_order_relaxed);
    }
    engine.sent.fetch_add(static_cast<uint32_t>(n), std::memory_order_relaxed);
    LockLeave(&engine.lock);
    LockLeave(&activity.lock);
    return n;
}

namespace {

uint32_t EngineLoop(void*) {
    static HighlightDatagram out[kHighlightBurst];
    int tokens = kHighlightBurst;
    uint32_t refilled = TickCount();
    while (engine.stop.load() == 0) {
        EventWait(&engine.wake, kHighlightIntervalMs);
        if (engine.stop.load() != 0) break;
        const uint32_t tick = TickCount();
        const uint32_t earned = (tick - refilled) / kHighlightIntervalMs;
        refilled += earned * kHighlightIntervalMs;
        tokens = earned >= static_cast<uint32_t>(kHighlightBurst - tokens) ? kHighlightBurst
                                                                           : tokens + static_cast<int>(earned);
        if (tokens == 0) continue;
        const int n = HighlightPass(highlightClock(), out, tokens);
        for (int i = 0; i < n; ++i) {
            UdpSendTo(engine.socket, out[i].bytes, static_cast<int>(out[i].length), out[i].address, out[i].port);
        }
        tokens -= n;
    }
    return 0;
}

}  // namespace

void HighlightStart(bool on) {
    EnsureLock();
    engine.on.store(on);
    engine.stop.store(0);
    EventInit(&engine.wake);
    engine.socket = UdpOpenSender();
    engine.thread = ThreadStart(EngineLoop, nullptr);
}

void HighlightStop() {
    if (engine.thread == kNoThread) return;
    engine.stop.store(1);
    EventRaise(&engine.wake);
    ThreadWait(engine.thread, kWaitForever);
    ThreadClose(engine.thread);
    engine.thread = kNoThread;
    EventDestroy(&engine.wake);
    SocketClose(engine.socket);
    engine.socket = kNoSocket;
}

uint32_t HighlightsSent() { return engine.sent.load(std::memory_order_relaxed); }

uint32_t HighlightPasses() { return engine.passes.load(std::memory_order_relaxed); }

void ClearHighlights() {
    for (HighlightInstance& r : engine.instances) {
        r.used = false;
        r.count = 0;
    }
    engine.on.store(false);
    engine.sent.store(0);
    engine.passes.store(0);
    engine.seenValid = false;
    engine.cut = false;
    engine.changes = 0;
}

}  // namespace kelvora
