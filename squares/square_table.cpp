// The table of active grid squares.
#include "square_table.h"

#include <cstdlib>
#include <cstring>

#include "activity_state.h"
#include "decode_table.h"
#include "diagnostics.h"
#include "platform.h"

namespace kelvora {

namespace {
void* ZeroAllocate(size_t bytes) { return std::calloc(1, bytes); }
}  // namespace

const SquareTableHooks kDefaultSquareTableHooks{TickCount, ZeroAllocate, std::free};
SquareTableHooks squareTableHooks = kDefaultSquareTableHooks;

namespace {

// Exactly four bytes decide identity, compared as one 32-bit word.
uint32_t GridKey(const char* grid) {
    uint32_t key = 0;
    std::memcpy(&key, grid, 4);
    return key;
}

// ---- The search index --------------------------------------------------------
//
// With 1000 active squares every decode without a grid searches all their
// calls texts, and every grid report looks for its square. One strstr per
// record, or a visit to each of 1000 records spread over the heap, costs many
// times more than receiving the datagram. The index beside the table answers
// both from small arrays, with the same results:
//  - keys[i] is the grid key of squares[i], and keySlots a hash table of
//    the slots by key (open addressing, linear probing, at most half full),
//    so finding a square reads a line or two instead of 1000 records;
//  - runSlots[b] is a bit set over the slots whose calls text holds a run of
//    one, two or three bytes that hashes to bucket b. A text that contains
//    the call contains every run of the call, so the slots set in all of the
//    buckets of the call's runs of three bytes (of its one run, for a call of
//    one or two bytes) include every square that holds it. Each of them is
//    then checked with strstr as before, which rules out the rare slot that
//    only shares buckets. Slots come out in table order.
// Only the operations in this file change the table, and they keep the index
// with it. Should the table ever change behind them, the cheap check in
// IndexForTable notices and the index is built again from the records.

constexpr int kBucketBits = 12;
constexpr int kBuckets = 1 << kBucketBits;
constexpr int kSlotWords = (kMaxSquares + 63) / 64;  // one bit per slot
constexpr int kKeyBits = 11;
constexpr uint32_t kKeyMask = (1u << kKeyBits) - 1;  // kMaxSquares fill it at most half
static_assert(2 * kMaxSquares <= kKeyMask + 1 && kMaxSquares < 32767, "the key table holds every slot + 1");
constexpr int kMaxQueryRuns = 8;  // more narrow the search no further

struct TableIndex {
    int32_t count;                            // squares the index describes
    SquareRecord* records[kMaxSquares];       // squares[i] as indexed
    uint32_t keys[kMaxSquares];               // GridKey of records[i]
    int16_t keySlots[kKeyMask + 1];           // slot + 1 of a key; 0: none
    uint64_t runSlots[kBuckets][kSlotWords];  // see above
};

TableIndex tableIndex;

// The bucket of the run of `length` (1 to 3) bytes at `p`, none of them 0.
// The length goes into the hashed word, so "AB" and "ABC" are different runs.
uint32_t RunBucket(const unsigned char* p, int length) {
    uint32_t word = uint32_t(length) << 24;
    for (int i = 0; i < length; ++i) word |= uint32_t{p[i]} << (8 * i);
    return (word * 0x9E3779B1u) >> (32 - kBucketBits);
}

// Sets or clears the slot's bit in the bucket of every run of one, two and
// three bytes of the terminated `text`.
void MarkRuns(const char* text, int slot, bool set) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const uint64_t bit = uint64_t{1} << (slot % 64);
    const int word = slot / 64;
    for (; p[0] != 0; ++p) {
        for (int length = 1; length <= 3 && p[length - 1] != 0; ++length) {
            uint64_t& w = tableIndex.runSlots[RunBucket(p, length)][word];
            w = set ? (w | bit) : (w & ~bit);
        }
    }
}

uint32_t KeyHome(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - kKeyBits); }

