// The worked and confirmed squares and calls of the operator's log.
#include "worked_table.h"

#include <cstdlib>
#include <cstring>

#include "activity_state.h"
#include "diagnostics.h"
#include "platform.h"
#include "text_format.h"

namespace kelvora {

// Keeps band masks for the squares, calls, entities, zones and continents of a log, and answers
// which bands each was worked on. A QSO is applied through WorkedLogAdd, either to a private log
// still being built without the lock or to the shared one under it. InstallWorkedLog joins the two
// paths: it replays the ring of live QSOs into the finished log, so QSOs the files lack survive
// the swap. Changes to the shared table that a view shows end in Publish, before the lock is left.
// The band lookups on the shared table take no lock themselves and give 0 while no log is
// installed.
WorkedTable workedTable;

namespace {

// The base-38 digit of a call character in either case, 1 to 37; 0 for one
// outside the set. A table, as every character of every logged call is
// looked up.
struct CallDigits {
    // Indexed by the unsigned byte, so bytes above 127 stay inside the table and read 0. 'A' and
    // 'a' give 1, '0' gives 27, '9' gives 36 and '/' gives 37.
    uint8_t of[256];
    constexpr CallDigits() : of() {
        for (int b = 0; b < 256; ++b) {
            const char c = AsciiUpper(static_cast<char>(b));
            of[b] = static_cast<uint8_t>((c >= 'A' && c <= 'Z')   ? c - 'A' + 1
                                         : (c >= '0' && c <= '9') ? c - '0' + 27
                                         : c == '/'               ? 37
                                                                  : 0);
        }
    }
};
constexpr CallDigits kCallDigits;
uint64_t CallDigit(char c) { return kCallDigits.of[static_cast<unsigned char>(c)]; }

// The home slot of `key`: its hash's 32 bits scaled to the table (which
// need not be a power of two).
uint32_t SlotOf(uint64_t key, uint32_t slots) {
    const uint64_t hash = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
    // The product shifted by 32 is below `slots` for any hash, so no modulo is needed: the hash
    // 0x80000000 in 1024 slots gives 512.
    return static_cast<uint32_t>((hash * slots) >> 32);
}

uint32_t NextSlot(uint32_t at, uint32_t slots) { return at + 1 == slots ? 0 : at + 1; }

uint64_t KeyOf(const LoggedCall& c) { return uint64_t{c.keyHigh} << 32 | c.keyLow; }

// Puts `key` with `bands` into a table of `slots` slots that has room.
void PlaceCall(LoggedCall* table, uint32_t slots, uint64_t key, uint32_t bandBits) {
    // Linear probing that stops at the key itself or at an empty slot. With neither in the table
    // it would not end, hence the room the caller must leave.
    uint32_t at = SlotOf(key, slots);
    while (KeyOf(table[at]) != 0 && KeyOf(table[at]) != key) at = NextSlot(at, slots);
    table[at].keyLow = static_cast<uint32_t>(key);
    table[at].keyHigh = static_cast<uint32_t>(key >> 32);
    // An empty slot holds no bands, so the same OR serves a new call and one already there.
    table[at].bands |= bandBits;
}

// Moves the call table to one of `slots` slots (room for its calls);
// false when memory cannot be had, leaving it as it was.
bool ResizeCalls(LoggedCalls* calls, uint32_t slots) {
    // Zeroed memory is a table of empty slots, as a key of 0 marks a free one.
    auto* table = static_cast<LoggedCall*>(std::calloc(slots, sizeof(LoggedCall)));
    if (!table) return false;
    // A key's home slot depends on the table's size, so each call is placed anew rather than
    // copied to the same index. `count` stays right, as no call is added or lost.
    for (uint32_t i = 0; i < calls->slots; ++i) {
        uint64_t key = KeyOf(calls->slot[i]);
        if (key != 0) PlaceCall(table, slots, key, calls->slot[i].bands);
    }
    std::free(calls->slot);
    calls->slot = table;
    calls->slots = slots;
    return true;
}

// Doubles the call table (or makes its first slots); false when it is at
// its bound or memory cannot be had, leaving it as it was.
bool GrowCalls(LoggedCalls* calls) {
    if (calls->slots >= kMaxLoggedCallSlots) return false;
    uint32_t slots = calls->slots == 0 ? kFirstLoggedCallSlots : calls->slots * 2;
    // CallSlotsFor gives sizes that are not powers of two, so a doubling can pass the bound:
    // 118,784 slots would become 237,568 and are cut to 131,072.
    if (slots > kMaxLoggedCallSlots) slots = kMaxLoggedCallSlots;
    return ResizeCalls(calls, slots);
}

// The slot of `key`, or -1.
int64_t FindCall(const LoggedCalls& calls, uint64_t key) {
    // Key 0 must be refused here, since it would match the first empty slot.
    if (calls.slots == 0 || key == 0) return -1;
    // Ends at the first empty slot, which exists because WorkedLogAdd keeps the table at most
    // seven eighths full. Calls are never removed singly, so an empty slot proves that the key is
    // not further on.
    for (uint32_t at = SlotOf(key, calls.slots);; at = NextSlot(at, calls.slots)) {
        uint64_t held = KeyOf(calls.slot[at]);
        if (held == key) return at;
        if (held == 0) return -1;
    }
}

uint32_t CountSquares(const WorkedSquare* squares, bool confirmed) {
    uint32_t n = 0;
    for (int i = 0; i < kSquareCount; ++i) n += (confirmed ? squares[i].confirmed : squares[i].worked) != 0;
    return n;
}

// Call with the lock held and after the counters are set: it copies them for the readers without
// the lock and raises `changes` for the views. Relaxed order is enough, as each copy is read as a
// number on its own.
void Publish() {
    WorkedTable& t = workedTable;
    t.shownQsos.store(CountedQsos(), std::memory_order_relaxed);
    t.shownSquaresWorked.store(t.squaresWorked, std::memory_order_relaxed);
    ++t.changes;
}

// Marks a live QSO in the table's log, keeping the square counts. The
// caller holds the lock.
QsoMark MarkInLog(const LoggedQso& qso) {
    // The squares are looked at before WorkedLogAdd marks them, because a mask still 0 is what
    // tells a square new to the log. In the other order the counts would never rise.
    WorkedLog* log = workedTable.log;
    for (int i = 0; i < qso.squareCount && i < kMaxQsoSquares; ++i) {
        int s = qso.squares[i];
        if (s < 0 || s >= kSquareCount) continue;
        if (log->squares[s].worked == 0) ++workedTable.squaresWorked;
        if (qso.confirmed && log->squares[s].confirmed == 0) ++workedTable.squaresConfirmed;
    }
    return WorkedLogAdd(log, qso);
}

}  // namespace

void PrintLoggedQso(const LoggedQso& qso, const char* call, size_t callLength) {
    // Four names of four characters, three spaces and the terminator take 20 bytes, so the 21 here
    // suffice.
    char squares[kMaxQsoSquares * 5 + 1] = "";
    size_t at = 0;
    for (int i = 0; i < qso.squareCount && i < kMaxQsoSquares; ++i) {
        if (at != 0) squares[at++] = ' ';
        SquareName(qso.squares[i], squares + at);
        at += std::strlen(squares + at);
    }
    // The call comes with a length and need not be terminated, so the line's "%.*s" takes both.
    Diagnostic(kLoggedQsoLine, static_cast<int>(callLength), call, BandName(qso.band), at == 0 ? "no square" : squares);
}

uint64_t CallKey(const char* call, size_t length) {
    if (length == 0) return 0;
    uint64_t number = 0;
    bool exact = length <= 12;
    for (size_t i = 0; i < length && exact; ++i) {
        uint64_t digit = CallDigit(call[i]);
        if (digit == 0) exact = false;
        // No digit of the set is 0, so calls of different lengths never share a number: "A" is 1
        // and "AA" is 39. "K1A" has the digits 11, 28 and 1, which give 11 * 1444 + 28 * 38 + 1 =
        // 16949.
        number = number * 38 + digit;
    }
    if (exact) return number;  // 38^12 < 2^63: the top bit stays clear
    // FNV-1a over the capitals, the top bit set so no hash meets a number.
    uint64_t hash = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(AsciiUpper(call[i]));
        hash *= 0x100000001B3ull;
    }
    return hash | (uint64_t{1} << 63);
}

