// The table of WSJT-X instances: per Id (the name each instance gives itself)
// what its last Status told, the dial frequency, band, mode, the operator's
// own call and grid and the DX call and grid WSJT-X is set to work, when that
// Status came, and when the instance was last heard at all. One static table,
// `instanceTable`, lives as long as the process.
//
// Locking: the receiver thread is the only writer, and it writes under
// activity.lock, so that the feed reads the instances and the squares as one
// view under the lock it holds for the squares anyway. The receiver thread
// reads the table without the lock (no other thread writes it), so a Decode
// learns its band without a second acquisition of the lock per message. Every
// other thread reads it only while holding activity.lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bands.h"

namespace kelvora {

// At most this many instances at once; a Status from a new Id while the table
// is full forgets the instance silent the longest.
constexpr int kMaxInstances = 8;

// Capacities of the record's texts, terminator included. A text that does not
// fit, or holds a zero byte, makes the whole Status unfit: none of these can
// be cut without turning it into something else (a cut Id could merge two
// instances, a cut call or grid names another station or place).
//  - Id: "WSJT-X", or "WSJT-X - " and the rig name the operator chose; JTDX
//    adds its dial ("JTDX -  14074000"). 63 bytes leave room for any name.
//  - Mode: the longest names are "FreqCal", "MSK144" and JTDX's "WSPR-2".
//  - Own call and DX call: compound calls such as "PJ4/K1ABC/P" stay below
//    15 characters.
//  - Own grid and DX grid: WSJT-X takes 4 or 6 characters; loggers go to 8 or 10.
constexpr size_t kInstanceIdCapacity = 64;
constexpr size_t kInstanceModeCapacity = 16;
constexpr size_t kInstanceCallCapacity = 32;
constexpr size_t kInstanceGridCapacity = 16;

// An instance not heard for this long (ms) is silent: WSJT-X and JTDX send a
// Heartbeat every 15 s whatever else they do, so three missed in a row mean
// that it has quit without its Close, hangs, or no longer sends here. A
// Reply to it would go nowhere. Any datagram from it ends the silence.
constexpr uint32_t kInstanceSilentMs = 45000;

// A text as the datagram carries it: `length` bytes at `bytes`, not
// terminated; a null string is 0 bytes (and `bytes` may then be anything).
struct TextSpan {
    const char* bytes;
    size_t length;
};

// What one Status says about its instance; the texts point into the datagram.
struct StationStatus {
    TextSpan id;      // the instance's Id, the table's key
    uint64_t dialHz;  // dial frequency, Hz; 0 when WSJT-X has no radio
    TextSpan mode;    // "FT8", "FT4", "Q65" ...
    TextSpan call;    // the operator's own call (DE call)
    TextSpan grid;    // the operator's own grid (DE grid)
    TextSpan dxCall;  // the call WSJT-X is set to work (DX call); 0 bytes when none
    TextSpan dxGrid;  // its grid (DX grid); 0 bytes when none or not sent (older senders end before it)
};

// One instance as its last Status left it.
struct InstanceRecord {
    char id[kInstanceIdCapacity];        // zero-terminated, no zero byte inside
    size_t idLength;                     // bytes of `id` before its terminator
    uint64_t dialHz;                     // dial frequency of the last Status, Hz
    Band band;                           // BandOf(dialHz): `unknown` for 0 Hz
    char mode[kInstanceModeCapacity];    // zero-terminated; "" when sent null or empty
    char call[kInstanceCallCapacity];    // own call, zero-terminated; "" when not set
    char grid[kInstanceGridCapacity];    // own grid as sent, zero-terminated; "" when not set
    char dxCall[kInstanceCallCapacity];  // DX call, zero-terminated; "" when not set
    char dxGrid[kInstanceGridCapacity];  // DX grid, zero-terminated; "" when not set
    uint32_t lastHeard;                  // tick (ms) of the last Status
    uint32_t lastDatagram;               // tick (ms) of its last datagram of any type (NoteHeard)
};

struct InstanceTable {
    InstanceRecord records[kMaxInstances];  // entries below `count` in use; no order
    int32_t count;                          // 0 to kMaxInstances
    uint32_t changes;                       // raised by every change a view of the instances shows: a record
                                            // made or forgotten, its band, mode, calls or grids, another newest
                                            // (not its silence, which comes with time: SilentInstances)
};

extern InstanceTable instanceTable;

// True when every text of `status` fits its record field (at most capacity
// minus one bytes, no zero byte). Otherwise false, with *unfitField set to
// the name of the first that does not ("Id", "Mode", "DE call", "DE grid",
// "DX call" or "DX grid")
// and *unfitLength to its length as sent; either pointer may be null.
bool StatusFits(const StationStatus& status, const char** unfitField, size_t* unfitLength);

// Takes the Status into the table at tick `now`: the record of its Id is
// overwritten, or a new one is made; when kMaxInstances are held, the one
// whose lastHeard is the oldest at `now` (ages compared as unsigned tick
// differences) is forgotten first, the first of equals. Does nothing when the
// Status does not fit (StatusFits). Raises instanceTable.changes unless the
// Status repeats what its instance, already the newest, said before. The
// texts stay the caller's. Takes activity.lock itself; the receiver thread
// calls it.
void RecordStatus(const StationStatus& status, uint32_t now);

// Whether an instance last heard at tick `lastDatagram` is silent at `now`:
// not heard for kInstanceSilentMs or more (an unsigned tick difference, so a
// wrapped tick counts right).
inline bool IsSilent(uint32_t lastDatagram, uint32_t now) { return now - lastDatagram >= kInstanceSilentMs; }

// The records silent at `now`, as a set of bits (bit i: records[i]), so that
// a view that shows silence can tell when it came or went. The caller is the
// receiver thread or holds activity.lock.
uint32_t SilentInstances(uint32_t now);

// Sets the lastDatagram of the record of `id` to `now`; an Id not held
// changes nothing. The caller is the receiver thread and holds activity.lock
// (NoteHeard in decode_table.h marks both tables at once).
void MarkInstanceHeard(TextSpan id, uint32_t now);

// Forgets the instance whose Id is `id` (as a Close asks); true when there
// was one (then instanceTable.changes is raised), false when the Id is not
// held. Takes activity.lock itself.
bool ForgetInstance(TextSpan id);

// Forgets every instance. Takes activity.lock itself.
void ForgetAllInstances();

// The record of `id`, or null when it is not held. Valid until the table is
// next written. The caller is the receiver thread or holds activity.lock.
const InstanceRecord* FindInstance(TextSpan id);

// The band of the last Status of `id`; `unknown` when the Id sent none (or
// was forgotten) or has no radio. Same caller rule as FindInstance.
Band InstanceBand(TextSpan id);

// The instance whose last Status is the newest at tick `now` (the smallest
// unsigned age), the first of equals; null when the table is empty. Same
// caller rule as FindInstance.
const InstanceRecord* NewestInstance(uint32_t now);

}  // namespace kelvora