void IndexSlot(int slot, SquareRecord* record) {
    uint32_t key = GridKey(record->grid);
    tableIndex.records[slot] = record;
    tableIndex.keys[slot] = key;
    uint32_t h = KeyHome(key);
    while (tableIndex.keySlots[h] != 0) h = (h + 1) & kKeyMask;
    tableIndex.keySlots[h] = static_cast<int16_t>(slot + 1);
    MarkRuns(record->calls, slot, true);
}

// Where the hash table holds `slot`.
uint32_t KeyPosition(int slot) {
    uint32_t h = KeyHome(tableIndex.keys[slot]);
    while (tableIndex.keySlots[h] != slot + 1) h = (h + 1) & kKeyMask;
    return h;
}

// Takes `slot` out of the hash table, moving later entries of the probe run
// back so that no lookup stops short at the hole.
void EraseKey(int slot) {
    uint32_t hole = KeyPosition(slot);
    for (uint32_t next = (hole + 1) & kKeyMask;; next = (next + 1) & kKeyMask) {
        int entry = tableIndex.keySlots[next];
        if (entry == 0) break;
        uint32_t home = KeyHome(tableIndex.keys[entry - 1]);
        // The entry may fill the hole unless its home lies after the hole,
        // up to where it sits (cyclically).
        bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (stays) continue;
        tableIndex.keySlots[hole] = static_cast<int16_t>(entry);
        hole = next;
    }
    tableIndex.keySlots[hole] = 0;
}

void ClearIndex() { std::memset(&tableIndex, 0, sizeof tableIndex); }

// Makes the index describe the table again if the table changed other than
// through this file. The caller holds activity.lock.
void IndexForTable() {
    int n = activity.squareCount;
    if (tableIndex.count == n && (n == 0 || (tableIndex.records[0] == activity.squares[0] &&
                                             tableIndex.records[n - 1] == activity.squares[n - 1]))) {
        return;
    }
    ClearIndex();
    for (int i = 0; i < n; ++i) IndexSlot(i, activity.squares[i]);
    tableIndex.count = n;
}

// The slot of the active square with `key`, or -1.
int FindSlot(uint32_t key) {
    IndexForTable();
    for (uint32_t h = KeyHome(key);; h = (h + 1) & kKeyMask) {
        int entry = tableIndex.keySlots[h];
        if (entry == 0) return -1;
        if (tableIndex.keys[entry - 1] == key) return entry - 1;
    }
}

// Takes the square in `slot` out of the index and moves the last one into
// its place, as the table does. A slot's bits are exactly the runs of its
// calls text, since a text only ever grows at its end.
void RemoveFromIndex(int slot) {
    int last = tableIndex.count - 1;
    EraseKey(slot);
    MarkRuns(tableIndex.records[slot]->calls, slot, false);
    if (slot != last) {
        SquareRecord* moved = tableIndex.records[last];
        MarkRuns(moved->calls, last, false);
        MarkRuns(moved->calls, slot, true);
        tableIndex.keySlots[KeyPosition(last)] = static_cast<int16_t>(slot + 1);
        tableIndex.records[slot] = moved;
        tableIndex.keys[slot] = tableIndex.keys[last];
    }
    tableIndex.records[last] = nullptr;
    tableIndex.keys[last] = 0;
    tableIndex.count = last;
}

// The slots that may hold `call`: those set in the buckets of its runs of
// three bytes (a few spread over a long call narrow it enough), or of the
// call itself when it is shorter. The caller has made the index current.
void CandidateSlots(const char* call, uint64_t* candidates) {
    std::memset(candidates, 0xFF, kSlotWords * sizeof(uint64_t));
    const auto* bytes = reinterpret_cast<const unsigned char*>(call);
    size_t length = std::strlen(call);
    int runLength = length < 3 ? static_cast<int>(length) : 3;
    size_t runs = length - static_cast<size_t>(runLength) + 1;
    size_t used = runs < kMaxQueryRuns ? runs : kMaxQueryRuns;
    for (size_t k = 0; k < used; ++k) {
        size_t at = used == 1 ? 0 : k * (runs - 1) / (used - 1);
        const uint64_t* slots = tableIndex.runSlots[RunBucket(bytes + at, runLength)];
        for (int w = 0; w < kSlotWords; ++w) candidates[w] &= slots[w];
    }
}

