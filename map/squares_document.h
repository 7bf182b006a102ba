// The map's data as the server sends it, /squares.geojson: the GeoJSON of the
// active squares made under the table's lock, kept and handed out again until
// a square, a call, an age in whole minutes (a square's or a decode's), a
// band, a decode kept or an instance changes (its silence included), with
// the message counters written afresh in front of it for each request.
#pragma once

#include <cstddef>

#include "shared_buffer.h"

namespace kelvora {

// The part of the document made from the table (AppendGeoJsonSquares): takes
// activity.lock, reads the tick (squareTableHooks.tick) once, and looks at
// the table (RefreshTableView, which refills activity.ageHistogram) on every
// call, as the feed document does. When nothing it shows changed since it
// was last made (the view's version, activity.bandChanges,
// instanceTable.changes, decodeTable.changes and .kept, workedTable.changes,
// which instances are silent and the kept decodes' ages in whole minutes),
// returns the same buffer as then; otherwise one made now (its length is the
// part's; the block behind it may be larger, its pages beyond never touched).
// Either way with a reference for the caller, who may send it with no lock
// held: it never changes. Null when the memory for a new one cannot be had.
SharedBuffer* SquaresDocument();

// Writes the document's first bytes, the message counters
// (FormatGeoJsonCounters), into `out` (kBodyLeadCapacity bytes, at least
// kGeoJsonCountersCapacity) and returns their number. The whole body is these
// bytes followed by those of SquaresDocument.
size_t SquaresDocumentLead(char* out);

}  // namespace kelvora
