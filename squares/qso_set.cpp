// The QSO keys and their set.
#include "qso_set.h"

#include <cstdlib>

#include "text_format.h"

namespace kelvora {

namespace {

// The 48 bits a key is kept by, never 0: the high bits of an odd multiple,
// which each bit of the key reaches.
uint64_t Kept(uint64_t key) {
    const uint64_t bits = (key * 0x9E3779B97F4A7C15ull) >> 16;
    return bits != 0 ? bits : 1;
}

uint64_t Held(const QsoSlot& s) { return uint64_t{s.part[0]} | uint64_t{s.part[1]} << 16 | uint64_t{s.part[2]} << 32; }

// The home slot of kept bits: their high 32 scaled to the table. The bits
// are a hash's, so any 32 of them are as good as a hash of them.
uint32_t HomeOf(uint64_t bits, uint32_t slots) { return static_cast<uint32_t>(((bits >> 16) * slots) >> 32); }

uint32_t NextSlot(uint32_t at, uint32_t slots) { return at + 1 == slots ? 0 : at + 1; }

void Place(QsoSlot* table, uint32_t slots, uint64_t bits) {
    uint32_t at = HomeOf(bits, slots);
    while (Held(table[at]) != 0) at = NextSlot(at, slots);
    table[at].part[0] = static_cast<uint16_t>(bits);
    table[at].part[1] = static_cast<uint16_t>(bits >> 16);
    table[at].part[2] = static_cast<uint16_t>(bits >> 32);
}

bool Resize(QsoSet* set, uint32_t slots) {
    auto* table = static_cast<QsoSlot*>(std::calloc(slots, sizeof(QsoSlot)));
    if (!table) return false;
    for (uint32_t i = 0; i < set->slots; ++i) {
        const uint64_t bits = Held(set->slot[i]);
        if (bits != 0) Place(table, slots, bits);
    }
    std::free(set->slot);
    set->slot = table;
    set->slots = slots;
    return true;
}

// Doubles the table (or makes its first slots); false at its bound or
// without the memory, leaving it as it was.
bool Grow(QsoSet* set) {
    if (set->slots >= kMaxQsoSlots) return false;
    uint32_t slots = set->slots == 0 ? kFirstQsoSlots : set->slots * 2;
    if (slots > kMaxQsoSlots) slots = kMaxQsoSlots;
    return Resize(set, slots);
}

// The slot holding `bits`, or the empty one where they would go.
uint32_t Find(const QsoSet& set, uint64_t bits) {
    uint32_t at = HomeOf(bits, set.slots);
    for (uint64_t held = Held(set.slot[at]); held != 0 && held != bits; held = Held(set.slot[at])) {
        at = NextSlot(at, set.slots);
    }
    return at;
}

// Moves the bits of `x` about so that each output bit depends on every
// input bit (the finaliser of SplitMix64).
uint64_t Mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

constexpr bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

int64_t MinuteOf(int year, int month, int day, int hour, int minute) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || hour < 0 || hour > 23 || minute < 0 || minute > 59) {
        return -1;
    }
    const int last = kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
    if (day < 1 || day > last) return -1;
    // Days from 0001-01-01: the civil-date arithmetic of a year that begins
    // in March (so that the leap day is its last), which counts from
    // 0000-03-01.
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = y / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const int64_t days = era * 146097 + dayOfEra - 306;
    return days * 1440 + hour * 60 + minute;
}

uint64_t QsoKey(uint64_t callKey, Band band, const char* mode, size_t modeLength, int64_t startMinute) {
    if (startMinute < 0) return 0;
    TrimBlanks(&mode, &modeLength);
    uint64_t modeHash = 0xCBF29CE484222325ull;  // FNV-1a over the capitals
    for (size_t i = 0; i < modeLength; ++i) {
        modeHash ^= static_cast<unsigned char>(AsciiUpper(mode[i]));
        modeHash *= 0x100000001B3ull;
    }
    const uint64_t key =
        Mix(Mix(callKey) ^ Mix(modeHash + static_cast<uint64_t>(band)) ^ static_cast<uint64_t>(startMinute));
    return key != 0 ? key : 1;
}

bool QsoSetInit(QsoSet* set, uint32_t slots) {
    *set = QsoSet{};
    if (slots < kFirstQsoSlots || slots > kMaxQsoSlots) return true;
    set->slot = static_cast<QsoSlot*>(std::calloc(slots, sizeof(QsoSlot)));
    if (!set->slot) return false;
    set->slots = slots;
    return true;
}

void QsoSetFree(QsoSet* set) {
    std::free(set->slot);
    *set = QsoSet{};
}

uint32_t QsoSlotsFor(uint32_t count) {
    uint64_t slots = (uint64_t{count} + count / 5 + 1023) / 1024 * 1024;
    if (slots < kFirstQsoSlots) slots = kFirstQsoSlots;
    if (slots > kMaxQsoSlots) slots = kMaxQsoSlots;
    return static_cast<uint32_t>(slots);
}

void QsoSetFit(QsoSet* set) {
    const uint32_t slots = QsoSlotsFor(set->count);
    if (set->slots > slots) Resize(set, slots);
}

bool QsoSetAdd(QsoSet* set, uint64_t key) {
    if (key == 0) return true;
    const uint64_t bits = Kept(key);
    if (set->slots != 0 && Held(set->slot[Find(*set, bits)]) == bits) return false;
    if (set->count >= kMaxQsos || ((set->count + 1) * 8 > set->slots * 7 && !Grow(set))) {
        ++set->dropped;
        return true;
    }
    Place(set->slot, set->slots, bits);
    ++set->count;
    return true;
}

bool QsoSetHas(const QsoSet& set, uint64_t key) {
    if (key == 0 || set.slots == 0) return false;
    const uint64_t bits = Kept(key);
    return Held(set.slot[Find(set, bits)]) == bits;
}

void QsoSetPrefetch(const QsoSet& set, uint64_t key) {
    if (key != 0 && set.slots != 0) __builtin_prefetch(&set.slot[HomeOf(Kept(key), set.slots)], 1);
}

}  // namespace kelvora
