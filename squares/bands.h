// The amateur bands from 2200 m to 70 cm: the band that holds a dial
// frequency, its name, and the band a name (the program's or the ADIF band
// enumeration's) stands for. Used for the band of each WSJT-X instance, of
// each report and of each logged QSO.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvora {

// In order of frequency, so that a set of bands fits one bit each in a
// 32-bit mask (bit static_cast<int>(band)). `unknown` is an instance without
// a radio (dial 0 Hz) or a report whose instance sent no Status; `other` is a
// dial outside every band below.
enum class Band : uint8_t {
    unknown,
    band2200m,
    band630m,
    band160m,
    band80m,
    band60m,
    band40m,
    band30m,
    band20m,
    band17m,
    band15m,
    band12m,
    band10m,
    band6m,
    band4m,
    band2m,
    band1_25m,
    band70cm,
    other,
};
constexpr int kBandCount = static_cast<int>(Band::other) + 1;
static_assert(kBandCount <= 32, "a set of bands is one 32-bit mask");

// The band's bit in a set of bands; none for `unknown`, which is the absence
// of a band rather than one.
constexpr uint32_t BandBit(Band band) { return band == Band::unknown ? 0 : uint32_t{1} << static_cast<int>(band); }

// The band whose allocation holds `dialHz`, both edges included: the union of
// the three IARU regions' allocations (60 m the wider national allocations,
// 5.25 to 5.45 MHz). 0 Hz is `unknown`; any other frequency outside them all
// is `other`.
Band BandOf(uint64_t dialHz);

// The band's name as operators write it: "2200m", "630m", "160m" ... "2m",
// "1.25m", "70cm", "other", and "unknown". A static text; never null, also
// for a value outside the enumeration ("unknown").
const char* BandName(Band band);

// The band `name` (`length` bytes, spaces and tabs around it dropped, in any
// case) stands for: a name BandName gives, or one of the ADIF band
// enumeration (ADIF 3.1.4's Band enumeration: "2190m" is 2200m; the ADIF bands
// this program has no band of, "560m", "8m", "5m" and "33cm" up to "submm",
// are `other`). `unknown` for any other text, "unknown" and "other" included.
Band BandOfName(const char* name, size_t length);

}  // namespace kelvora
