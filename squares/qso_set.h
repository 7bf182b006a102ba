// The QSOs a log holds, each once: a QSO's key (its call, band, mode and
// start minute) and the set of the keys met, so that the same QSO carried
// by WSJT-X's QSO Logged, its Logged ADIF and each log file that holds it
// is counted once.
//
// The set keeps 48 bits of each key's hash, 6 bytes a slot, in an open
// addressing table that doubles from kFirstQsoSlots as it fills to seven
// eighths, up to kMaxQsoSlots; once a log is read whole it is cut to its
// QSOs and a fifth more (QsoSetFit), as the call table is. A log of 100,000
// QSOs: some 120,000 slots, 0.7 MB. Two different QSOs are taken for one
// when their 48 bits meet: for 100,000 QSOs, about once in 50,000 such
// logs (n * n / 2^49).
#pragma once

#include <cstddef>
#include <cstdint>

#include "bands.h"

namespace kelvora {

// The minutes from 0001-01-01 00:00 UTC to the civil date and time given
// (so never below 0), or -1 when it is no date (years 1 to 9999, month 1 to
// 12, day 1 to the month's last, hour 0 to 23, minute 0 to 59). Proleptic
// Gregorian, as ADIF's QSO_DATE and Qt's QDate are.
int64_t MinuteOf(int year, int month, int day, int hour, int minute);

// The Julian day number of 0001-01-01 (Qt's QDate::toJulianDay, which WSJT-X
// writes into its QDateTime fields, counts days so).
constexpr int64_t kJulianDayOfYearOne = 1721426;

// A QSO's key: a 64-bit hash of its call's CallKey, its band, its mode (in
// any case, spaces around it dropped; "" when not known) and its start
// (MinuteOf). 0, no key, when the start is not known (`startMinute` below
// 0): such a QSO cannot be told from another with the same call, band and
// mode, so it is counted each time it is met. Never 0 otherwise.
uint64_t QsoKey(uint64_t callKey, Band band, const char* mode, size_t modeLength, int64_t startMinute);

constexpr uint32_t kFirstQsoSlots = 1024;
constexpr uint32_t kMaxQsoSlots = 1u << 19;          // 3 MB
constexpr uint32_t kMaxQsos = kMaxQsoSlots / 8 * 7;  // 458,752 QSOs
struct QsoSlot {
    uint16_t part[3];  // 48 bits of the key's hash, lowest part first; all 0: an empty slot
};
struct QsoSet {
    QsoSlot* slot;     // `slots` entries; owned
    uint32_t slots;    // kFirstQsoSlots to kMaxQsoSlots; 0 before the first key
    uint32_t count;    // keys held
    uint32_t dropped;  // new keys not kept: the set at its bound, or no memory for it to grow
};

// An empty set whose table is made at `slots` at once when that is between
// kFirstQsoSlots and kMaxQsoSlots (and its memory can be had); else it is
// made at the first key. False when the memory for that table cannot be had.
bool QsoSetInit(QsoSet* set, uint32_t slots);
void QsoSetFree(QsoSet* set);

// The table's size for `count` keys: a fifth more, in whole KiB of slots,
// within the bounds.
uint32_t QsoSlotsFor(uint32_t count);

// Cuts the table to QsoSlotsFor its keys when it is larger; left as it is
// when the memory for the smaller one cannot be had.
void QsoSetFit(QsoSet* set);

// Adds `key`. True when it is a QSO the set did not hold: a new key (kept),
// key 0 (never kept), or a new key that could not be kept (counted in
// `dropped`, and so counted again when met again). False when it was held.
bool QsoSetAdd(QsoSet* set, uint64_t key);

// Whether `key` (not 0) is held.
bool QsoSetHas(const QsoSet& set, uint64_t key);

// Asks the memory for the slot QsoSetAdd of `key` will look at first.
// Changes nothing.
void QsoSetPrefetch(const QsoSet& set, uint64_t key);

}  // namespace kelvora
