// The table of active grid squares: adding squares and calls, restamping by
// call, expiry after 15 silent minutes, reset, and the corners of a square.
// Every operation here works on `activity` (activity_state.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvora {

constexpr uint32_t kSquareTimeoutMs = 900000;  // a square silent for longer leaves the table
constexpr int kMaxCallLength = 61;             // longer calls are cut to this many characters

// What one square's calls text holds at most. In real traffic a square
// collects a handful of calls in 15 minutes: in a public capture of 5
// minutes of on-air FT8 (the sample of node-red-contrib-wsjt-x: WSJT-X 2.3
// and 2.6, 445 decodes, 75 squares) the busiest square gathered 5 calls, so
// some 15 in 15 minutes; a contest on a crowded band may bring several times
// that. The placemark shows about 550 bytes of the
// text, some 80 calls of six characters, and cuts the rest. So 100 calls
// leave room beyond what busy squares gather and beyond what is shown (a
// later refresh by one of them still finds its square), and the byte bound
// keeps 1000 full squares near 1 MB even when every call is long. Each
// report then costs at most the search of one such text, and a refresh at
// most one per square.
constexpr int kMaxSquareCalls = 100;
constexpr size_t kMaxCallsTextBytes = 1024;  // the terminator included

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
void ReportGrid(const char* grid, const char* call);

// Restamps every active square whose calls text contains `call` anywhere (so
// Q1AA also matches Q1AAA). An empty call matches nothing. Takes the lock.
void RefreshByCall(const char* call);

// Drops every square and clears the age histogram; the counters stay. Takes
// the lock.
void ResetSquares();

// Drops the squares silent for more than kSquareTimeoutMs at tick `now`. The
// caller holds activity.lock. A removal moves the last entry into the freed
// slot; that entry is examined on the next sweep.
void ExpireSquares(uint32_t now);

struct DegreePair {
    double first;
    double second;
};

// (west, east) and (south, north) of a square, in degrees. Letters count from
// A or a as 0, digits from '0'; nothing is range-checked, so ZZ99 gives
// longitudes 338..340 and latitudes 169..170.
DegreePair GridLongitudes(const char* grid);
DegreePair GridLatitudes(const char* grid);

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