// ---- Records -------------------------------------------------------------------

void FreeRecord(SquareRecord* record) {
    squareTableHooks.release(record->calls);
    squareTableHooks.release(record);
}

// Adds a new record for `grid` with the calls text `padded`, its one call
// heard on `band`. False, with the table unchanged, when the table is full
// or memory cannot be had.
bool AddSquare(const char* grid, const char* padded, size_t paddedLength, Band band) {
    if (activity.squareCount >= kMaxSquares) return false;
    auto* record = static_cast<SquareRecord*>(squareTableHooks.allocate(sizeof(SquareRecord)));
    if (!record) return false;
    auto* calls = static_cast<char*>(squareTableHooks.allocate(paddedLength + 1));
    if (!calls) {
        squareTableHooks.release(record);
        return false;
    }
    std::memcpy(calls, padded, paddedLength + 1);
    record->calls = calls;
    record->callCount = 1;
    record->callBands[0] = band;
    record->bands = BandBit(band);
    ++activity.bandChanges;
    std::memcpy(record->grid, grid, strnlen(grid, sizeof record->grid - 1));
    DegreePair lon = GridLongitudes(grid);
    DegreePair lat = GridLatitudes(grid);
    record->lat[0] = lat.first;
    record->lat[1] = lat.second;
    record->lat[2] = lat.second;
    record->lat[3] = lat.first;
    record->lon[0] = lon.first;
    record->lon[1] = lon.first;
    record->lon[2] = lon.second;
    record->lon[3] = lon.second;
    IndexSlot(activity.squareCount, record);
    activity.squares[activity.squareCount++] = record;
    tableIndex.count = activity.squareCount;
    return true;
}

enum class AddCallResult { added, full, noMemory };

// Appends the padded call to the calls text of the record in `slot`: the old
// text, then the call, then one space. full: the record holds
// kMaxSquareCalls calls, or the new text with its terminator would pass
// kMaxCallsTextBytes; noMemory: memory cannot be had. Either keeps the old text.
AddCallResult AddCall(int slot, const char* padded, size_t paddedLength) {
    SquareRecord* record = activity.squares[slot];
    size_t oldLength = std::strlen(record->calls);
    // The new text is oldLength + paddedLength - 1 characters and its terminator.
    if (record->callCount >= kMaxSquareCalls || oldLength + paddedLength > kMaxCallsTextBytes) {
        return AddCallResult::full;
    }
    auto* calls = static_cast<char*>(squareTableHooks.allocate(oldLength + paddedLength));
    if (!calls) return AddCallResult::noMemory;
    std::memcpy(calls, record->calls, oldLength - 1);
    std::memcpy(calls + oldLength - 1, padded, paddedLength + 1);
    squareTableHooks.release(record->calls);
    record->calls = calls;
    record->callCount += 1;
    // The old text is where the new one begins and its runs are marked
    // already; the new runs are those that take in a byte after it, so they
    // start at most two bytes before its end (the old text has at least two).
    // Marking only those keeps the slot's bits those of its text at the cost
    // of the call, not of the whole text.
    MarkRuns(calls + oldLength - 2, slot, true);
    return AddCallResult::added;
}

// The place in `record`'s calls of the call whose padded form " call " was
// found at `at` in its calls text. Each call is followed by exactly one
// space and no call holds a space, so the space before the call is the
// call's place among the spaces: the number of spaces before it. -1 should
// the text hold more calls than the record counts.
int CallIndex(const SquareRecord& record, const char* at) {
    int index = 0;
    for (const char* p = record.calls; p < at; ++p) index += *p == ' ';
    return index < record.callCount && index < kMaxSquareCalls ? index : -1;
}

