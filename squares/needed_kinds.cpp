// What a heard call is needed for.
#include "needed_kinds.h"

#include <cstring>

#include "activity_state.h"
#include "countries.h"
#include "square_table.h"
#include "worked_table.h"

namespace kelvora {

// Ranks what a heard call would add to the log. CallNeed gives up early when the log is unknown or
// the call was already worked on the band, then tries entity, zone and squares in falling strength
// and returns the first need it finds. SquareNeed judges one square from its set of worked bands.
const char* NeededKindName(NeededKind kind) {
    switch (kind) {
    case NeededKind::dxcc:
        return "dxcc";
    case NeededKind::dxccBand:
        return "dxccBand";
    case NeededKind::cqZone:
        return "cqZone";
    case NeededKind::square:
        return "square";
    case NeededKind::squareBand:
        return "squareBand";
    case NeededKind::none:
        break;
    }
    return "";
}

bool LogKnown() { return (workedTable.log && workedTable.log->files > 0) || workedTable.liveQsos > 0; }

NeededKind SquareNeed(uint32_t worked, Band band) {
    if (worked == 0) return NeededKind::square;
    if (band != Band::unknown && (worked & BandBit(band)) == 0) return NeededKind::squareBand;
    return NeededKind::none;
}

NeededKind CallNeed(const char* call, Band band) {
    if (!LogKnown()) return NeededKind::none;
    const size_t length = std::strlen(call);
    const uint32_t callBands = CallWorkedBands(call, length);
    if (band != Band::unknown && (callBands & BandBit(band)) != 0) return NeededKind::none;
    // The entity's and the zone's, as the map's callsNeeded says them.
    CountryInfo country{};
    if (LookupCountry(call, length, &country)) {
        // An entity number of 0 skips only the entity tests; the zone is still judged.
        if (country.dxcc != 0) {
            const uint32_t worked = EntityBands(country.dxcc).worked;
            if (worked == 0) return NeededKind::dxcc;
            if (band != Band::unknown && (worked & BandBit(band)) == 0) return NeededKind::dxccBand;
        }
        if (CqZoneBands(country.cqZone).worked == 0) return NeededKind::cqZone;
    }
    const SquareRecord* squares[8];
    // At most eight squares are asked for, so the array bounds the search.
    const int n = SquaresOfCall(call, squares, 8);
    NeededKind strongest = NeededKind::none;
    for (int i = 0; i < n; ++i) {
        NeededKind kind = SquareNeed(WorkedBands(SquareIndex(squares[i]->grid)), band);
        // A lower enum value is the stronger kind, but `none` is 0 and would beat them all, hence
        // its separate tests. squareBand (5) followed by square (4) leaves square.
        if (kind != NeededKind::none && (strongest == NeededKind::none || kind < strongest)) strongest = kind;
    }
    return strongest;
}

}  // namespace kelvora
