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

uint32_t EntryHome(const DecodeInstance& r, int entry) {
    return CallHash(r.decodes[entry].call, r.decodes[entry].callLength);
}

// The slot of the index that holds `call`, or of the free slot where its
// search ends.
uint32_t FindSlot(const DecodeInstance& r, const char* call, size_t length) {
    for (uint32_t h = CallHash(call, length);; h = (h + 1) & kSlotMask) {
        int entry = r.callSlots[h];
        if (entry == 0) return h;
        const KeptDecode& d = r.decodes[entry - 1];
        if (d.callLength == length && std::memcmp(d.call, call, length) == 0) return h;
    }
}

// The entry of `call` in `r`, or -1.
int FindCall(const DecodeInstance& r, const char* call, size_t length) {
    return r.callSlots[FindSlot(r, call, length)] - 1;
}

void IndexEntry(DecodeInstance* r, int entry) {
    uint32_t h = EntryHome(*r, entry);
    while (r->callSlots[h] != 0) h = (h + 1) & kSlotMask;
    r->callSlots[h] = static_cast<int16_t>(entry + 1);
}

// Takes the index's slot `hole` out, moving later entries of its probe run
// back so that no search stops short at the hole.
void EraseSlot(DecodeInstance* r, uint32_t hole) {
    for (uint32_t next = (hole + 1) & kSlotMask;; next = (next + 1) & kSlotMask) {
        int entry = r->callSlots[next];
        if (entry == 0) break;
        uint32_t home = EntryHome(*r, entry - 1);
        // The entry may fill the hole unless its home lies after the hole,
        // up to where it sits (cyclically).
        bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (stays) continue;
        r->callSlots[hole] = static_cast<int16_t>(entry);
        hole = next;
    }
    r->callSlots[hole] = 0;
}

// The entries in the order they were heard: a list from `oldest` to
// `newest`, so that a full instance finds its next to go at once.
void Unlink(DecodeInstance* r, int i) {
    if (r->older[i] >= 0) {
        r->newer[r->older[i]] = r->newer[i];
    } else {
        r->oldest = r->newer[i];
    }
    if (r->newer[i] >= 0) {
        r->older[r->newer[i]] = r->older[i];
    } else {
        r->newest = r->older[i];
    }
}

void PushNewest(DecodeInstance* r, int i) {
    r->older[i] = r->newest;
    r->newer[i] = -1;
    if (r->newest >= 0) {
        r->newer[r->newest] = static_cast<int16_t>(i);
    } else {
        r->oldest = static_cast<int16_t>(i);
    }
    r->newest = static_cast<int16_t>(i);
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

void DropAll(DecodeInstance* r) {
    if (r->count != 0) ++decodeTable.changes;
    r->count = 0;
    r->newest = -1;
    r->oldest = -1;
    std::memset(r->callSlots, 0, sizeof r->callSlots);
}

// Keeps only the entries of `r` that `stays` takes, the list in the order
// heard and the index rebuilt.
void KeepOnly(DecodeInstance* r, bool (*stays)(const KeptDecode&)) {
    // The entries that stay move down, in their order; `moved` says where
    // each went (-1: gone), so the list keeps its order.
    int16_t moved[kMaxReplyDecodes];
    int kept = 0;
    for (int i = 0; i < r->count; ++i) {
        if (!stays(r->decodes[i])) {
            moved[i] = -1;
            continue;
        }
        if (kept != i) r->decodes[kept] = r->decodes[i];
        moved[i] = static_cast<int16_t>(kept++);
    }
    if (kept == r->count) return;
    int16_t order[kMaxReplyDecodes];
    int n = 0;
    for (int i = r->oldest; i >= 0; i = r->newer[i]) {
        if (moved[i] >= 0) order[n++] = moved[i];
    }
    r->count = kept;
    r->newest = -1;
    r->oldest = -1;
    for (int k = 0; k < n; ++k) PushNewest(r, order[k]);
    Reindex(r);
    ++decodeTable.changes;
}

void Forget(DecodeInstance* r) {
    DropAll(r);
    r->used = false;
    r->idLength = 0;
    r->id[0] = '\0';
}

// The entry of `call` in `r` that a Reply can name, or -1 (none, or a spot).
int FindReplyable(const DecodeInstance& r, const char* call, size_t length) {
    const int entry = FindCall(r, call, length);
    return entry >= 0 && !r.decodes[entry].spot ? entry : -1;
}

// KeepDecode and KeepSpot: `source` is null for a spot, which leaves the
// instance's source as it is.
void Keep(TextSpan id, const DatagramSource* source, const char* call, const HeardDecode& decode, bool spot,
          uint32_t now) {
    if (!Fits(id, kInstanceIdCapacity)) return;
    const size_t callLength = strnlen(call, kDecodeCallCapacity);
    TableEnter();
    DecodeInstance* r = FindInstanceRecord(id.bytes, id.length);
    if (r && source) r->source = *source;
    // A call held here is one an active square holds: the decodes of a call
    // go as soon as its last square does. Only a call new here is looked for.
    int entry = r && callLength > 0 && callLength < kDecodeCallCapacity ? FindCall(*r, call, callLength) : -1;
    if (entry < 0 && (callLength == 0 || callLength >= kDecodeCallCapacity || !SquaresHoldCall(call))) {
        TableLeave();
        return;
    }
    if (!r) {
        r = RecordForNewInstance(now);
        Forget(r);
        r->used = true;
        std::memcpy(r->id, id.bytes, id.length);
        r->id[id.length] = '\0';
        r->idLength = id.length;
        r->source = source ? *source : DatagramSource{};
        r->lastDatagram = now;
    }
    r->lastHeard = now;
    if (entry >= 0) {
        Unlink(r, entry);
        // Whether the call can be replied to on this instance follows the
        // kind of what was heard of it last.
        if (r->decodes[entry].spot != spot) ++decodeTable.changes;
    } else {
        if (r->count == kMaxReplyDecodes) {
            // The call heard the longest ago leaves the list and the index.
            entry = r->oldest;
            Unlink(r, entry);
            const KeptDecode& old = r->decodes[entry];
            EraseSlot(r, FindSlot(*r, old.call, old.callLength));
        } else {
            entry = r->count++;
        }
        KeptDecode& d = r->decodes[entry];
        std::memcpy(d.call, call, callLength);
        d.call[callLength] = '\0';
        d.callLength = static_cast<uint8_t>(callLength);
        IndexEntry(r, entry);
        ++decodeTable.changes;
    }
    PushNewest(r, entry);
    r->decodes[entry].spot = spot;
    r->decodes[entry].heardAt = now;
    r->decodes[entry].decode = decode;
    ++decodeTable.kept;
    TableLeave();
}

bool HoldsSquare(const KeptDecode& d) { return SquaresHoldCall(d.call); }

bool IsSpot(const KeptDecode& d) { return d.spot; }

}  // namespace

