// The decodes a Reply can echo, and what each call was heard with last: for
// each WSJT-X instance (by Id) where its datagrams come from and the schema
// it writes, and for each call of an active square the last Decode in which
// that call is the sender, its fields as received, or the call's WSPR spot
// when that came later (shown like a decode, never replied to). One static
// table, `decodeTable`, lives as long as the process.
//
// Locking: every read and write happens under activity.lock, which also
// guards the squares whose calls decide what is kept here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "instance_table.h"

namespace kelvora {

// Decodes kept per instance, WSPR spots among them (one entry a call, either
// kind). A call is kept only while an active square holds it, so the squares
// bound what is worth keeping; a crowded band brings a few hundred calls with
// grids in the 15 minutes a square lives (40 to 50 decodes a period, many of
// them heard again), so 1024 leave room for a contest; WSPR, one period in
// two minutes, brings fewer. When full, a new call's entry takes the place
// of the one heard the longest ago, which is also the one least likely still
// to be on WSJT-X's screen, where a Reply must find its line. 8 instances of
// 1024 entries are some 1.5 MB at most, only the pages written ever resident.
constexpr int kMaxReplyDecodes = 1024;
// A call, Mode and Message that do not fit are not kept (none can be cut:
// WSJT-X looks the Reply's line up on its screen). FT8 and FT4 messages are
// at most 37 characters, with WSJT-X's annotations ("a1", "?") a few more;
// calls stay below 15 and modes below 3 ("~", "#*", "FT8" from MSHV).
constexpr size_t kDecodeCallCapacity = 32;
constexpr size_t kDecodeModeCapacity = 16;
constexpr size_t kDecodeMessageCapacity = 96;

// Where an instance's datagrams come from, and the schema of the latest.
struct DatagramSource {
    uint32_t address;  // IPv4, host order
    uint16_t port;     // UDP, host order
    uint32_t schema;   // 2 or 3, as its header said
};

// The fields of a Decode that a Reply echoes, byte for byte as received
// (big-endian, as WSJT-X writes them); for a WSPR spot, what it is shown
// with (KeepSpot).
struct HeardDecode {
    uint8_t time[4];                       // ms since midnight, quint32
    uint8_t snr[4];                        // qint32
    uint8_t deltaTime[8];                  // seconds, a double
    uint8_t deltaFrequency[4];             // Hz, quint32
    uint8_t lowConfidence;                 // the bool's byte; 0 when the body ends before it
    uint8_t modeLength;                    // bytes of `mode`
    uint8_t messageLength;                 // bytes of `message`
    char mode[kDecodeModeCapacity];        // not terminated
    char message[kDecodeMessageCapacity];  // not terminated
};

struct KeptDecode {
    char call[kDecodeCallCapacity];  // the sender's call, zero-terminated
    uint8_t callLength;              // bytes of `call`
    bool spot;                       // a WSPR spot (KeepSpot), which no Reply can name
    uint32_t heardAt;                // tick (ms) at which this Decode or spot was taken
    HeardDecode decode;
};

struct DecodeInstance {
    bool used;                                // the record holds an instance
    char id[kInstanceIdCapacity];             // its Id, zero-terminated, no zero byte inside
    size_t idLength;                          // bytes of `id`
    DatagramSource source;                    // of its latest Decode or Status
    uint32_t lastHeard;                       // tick (ms) of its latest kept Decode or spot
    uint32_t lastDatagram;                    // tick (ms) of its latest datagram of any type (NoteHeard)
    int32_t count;                            // entries of `decodes` in use, in no order
    KeptDecode decodes[kMaxReplyDecodes];     // one per call: its Decode or its spot, whichever came last
    int16_t newer[kMaxReplyDecodes];          // the entry heard next after decodes[i]; -1: none
    int16_t older[kMaxReplyDecodes];          // the entry heard last before decodes[i]; -1: none
    int16_t newest;                           // the entry heard last; -1 when none
    int16_t oldest;                           // the entry heard the longest ago, the next to go; -1 when none
    int16_t callSlots[2 * kMaxReplyDecodes];  // open-addressing index by call: entry + 1, 0 free
};

struct DecodeTable {
    DecodeInstance instances[kMaxInstances];  // records with `used` set hold an instance
    // Raised whenever a call gains or loses an instance, or its entry there
    // turns from a Decode into a spot or back (what a Reply can name).
    uint32_t changes;
    uint32_t kept;  // raised whenever a Decode or a spot is kept (what the call was heard with last)
};

extern DecodeTable decodeTable;

// Takes a Decode of the instance `id` (sent from `source`) whose sender is
// `call` (zero-terminated) at tick `now`, if an active square holds the call
// (SquaresHoldCall): it replaces the call's earlier Decode of that instance,
// or is added. An instance new here takes a free record, or that of the
// instance heard the longest ago. A call or Id that does not fit, or that
// holds a zero byte, keeps nothing. The instance's source and schema become
// `source` even when the Decode itself is not kept. Takes activity.lock.
void KeepDecode(TextSpan id, const DatagramSource& source, const char* call, const HeardDecode& decode, uint32_t now);

// Takes a WSPR spot of `call` (zero-terminated, without the brackets of a
// hashed call) heard by the instance `id` at tick `now` as KeepDecode takes a
// Decode, with the same bounds: it replaces the call's earlier Decode or spot
// of that instance. `spot` holds what the roster shows of it: Mode "WSPR",
// its snr, Delta time and Time, and its message as WSJT-X's WSPR window
// shows it (wspr_reader.h); Delta frequency and Low confidence unused. The
// entry is marked as a spot: WSJT-X takes a Reply only for a line it finds
// by the Decode's fields (its Band Activity line "hhmmss snr dt df mode
// message", widgets/mainwindow.cpp), which a spot's line ("hhmm snr dt MHz
// drift call grid dBm") never is, so the call of such an entry is not one
// to reply to on that instance (FindReplyDecode, InstancesWithDecode) until
// a Decode of it comes again. An instance new here takes a record as with
// KeepDecode, its source unknown (port 0) until a Decode or Status gives it;
// a spot leaves a known source as it is. Takes activity.lock.
void KeepSpot(TextSpan id, const char* call, const HeardDecode& spot, uint32_t now);

// An instance's later datagram (a Status) moves its source; an Id not held
// here changes nothing. Takes activity.lock.
void NoteSource(TextSpan id, const DatagramSource& source);

// Marks the instance `id` heard now (the square table's tick, read under the
// lock, as the receiver reads the clock), in this table and in the instance
// table (its record's lastDatagram in each, where it has one): any datagram
// of it, a Heartbeat as much as a Decode, shows that it is there (IsSilent).
// An Id held in neither changes nothing; nothing a view shows changes but the
// silence. Takes activity.lock; the receiver thread calls it for every
// datagram, before the datagram's own reader.
void NoteHeard(TextSpan id);

// Forgets the instance `id` and its decodes (its Close). Takes activity.lock.
void ForgetDecodesOf(TextSpan id);

// Drops the decodes of the instance `id` and keeps the instance, its source
// and when it was last heard (a Clear of its Band Activity, after which
// WSJT-X has no line left that a Reply could name: a Reply for one of them is
// then "no decode", not "no instance"). Its WSPR spots stay, in the order
// they were heard: no Reply could name them before, and what they tell of
// their calls (heard when, how strong, in WSPR) is as true after an Erase of
// WSJT-X's window as before it. Takes activity.lock.
void DropDecodesOf(TextSpan id);

// Forgets each decode whose call no active square holds any more; called
// where squares leave the table, with activity.lock held.
void ForgetDecodesWithoutSquare();

enum class ReplyLookup {
    found,       // *instance and *kept are the decode to reply to (the instance may be silent: IsSilent)
    noDecode,    // no instance (or not the one named) holds a Decode of the call (a WSPR spot is none)
    noInstance,  // the instance named is not held
    ambiguous,   // no instance named, and several hold a decode of the call
};

// The decode of `call` (`callLength` bytes) to reply to: that of the instance
// `id` when `id` is not null (`idLength` bytes), else that of the one
// instance holding one. An instance whose entry of the call is a WSPR spot
// holds none (noDecode, as for a call it never heard). The caller holds
// activity.lock; the pointers are valid until it is released.
ReplyLookup FindReplyDecode(const char* call, size_t callLength, const char* id, size_t idLength,
                            const DecodeInstance** instance, const KeptDecode** kept);

// Writes into `out` (kMaxInstances entries) the instances that hold a decode
// of `call` (`callLength` bytes) to reply to, in record order (not those
// whose entry of it is a WSPR spot), and returns how many. The caller holds
// activity.lock.
int InstancesWithDecode(const char* call, size_t callLength, const DecodeInstance** out);

// The decode or WSPR spot of `call` (`callLength` bytes) heard last over
// every instance (the smallest age at tick `now`, the first record of
// equals), with its instance in *instance; null, *instance untouched, when
// none holds one. The caller holds activity.lock; the pointers are valid
// until it is released.
const KeptDecode* NewestDecode(const char* call, size_t callLength, uint32_t now, const DecodeInstance** instance);

// Forgets everything (tests). Takes no lock.
void ClearDecodeTable();

}  // namespace kelvora
