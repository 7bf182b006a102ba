// The table of WSJT-X instances.
#include "instance_table.h"

#include <cstring>

#include "activity_state.h"

namespace kelvora {

// Holds the instances in one fixed array that every lookup scans by Id. RecordStatus,
// ForgetInstance and ForgetAllInstances rewrite it between TableEnter and TableLeave, and raise
// `changes` when what a view shows becomes different. Each record carries two ticks: lastHeard,
// set by a Status alone, picks the newest instance and the one to evict, while lastDatagram
// decides silence.
InstanceTable instanceTable;

static_assert(kMaxInstances <= 32, "SilentInstances gives one bit per record");

namespace {

// The strict comparison leaves room for the terminator: 63 bytes fit a capacity of 64, 64 do not.
// The length is tested before memchr because `bytes` may be anything when the text is empty.
bool Fits(TextSpan text, size_t capacity) {
    return text.length < capacity && (text.length == 0 || std::memchr(text.bytes, 0, text.length) == nullptr);
}

// Copies a text that fits into a field of `capacity` bytes and terminates it.
void CopyText(char* field, size_t capacity, TextSpan text) {
    // The cut to capacity - 1 only keeps the write in bounds; RecordStatus has already turned away
    // any text that would need it.
    size_t n = text.length < capacity ? text.length : capacity - 1;
    if (n > 0) std::memcpy(field, text.bytes, n);
    field[n] = '\0';
}

int IndexOf(TextSpan id) {
    for (int i = 0; i < instanceTable.count; ++i) {
        const InstanceRecord& r = instanceTable.records[i];
        if (r.idLength == id.length && (id.length == 0 || std::memcmp(r.id, id.bytes, id.length) == 0)) return i;
    }
    return -1;
}

// The record a new Id takes: a free one, or the one silent the longest.
int SlotForNewId(uint32_t now) {
    // The old count is the index of the new record, so the count already covers a slot that
    // RecordStatus has yet to fill, still under the lock.
    if (instanceTable.count < kMaxInstances) return instanceTable.count++;
    int oldest = 0;
    for (int i = 1; i < instanceTable.count; ++i) {
        // Ages are unsigned differences, so a wrapped tick still orders rightly: heard at
        // 0xFFFFFFF0 and now 5 gives 21 ms. The strict comparison keeps the lowest index among
        // equals.
        if (now - instanceTable.records[i].lastHeard > now - instanceTable.records[oldest].lastHeard) oldest = i;
    }
    return oldest;
}

}  // namespace

bool StatusFits(const StationStatus& status, const char** unfitField, size_t* unfitLength) {
    const struct {
        const char* name;
        TextSpan text;
        size_t capacity;
    } texts[] = {
        {"Id", status.id, kInstanceIdCapacity},
        {"Mode", status.mode, kInstanceModeCapacity},
        {"DE call", status.call, kInstanceCallCapacity},
        {"DE grid", status.grid, kInstanceGridCapacity},
        {"DX call", status.dxCall, kInstanceCallCapacity},
        {"DX grid", status.dxGrid, kInstanceGridCapacity},
    };
    for (const auto& t : texts) {
        if (Fits(t.text, t.capacity)) continue;
        if (unfitField) *unfitField = t.name;
        if (unfitLength) *unfitLength = t.text.length;
        return false;
    }
    return true;
}

namespace {

// Whether the record shows what `status` says: band, mode, own and DX calls
// and grids.
bool Shows(const InstanceRecord& r, const StationStatus& status) {
    // strlen gives the stored length because Fits admits no text with a zero byte inside.
    auto same = [](const char* field, TextSpan text) {
        return std::strlen(field) == text.length &&
               (text.length == 0 || std::memcmp(field, text.bytes, text.length) == 0);
    };
    // The band is compared, not dialHz, so a dial move within one band does not count as a change.
    return r.band == BandOf(status.dialHz) && same(r.mode, status.mode) && same(r.call, status.call) &&
           same(r.grid, status.grid) && same(r.dxCall, status.dxCall) && same(r.dxGrid, status.dxGrid);
}

}  // namespace

void RecordStatus(const StationStatus& status, uint32_t now) {
    if (!StatusFits(status, nullptr, nullptr)) return;
    TableEnter();
    int i = IndexOf(status.id);
    // Must be asked before the record is written: afterwards this instance would have age 0 and
    // the change of newest would go unseen. SlotForNewId may also evict the very record `newest`
    // points to.
    const InstanceRecord* newest = NewestInstance(now);
    if (i < 0 || newest != &instanceTable.records[i] || !Shows(instanceTable.records[i], status)) {
        ++instanceTable.changes;
    }
    if (i < 0) i = SlotForNewId(now);
    InstanceRecord& r = instanceTable.records[i];
    CopyText(r.id, sizeof r.id, status.id);
    r.idLength = status.id.length;
    r.dialHz = status.dialHz;
    r.band = BandOf(status.dialHz);
    CopyText(r.mode, sizeof r.mode, status.mode);
    CopyText(r.call, sizeof r.call, status.call);
    CopyText(r.grid, sizeof r.grid, status.grid);
    CopyText(r.dxCall, sizeof r.dxCall, status.dxCall);
    CopyText(r.dxGrid, sizeof r.dxGrid, status.dxGrid);
    r.lastHeard = now;
    r.lastDatagram = now;
    TableLeave();
}

bool ForgetInstance(TextSpan id) {
    TableEnter();
    int i = IndexOf(id);
    if (i >= 0) {
        ++instanceTable.changes;
        // The last record moves into the freed one; the table has no order.
        int last = --instanceTable.count;
        // With three records and i = 0, record 2 moves to slot 0 and slot 2 is cleared. Indexes,
        // and so the bits of SilentInstances, can therefore mean another instance after a Close.
        if (i != last) instanceTable.records[i] = instanceTable.records[last];
        instanceTable.records[last] = InstanceRecord{};
    }
    TableLeave();
    return i >= 0;
}

void ForgetAllInstances() {
    TableEnter();
    if (instanceTable.count != 0) ++instanceTable.changes;
    for (InstanceRecord& r : instanceTable.records) r = InstanceRecord{};
    instanceTable.count = 0;
    TableLeave();
}

// Leaves lastHeard alone, so a Heartbeat ends a silence without making its instance the newest,
// and `changes` is not raised.
void MarkInstanceHeard(TextSpan id, uint32_t now) {
    int i = IndexOf(id);
    if (i >= 0) instanceTable.records[i].lastDatagram = now;
}

uint32_t SilentInstances(uint32_t now) {
    uint32_t silent = 0;
    for (int i = 0; i < instanceTable.count; ++i) {
        // Records 0 and 2 silent give 1 | 4 = 5.
        if (IsSilent(instanceTable.records[i].lastDatagram, now)) silent |= 1u << i;
    }
    return silent;
}

const InstanceRecord* FindInstance(TextSpan id) {
    int i = IndexOf(id);
    return i < 0 ? nullptr : &instanceTable.records[i];
}

Band InstanceBand(TextSpan id) {
    const InstanceRecord* r = FindInstance(id);
    return r ? r->band : Band::unknown;
}

const InstanceRecord* NewestInstance(uint32_t now) {
    const InstanceRecord* newest = nullptr;
    for (int i = 0; i < instanceTable.count; ++i) {
        const InstanceRecord* r = &instanceTable.records[i];
        if (!newest || now - r->lastHeard < now - newest->lastHeard) newest = r;
    }
    return newest;
}

}  // namespace kelvora
