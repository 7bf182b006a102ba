// The country list built into the program: the Country Files project's
// cty.dat (the file WSJT-X reads) and cty.csv as Debian's hamradio-files
// package installs them, turned at build time by squares/country_table.py
// into cty.dat's text without its padding and the ADIF entity number of
// each entity. Only countries.cpp reads it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvora {

// The list in cty.dat's layout (countries.h reads it), kBuiltInCountryTextLength bytes, not terminated.
extern const unsigned char kBuiltInCountryText[];
extern const size_t kBuiltInCountryTextLength;

// The ADIF entity number of each entity by its primary prefix as cty.dat
// writes it ("JA", "KH6", "3D2/c", "*IT9"), sorted by prefix (strcmp). A
// cty.dat carries no numbers, so a newer one read at run time is numbered
// through this too.
struct CountryNumber {
    const char* prefix;
    uint16_t dxcc;
};
extern const CountryNumber kCountryNumbers[];
extern const int kCountryNumberCount;

// The list's version: the date (yyyymmdd) of its "=VERyyyymmdd" entry.
extern const uint32_t kBuiltInCountryVersion;

}  // namespace kelvora
