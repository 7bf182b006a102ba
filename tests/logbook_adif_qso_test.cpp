// An ADIF record read as a QSO: the band from FREQ, the country from the
// record's fields or its call, and the QSO's key, each from ADIF text read
// by the ADIF reader.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "adif_qso.h"
#include "adif_reader.h"
#include "countries.h"

namespace kelvora {
namespace {

struct FrequencyCase {
    const char* text;
    Band band;
};

// FREQ in MHz to the band: decimals to the hertz, both band edges in.
TEST(AdifQso, FrequencyBands) {
    const FrequencyCase cases[] = {
        {"14.074", Band::band20m},    {"14.350000", Band::band20m}, {"14.3500001", Band::band20m},
        {"14.350001", Band::other},   {"7", Band::band40m},         {".1357", Band::band2200m},
        {"144.174", Band::band2m},    {" 50.313 ", Band::band6m},   {"0", Band::unknown},
        {"", Band::unknown},          {".", Band::unknown},         {"14,074", Band::unknown},
        {"1234567.0", Band::unknown}, {"-7.074", Band::unknown},
    };
    for (const FrequencyCase& c : cases) {
        EXPECT_EQ(AdifFrequencyBand(c.text, std::strlen(c.text)), c.band) << c.text;
    }
}

// A record's DXCC entity, CQ zone and continent: each from its own field
// when it holds one (DXCC 0 is none: a maritime mobile), else from the
// call's country; records in one layout twice and followed by spaces, so
// that both the byte-at-a-time and the bulk reading meet the fields.
struct CountryCase {
    const char* name;
    const char* record;    // fields before the <eor>, after CALL and BAND
    const char* call;      //
    const char* expected;  // "DXCC CQZONE CONTINENT", "-" for no continent
};

std::string Country(const std::string& input) {
    struct Places {
        std::string text;
    } places;
    AdifReader reader;
    AdifBegin(
        &reader, input.size(),
        [](void* context, const AdifRecord& record) {
            auto* p = static_cast<Places*>(context);
            LoggedQso qso;
            if (!p->text.empty()) p->text += "; ";
            if (const char* why = AdifRecordToQso(record, Band::unknown, &qso)) {
                p->text += why;
                return;
            }
            const char* continent = ContinentName(qso.continent);
            p->text +=
                std::to_string(qso.dxcc) + " " + std::to_string(qso.cqZone) + " " + (continent[0] ? continent : "-");
        },
        &places);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[input.size()]);
    std::memcpy(bytes.get(), input.data(), input.size());
    AdifFeed(&reader, bytes.get(), input.size());
    AdifFinish(&reader);
    return places.text;
}

void PrintTo(const CountryCase& c, std::ostream* os) { *os << c.name; }

class AdifCountry : public ::testing::TestWithParam<CountryCase> {};

TEST_P(AdifCountry, FromItsFieldsElseFromTheCall) {
    const CountryCase& c = GetParam();
    const std::string call = c.call;
    const std::string record =
        "<call:" + std::to_string(call.size()) + ">" + call + " <band:3>20m " + c.record + " <eor>\n";
    const std::string expected = std::string(c.expected) + "; " + c.expected;
    EXPECT_EQ(Country(record + record), expected);
    EXPECT_EQ(Country(record + record + std::string(160, ' ')), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, AdifCountry,
    ::testing::Values(CountryCase{"FromTheCall", "", "JA1ABC", "339 25 AS"},
                      CountryCase{"FieldsFirst", "<dxcc:3>291 <cqz:1>5 <cont:2>NA", "JA1ABC", "291 5 NA"},
                      CountryCase{"NamesInCapitals", "<DXCC:3>339 <CQZ:2>25 <CONT:2>as", "K1ABC", "339 25 AS"},
                      CountryCase{"EachMissingOneFromTheCall", "<dxcc:3>339", "W1XYZ", "339 5 NA"},
                      CountryCase{"ZoneAlone", "<cqz:2>03", "W1XYZ", "291 3 NA"},
                      CountryCase{"DxccZeroIsNone", "<dxcc:1>0", "K1ABC", "0 5 NA"},
                      CountryCase{"MaritimeMobile", "", "W1ABC/MM", "0 0 -"},
                      CountryCase{"ValuesThatAreNone", "<dxcc:3>abc <cqz:2>41 <cont:2>XX", "JA1ABC", "339 25 AS"},
                      CountryCase{"CannotBePlaced", "", "Q1ABC", "0 0 -"}),
    [](const ::testing::TestParamInfo<CountryCase>& test) { return test.param.name; });

// The key a record's QSO gets, by what the ADIF text holds.
uint64_t KeyOf(const std::string& record) {
    uint64_t key = ~0ull;
    AdifReader reader;
    AdifBegin(
        &reader, record.size(),
        [](void* context, const AdifRecord& r) {
            LoggedQso qso;
            if (!AdifRecordToQso(r, Band::unknown, &qso)) *static_cast<uint64_t*>(context) = qso.key;
        },
        &key);
    AdifFeed(&reader, reinterpret_cast<const uint8_t*>(record.data()), record.size());
    AdifFinish(&reader);
    return key;
}

struct KeyCase {
    const char* record;
    bool same;  // the key of Q1AAA on 20 m in FT4 from 2026-12-25 16:44, else no key
};

// The start minute from QSO_DATE and TIME_ON (with or without seconds), the
// mode from SUBMODE before MODE (WSJT-X logs FT4 as MFSK with SUBMODE FT4
// and reports it live as "FT4"); no key without a real date and time.
TEST(AdifQso, TheKeyOfARecordsQso) {
    const uint64_t expected = QsoKey(CallKey("Q1AAA", 5), Band::band20m, "FT4", 3, MinuteOf(2026, 12, 25, 16, 44));
    const KeyCase cases[] = {
        {"<call:5>Q1AAA<band:3>20m<mode:4>MFSK<submode:3>FT4<qso_date:8>20261225<time_on:6>164454<eor>", true},
        {"<CALL:5>q1aaa<FREQ:9>14.080000<MODE:3>FT4<QSO_DATE:8>20261225<TIME_ON:4>1644<EOR>", true},
        {"<call:5>Q1AAA<band:3>20m<mode:3>FT4<submode:0><qso_date:8>20261225<time_on:6>164459<eor>", true},
        {"<call:5>Q1AAA<band:3>20m<mode:3>FT4<qso_date:8>20261225<eor>", false},
        {"<call:5>Q1AAA<band:3>20m<mode:3>FT4<time_on:6>164454<eor>", false},
        {"<call:5>Q1AAA<band:3>20m<mode:3>FT4<qso_date:10>2026-12-25<time_on:6>164454<eor>", false},
        {"<call:5>Q1AAA<band:3>20m<mode:3>FT4<qso_date:8>20261232<time_on:6>164454<eor>", false},
        {"<call:5>Q1AAA<band:3>20m<mode:3>FT4<qso_date:8>20261225<time_on:6>166054<eor>", false},
        {"<call:5>Q1AAA<band:3>20m<mode:3>FT4<qso_date:8>20261225<time_on:5>16445<eor>", false},
        {"<call:5>Q1AAA<band:3>20m<mode:3>FT4<qso_date:8>20261225<time_on:6>1644x4<eor>", false},
    };
    for (const KeyCase& c : cases) {
        const uint64_t key = KeyOf(c.record);
        if (c.same) {
            EXPECT_EQ(key, expected) << c.record;
        } else {
            EXPECT_EQ(key, 0u) << c.record;
        }
    }
    // Another minute, mode or band is another QSO.
    EXPECT_NE(KeyOf("<call:5>Q1AAA<band:3>20m<mode:3>FT4<qso_date:8>20261225<time_on:4>1645<eor>"), expected);
    EXPECT_NE(KeyOf("<call:5>Q1AAA<band:3>20m<mode:3>FT8<qso_date:8>20261225<time_on:4>1644<eor>"), expected);
    EXPECT_NE(KeyOf("<call:5>Q1AAA<band:3>40m<mode:3>FT4<qso_date:8>20261225<time_on:4>1644<eor>"), expected);
}

}  // namespace
}  // namespace kelvora
