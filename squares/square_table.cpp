// The table of active grid squares.
#include "square_table.h"

#include <cstdlib>
#include <cstring>

#include "activity_state.h"
#include "decode_table.h"
#include "diagnostics.h"
#include "platform.h"
#include "square_index.h"

namespace kelvora {

namespace {
void* ZeroAllocate(size_t bytes) { return std::calloc(1, bytes); }
}  // namespace

const SquareTableHooks kDefaultSquareTableHooks{TickCount, ZeroAllocate, std::free};
SquareTableHooks squareTableHooks = kDefaultSquareTableHooks;

namespace {

void FreeRecord(SquareRecord* record) {
    squareTableHooks.release(record->calls);
    squareTableHooks.release(record);
}

// Adds a new record for `grid` with the calls text `padded`, its one call
// heard on `band`. False, with the table unchanged, when the table is full
// or memory cannot be had.
bool AddSquare(const char* grid, const char* padded, size_t paddedLength, Band band) {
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
    record->callCount = 1;
    record->callBands[0] = band;
    record->bands = BandBit(band);
    ++activity.bandChanges;
    std::memcpy(record->grid, grid, strnlen(grid, sizeof record->grid - 1));
    DegreePair lon = GridLongitudes(grid);
    DegreePair lat = GridLatitudes(grid);
    record->lat[kSouthWest] = lat.first;
    record->lat[kNorthWest] = lat.second;
    record->lat[kNorthEast] = lat.second;
    record->lat[kSouthEast] = lat.first;
    record->lon[kSouthWest] = lon.first;
    record->lon[kNorthWest] = lon.first;
    record->lon[kNorthEast] = lon.second;
    record->lon[kSouthEast] = lon.second;
    IndexAppend(activity.squareCount, record);
    activity.squares[activity.squareCount++] = record;
    return true;
}

enum class AddCallResult { added, full, noMemory };

// Appends the padded call to the calls text of the record in `slot`: the old
// text, then the call, then one space. full: the record holds
// kMaxSquareCalls calls, or the new text with its terminator would pass
// kMaxCallsTextBytes; noMemory: memory cannot be had. Either keeps the old text.
AddCallResult AddCall(int slot, const char* padded, size_t paddedLength) {
    SquareRecord* record = activity.squares[slot];
    size_t oldLength = std::strlen(record->calls);
    // The new text is oldLength + paddedLength - 1 characters and its terminator.
    if (record->callCount >= kMaxSquareCalls || oldLength + paddedLength > kMaxCallsTextBytes) {
        return AddCallResult::full;
    }
    auto* calls = static_cast<char*>(squareTableHooks.allocate(oldLength + paddedLength));
    if (!calls) return AddCallResult::noMemory;
    std::memcpy(calls, record->calls, oldLength - 1);
    std::memcpy(calls + oldLength - 1, padded, paddedLength + 1);
    squareTableHooks.release(record->calls);
    record->calls = calls;
    record->callCount += 1;
    IndexCallsGrew(slot, calls, oldLength);
    return AddCallResult::added;
}

// The place in `record`'s calls of the call whose padded form " call " was
// found at `at` in its calls text. Each call is followed by exactly one
// space and no call holds a space, so the space before the call is the
// call's place among the spaces: the number of spaces before it. -1 should
// the text hold more calls than the record counts.
int CallIndex(const SquareRecord& record, const char* at) {
    int index = 0;
    for (const char* p = record.calls; p < at; ++p) index += *p == ' ';
    return index < record.callCount && index < kMaxSquareCalls ? index : -1;
}

// The square of `record` was heard on `band`.
void AddBand(SquareRecord* record, Band band) {
    if ((record->bands | BandBit(band)) == record->bands) return;
    record->bands |= BandBit(band);
    ++activity.bandChanges;
}

// The call at `index` of `record`'s calls was heard on `band`.
void SetCallBand(SquareRecord* record, int index, Band band) {
    if (index < 0 || index >= kMaxSquareCalls || record->callBands[index] == band) return;
    record->callBands[index] = band;
    ++activity.bandChanges;
}

// The call at `at` in the calls text of `record` was heard on `band`.
void HeardOn(SquareRecord* record, const char* at, Band band) {
    if (band == Band::unknown) return;
    SetCallBand(record, CallIndex(*record, at), band);
    AddBand(record, band);
}

}  // namespace

void ReportGrid(const char* grid, const char* call, Band band) {
    // " call " with the call cut to 61 characters: at most 64 bytes.
    char padded[kMaxCallLength + 3];
    size_t callLength = strnlen(call, kMaxCallLength);
    padded[0] = ' ';
    std::memcpy(padded + 1, call, callLength);
    padded[callLength + 1] = ' ';
    padded[callLength + 2] = '\0';
    size_t paddedLength = callLength + 2;

    TableEnter();
    int slot = IndexFindSlot(GridKey(grid));
    if (slot < 0) {
        if (!AddSquare(grid, padded, paddedLength, band)) {
            const char* why = activity.squareCount >= kMaxSquares ? "square table full" : "out of memory";
            Diagnostic("%s: %.4s from %.*s dropped\n", why, grid, static_cast<int>(callLength), call);
            TableLeave();
            return;
        }
        slot = activity.squareCount - 1;
    } else if (const char* held = std::strstr(activity.squares[slot]->calls, padded)) {
        HeardOn(activity.squares[slot], held, band);
    } else {
        SquareRecord* record = activity.squares[slot];
        // A call turned away below has no band of its own to keep, but the
        // square was heard on the band all the same.
        AddBand(record, band);
        switch (AddCall(slot, padded, paddedLength)) {
        case AddCallResult::added:
            SetCallBand(record, record->callCount - 1, band);
            break;
        case AddCallResult::full:
            // The square still counts as heard; only the new call is not
            // kept. One line for the first call turned away, none for the
            // rest while the square lives: a sender of new calls for one
            // square at hundreds of datagrams a second would otherwise
            // double the lines of its flood, each of which already names its
            // call ("%s from %s"), and this line only tells something new once.
            if (!record->callsFull) {
                Diagnostic("calls of %.4s full: %.*s not added\n", grid, static_cast<int>(callLength), call);
                record->callsFull = true;
            }
            break;
        case AddCallResult::noMemory:
            // The square still counts as heard; only the new call is lost.
            Diagnostic("out of memory: call %.*s of %.4s dropped\n", static_cast<int>(callLength), call, grid);
            break;
        }
    }
    activity.squares[slot]->lastHeard = TableTick();
    ++activity.tableChanges;
    TableLeave();
}

void RefreshByCall(const char* call, Band band) {
    // The empty text occurs in every calls text; restamping every square for
    // it would keep the whole table alive on any padded decode.
    if (call[0] == '\0') return;
    // The call as a whole call, " call ", to find which squares hold it
    // itself; a call longer than any the table keeps is held by none.
    char padded[kMaxCallLength + 3];
    size_t callLength = strnlen(call, kMaxCallLength + 1);
    bool wholeFits = band != Band::unknown && callLength <= static_cast<size_t>(kMaxCallLength);
    if (wholeFits) {
        padded[0] = ' ';
        std::memcpy(padded + 1, call, callLength);
        padded[callLength + 1] = ' ';
        padded[callLength + 2] = '\0';
    }
    TableEnter();
    uint64_t candidates[kIndexSlotWords];
    IndexCallCandidates(call, candidates);
    for (int w = 0; w < kIndexSlotWords; ++w) {
        for (uint64_t bits = candidates[w]; bits != 0; bits &= bits - 1) {
            SquareRecord* record = activity.squares[w * 64 + __builtin_ctzll(bits)];
            if (!std::strstr(record->calls, call)) continue;
            Diagnostic("refresh %s by %s\n", record->grid, call);
            record->lastHeard = TableTick();
            ++activity.tableChanges;
            if (!wholeFits) continue;
            if (const char* held = std::strstr(record->calls, padded)) HeardOn(record, held, band);
        }
    }
    TableLeave();
}

int SquaresOfCall(const char* call, const SquareRecord** out, int capacity) {
    size_t callLength = strnlen(call, kMaxCallLength + 1);
    if (callLength == 0 || callLength > static_cast<size_t>(kMaxCallLength)) return 0;
    char padded[kMaxCallLength + 3];
    padded[0] = ' ';
    std::memcpy(padded + 1, call, callLength);
    padded[callLength + 1] = ' ';
    padded[callLength + 2] = '\0';
    uint64_t candidates[kIndexSlotWords];
    IndexCallCandidates(call, candidates);
    int n = 0;
    for (int w = 0; w < kIndexSlotWords; ++w) {
        for (uint64_t bits = candidates[w]; bits != 0 && n < capacity; bits &= bits - 1) {
            const SquareRecord* record = activity.squares[w * 64 + __builtin_ctzll(bits)];
            if (std::strstr(record->calls, padded)) out[n++] = record;
        }
    }
    return n;
}

bool SquaresHoldCall(const char* call) {
    const SquareRecord* first = nullptr;
    return SquaresOfCall(call, &first, 1) == 1;
}

void ResetSquares() {
    TableEnter();
    for (int i = 0; i < activity.squareCount; ++i) {
        FreeRecord(activity.squares[i]);
        activity.squares[i] = nullptr;
    }
    activity.squareCount = 0;
    ++activity.tableChanges;
    IndexClear();
    std::memset(activity.ageHistogram, 0, sizeof activity.ageHistogram);
    ForgetDecodesWithoutSquare();
    TableLeave();
}

void ExpireSquares(uint32_t now) {
    IndexForTable();
    const int before = activity.squareCount;
    for (int i = 0; i < activity.squareCount; ++i) {
        SquareRecord* record = activity.squares[i];
        if (static_cast<uint32_t>(now - record->lastHeard) <= kSquareTimeoutMs) continue;
        Diagnostic("sq %s TIMEOUT!\n", record->grid);
        IndexRemove(i);
        FreeRecord(record);
        int last = activity.squareCount - 1;
        if (i != last) activity.squares[i] = activity.squares[last];
        activity.squares[last] = nullptr;
        activity.squareCount = last;
        ++activity.tableChanges;
    }
    // The decodes kept for a Reply go with the last square of their call.
    if (activity.squareCount != before) ForgetDecodesWithoutSquare();
}

}  // namespace kelvora
