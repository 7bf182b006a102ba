// The KML feed document: the prefix, one placemark per active square in table
// order, and the suffix. Each square's placemark is built into its own record,
// so the exact body length is known before the first byte is sent and the
// body goes out straight from the records.
#pragma once

#include <cstdint>

#include "activity_state.h"
#include "square_style.h"

namespace kelvora {

// The `kml` element carries no namespace; the feed's reader needs none.
constexpr char kKmlPrefix[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><kml><Document>";
constexpr char kKmlSuffix[] = "</Document></kml>";
constexpr int kKmlPrefixLength = sizeof kKmlPrefix - 1;  // 53
constexpr int kKmlSuffixLength = sizeof kKmlSuffix - 1;  // 17

// Builds the placemark of `record` at tick `now` into record.placemark and
// sets record.placemarkLength; returns that length (at most
// kPlacemarkCapacity). The colour follows the age in whole minutes, the
// outline width the number of spaces in `calls` (every call counts, also when
// the description is cut). When the whole calls text does not fit, the
// description lists as many whole calls as fit, in order, followed by " ...".
// `calls` must be a terminated text. A record whose corners cannot be written
// within the capacity (never one the table makes: its corners are whole
// degrees of a few digits) gets length 0 and so is left out of the document.
// Touches only the record; the caller holds activity.lock for a table record.
int BuildPlacemark(SquareRecord& record, uint32_t now);

// Rebuilds the placemark of every active square at tick `now` and refills
// activity.ageHistogram (entry min(age, 15) counts each square). Returns the
// body length: prefix, every placemarkLength, suffix. The caller holds
// activity.lock. A placemark whose calls text and age are as at the last
// build is kept as it is, since its bytes would not change; and when the
// table has not changed (activity.tableChanges) and no square's age in whole
// minutes has moved on since the last build, nothing is looked at: the
// placemarks and the histogram are already what the build would make.
int BuildDocument(uint32_t now);

// A count that BuildDocument raises each time the document it builds may
// differ from the one before: a square came or went, a call was added, an age
// in whole minutes moved on, the table was reset. Whatever is made from the
// table's squares (the feed document, and any other view of the same fields:
// grids, corners, calls, ages in minutes) and was made at the same count is
// still as it would be made now. Read and raised under activity.lock.
uint32_t DocumentVersion();

}  // namespace kelvora
