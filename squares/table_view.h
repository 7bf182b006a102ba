// What every document made from the table (the KML feed, the map's data)
// takes from it besides the records' own fields: the age histogram, refilled
// at each look; a version that tells whether anything a document shows has
// changed since the last look; and the corners of a square as text.
#pragma once

#include <cstdint>

#include "activity_state.h"
#include "text_format.h"

namespace kelvora {

// Looks at the table as a document made at tick `now` shows it, and returns
// the view's version: a count raised by each look that finds a square come
// or gone, a call added, an age in whole minutes moved on or the table reset
// since the look before. A document made at the version returned is still
// as it would be made now while the version stays the same; a square's own
// part of it, while its viewVersion (activity_state.h) stays the same. Every
// look refills activity.ageHistogram: entry min(age, 15) counts each square.
// When nothing changed in the table (activity.tableChanges) and no age in
// whole minutes has moved on since the last look, no record is read. Never
// returns 0, which a record's viewVersion holds until its first look. The
// caller holds activity.lock.
uint32_t RefreshTableView(uint32_t now);

// A square's corners as text: each value as printf's "%.5lf" writes it
// (FormatFixed5), no terminator, indexed by Corner.
struct CornerTexts {
    char lon[4][kFixed5Capacity];
    char lat[4][kFixed5Capacity];
    int lonLength[4];
    int latLength[4];
};

// Writes the corners of `record` into `out`. False when a value's text does
// not fit kFixed5Capacity (never for a record the table makes: its corners
// are whole degrees of a few digits); `out` then holds nothing usable.
bool FormatCorners(const SquareRecord& record, CornerTexts* out);

}  // namespace kelvora
