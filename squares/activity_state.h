// The process-wide block of shared state: the square table with its lock, the
// message counters and the age histogram. One static instance, `activity`,
// lives as long as the process. (The intake's socket, thread and buffers are
// the intake's own: intake/receiver.h.)
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "bands.h"
#include "platform.h"

namespace kelvora {

constexpr int kMaxSquares = 1000;         // squares held at once
constexpr int kHistogramBins = 16;        // age in whole minutes, the last bin 15 and more
constexpr int kPlacemarkCapacity = 1024;  // bytes of one square's KML placemark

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

// Which corner of a square an index of SquareRecord's lat and lon means.
enum Corner : int { kSouthWest = 0, kNorthWest = 1, kNorthEast = 2, kSouthEast = 3 };

// One active grid square. Allocated zero-filled, owned by the table; owns `calls`.
struct SquareRecord {
    char grid[8];                        // the square as reported, e.g. "FN42", zero-padded
    double lat[4];                       // corner latitudes, degrees, by Corner: SW, NW, NE, SE
    double lon[4];                       // corner longitudes, degrees, by Corner: SW, NW, NE, SE
    char placemark[kPlacemarkCapacity];  // KML text as last built by the feed; no terminator
    int32_t placemarkLength;             // valid bytes in `placemark`; 0 until first built
    uint32_t placemarkVersion;           // the viewVersion `placemark` was built at
    uint32_t lastHeard;                  // tick (ms) of the last report or refresh
    char* calls;                         // " Q1AAA Q2BBB ": calls in order of first report
    int32_t callCount;                   // calls in `calls`, at most kMaxSquareCalls
    bool callsFull;                      // a new call was turned away and its line written
    uint32_t bands;                      // BandBit of each band the square was heard on; never `unknown`
    Band callBands[kMaxSquareCalls];     // the band each call of `calls` was last heard on, in its
                                         // order; `unknown` until one is known, and past callCount
    uint32_t viewVersion;                // the table view's version (table_view.h) when what the
                                         // documents show of this square last changed; 0: not yet seen
    size_t viewCallsLength;              // strlen(calls) at that view's last look
    uint32_t viewAge;                    // age in whole minutes at that view's last look
};

struct ActivityState {
    Lock lock;                              // guards squares, squareCount, records, ageHistogram
    SquareRecord* squares[kMaxSquares];     // entries below squareCount are active; no order
    int32_t squareCount;                    // active squares, 0 to kMaxSquares
    uint32_t tableChanges;                  // raised by every change of the squares or their records
    uint32_t bandChanges;                   // raised by every change of a square's bands or a call's band
    std::atomic<uint32_t> udpMessageCount;  // datagrams with a valid header (relaxed)
    std::atomic<uint32_t> decodeCount;      // Decode texts analysed (relaxed)
    std::atomic<uint32_t> gridReportCount;  // messages that gave a call and a grid (relaxed)
    int32_t ageHistogram[kHistogramBins];   // squares by age in minutes at the last look (table_view.h)
};

extern ActivityState activity;

// The lock and the clock as the tables' own functions take them. A thread may
// hold the lock over a run of such calls (HoldTables; the intake does over
// each batch of datagrams it takes in at once): the calls then take it no
// more, and TableTick gives them all the one tick HoldTables read. Otherwise
// TableEnter and TableLeave are LockEnter and LockLeave of activity.lock, and
// TableTick the table's clock (squareTableHooks.tick). Not nested.
void HoldTables();
void ReleaseTables();
void TableEnter();
void TableLeave();
uint32_t TableTick();

}  // namespace kelvora