void CallKeyPrefixes(const char* call, size_t length, uint64_t* keys) {
    uint64_t number = 0;
    for (size_t i = 0; i < length && i < kMaxCallKeyPrefixes; ++i) {
        const uint64_t digit = CallDigit(call[i]);
        if (digit == 0) {  // not of the exact form from here on
            // Every longer prefix holds this character too, so each needs CallKey's hash, and the
            // number built so far is of no more use.
            for (size_t k = i; k < length && k < kMaxCallKeyPrefixes; ++k) keys[k] = CallKey(call, k + 1);
            return;
        }
        number = number * 38 + digit;
        // The same number CallKey gives for these i + 1 characters: "K1A" fills in 11, 446 and
        // 16949.
        keys[i] = number;
    }
}

WorkedLog* WorkedLogCreate(WorkedLogSizes sizes) {
    auto* log = static_cast<WorkedLog*>(std::calloc(1, sizeof(WorkedLog)));
    if (!log) return log;
    // If the set cannot be had at the size asked for, it is made again at size 0, to grow from its
    // first QSO.
    if (!QsoSetInit(&log->keys, sizes.qsoSlots)) QsoSetInit(&log->keys, 0);
    const uint32_t callSlots = sizes.callSlots;
    if (callSlots < kFirstLoggedCallSlots || callSlots > kMaxLoggedCallSlots) return log;
    log->calls.slot = static_cast<LoggedCall*>(std::calloc(callSlots, sizeof(LoggedCall)));
    // `slots` is set only when the memory is there. Left at 0, it makes FindCall skip the table
    // and the first call grow it.
    if (log->calls.slot) log->calls.slots = callSlots;
    return log;
}

