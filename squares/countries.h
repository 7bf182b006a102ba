// The country of a call: its DXCC entity (with the entity's ADIF number),
// continent, CQ zone and ITU zone, by the rules of the Country Files
// project's prefix list (cty.dat, https://www.country-files.com/cty-dat-format/).
// The list built into the program (squares/country_data.h) is used unless a
// newer cty.dat is found in WSJT-X's data folder when the program starts
// (UseNewerCountryFile), where WSJT-X's "Download latest CTY.DAT" puts it.
//
// cty.dat holds one entity after another: a header of eight fields each
// ended by ':' (name, CQ zone, ITU zone, continent, latitude, longitude in
// degrees west, UTC offset in hours west, primary prefix, '*' before it for
// an entity of the WAE list only), then its entries separated by ',' and
// ended by ';': prefixes, and whole calls after '='. An entry may carry
// overrides of its entity's values for the calls it places: (CQ zone),
// [ITU zone], <latitude/longitude>, {continent} and ~UTC offset~.
#pragma once

#include <cstddef>
#include <cstdint>

#include "country_data.h"

namespace kelvora {

// The continents as cty.dat writes them, numbered; 0 is none.
enum Continent : uint8_t { kNoContinent, kAfrica, kAntarctica, kAsia, kEurope, kNorthAmerica, kOceania, kSouthAmerica };
constexpr int kContinentCount = 8;  // kNoContinent included

// "AF", "AN", "AS", "EU", "NA", "OC", "SA"; "" for kNoContinent or any other value.
const char* ContinentName(uint8_t continent);

// The continent of a two-letter code in either case ("AS", "eu"); kNoContinent for anything else.
uint8_t ContinentOf(const char* text, size_t length);

constexpr int kMaxDxcc = 1023;   // ADIF entity numbers run from 1 (522 in 2023)
constexpr int kMaxCqZone = 40;   // CQ zones 1 to 40
constexpr int kMaxItuZone = 90;  // ITU zones 1 to 90

// A call's country as the list places it.
struct CountryInfo {
    uint16_t dxcc;  // ADIF entity number; 0 for an entity a newer cty.dat added that the built-in list does not number
    char continent[3];   // "AS", zero-terminated (an entry's {continent} taken)
    uint8_t cqZone;      // 1 to 40
    uint8_t ituZone;     // 1 to 90
    const char* name;    // the DXCC entity's name ("Italy" for Sicily); the list's, kept as long as the list is used
    const char* place;   // the list's own entity: "Sicily" for a WAE-only entity, else the same as `name`
    const char* prefix;  // the entity's primary prefix ("JA", "KH6", "IT9"; '*' dropped)
    bool wae;            // the entity is on the WAE list only, and counted as the DXCC entity `dxcc`
    float latitude;      // degrees north
    float longitude;     // degrees east (cty.dat writes degrees west)
    float utcOffset;     // hours ahead of UTC (cty.dat writes hours behind)
};

// One list read into memory. Made by ParseCountryText; owns its memory.
struct CountryEntity {
    const char* name;      // zero-terminated, in `names`
    const char* prefix;    // the primary prefix without '*', zero-terminated, in `names`
    const char* dxccName;  // the name of the DXCC entity it is counted as (its own for most)
    uint16_t dxcc;         // ADIF number, 0 when not known
    uint8_t cqZone;
    uint8_t ituZone;
    uint8_t continent;  // Continent
    bool wae;           // '*' before its primary prefix
    float latitude;     // as CountryInfo's
    float longitude;
    float utcOffset;
};
// What an entry gives the calls it places: its entity's values with its
// overrides applied.
struct CountryEntry {
    uint16_t entity;  // index into CountryTable::entities
    uint8_t cqZone;
    uint8_t ituZone;
    uint8_t continent;
    uint8_t place;  // 1 when a <latitude/longitude> or ~offset~ of its own is in `places`
};
// An entry's own latitude and longitude or offset, found by its key.
struct CountryPlace {
    uint64_t key;     // CallKey of the entry's text
    uint8_t exact;    // 1 for a whole-call entry, 0 for a prefix
    uint8_t given;    // kPlaceGivesPosition and/or kPlaceGivesOffset
    float latitude;   // as CountryInfo's, when given
    float longitude;  //
    float utcOffset;  //
};
constexpr uint8_t kPlaceGivesPosition = 1;  // <latitude/longitude>
constexpr uint8_t kPlaceGivesOffset = 2;    // ~offset~
// A look-up tries a whole call and each of the call's first characters as a
// prefix; most of those are in no entry, and a bit per key (hashed) tells
// so without a search: some one in eight bits set for the 2023 list's 18,645
// whole calls and 7,738 prefixes, 24 KB in all. Past its bit a key is looked
// for in its bucket, the keys of the same 32 bits of the filter: the keys of
// bucket b are keys[buckets[b]] up to keys[buckets[b + 1]], ascending within
// it, some four or five of them in one cache line (the offsets 24 KB more).
constexpr int kExactFilterBits = 17;
constexpr int kPrefixFilterBits = 16;
// The characters of calls and entries ('/', 0-9, A-Z) lie from '/' to 'Z'.
constexpr char kFirstCallCharacter = '/';
constexpr size_t kCallCharacterSpan = 'Z' - '/' + 1;
// CallKey of a text of one or two characters is below this; of any longer one, not.
constexpr uint64_t kShortPrefixKeys = 38 * 38;
constexpr int kExactBucketBits = kExactFilterBits - 5;
constexpr int kPrefixBucketBits = kPrefixFilterBits - 5;
struct CountryTable {
    char* names;                  // the entities' names and prefixes, zero-terminated one after another
    CountryEntity* entities;      // in the list's order
    int entityCount;              //
    uint64_t* exactKeys;          // CallKey of each whole-call entry, by bucket
    CountryEntry* exactEntries;   // beside exactKeys
    uint32_t exactCount;          //
    uint32_t* exactBuckets;       // 2^kExactBucketBits + 1 offsets into exactKeys
    uint64_t* exactFilter;        // 2^kExactFilterBits bits: one set for each whole call's key (hashed)
    uint64_t* prefixKeys;         // CallKey of each prefix, by bucket
    CountryEntry* prefixEntries;  // beside prefixKeys
    uint32_t prefixCount;         //
    uint32_t* prefixBuckets;      // 2^kPrefixBucketBits + 1 offsets into prefixKeys
    uint64_t* prefixFilter;       // 2^kPrefixFilterBits bits, likewise for the prefixes
    CountryPlace* places;         // sorted by (exact, key)
    uint32_t placeCount;          //
    int longestPrefix;            // characters of the longest prefix
    // By a text's first two characters ((first - '/') * kCallCharacterSpan +
    // second - '/'): the characters of the longest prefix that begins with
    // them, 0 for none; the lengths a prefix search need try.
    uint8_t prefixLongestBy[kCallCharacterSpan * kCallCharacterSpan];
    // By CallKey of a prefix of one or two characters (below kShortPrefixKeys):
    // its index in prefixKeys plus one, 0 for none, so that the prefixes
    // most calls are placed by need no search.
    uint32_t shortPrefixes[kShortPrefixKeys];
    uint32_t version;              // yyyymmdd of the list's "=VERyyyymmdd" entry; 0 when it has none
    int16_t byDxcc[kMaxDxcc + 1];  // index of the entity that names each ADIF number; -1 for none
};

// Why a text could not be read as a list.
struct CountryParseResult {
    bool ok;          // the table was made
    uint32_t line;    // the line (from 1) of the first fault, when not ok and the text is at fault
    const char* why;  // a static text: "a header without its eight fields", ..., "out of memory"; null when ok
};

// Reads the `length` bytes at `text` (not terminated; nothing outside them is
// read) as a cty.dat into *table, numbering each entity through `numbers`
// (`count` entries sorted by prefix, as kCountryNumbers), matched by primary
// prefix as written ('*' included); an entity they do not list gets 0. An
// entry listed twice keeps its first place. Spaces, tabs and line breaks
// between fields and entries are ignored. The whole text or nothing: a
// fault anywhere (a header without its eight fields, a zone out of range, an
// unknown continent, an entry with characters other than A-Z, 0-9 and '/',
// a text with no entity) leaves *table empty and says where. The caller
// frees the table with FreeCountryTable.
CountryParseResult ParseCountryText(const char* text, size_t length, const CountryNumber* numbers, int count,
                                    CountryTable* table);
void FreeCountryTable(CountryTable* table);

// Places `call` (`length` bytes, letters in either case) by `table`'s rules,
// filling *out; false, with *out left alone, when it cannot be placed: a
// text that is not a call (other characters than A-Z, 0-9 and '/', an empty
// part, more than kMaxCountryCallLength characters), no entry matches, or a
// maritime or aeronautical mobile. In this order:
//  1. A whole-call entry equal to the call.
//  2. Trailing /P, /M, /QRP, /A and /R (portable, mobile, low power,
//     alternative address, rover) change nothing; after each is dropped a
//     whole-call entry equal to what is left is looked for again.
//  3. /MM and /AM (maritime and aeronautical mobile) are in no entity.
//  4. One part left: its whole-call entry, else its longest prefix entry.
//  5. A call and a single digit (W1ABC/4): the call district, so the call
//     with its last digit replaced by that one (W4ABC), by its longest prefix.
//  6. Two parts (KH6/W1ABC, W1ABC/KH6, F/DL1ABC): the one that is the
//     location is the one that is not a whole call (a whole call has a digit
//     followed later by a letter, and ends in a letter); when both or neither
//     are, the shorter, the first of two as long; placed by its longest prefix.
//  7. More parts than that: not placed.
// `out->name` and the other texts stay valid as long as `table` does.
constexpr size_t kMaxCountryCallLength = 32;
bool LookupCountryIn(const CountryTable& table, const char* call, size_t length, CountryInfo* out);

// LookupCountry by the list in use: the built-in one (read once, at the first
// look-up or UseCountryTable), or the one UseCountryTable installed. Safe from
// any thread once the list in use is installed.
bool LookupCountry(const char* call, size_t length, CountryInfo* out);

// The name of the DXCC entity with ADIF number `dxcc` in the list in use
// ("Japan" for 339), or null when the list has no entity of that number.
const char* DxccName(uint16_t dxcc);

// The list in use (the built-in one until UseCountryTable installs another).
const CountryTable& CountriesInUse();

// Makes `table` (made by ParseCountryText, owned from then on) the list in
// use; null goes back to the built-in list. Frees the list it replaces
// unless that is the built-in one. For the program's start (and tests),
// before other threads look calls up: a look-up that runs meanwhile could
// read a freed list.
void UseCountryTable(CountryTable* table);

// Raised by every UseCountryTable: what a cache of look-ups is checked
// against (a list installed may sit where a freed one did).
uint32_t CountriesInUseVersion();

// The file WSJT-X keeps its downloaded list in, in its data folder.
constexpr char kCountryFileName[] = "cty.dat";
// Bytes of a cty.dat read at most: the 2023 list is some 330 KB.
constexpr uint64_t kMaxCountryFileBytes = 4 * 1024 * 1024;

// What UseNewerCountryFile did.
enum class CountryFileOutcome : uint8_t {
    builtIn,   // no cty.dat found: the built-in list stays in use
    notNewer,  // the newest cty.dat found is not newer than the built-in list (or states no version)
    unusable,  // the newest cty.dat found cannot be read or is no list: the built-in stays
    taken,     // the newest cty.dat found is newer and is now in use
};

// Looks in `dataFolder` (UserDataFolder's, or another for tests) for
// WSJT-X's cty.dat: in its folder "WSJT-X" and in the folders of its other
// instances, "WSJT-X - NAME" (WSJT-X's --rig-name). Of those found, the one
// whose "=VERyyyymmdd" entry is the latest (the first such folder in name
// order among equals) is made the list in use when that date is later than
// the built-in list's. "Newer" is the list's own version entry, not the
// file's time: WSJT-X's download, a copy or an unpacked backup each give a
// file a new time whatever list it holds, while the version entry is the
// date its editor gave the list. A file without one is not taken. Writes
// "country list: %s not read: %s\n" for each file found that cannot be read
// as a list, then "country list: %s (VER%u) in use, newer than the built-in
// VER%u\n" when one is taken, or "country list: %s (VER%u) not newer than
// the built-in VER%u: not used\n" (VER0 for no version) when not; nothing
// when none is found. Called once at the start,
// before other threads look calls up (UseCountryTable).
CountryFileOutcome UseNewerCountryFile(const char* dataFolder);

}  // namespace kelvora
