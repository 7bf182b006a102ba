// The decodes a Reply can echo.
#include "decode_table.h"

#include <cstring>

#include "activity_state.h"
#include "platform.h"
#include "square_table.h"

namespace kelvora {

DecodeTable decodeTable;

namespace {

constexpr uint32_t kSlotMask = 2 * kMaxReplyDecodes - 1;
static_assert((kSlotMask & (kSlotMask + 1)) == 0, "the index is a power of two, at most half full");

uint32_t CallHash(const char* call, size_t length) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < length; ++i) h = (h ^ static_cast<unsigned char>(call[i])) * 16777619u;
    return h & kSlotMask;
}

bool Fits(TextSpan text, size_t capacity) {
    return text.length < capacity && (text.length == 0 || std::memchr(text.bytes, 0, text.length) == nullptr);
}

bool SameId(const DecodeInstance& r, const char* id, size_t length) {
    return r.used && r.idLength == length && (length == 0 || std::memcmp(r.id, id, length) == 0);
}

DecodeInstance* FindInstanceRecord(const char* id, size_t length) {
    for (DecodeInstance& r : decodeTable.instances) {
        if (SameId(r, id, length)) return &r;
    }
    return nullptr;
}

// The entry of `call` in `r`, or -1.
int FindCall(const DecodeInstance& r, const char* call, size_t length) {
    for (uint32_t h = CallHash(call, length);; h = (h + 1) & kSlotMask) {
        int entry = r.callSlots[h];
        if (entry == 0) return -1;
        const char* held = r.decodes[entry - 1].call;
        if (std::strlen(held) == length && std::memcmp(held, call, length) == 0) return entry - 1;
    }
}

void IndexEntry(DecodeInstance* r, int entry) {
    const char* call = r->decodes[entry].call;
    uint32_t h = CallHash(call, std::strlen(call));
    while (r->callSlots[h] != 0) h = (h + 1) & kSlotMask;
    r->callSlots[h] = static_cast<int16_t>(entry + 1);
}

void Reindex(DecodeInstance* r) {
    std::memset(r->callSlots, 0, sizeof r->callSlots);
    for (int i = 0; i < r->count; ++i) IndexEntry(r, i);
}

// The record a new instance takes: a free one, or the one heard the longest ago.
DecodeInstance* RecordForNewInstance(uint32_t now) {
    DecodeInstance* oldest = nullptr;
    for (DecodeInstance& r : decodeTable.instances) {
        if (!r.used) return &r;
        if (!oldest || now - r.lastHeard > now - oldest->lastHeard) oldest = &r;
    }
    return oldest;
}

void Forget(DecodeInstance* r) {
    if (r->count != 0) ++decodeTable.changes;
    r->used = false;
    r->idLength = 0;
    r->id[0] = '\0';
    r->count = 0;
    std::memset(r->callSlots, 0, sizeof r->callSlots);
}

}  // namespace

void KeepDecode(TextSpan id, const DatagramSource& source, const char* call, const HeardDecode& decode, uint32_t now) {
    if (!Fits(id, kInstanceIdCapacity)) return;
    const size_t callLength = strnlen(call, kDecodeCallCapacity);
    LockEnter(&activity.lock);
    DecodeInstance* r = FindInstanceRecord(id.bytes, id.length);
    if (r) r->source = source;
    if (callLength == 0 || callLength >= kDecodeCallCapacity || !SquaresHoldCall(call)) {
        LockLeave(&activity.lock);
        return;
    }
    if (!r) {
        r = RecordForNewInstance(now);
        Forget(r);
        r->used = true;
        std::memcpy(r->id, id.bytes, id.length);
        r->id[id.length] = '\0';
        r->idLength = id.length;
        r->source = source;
    }
    r->lastHeard = now;
    int entry = FindCall(*r, call, callLength);
    if (entry < 0) {
        const bool full = r->count == kMaxReplyDecodes;
        if (full) {
            entry = 0;
            for (int i = 1; i < r->count; ++i) {
                if (now - r->decodes[i].lastHeard > now - r->decodes[entry].lastHeard) entry = i;
            }
        } else {
            entry = r->count++;
        }
        std::memcpy(r->decodes[entry].call, call, callLength);
        r->decodes[entry].call[callLength] = '\0';
        if (full) {
            Reindex(r);  // the call it replaced leaves the index
        } else {
            IndexEntry(r, entry);
        }
        ++decodeTable.changes;
    }
    r->decodes[entry].lastHeard = now;
    r->decodes[entry].decode = decode;
    LockLeave(&activity.lock);
}

void NoteSource(TextSpan id, const DatagramSource& source) {
    LockEnter(&activity.lock);
    if (DecodeInstance* r = FindInstanceRecord(id.bytes, id.length)) r->source = source;
    LockLeave(&activity.lock);
}

void ForgetDecodesOf(TextSpan id) {
    LockEnter(&activity.lock);
    if (DecodeInstance* r = FindInstanceRecord(id.bytes, id.length)) Forget(r);
    LockLeave(&activity.lock);
}

void ForgetDecodesWithoutSquare() {
    for (DecodeInstance& r : decodeTable.instances) {
        if (!r.used || r.count == 0) continue;
        int kept = 0;
        for (int i = 0; i < r.count; ++i) {
            if (!SquaresHoldCall(r.decodes[i].call)) continue;
            if (kept != i) r.decodes[kept] = r.decodes[i];
            ++kept;
        }
        if (kept == r.count) continue;
        r.count = kept;
        Reindex(&r);
        ++decodeTable.changes;
    }
}

ReplyLookup FindReplyDecode(const char* call, size_t callLength, const char* id, size_t idLength,
                            const DecodeInstance** instance, const KeptDecode** kept) {
    if (id) {
        const DecodeInstance* r = FindInstanceRecord(id, idLength);
        if (!r) return ReplyLookup::noInstance;
        int entry = FindCall(*r, call, callLength);
        if (entry < 0) return ReplyLookup::noDecode;
        *instance = r;
        *kept = &r->decodes[entry];
        return ReplyLookup::found;
    }
    int holders = 0;
    for (const DecodeInstance& r : decodeTable.instances) {
        if (!r.used) continue;
        int entry = FindCall(r, call, callLength);
        if (entry < 0) continue;
        if (++holders > 1) return ReplyLookup::ambiguous;
        *instance = &r;
        *kept = &r.decodes[entry];
    }
    return holders == 1 ? ReplyLookup::found : ReplyLookup::noDecode;
}

int InstancesWithDecode(const char* call, size_t callLength, const DecodeInstance** out) {
    int n = 0;
    for (const DecodeInstance& r : decodeTable.instances) {
        if (r.used && r.count != 0 && FindCall(r, call, callLength) >= 0) out[n++] = &r;
    }
    return n;
}

void ClearDecodeTable() {
    for (DecodeInstance& r : decodeTable.instances) Forget(&r);
    decodeTable.changes = 0;
}

}  // namespace kelvora
