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

// Looks at the table (RefreshTableView, which refills
// activity.ageHistogram) at tick `now` and builds again the placemark of
// every active square whose part of the view changed since its placemark was
// built. Returns the body length: prefix, every placemarkLength, suffix. When
// the view's version is the one of the last build, nothing else is looked
// at: the placemarks are already what the build would make. The caller holds
// activity.lock.
int BuildDocument(uint32_t now);

// The view's version (RefreshTableView) that the last BuildDocument built the
// document at. A feed document made at the same version is still as it would
// be made now. Read under activity.lock.
uint32_t DocumentVersion();

}  // namespace kelvora
