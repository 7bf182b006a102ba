// The band table.
#include "bands.h"

namespace kelvora {

namespace {

struct BandEdges {
    Band band;
    uint64_t lowHz;   // lowest frequency of the allocation
    uint64_t highHz;  // highest, included
    const char* name;
};

// The union of the IARU Region 1, 2 and 3 allocations (where a region's is
// narrower, as 7.0-7.2 MHz in Region 1, the widest is taken), so that a
// station anywhere is placed on its band. 60 m: the worldwide secondary
// allocation is only 5.3515-5.3665 MHz, but many countries give wider
// national allocations or channels between 5.25 and 5.45 MHz (the UK's
// 5.2585-5.4065, the US channels up to 5.4064); no other band lies near, so
// the wider range places those operators on 60 m and misplaces nobody.
// Only Region 1 has 4 m and only Region 2 has 1.25 m; each is taken as is.
constexpr BandEdges kBands[] = {
    {Band::band2200m, 135700, 137800, "2200m"},     {Band::band630m, 472000, 479000, "630m"},
    {Band::band160m, 1800000, 2000000, "160m"},     {Band::band80m, 3500000, 4000000, "80m"},
    {Band::band60m, 5250000, 5450000, "60m"},       {Band::band40m, 7000000, 7300000, "40m"},
    {Band::band30m, 10100000, 10150000, "30m"},     {Band::band20m, 14000000, 14350000, "20m"},
    {Band::band17m, 18068000, 18168000, "17m"},     {Band::band15m, 21000000, 21450000, "15m"},
    {Band::band12m, 24890000, 24990000, "12m"},     {Band::band10m, 28000000, 29700000, "10m"},
    {Band::band6m, 50000000, 54000000, "6m"},       {Band::band4m, 70000000, 70500000, "4m"},
    {Band::band2m, 144000000, 148000000, "2m"},     {Band::band1_25m, 222000000, 225000000, "1.25m"},
    {Band::band70cm, 420000000, 450000000, "70cm"},
};

}  // namespace

Band BandOf(uint64_t dialHz) {
    if (dialHz == 0) return Band::unknown;
    for (const BandEdges& b : kBands) {
        if (dialHz >= b.lowHz && dialHz <= b.highHz) return b.band;
    }
    return Band::other;
}

const char* BandName(Band band) {
    for (const BandEdges& b : kBands) {
        if (b.band == band) return b.name;
    }
    return band == Band::other ? "other" : "unknown";
}

}  // namespace kelvora