void KeepDecode(TextSpan id, const DatagramSource& source, const char* call, const HeardDecode& decode, uint32_t now) {
    Keep(id, &source, call, decode, false, now);
}

void KeepSpot(TextSpan id, const char* call, const HeardDecode& spot, uint32_t now) {
    Keep(id, nullptr, call, spot, true, now);
}

void NoteSource(TextSpan id, const DatagramSource& source) {
    TableEnter();
    if (DecodeInstance* r = FindInstanceRecord(id.bytes, id.length)) r->source = source;
    TableLeave();
}

void NoteHeard(TextSpan id) {
    TableEnter();
    const uint32_t now = TableTick();
    if (DecodeInstance* r = FindInstanceRecord(id.bytes, id.length)) r->lastDatagram = now;
    MarkInstanceHeard(id, now);
    TableLeave();
}

void ForgetDecodesOf(TextSpan id) {
    TableEnter();
    if (DecodeInstance* r = FindInstanceRecord(id.bytes, id.length)) Forget(r);
    TableLeave();
}

void DropDecodesOf(TextSpan id) {
    TableEnter();
    if (DecodeInstance* r = FindInstanceRecord(id.bytes, id.length)) KeepOnly(r, IsSpot);
    TableLeave();
}

void ForgetDecodesWithoutSquare() {
    for (DecodeInstance& r : decodeTable.instances) {
        if (r.used && r.count != 0) KeepOnly(&r, HoldsSquare);
    }
}

ReplyLookup FindReplyDecode(const char* call, size_t callLength, const char* id, size_t idLength,
                            const DecodeInstance** instance, const KeptDecode** kept) {
    if (id) {
        const DecodeInstance* r = FindInstanceRecord(id, idLength);
        if (!r) return ReplyLookup::noInstance;
        int entry = FindReplyable(*r, call, callLength);
        if (entry < 0) return ReplyLookup::noDecode;
        *instance = r;
        *kept = &r->decodes[entry];
        return ReplyLookup::found;
    }
    int holders = 0;
    for (const DecodeInstance& r : decodeTable.instances) {
        if (!r.used) continue;
        int entry = FindReplyable(r, call, callLength);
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
        if (r.used && r.count != 0 && FindReplyable(r, call, callLength) >= 0) out[n++] = &r;
    }
    return n;
}

const KeptDecode* NewestDecode(const char* call, size_t callLength, uint32_t now, const DecodeInstance** instance) {
    const KeptDecode* newest = nullptr;
    for (const DecodeInstance& r : decodeTable.instances) {
        if (!r.used || r.count == 0) continue;
        int entry = FindCall(r, call, callLength);
        if (entry < 0) continue;
        const KeptDecode* d = &r.decodes[entry];
        if (!newest || now - d->heardAt < now - newest->heardAt) {
            newest = d;
            *instance = &r;
        }
    }
    return newest;
}

void ClearDecodeTable() {
    for (DecodeInstance& r : decodeTable.instances) Forget(&r);
    decodeTable.changes = 0;
    decodeTable.kept = 0;
}

}  // namespace kelvora