uint32_t CallSlotsFor(uint32_t count) {
    // The sum is taken in 64 bits so that no count overflows it. For 10,000 calls, 12,000 slots
    // round up to 12,288, which leaves the table below seven eighths full.
    uint64_t slots = (uint64_t{count} + count / 5 + 1023) / 1024 * 1024;
    if (slots < kFirstLoggedCallSlots) slots = kFirstLoggedCallSlots;
    if (slots > kMaxLoggedCallSlots) slots = kMaxLoggedCallSlots;
    return static_cast<uint32_t>(slots);
}

void WorkedLogFit(WorkedLog* log) {
    const uint32_t slots = CallSlotsFor(log->calls.count);
    // Only ever shrinks. The result can be ignored, as a failed ResizeCalls leaves the larger
    // table in place and valid.
    if (log->calls.slots > slots) ResizeCalls(&log->calls, slots);
    QsoSetFit(&log->keys);
}

WorkedLogSizes InstalledSizes() {
    WorkedLogSizes sizes{};
    TableEnter();
    if (workedTable.log) {
        sizes.callSlots = CallSlotsFor(workedTable.log->calls.count);
        sizes.qsoSlots = QsoSlotsFor(workedTable.log->keys.count);
    }
    TableLeave();
    return sizes;
}

void WorkedLogFree(WorkedLog* log) {
    if (!log) return;
    std::free(log->calls.slot);
    QsoSetFree(&log->keys);
    std::free(log);
}

