// The table of active grid squares: adding squares and calls, restamping by
// call, expiry after 15 silent minutes and reset. Every operation here works
// on `activity` (activity_state.h); a square's corners come from
// maidenhead.h, and the table's search index is square_index.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "activity_state.h"
#include "bands.h"
#include "maidenhead.h"

namespace kelvora {

constexpr uint32_t kSquareTimeoutMs = 900000;  // a square silent for longer leaves the table
constexpr int kMaxCallLength = 61;             // longer calls are cut to this many characters

// kMaxSquareCalls and kMaxCallsTextBytes, a square's bounds, are in
// activity_state.h beside the record they bound.

// Adds the square `grid` (four characters) or, when it is active, adds `call`
// to it unless it holds it already; in every kept case stamps lastHeard.
// `call` has no spaces; its first 61 characters are kept. Both texts stay the
// caller's. Takes activity.lock itself. A new square while kMaxSquares are
// active, or one whose memory cannot be had, is dropped with a diagnostic line
// and leaves the table as it was; active squares still take their reports.
// A new call for a square that holds kMaxSquareCalls calls, or whose text
// would pass kMaxCallsTextBytes with it, is not added; the square is still
// stamped. The first call so turned away gives the line
// "calls of %.4s full: %s not added\n"; later ones give none while the
// square lives (see square_table.cpp).
//
// `band` is the band the report was heard on (its instance's last Status).
// In every kept case the square's `bands` takes it; the call's band becomes
// it when the call is held (new or already there). A report whose band is
// `unknown` changes no band: it tells nothing about one, so a call keeps the
// band it was last known on. A call turned away leaves no band of its own,
// but the square was heard on the band all the same and takes it. Each band
// that changes so raises activity.bandChanges.
void ReportGrid(const char* grid, const char* call, Band band = Band::unknown);

// Restamps every active square whose calls text contains `call` anywhere (so
// Q1AA also matches Q1AAA). An empty call matches nothing. Takes the lock.
// The bands change only where the square holds `call` itself, a whole call:
// then, for a known `band`, that call's band becomes it and the square's
// `bands` takes it. A square restamped because one of its calls merely
// contains the text keeps its bands, since none of those calls was heard.
// Each band that changes raises activity.bandChanges.
void RefreshByCall(const char* call, Band band = Band::unknown);

// Whether an active square holds `call` (zero-terminated) as one of its
// calls, whole. The caller holds activity.lock.
bool SquaresHoldCall(const char* call);

// The active squares that hold `call` (zero-terminated) as one of their
// calls, whole: up to `capacity` of them into `out`, in no order; returns how
// many. The caller holds activity.lock; the records are valid until it is
// released.
int SquaresOfCall(const char* call, const SquareRecord** out, int capacity);

// Drops every square and clears the age histogram; the counters stay. Takes
// the lock.
void ResetSquares();

// Drops the squares silent for more than kSquareTimeoutMs at tick `now`. The
// caller holds activity.lock. A removal moves the last entry into the freed
// slot; that entry is examined on the next sweep.
void ExpireSquares(uint32_t now);

// Where the table takes its clock and its memory. Tests replace them; the
// defaults are TickCount() and calloc/free.
struct SquareTableHooks {
    uint32_t (*tick)();
    void* (*allocate)(size_t bytes);  // zero-filled; null when memory cannot be had
    void (*release)(void* block);
};
extern SquareTableHooks squareTableHooks;
extern const SquareTableHooks kDefaultSquareTableHooks;

}  // namespace kelvora