// The square of `record` was heard on `band`.
void AddBand(SquareRecord* record, Band band) {
    if ((record->bands | BandBit(band)) == record->bands) return;
    record->bands |= BandBit(band);
    ++activity.bandChanges;
}

// The call at `index` of `record`'s calls was heard on `band`.
void SetCallBand(SquareRecord* record, int index, Band band) {
    if (index < 0 || index >= kMaxSquareCalls || record->callBands[index] == band) return;
    record->callBands[index] = band;
    ++activity.bandChanges;
}

// The call at `at` in the calls text of `record` was heard on `band`.
void HeardOn(SquareRecord* record, const char* at, Band band) {
    if (band == Band::unknown) return;
    SetCallBand(record, CallIndex(*record, at), band);
    AddBand(record, band);
}

}  // namespace

void ReportGrid(const char* grid, const char* call, Band band) {
    // " call " with the call cut to 61 characters: at most 64 bytes.
    char padded[kMaxCallLength + 3];
    size_t callLength = strnlen(call, kMaxCallLength);
    padded[0] = ' ';
    std::memcpy(padded + 1, call, callLength);
    padded[callLength + 1] = ' ';
    padded[callLength + 2] = '\0';
    size_t paddedLength = callLength + 2;

    LockEnter(&activity.lock);
    int slot = FindSlot(GridKey(grid));
    if (slot < 0) {
        if (!AddSquare(grid, padded, paddedLength, band)) {
            const char* why = activity.squareCount >= kMaxSquares ? "square table full" : "out of memory";
            Diagnostic("%s: %.4s from %.*s dropped\n", why, grid, static_cast<int>(callLength), call);
            LockLeave(&activity.lock);
            return;
        }
        slot = activity.squareCount - 1;
    } else if (const char* held = std::strstr(activity.squares[slot]->calls, padded)) {
        HeardOn(activity.squares[slot], held, band);
    } else {
        SquareRecord* record = activity.squares[slot];
        // A call turned away below has no band of its own to keep, but the
        // square was heard on the band all the same.
        AddBand(record, band);
        switch (AddCall(slot, padded, paddedLength)) {
        case AddCallResult::added:
            SetCallBand(record, record->callCount - 1, band);
            break;
        case AddCallResult::full:
            // The square still counts as heard; only the new call is not
            // kept. One line for the first call turned away, none for the
            // rest while the square lives: a sender of new calls for one
            // square at hundreds of datagrams a second would otherwise
            // double the lines of its flood, each of which already names its
            // call ("%s from %s"), and this line only tells something new once.
            if (!record->callsFull) {
                Diagnostic("calls of %.4s full: %.*s not added\n", grid, static_cast<int>(callLength), call);
                record->callsFull = true;
            }
            break;
        case AddCallResult::noMemory:
            // The square still counts as heard; only the new call is lost.
            Diagnostic("out of memory: call %.*s of %.4s dropped\n", static_cast<int>(callLength), call, grid);
            break;
        }
    }
    activity.squares[slot]->lastHeard = squareTableHooks.tick();
    ++activity.tableChanges;
    LockLeave(&activity.lock);
}