QsoMark WorkedLogAdd(WorkedLog* log, const LoggedQso& qso) {
    QsoMark mark{QsoSetAdd(&log->keys, qso.key), true};
    // Only the count depends on the key being new. The marks below are made either way, since a
    // repeated QSO may bring a confirmation or a square the first one lacked.
    if (mark.added) ++log->qsos;
    const uint32_t bit = BandBit(qso.band);
    const uint32_t confirmedBit = qso.confirmed ? bit : 0;
    for (int i = 0; i < qso.squareCount && i < kMaxQsoSquares; ++i) {
        int s = qso.squares[i];
        if (s < 0 || s >= kSquareCount) continue;
        log->squares[s].worked |= bit;
        if (qso.confirmed) log->squares[s].confirmed |= bit;
    }
    // Numbers out of range go to entry 0 with the unknown ones, which keeps the indexes inside the
    // arrays.
    const int dxcc = qso.dxcc <= kMaxDxcc ? qso.dxcc : 0;
    const int zone = qso.cqZone <= kMaxCqZone ? qso.cqZone : 0;
    const int continent = qso.continent < kContinentCount ? qso.continent : 0;
    log->countries.entities[dxcc].worked |= bit;
    log->countries.entities[dxcc].confirmed |= confirmedBit;
    log->countries.cqZones[zone].worked |= bit;
    log->countries.cqZones[zone].confirmed |= confirmedBit;
    log->countries.continents[continent].worked |= bit;
    log->countries.continents[continent].confirmed |= confirmedBit;
    if (qso.callKey == 0) return mark;
    LoggedCalls& calls = log->calls;
    int64_t at = FindCall(calls, qso.callKey);
    // Looked up before the room is checked, so a call already held gains its new band even when
    // the table is full.
    if (at >= 0) {
        calls.slot[at].bands |= bit;
        return mark;
    }
    // In 1024 slots the 897th call is the first to need growth: 897 * 8 = 7176 is more than 1024 *
    // 7 = 7168. With 0 slots the first call does. If growth fails the call is dropped, but its QSO
    // stays counted and its squares marked.
    if (calls.count >= kMaxLoggedCalls || ((calls.count + 1) * 8 > calls.slots * 7 && !GrowCalls(&calls))) {
        ++calls.dropped;
        mark.callKept = false;
        return mark;
    }
    PlaceCall(calls.slot, calls.slots, qso.callKey, bit);
    ++calls.count;
    return mark;
}

void WorkedLogPrefetch(const WorkedLog& log, const LoggedQso& qso) {
    for (int i = 0; i < qso.squareCount && i < kMaxQsoSquares; ++i) {
        int s = qso.squares[i];
        if (s >= 0 && s < kSquareCount) __builtin_prefetch(&log.squares[s], 1);
    }
    if (qso.callKey != 0 && log.calls.slots != 0) {
        // Only the home slot is fetched, as probing goes on from there to its neighbours. With 0
        // slots there is no address to ask for.
        __builtin_prefetch(&log.calls.slot[SlotOf(qso.callKey, log.calls.slots)], 1);
    }
    QsoSetPrefetch(log.keys, qso.key);
}

uint32_t WorkedLogCallBands(const WorkedLog& log, uint64_t key) {
    int64_t at = FindCall(log.calls, key);
    return at < 0 ? 0 : log.calls.slot[at].bands;
}

void InstallWorkedLog(WorkedLog* fresh) {
    TableEnter();
    WorkedLog* old = workedTable.log;
    workedTable.log = fresh;
    // Oldest first, as they came; marking is a union, so the order only
    // matters for which call a full table turns away.
    const int n = workedTable.liveCount;
    // The oldest entry. Adding kMaxLiveQsos keeps the value from going negative: with liveNext 5
    // and a full ring, 5 - 2048 + 2048 gives 5, the slot to be overwritten next.
    const int first = (workedTable.liveNext - n + kMaxLiveQsos) % kMaxLiveQsos;
    for (int k = 0; k < n; ++k) WorkedLogAdd(fresh, workedTable.live[(first + k) % kMaxLiveQsos]);
    // Counted afresh, because WorkedLogAdd, unlike MarkInLog, does not keep the table's square
    // counts.
    workedTable.squaresWorked = CountSquares(fresh->squares, false);
    workedTable.squaresConfirmed = CountSquares(fresh->squares, true);
    Publish();
    TableLeave();
    // No reader holding the lock can reach the old log any more, so it is freed outside to keep
    // the lock short.
    WorkedLogFree(old);
}

