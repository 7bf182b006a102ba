// The search index beside the square table: which slot holds a grid, and
// which slots may hold a call. It answers from small arrays what a walk over
// the records would, with the same results. Only the table's operations
// (square_table.cpp) use it, under activity.lock, and they keep it with the
// table as they change it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "activity_state.h"

namespace kelvora {

// The four bytes that decide a square's identity, as one 32-bit word.
uint32_t GridKey(const char* grid);

// Makes the index describe activity.squares again if the table changed other
// than through the calls below (a cheap check of its count and its first and
// last records). Every call below that reads the index makes this check.
void IndexForTable();

// The slot of the active square whose GridKey is `key`, or -1.
int IndexFindSlot(uint32_t key);

// `record` was appended to the table at `slot`, which is activity.squareCount
// before the append: its key and its calls text are indexed.
void IndexAppend(int slot, SquareRecord* record);

// The calls text of the record in `slot` grew at its end: `calls` is the new
// text, of which the first `oldLength` bytes are the old one (at least two).
void IndexCallsGrew(int slot, const char* calls, size_t oldLength);

// The record in `slot` is leaving the table, and the last one moves into its
// place, as ExpireSquares moves it. Called before the table itself changes.
void IndexRemove(int slot);

// The table was emptied.
void IndexClear();

// One bit per slot of the table.
constexpr int kIndexSlotWords = (kMaxSquares + 63) / 64;

// Sets in `slots` (kIndexSlotWords words) the bit of every active slot whose
// calls text may contain `call` (terminated, not empty): every slot that does
// contain it is among them, and few that do not. The caller checks each.
void IndexCallCandidates(const char* call, uint64_t* slots);

}  // namespace kelvora