void RefreshByCall(const char* call, Band band) {
    // The empty text occurs in every calls text; restamping every square for
    // it would keep the whole table alive on any padded decode.
    if (call[0] == '\0') return;
    // The call as a whole call, " call ", to find which squares hold it
    // itself; a call longer than any the table keeps is held by none.
    char padded[kMaxCallLength + 3];
    size_t callLength = strnlen(call, kMaxCallLength + 1);
    bool wholeFits = band != Band::unknown && callLength <= static_cast<size_t>(kMaxCallLength);
    if (wholeFits) {
        padded[0] = ' ';
        std::memcpy(padded + 1, call, callLength);
        padded[callLength + 1] = ' ';
        padded[callLength + 2] = '\0';
    }
    LockEnter(&activity.lock);
    IndexForTable();
    const int n = activity.squareCount;

    uint64_t candidates[kSlotWords];
    CandidateSlots(call, candidates);
    for (int w = 0; w < kSlotWords && w * 64 < n; ++w) {
        uint64_t bits = candidates[w];
        if (n - w * 64 < 64) bits &= (uint64_t{1} << (n - w * 64)) - 1;
        while (bits != 0) {
            int i = w * 64 + __builtin_ctzll(bits);
            bits &= bits - 1;
            SquareRecord* record = activity.squares[i];
            if (std::strstr(record->calls, call)) {
                Diagnostic("refresh %s by %s\n", record->grid, call);
                record->lastHeard = squareTableHooks.tick();
                ++activity.tableChanges;
                if (!wholeFits) continue;
                if (const char* held = std::strstr(record->calls, padded)) HeardOn(record, held, band);
            }
        }
    }
    LockLeave(&activity.lock);
}

bool SquaresHoldCall(const char* call) {
    size_t callLength = strnlen(call, kMaxCallLength + 1);
    if (callLength == 0 || callLength > static_cast<size_t>(kMaxCallLength)) return false;
    char padded[kMaxCallLength + 3];
    padded[0] = ' ';
    std::memcpy(padded + 1, call, callLength);
    padded[callLength + 1] = ' ';
    padded[callLength + 2] = '\0';
    IndexForTable();
    uint64_t candidates[kSlotWords];
    CandidateSlots(call, candidates);
    const int n = activity.squareCount;
    for (int w = 0; w < kSlotWords && w * 64 < n; ++w) {
        uint64_t bits = candidates[w];
        if (n - w * 64 < 64) bits &= (uint64_t{1} << (n - w * 64)) - 1;
        while (bits != 0) {
            int i = w * 64 + __builtin_ctzll(bits);
            bits &= bits - 1;
            if (std::strstr(activity.squares[i]->calls, padded)) return true;
        }
    }
    return false;
}

void ResetSquares() {
    LockEnter(&activity.lock);
    for (int i = 0; i < activity.squareCount; ++i) {
        FreeRecord(activity.squares[i]);
        activity.squares[i] = nullptr;
    }
    activity.squareCount = 0;
    ++activity.tableChanges;
    ClearIndex();
    std::memset(activity.ageHistogram, 0, sizeof activity.ageHistogram);
    ForgetDecodesWithoutSquare();
    LockLeave(&activity.lock);
}

void ExpireSquares(uint32_t now) {
    IndexForTable();
    const int before = activity.squareCount;
    for (int i = 0; i < activity.squareCount; ++i) {
        SquareRecord* record = activity.squares[i];
        if (static_cast<uint32_t>(now - record->lastHeard) <= kSquareTimeoutMs) continue;
        Diagnostic("sq %s TIMEOUT!\n", record->grid);
        RemoveFromIndex(i);
        FreeRecord(record);
        int last = activity.squareCount - 1;
        if (i != last) activity.squares[i] = activity.squares[last];
        activity.squares[last] = nullptr;
        activity.squareCount = last;
        ++activity.tableChanges;
    }
    // The decodes kept for a Reply go with the last square of their call.
    if (activity.squareCount != before) ForgetDecodesWithoutSquare();
}

// A letter's place in the alphabet, capital or small; any other byte counts
// from 'A' as it comes.
static int AlphabetIndex(char c) { return (c >= 'a' && c <= 'z') ? c - 'a' : c - 'A'; }

DegreePair GridLongitudes(const char* grid) {
    int f = AlphabetIndex(grid[0]);
    int d = grid[2] - '0';
    int west = 20 * f + 2 * d - 180;
    return {static_cast<double>(west), static_cast<double>(west + 2)};
}

DegreePair GridLatitudes(const char* grid) {
    int g = AlphabetIndex(grid[1]);
    int e = grid[3] - '0';
    int south = 10 * g + e - 90;
    return {static_cast<double>(south), static_cast<double>(south + 1)};
}

}  // namespace kelvora
