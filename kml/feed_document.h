// The feed document as the server sends it: the KML document of the square
// table, made once in a shared buffer and handed out again as long as the
// table shows the same.
#pragma once

#include "shared_buffer.h"

namespace kelvora {

// The feed document: takes activity.lock, reads the tick
// (squareTableHooks.tick) once, rebuilds what changed of every record's
// placemark and refills activity.ageHistogram (on every call, changed or
// not). When nothing the document shows changed since the last call, returns
// the same buffer as then; otherwise a new one: prefix, placemarks in table
// order, suffix. Either way with a reference for the caller, who may send it
// with no lock held: it never changes. Null when the memory for a new one
// cannot be had.
SharedBuffer* FeedDocument();

}  // namespace kelvora
