// The table of active grid squares.
#include "square_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "activity_state.h"
#include "platform.h"

namespace kelvora {

namespace {
void* ZeroAllocate(size_t bytes) { return std::calloc(1, bytes); }
}  // namespace

const SquareTableHooks kDefaultSquareTableHooks{TickCount, ZeroAllocate, std::free};
SquareTableHooks squareTableHooks = kDefaultSquareTableHooks;

namespace {

// Exactly four bytes decide identity, compared as one 32-bit word.
uint32_t GridKey(const char* grid) {
    uint32_t key = 0;
    std::memcpy(&key, grid, 4);
    return key;
}

SquareRecord* FindSquare(uint32_t key) {
    for (int i = 0; i < activity.squareCount; ++i) {
        if (GridKey(activity.squares[i]->grid) == key) return activity.squares[i];
    }
    return nullptr;
}

void FreeRecord(SquareRecord* record) {
    squareTableHooks.release(record->calls);
    squareTableHooks.release(record);
}

// Adds a new record for `grid` with the calls text `padded`. False, with the
// table unchanged, when the table is full or memory cannot be had.
bool AddSquare(const char* grid, const char* padded, size_t paddedLength) {
    if (activity.squareCount >= kMaxSquares) return false;
    auto* record = static_cast<SquareRecord*>(squareTableHooks.allocate(sizeof(SquareRecord)));
    if (!record) return false;
    auto* calls = static_cast<char*>(squareTableHooks.allocate(paddedLength + 1));
    if (!calls) {
        squareTableHooks.release(record);
        return false;
    }
    std::memcpy(calls, padded, paddedLength + 1);
    record->calls = calls;
    std::memcpy(record->grid, grid, strnlen(grid, sizeof record->grid - 1));
    DegreePair lon = GridLongitudes(grid);
    DegreePair lat = GridLatitudes(grid);
    record->lat[0] = lat.first;
    record->lat[1] = lat.second;
    record->lat[2] = lat.second;
    record->lat[3] = lat.first;
    record->lon[0] = lon.first;
    record->lon[1] = lon.first;
    record->lon[2] = lon.second;
    record->lon[3] = lon.second;
    activity.squares[activity.squareCount++] = record;
    return true;
}

// Appends the padded call to the record's calls text: the old text, then the
// call, then one space. False, with the old text kept, when memory cannot be had.
bool AddCall(SquareRecord* record, const char* padded, size_t paddedLength) {
    size_t oldLength = std::strlen(record->calls);
    auto* calls = static_cast<char*>(squareTableHooks.allocate(oldLength + paddedLength));
    if (!calls) return false;
    std::memcpy(calls, record->calls, oldLength - 1);
    std::memcpy(calls + oldLength - 1, padded, paddedLength + 1);
    squareTableHooks.release(record->calls);
    record->calls = calls;
    return true;
}

}  // namespace

void ReportGrid(const char* grid, const char* call) {
    // " call " with the call cut to 61 characters: at most 64 bytes.
    char padded[kMaxCallLength + 3];
    size_t callLength = strnlen(call, kMaxCallLength);
    padded[0] = ' ';
    std::memcpy(padded + 1, call, callLength);
    padded[callLength + 1] = ' ';
    padded[callLength + 2] = '\0';
    size_t paddedLength = callLength + 2;

    LockEnter(&activity.lock);
    SquareRecord* record = FindSquare(GridKey(grid));
    if (!record) {
        if (!AddSquare(grid, padded, paddedLength)) {
            const char* why = activity.squareCount >= kMaxSquares ? "square table full" : "out of memory";
            std::printf("%s: %.4s from %.*s dropped\n", why, grid, static_cast<int>(callLength), call);
            LockLeave(&activity.lock);
            return;
        }
        record = activity.squares[activity.squareCount - 1];
    } else if (!std::strstr(record->calls, padded)) {
        if (!AddCall(record, padded, paddedLength)) {
            // The square still counts as heard; only the new call is lost.
            std::printf("out of memory: call %.*s of %.4s dropped\n", static_cast<int>(callLength), call, grid);
        }
    }
    record->lastHeard = squareTableHooks.tick();
    LockLeave(&activity.lock);
}

void RefreshByCall(const char* call) {
    // The empty text occurs in every calls text; restamping every square for
    // it would keep the whole table alive on any padded decode.
    if (call[0] == '\0') return;
    LockEnter(&activity.lock);
    for (int i = 0; i < activity.squareCount; ++i) {
        SquareRecord* record = activity.squares[i];
        if (std::strstr(record->calls, call)) {
            std::printf("refresh %s by %s\n", record->grid, call);
            record->lastHeard = squareTableHooks.tick();
        }
    }
    LockLeave(&activity.lock);
}

void ResetSquares() {
    LockEnter(&activity.lock);
    for (int i = 0; i < activity.squareCount; ++i) {
        FreeRecord(activity.squares[i]);
        activity.squares[i] = nullptr;
    }
    activity.squareCount = 0;
    std::memset(activity.ageHistogram, 0, sizeof activity.ageHistogram);
    LockLeave(&activity.lock);
}

void ExpireSquares(uint32_t now) {
    for (int i = 0; i < activity.squareCount; ++i) {
        SquareRecord* record = activity.squares[i];
        if (static_cast<uint32_t>(now - record->lastHeard) <= kSquareTimeoutMs) continue;
        std::printf("sq %s TIMEOUT!\n", record->grid);
        FreeRecord(record);
        int last = activity.squareCount - 1;
        if (i != last) activity.squares[i] = activity.squares[last];
        activity.squares[last] = nullptr;
        activity.squareCount = last;
    }
}

// A letter's place in the alphabet, capital or small; any other byte counts
// from 'A' as it comes.
static int AlphabetIndex(char c) { return (c >= 'a' && c <= 'z') ? c - 'a' : c - 'A'; }

DegreePair GridLongitudes(const char* grid) {
    int f = AlphabetIndex(grid[0]);
    int d = grid[2] - '0';
    int west = 20 * f + 2 * d - 180;
    return {static_cast<double>(west), static_cast<double>(west + 2)};
}

DegreePair GridLatitudes(const char* grid) {
    int g = AlphabetIndex(grid[1]);
    int e = grid[3] - '0';
    int south = 10 * g + e - 90;
    return {static_cast<double>(south), static_cast<double>(south + 1)};
}

}  // namespace kelvora
