// The process-wide block of shared state: the square table with its lock, the
// message counters, the age histogram, and the intake's socket, thread and
// receive buffer. One static instance, `activity`, lives as long as the process.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform.h"

namespace kelvora {

constexpr int kMaxSquares = 1000;         // squares held at once
constexpr int kHistogramBins = 16;        // age in whole minutes, the last bin 15 and more
constexpr int kPlacemarkCapacity = 1024;  // bytes of one square's KML placemark
constexpr int kDatagramCapacity = 65536;  // more than the largest UDP payload

// One active grid square. Allocated zero-filled, owned by the table; owns `calls`.
struct SquareRecord {
    char grid[8];                        // the square as reported, e.g. "FN42", zero-padded
    double lat[4];                       // corner latitudes, degrees: SW, NW, NE, SE
    double lon[4];                       // corner longitudes, degrees: SW, NW, NE, SE
    char placemark[kPlacemarkCapacity];  // KML text as last built by the feed; no terminator
    int32_t placemarkLength;             // valid bytes in `placemark`; 0 until first built
    uint32_t lastHeard;                  // tick (ms) of the last report or refresh
    char* calls;                         // " Q1AAA Q2BBB ": calls in order of first report
    int32_t callCount;                   // calls in `calls`, at most kMaxSquareCalls
    bool callsFull;                      // a new call was turned away and its line written
};

struct ActivityState {
    Lock lock;                              // guards squares, squareCount, records, ageHistogram
    SquareRecord* squares[kMaxSquares];     // entries below squareCount are active; no order
    int32_t squareCount;                    // active squares, 0 to kMaxSquares
    uint32_t tableChanges;                  // raised by every change of the squares or their records
    std::atomic<uint32_t> udpMessageCount;  // datagrams with a valid header (relaxed)
    std::atomic<uint32_t> decodeCount;      // Decode texts analysed (relaxed)
    std::atomic<uint32_t> gridReportCount;  // messages that gave a call and a grid (relaxed)
    int32_t ageHistogram[kHistogramBins];   // squares by age in minutes at the last /kml
    Socket udpSocket;                       // bound to the intake port; closed at shut-down
    ThreadHandle receiverThread;            // the intake thread
    std::atomic<uint8_t> stopReceiver;      // 0 while running; set to 1 once at shut-down
    uint8_t datagram[kDatagramCapacity];    // receive buffer, touched by the intake thread only
};

extern ActivityState activity;

}  // namespace kelvora
