// The band table.
#include "bands.h"

#include "text_format.h"

namespace kelvora {

namespace {

struct BandRow {
    Band band;
    uint64_t lowHz;        // lowest frequency of the allocation; 0 for a name alone
    uint64_t highHz;       // highest, included
    const char* name;      // BandName's; null for an ADIF name the program has no band of
    const char* adifName;  // the ADIF band enumeration's name
};

// The union of the IARU Region 1, 2 and 3 allocations (where a region's is
// narrower, as 7.0-7.2 MHz in Region 1, the widest is taken), so that a
// station anywhere is placed on its band. 60 m: the worldwide secondary
// allocation is only 5.3515-5.3665 MHz, but many countries give wider
// national allocations or channels between 5.25 and 5.45 MHz (the UK's
// 5.2585-5.4065, the US channels up to 5.4064); no other band lies near, so
// the wider range places those operators on 60 m and misplaces nobody.
// Only Region 1 has 4 m and only Region 2 has 1.25 m; each is taken as is.
// Then the ADIF bands beyond these, by name only: a QSO logged on one is
// worked all the same, on `other`.
constexpr BandRow kBands[] = {
    {Band::band2200m, 135700, 137800, "2200m", "2190m"},
    {Band::band630m, 472000, 479000, "630m", "630m"},
    {Band::band160m, 1800000, 2000000, "160m", "160m"},
    {Band::band80m, 3500000, 4000000, "80m", "80m"},
    {Band::band60m, 5250000, 5450000, "60m", "60m"},
    {Band::band40m, 7000000, 7300000, "40m", "40m"},
    {Band::band30m, 10100000, 10150000, "30m", "30m"},
    {Band::band20m, 14000000, 14350000, "20m", "20m"},
    {Band::band17m, 18068000, 18168000, "17m", "17m"},
    {Band::band15m, 21000000, 21450000, "15m", "15m"},
    {Band::band12m, 24890000, 24990000, "12m", "12m"},
    {Band::band10m, 28000000, 29700000, "10m", "10m"},
    {Band::band6m, 50000000, 54000000, "6m", "6m"},
    {Band::band4m, 70000000, 70500000, "4m", "4m"},
    {Band::band2m, 144000000, 148000000, "2m", "2m"},
    {Band::band1_25m, 222000000, 225000000, "1.25m", "1.25m"},
    {Band::band70cm, 420000000, 450000000, "70cm", "70cm"},
    {Band::other, 0, 0, nullptr, "560m"},
    {Band::other, 0, 0, nullptr, "8m"},
    {Band::other, 0, 0, nullptr, "5m"},
    {Band::other, 0, 0, nullptr, "33cm"},
    {Band::other, 0, 0, nullptr, "23cm"},
    {Band::other, 0, 0, nullptr, "13cm"},
    {Band::other, 0, 0, nullptr, "9cm"},
    {Band::other, 0, 0, nullptr, "6cm"},
    {Band::other, 0, 0, nullptr, "3cm"},
    {Band::other, 0, 0, nullptr, "1.25cm"},
    {Band::other, 0, 0, nullptr, "6mm"},
    {Band::other, 0, 0, nullptr, "4mm"},
    {Band::other, 0, 0, nullptr, "2.5mm"},
    {Band::other, 0, 0, nullptr, "2mm"},
    {Band::other, 0, 0, nullptr, "1mm"},
    {Band::other, 0, 0, nullptr, "submm"},
};

// Whether the `length` bytes at `text` are `name` (small letters) in any case.
bool IsName(const char* text, size_t length, const char* name) {
    size_t i = 0;
    for (; i < length; ++i) {
        if (name[i] == '\0' || AsciiLower(text[i]) != name[i]) return false;
    }
    return name[i] == '\0';
}

}  // namespace

Band BandOf(uint64_t dialHz) {
    if (dialHz == 0) return Band::unknown;
    for (const BandRow& b : kBands) {
        if (dialHz >= b.lowHz && dialHz <= b.highHz) return b.band;
    }
    return Band::other;
}

const char* BandName(Band band) {
    for (const BandRow& b : kBands) {
        if (b.band == band && b.name) return b.name;
    }
    return band == Band::other ? "other" : "unknown";
}

Band BandOfName(const char* name, size_t length) {
    TrimBlanks(&name, &length);
    if (length == 0) return Band::unknown;
    const char first = AsciiLower(name[0]);
    for (const BandRow& b : kBands) {
        if ((b.name && b.name[0] == first && IsName(name, length, b.name)) ||
            (b.adifName[0] == first && IsName(name, length, b.adifName))) {
            return b.band;
        }
    }
    return Band::unknown;
}

}  // namespace kelvora