bool MarkLiveQso(const LoggedQso& qso) {
    // Made before the lock is taken, in case the table has no log yet (the
    // log reader's first install is still to come); dropped when not needed.
    WorkedLog* spare = nullptr;
    TableEnter();
    bool needed = workedTable.log == nullptr;
    TableLeave();
    if (needed) spare = WorkedLogCreate();

    TableEnter();
    // Checked again, as a log may have been installed while the lock was free. The spare is then
    // left to be freed below.
    if (!workedTable.log && spare) {
        workedTable.log = spare;
        spare = nullptr;
    }
    const bool added = !workedTable.log || MarkInLog(qso).added;
    if (added) {
        // Once the ring is full this overwrites the oldest entry, and liveCount stays at
        // kMaxLiveQsos.
        workedTable.live[workedTable.liveNext] = qso;
        workedTable.liveNext = (workedTable.liveNext + 1) % kMaxLiveQsos;
        if (workedTable.liveCount < kMaxLiveQsos) ++workedTable.liveCount;
        ++workedTable.liveQsos;
    }
    // Published even when the QSO was held already, since its marks may have added a band or a
    // confirmation.
    Publish();
    TableLeave();
    WorkedLogFree(spare);
    return added;
}

bool AddToInstalledLog(const LoggedQso* qsos, int count, uint32_t skipped) {
    TableEnter();
    WorkedLog* log = workedTable.log;
    if (log) {
        // These are not put into the live ring: they come from a log file, so the next whole
        // reading finds them there.
        for (int i = 0; i < count; ++i) MarkInLog(qsos[i]);
        log->skipped += skipped;
        Publish();
    }
    TableLeave();
    // `log` is only compared with null here. Once the lock is left, another install may free what
    // it points to.
    return log != nullptr;
}

void ForgetInstalledKeys() {
    TableEnter();
    // The marks and `qsos` stay as they are, so nothing a view shows changes and Publish is not
    // called.
    if (workedTable.log) QsoSetFree(&workedTable.log->keys);
    TableLeave();
}

uint32_t CountedQsos() { return workedTable.log ? workedTable.log->qsos : workedTable.liveQsos; }

void CountLiveSkipped() {
    TableEnter();
    ++workedTable.liveSkipped;
    Publish();
    TableLeave();
}

uint32_t WorkedBands(int index) {
    if (!workedTable.log || index < 0 || index >= kSquareCount) return 0;
    return workedTable.log->squares[index].worked;
}

uint32_t ConfirmedBands(int index) {
    if (!workedTable.log || index < 0 || index >= kSquareCount) return 0;
    return workedTable.log->squares[index].confirmed;
}

uint32_t CallWorkedBands(const char* call, size_t length) {
    if (!workedTable.log) return 0;
    return WorkedLogCallBands(*workedTable.log, CallKey(call, length));
}

WorkedSquare EntityBands(uint16_t dxcc) {
    // Entry 0 gathers the QSOs whose entity is not known, so it is refused rather than given as an
    // entity's bands.
    if (!workedTable.log || dxcc == 0 || dxcc > kMaxDxcc) return WorkedSquare{};
    return workedTable.log->countries.entities[dxcc];
}

WorkedSquare CqZoneBands(uint8_t zone) {
    if (!workedTable.log || zone == 0 || zone > kMaxCqZone) return WorkedSquare{};
    return workedTable.log->countries.cqZones[zone];
}

WorkedSquare ContinentBands(uint8_t continent) {
    if (!workedTable.log || continent == kNoContinent || continent >= kContinentCount) return WorkedSquare{};
    return workedTable.log->countries.continents[continent];
}

void ResetWorkedTable() {
    TableEnter();
    WorkedLog* old = workedTable.log;
    workedTable.log = nullptr;
    // With the count at 0 no entry of the ring is read, so its old contents can stay.
    workedTable.liveCount = 0;
    workedTable.liveNext = 0;
    workedTable.liveQsos = 0;
    workedTable.liveSkipped = 0;
    workedTable.squaresWorked = 0;
    workedTable.squaresConfirmed = 0;
    // Comes after the counters are cleared, so that the shown copies become 0 too. `changes` is
    // raised, not cleared, so a view made before the reset sees that it is out of date.
    Publish();
    TableLeave();
    WorkedLogFree(old);
}

}  // namespace kelvora
