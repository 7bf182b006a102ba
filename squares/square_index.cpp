// The search index beside the square table.
//
// With 1000 active squares every decode without a grid searches all their
// calls texts, and every grid report looks for its square. One strstr per
// record, or a visit to each of 1000 records spread over the heap, costs many
// times more than receiving the datagram. The index answers both from small
// arrays, with the same results:
//  - keys[i] is the grid key of squares[i], and keySlots a hash table of
//    the slots by key (open addressing, linear probing, at most half full),
//    so finding a square reads a line or two instead of 1000 records;
//  - runSlots[b] is a bit set over the slots whose calls text holds a run of
//    one, two or three bytes that hashes to bucket b. A text that contains
//    the call contains every run of the call, so the slots set in all of the
//    buckets of the call's runs of three bytes (of its one run, for a call of
//    one or two bytes) include every square that holds it. The table checks
//    each of them with strstr, which rules out the rare slot that only shares
//    buckets.
#include "square_index.h"

#include <cstring>

namespace kelvora {

uint32_t GridKey(const char* grid) {
    uint32_t key = 0;
    std::memcpy(&key, grid, 4);
    return key;
}

namespace {

constexpr int kBucketBits = 12;
constexpr int kBuckets = 1 << kBucketBits;
constexpr int kKeyBits = 11;
constexpr uint32_t kKeyMask = (1u << kKeyBits) - 1;  // kMaxSquares fill it at most half
static_assert(2 * kMaxSquares <= kKeyMask + 1 && kMaxSquares < 32767, "the key table holds every slot + 1");
constexpr int kMaxQueryRuns = 8;  // more narrow the search no further

struct TableIndex {
    int32_t count;                                 // squares the index describes
    SquareRecord* records[kMaxSquares];            // squares[i] as indexed
    uint32_t keys[kMaxSquares];                    // GridKey of records[i]
    int16_t keySlots[kKeyMask + 1];                // slot + 1 of a key; 0: none
    uint64_t runSlots[kBuckets][kIndexSlotWords];  // see above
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

}  // namespace

void IndexClear() { std::memset(&tableIndex, 0, sizeof tableIndex); }

void IndexForTable() {
    int n = activity.squareCount;
    if (tableIndex.count == n && (n == 0 || (tableIndex.records[0] == activity.squares[0] &&
                                             tableIndex.records[n - 1] == activity.squares[n - 1]))) {
        return;
    }
    IndexClear();
    for (int i = 0; i < n; ++i) IndexSlot(i, activity.squares[i]);
    tableIndex.count = n;
}

int IndexFindSlot(uint32_t key) {
    IndexForTable();
    for (uint32_t h = KeyHome(key);; h = (h + 1) & kKeyMask) {
        int entry = tableIndex.keySlots[h];
        if (entry == 0) return -1;
        if (tableIndex.keys[entry - 1] == key) return entry - 1;
    }
}

void IndexAppend(int slot, SquareRecord* record) {
    IndexSlot(slot, record);
    tableIndex.count = slot + 1;
}

void IndexCallsGrew(int slot, const char* calls, size_t oldLength) {
    // The old text is where the new one begins and its runs are marked
    // already; the new runs are those that take in a byte after it, so they
    // start at most two bytes before its end. Marking only those keeps the
    // slot's bits those of its text at the cost of the call, not of the
    // whole text.
    MarkRuns(calls + oldLength - 2, slot, true);
}

// A slot's bits are exactly the runs of its calls text, since a text only
// ever grows at its end.
void IndexRemove(int slot) {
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

void IndexCallCandidates(const char* call, uint64_t* slots) {
    IndexForTable();
    const int n = activity.squareCount;
    // The slots set in the buckets of the call's runs of three bytes (a few
    // spread over a long call narrow it enough), or of the call itself when
    // it is shorter.
    std::memset(slots, 0xFF, kIndexSlotWords * sizeof slots[0]);
    const auto* bytes = reinterpret_cast<const unsigned char*>(call);
    size_t length = std::strlen(call);
    int runLength = length < 3 ? static_cast<int>(length) : 3;
    size_t runs = length - static_cast<size_t>(runLength) + 1;
    size_t used = runs < kMaxQueryRuns ? runs : kMaxQueryRuns;
    for (size_t k = 0; k < used; ++k) {
        size_t at = used == 1 ? 0 : k * (runs - 1) / (used - 1);
        const uint64_t* bucket = tableIndex.runSlots[RunBucket(bytes + at, runLength)];
        for (int w = 0; w < kIndexSlotWords; ++w) slots[w] &= bucket[w];
    }
    // Only the active slots.
    for (int w = 0; w < kIndexSlotWords; ++w) {
        int below = n - w * 64;
        if (below <= 0) {
            slots[w] = 0;
        } else if (below < 64) {
            slots[w] &= (uint64_t{1} << below) - 1;
        }
    }
}

}  // namespace kelvora
