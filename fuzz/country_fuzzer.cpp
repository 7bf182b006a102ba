// Fuzz target for the country list: one input is the whole text of a
// cty.dat, read as a newer list from WSJT-X's folder is read, then the
// words of the input looked up as calls in the table it made and in the
// built-in list.
//
// Besides the sanitizers' findings (the input sits at the end of an
// exact-size heap block, so a read past it is caught), these rules hold:
//  - a text that is no list says where and why, and leaves an empty table
//    that places no call;
//  - a list has an entity, its longest prefix is no longer than an entry
//    can be, and reading the same text again gives the same table;
//  - every call placed has a name, a continent, zones in their ranges and an
//    entity number within the ADIF numbers; one not placed leaves the
//    caller's values alone.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "countries.h"
#include "fuzz_support.h"

using namespace kelvora;

namespace {

void CheckPlaced(const CountryTable& table, const char* call, size_t length) {
    CountryInfo info{};
    info.cqZone = 99;
    if (!LookupCountryIn(table, call, length, &info)) {
        KELVORA_FUZZ_CHECK(info.cqZone == 99, "a call not placed changed the caller's values");
        return;
    }
    KELVORA_FUZZ_CHECK(info.name && info.place && info.prefix, "a call placed without its names");
    KELVORA_FUZZ_CHECK(ContinentOf(info.continent, std::strlen(info.continent)) != kNoContinent,
                       "a call placed in continent '%s'", info.continent);
    KELVORA_FUZZ_CHECK(info.cqZone >= 1 && info.cqZone <= kMaxCqZone, "CQ zone %u", info.cqZone);
    KELVORA_FUZZ_CHECK(info.ituZone >= 1 && info.ituZone <= kMaxItuZone, "ITU zone %u", info.ituZone);
    KELVORA_FUZZ_CHECK(info.dxcc <= kMaxDxcc, "entity number %u", info.dxcc);
}

bool IsSeparator(uint8_t c) { return c == ',' || c == ';' || c == ':' || c == ' ' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    std::unique_ptr<char[]> block(new char[size > 0 ? size : 1]);
    char* text = block.get() + (size > 0 ? 0 : 1);
    if (size > 0) std::memcpy(text, input, size);

    CountryTable table;
    const CountryParseResult result = ParseCountryText(text, size, kCountryNumbers, kCountryNumberCount, &table);
    if (!result.ok) {
        KELVORA_FUZZ_CHECK(result.why != nullptr, "a failed read without a reason");
        KELVORA_FUZZ_CHECK(table.entityCount == 0 && table.exactCount == 0 && table.prefixCount == 0,
                           "a failed read left a table");
    } else {
        KELVORA_FUZZ_CHECK(table.entityCount > 0 && result.why == nullptr, "a list without an entity");
        KELVORA_FUZZ_CHECK(table.longestPrefix <= static_cast<int>(kMaxCountryCallLength), "a prefix of %d",
                           table.longestPrefix);
        CountryTable again;
        ParseCountryText(text, size, kCountryNumbers, kCountryNumberCount, &again);
        KELVORA_FUZZ_CHECK(again.entityCount == table.entityCount && again.exactCount == table.exactCount &&
                               again.prefixCount == table.prefixCount && again.version == table.version,
                           "the same text read otherwise");
        FreeCountryTable(&again);
    }
    // Every word of the input, '=' and overrides as they stand, as a call.
    int words = 0;
    for (size_t at = 0; at < size && words < 200;) {
        while (at < size && IsSeparator(input[at])) ++at;
        size_t end = at;
        while (end < size && !IsSeparator(input[end])) ++end;
        if (end > at) {
            ++words;
            CheckPlaced(table, text + at, end - at);
            CheckPlaced(CountriesInUse(), text + at, end - at);
            if (text[at] == '=') CheckPlaced(table, text + at + 1, end - at - 1);
        }
        at = end;
    }
    FreeCountryTable(&table);
    return 0;
}
