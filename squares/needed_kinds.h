// What a heard call is needed for, by what the operator's log says: the
// kinds of "new" a companion program alerts on and colours, strongest
// first. The map's document, the alerts and the colours in WSJT-X all read
// it from here, so they cannot disagree.
//
// Locking: every function reads the square, decode and worked tables; the
// caller holds activity.lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bands.h"

namespace kelvora {

// The kinds, strongest first; `none` is not needed at all.
enum class NeededKind : uint8_t {
    none,
    dxcc,        // its DXCC entity never worked
    dxccBand,    // its entity never worked on this band
    cqZone,      // its CQ zone never worked
    square,      // its grid square never worked
    squareBand,  // its square never worked on this band
};

// The kind's name in the map's document ("dxcc", "dxccBand", "cqZone",
// "square", "squareBand"; "" for none).
const char* NeededKindName(NeededKind kind);

// Whether anything is known of the operator's log: a file read (an empty
// one says that nothing was worked) or a QSO logged live. Until then no call
// can be said to be new.
bool LogKnown();

// The strongest kind `call` (zero-terminated) is needed for on `band`
// (`unknown` when the band is not known: then only what was never worked on
// any band counts). `none` when the log is not known, when the call itself
// was worked on `band` (a QSO with it there settles it, whatever its grid
// was), or when nothing about it is new. Its entity and zone are the
// country list's (countries.h; a call it cannot place needs neither), as the
// map's callsNeeded has them. Its squares are those of the active table that
// hold it; of several (a station heard from two squares) the one most needed
// counts.
NeededKind CallNeed(const char* call, Band band);

// The kind that `worked` (the BandBit set a square was worked on) leaves a
// square heard on `band`: square when never worked, squareBand when not on a
// known `band`, none otherwise. A pure function.
NeededKind SquareNeed(uint32_t worked, Band band);

}  // namespace kelvora
