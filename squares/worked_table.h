// What the operator's log says: per grid square (all 32,400 of them) the bands
// worked and the bands confirmed, and per call the bands worked. The log
// reader builds a WorkedLog from the log files off the lock and swaps it in
// whole; the QSOs WSJT-X reports live are marked at once and kept besides, so
// that a swap never loses them. One static table, `workedTable`, lives as
// long as the process.
//
// Locking: activity.lock guards workedTable (its `log`, the live QSOs and the
// counters' exact values), so the documents read the log and the squares as
// one view under the lock they hold anyway. Nothing is read from a file while
// it is held: a WorkedLog is built with no lock and only installed under it.
// The summary counters are also kept as relaxed atomics, for the terminal
// view's line, which reads them without the lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "bands.h"
#include "countries.h"
#include "maidenhead.h"
#include "qso_set.h"

namespace kelvora {

// The line each QSO WSJT-X reports as logged gives: the call, its band, and
// its squares ("FN42", "FN42 FN43") or "no square".
constexpr char kLoggedQsoLine[] = "logged %.*s on %s in %s\n";

// The 64-bit key a call is kept by, its letters taken in capitals. A call of
// at most 12 characters of A-Z, 0-9 and '/' (every call an operator can
// have, compound calls such as "PJ4/W2KQR" included) is its exact base-38
// number, below 2^63; any other text gets a 64-bit hash with the top bit
// set. 0 for the empty call.
uint64_t CallKey(const char* call, size_t length);

// CallKey of each of the first 1, 2, ... `length` characters of `call`
// (at most kMaxCallKeyPrefixes), into keys[0] ... keys[length - 1]: the
// exact numbers grow one digit a character, so all of them cost one pass.
constexpr size_t kMaxCallKeyPrefixes = 12;
void CallKeyPrefixes(const char* call, size_t length, uint64_t* keys);

// One QSO as the table takes it.
constexpr int kMaxQsoSquares = 4;  // VUCC_GRIDS names two or four squares for a QSO on a corner
struct LoggedQso {
    uint64_t callKey;                 // CallKey of the worked call; never 0
    Band band;                        // the band worked on; never `unknown`
    bool confirmed;                   // QSL received by card, LoTW or eQSL
    int8_t squareCount;               // entries of `squares` in use, 0 to kMaxQsoSquares
    int16_t squares[kMaxQsoSquares];  // SquareIndex of each square of the QSO
    uint64_t key;                     // QsoKey: its call, band, mode and start; 0 when its start is not known
    uint16_t dxcc = 0;                // ADIF entity number of the worked call (1 to kMaxDxcc); 0 when none or not known
    uint8_t cqZone = 0;               // its CQ zone, 1 to kMaxCqZone; 0 when not known
    uint8_t continent = 0;            // its Continent (countries.h); kNoContinent when not known
};

// The distinct calls of a log with the bands each was worked on: an open
// addressing table of keys and band masks that doubles from 1024 slots as it
// fills to seven eighths, up to kMaxLoggedCallSlots. 12 bytes a slot. Once a
// log is read whole its table is cut to its calls (WorkedLogFit), and the
// next reading of the files is made at that size, since the same files hold
// about the same calls: the table read beside the installed one during a
// re-read is then some 1.2 times its calls, not up to twice.
//
// The bound: 98,304 calls (kMaxLoggedCalls), in at most 131,072 slots
// (1.5 MB). A log of 100,000 QSOs, more than most operators make in a
// lifetime, holds some 30,000 to 60,000 distinct calls (a call is worked on
// several bands and in several years); so the bound takes a big contest
// station's log whole, and the worst case, with a second table during a
// re-read, stays at 3 MB. A new call past it is not kept (its QSO still
// marks its squares), counted in `callsDropped`.
constexpr uint32_t kFirstLoggedCallSlots = 1024;
constexpr uint32_t kMaxLoggedCallSlots = 1u << 17;
constexpr uint32_t kMaxLoggedCalls = kMaxLoggedCallSlots / 4 * 3;
// One slot: the key in two halves, so that a slot takes 12 bytes and its
// key and bands one cache line.
struct LoggedCall {
    uint32_t keyLow;   // CallKey's low 32 bits
    uint32_t keyHigh;  // its high 32 bits; both 0: an empty slot
    uint32_t bands;    // BandBit of each band the call was worked on
};
struct LoggedCalls {
    LoggedCall* slot;  // `slots` entries
    uint32_t slots;    // kFirstLoggedCallSlots to kMaxLoggedCallSlots; 0 before the first call
    uint32_t count;    // slots in use
    uint32_t dropped;  // new calls not kept because the table was at its bound
};

// One square of the log, both masks side by side (one cache line).
struct WorkedSquare {
    uint32_t worked;     // BandBit of each band the square was worked on
    uint32_t confirmed;  // BandBit of each band it was confirmed on
};

// The same two masks per DXCC entity, CQ zone and continent (8 KB); index
// 0 of each takes the QSOs that name none.
struct WorkedCountries {
    WorkedSquare entities[kMaxDxcc + 1];       // by ADIF entity number (LoggedQso's dxcc)
    WorkedSquare cqZones[kMaxCqZone + 1];      // by CQ zone
    WorkedSquare continents[kContinentCount];  // by Continent
};

// What a set of log files says, with the live QSOs marked in. 8 bytes a
// square: 18 bands do not fit a 16-bit mask, so worked and confirmed each
// take 32 bits (259 KB in all).
struct WorkedLog {
    WorkedSquare squares[kSquareCount];  // by SquareIndex
    WorkedCountries countries;           // by entity, CQ zone and continent
    LoggedCalls calls;                   // the bands of each call
    QsoSet keys;                         // the key of each QSO counted in `qsos`
    uint32_t files;                      // log files read
    uint32_t qsos;                       // QSOs, each once however often met (one without a start each time)
    uint32_t skipped;                    // records not used: broken, cut short, or without a call or band
};

// The sizes a log's tables are made at.
struct WorkedLogSizes {
    uint32_t callSlots;  // kFirstLoggedCallSlots to kMaxLoggedCallSlots; 0: grown from the first call
    uint32_t qsoSlots;   // kFirstQsoSlots to kMaxQsoSlots; 0: grown from the first QSO
};

// A zero-filled log, or null when its memory cannot be had. Given sizes (as
// InstalledSizes gives), its call table and QSO set are made at them at
// once, so that reading the same files again does not pass through every
// smaller table on the way (each doubling holds the old and the new table
// at once); should that memory not be had, a table starts small as without
// it.
WorkedLog* WorkedLogCreate(WorkedLogSizes sizes = {});

// The call table's size for `count` calls once read: room for a fifth more
// (a re-read of a file that gained a few QSOs fits it), in whole KiB of
// slots, within the table's bounds.
uint32_t CallSlotsFor(uint32_t count);

// Cuts the log's call table down to CallSlotsFor its calls and its QSO set
// to QsoSlotsFor its QSOs when they are larger (doubled while read); each
// left as it is when the memory for the smaller one cannot be had.
void WorkedLogFit(WorkedLog* log);

// The sizes a new reading of the files makes its tables at: those that fit
// the installed log's calls and QSOs (0 when none is installed). Takes the
// lock.
WorkedLogSizes InstalledSizes();
void WorkedLogFree(WorkedLog* log);

// What WorkedLogAdd did.
struct QsoMark {
    bool added;     // a QSO the log did not hold: counted in its `qsos`
    bool callKept;  // its call is in the call table (false: a new call the table had no room for)
};

// Where every QSO, read from a file or reported live, is applied to a log:
// counts it in `qsos` unless the log holds its key already, and marks its
// squares, call, DXCC entity, CQ zone and continent (those it knows) worked
// (and confirmed) on its band, whether it is new or not (a LoTW export's
// record confirms the QSO a WSJT-X log holds).
QsoMark WorkedLogAdd(WorkedLog* log, const LoggedQso& qso);

// Asks the memory for the square entries, the call slot and the QSO slot the QSO will
// touch, so that WorkedLogAdd, called a few QSOs later, finds them in the
// cache: a log's QSOs land all over tables far larger than the cache, each
// a miss otherwise. Changes nothing.
void WorkedLogPrefetch(const WorkedLog& log, const LoggedQso& qso);

// The bands `key` was worked on in `log`: 0 when never.
uint32_t WorkedLogCallBands(const WorkedLog& log, uint64_t key);

// The live QSOs kept to be marked again in each newly installed log: the
// newest kMaxLiveQsos, since WSJT-X has written the older ones into its log
// file (which is read) long before this many more come.
constexpr int kMaxLiveQsos = 2048;

struct WorkedTable {
    WorkedLog* log;                            // the files' log with the live QSOs marked in; null until the first
    LoggedQso live[kMaxLiveQsos];              // a ring of the newest live QSOs
    int32_t liveCount;                         // entries of `live` in use
    int32_t liveNext;                          // where the next one goes
    uint32_t liveQsos;                         // live messages that gave a QSO not met before
    uint32_t liveSkipped;                      // live records not used
    uint32_t squaresWorked;                    // squares worked on any band
    uint32_t squaresConfirmed;                 // squares confirmed on any band
    uint32_t changes;                          // raised by every change a view of the log shows
    std::atomic<uint32_t> shownQsos;           // CountedQsos(), for readers without the lock
    std::atomic<uint32_t> shownSquaresWorked;  // squaresWorked, likewise
};

extern WorkedTable workedTable;

// Installs `fresh` (built with no lock held) as the table's log: marks the
// kept live QSOs in it, swaps it in and frees the old one once the lock is
// left. Takes activity.lock itself. The table owns `fresh` from then on.
void InstallWorkedLog(WorkedLog* fresh);

// A QSO WSJT-X reports as logged (its QSO Logged, then its Logged ADIF):
// marked at once (WorkedLogAdd). True when it is a QSO not met before:
// counted in liveQsos and kept for the next install, and its caller writes
// its kLoggedQsoLine. False when the log holds it already (the other
// message of the same QSO, or a QSO a log file holds): nothing is counted.
// Takes activity.lock itself. When the table has no log and none can be
// made, the QSO is kept and counted all the same.
bool MarkLiveQso(const LoggedQso& qso);

// QSOs read from the end a log file has grown by (WSJT-X appends each QSO
// it logs): marked in the installed log, each counted in its qsos unless it
// holds it already (WSJT-X reported it live), with `skipped` records. Takes
// the lock. False when no log is installed (nothing is marked: the caller
// reads its files whole).
bool AddToInstalledLog(const LoggedQso* qsos, int count, uint32_t skipped);

// Lets the installed log's QSO keys go (the set emptied, its memory freed)
// while the files are read again whole, so that the new log's set is not
// made beside it: a 100,000-QSO log holds 0.7 MB of them. Until the new log
// is installed a live QSO is told only from those come since, so one the
// files hold already counts once more for that while; the install counts
// every kept live QSO again against the new log. Takes the lock.
void ForgetInstalledKeys();

// The QSOs of the log and of the live messages, each once: the installed
// log's `qsos`, or liveQsos while there is none. The caller holds
// activity.lock.
uint32_t CountedQsos();

// A live record that could not be used; counted in liveSkipped. Takes the lock.
void CountLiveSkipped();

// The bands the square `index` (SquareIndex) was worked and confirmed on;
// 0 for an index outside the squares. The caller holds activity.lock.
uint32_t WorkedBands(int index);
uint32_t ConfirmedBands(int index);

// The bands the call was worked on; 0 when it is not in the log. The caller
// holds activity.lock.
uint32_t CallWorkedBands(const char* call, size_t length);

// The bands the DXCC entity (ADIF number), the CQ zone or the continent was
// worked and confirmed on; both 0 when never, when there is no log, and for
// a number outside them (0 included). The caller holds activity.lock.
WorkedSquare EntityBands(uint16_t dxcc);
WorkedSquare CqZoneBands(uint8_t zone);
WorkedSquare ContinentBands(uint8_t continent);

// Writes kLoggedQsoLine for `qso` with its call's text.
void PrintLoggedQso(const LoggedQso& qso, const char* call, size_t callLength);

// Forgets everything (for tests). Takes the lock.
void ResetWorkedTable();

}  // namespace kelvora
