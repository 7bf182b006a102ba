// The band of a dial frequency: every band's edges, the gaps between them,
// 0 Hz and the far ends of the number range; and the band of a name, against
// the ADIF specification's band enumeration.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "bands.h"

namespace kelvora {
namespace {

struct BandCase {
    uint64_t dialHz;
    const char* name;  // BandName of the band expected
};

class BandOfDial : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandOfDial, IsTheAllocationThatHoldsIt) {
    const BandCase& c = GetParam();
    EXPECT_STREQ(BandName(BandOf(c.dialHz)), c.name) << c.dialHz << " Hz";
}

// For each band: one below its lowest frequency, the lowest, a dial WSJT-X
// uses there, the highest and one above. Both edges belong to the band.
INSTANTIATE_TEST_SUITE_P(
    Bands, BandOfDial,
    ::testing::Values(
        BandCase{0, "unknown"}, BandCase{1, "other"}, BandCase{135699, "other"}, BandCase{135700, "2200m"},
        BandCase{136000, "2200m"}, BandCase{137800, "2200m"}, BandCase{137801, "other"}, BandCase{471999, "other"},
        BandCase{472000, "630m"}, BandCase{474200, "630m"}, BandCase{479000, "630m"}, BandCase{479001, "other"},
        BandCase{1799999, "other"}, BandCase{1800000, "160m"}, BandCase{1840000, "160m"}, BandCase{2000000, "160m"},
        BandCase{2000001, "other"}, BandCase{3499999, "other"}, BandCase{3500000, "80m"}, BandCase{3573000, "80m"},
        BandCase{4000000, "80m"}, BandCase{4000001, "other"},
        // 60 m: the national allocations around the worldwide 5.3515-5.3665 MHz.
        BandCase{5249999, "other"}, BandCase{5250000, "60m"}, BandCase{5258500, "60m"}, BandCase{5357000, "60m"},
        BandCase{5403500, "60m"}, BandCase{5450000, "60m"}, BandCase{5450001, "other"}, BandCase{6999999, "other"},
        BandCase{7000000, "40m"}, BandCase{7074000, "40m"}, BandCase{7300000, "40m"}, BandCase{7300001, "other"},
        BandCase{10099999, "other"}, BandCase{10100000, "30m"}, BandCase{10136000, "30m"}, BandCase{10150000, "30m"},
        BandCase{10150001, "other"}, BandCase{13999999, "other"}, BandCase{14000000, "20m"}, BandCase{14074000, "20m"},
        BandCase{14350000, "20m"}, BandCase{14350001, "other"}, BandCase{18067999, "other"}, BandCase{18068000, "17m"},
        BandCase{18100000, "17m"}, BandCase{18168000, "17m"}, BandCase{18168001, "other"}, BandCase{20999999, "other"},
        BandCase{21000000, "15m"}, BandCase{21074000, "15m"}, BandCase{21450000, "15m"}, BandCase{21450001, "other"},
        BandCase{24889999, "other"}, BandCase{24890000, "12m"}, BandCase{24915000, "12m"}, BandCase{24990000, "12m"},
        BandCase{24990001, "other"}, BandCase{27999999, "other"}, BandCase{28000000, "10m"}, BandCase{28074000, "10m"},
        BandCase{29700000, "10m"}, BandCase{29700001, "other"}, BandCase{49999999, "other"}, BandCase{50000000, "6m"},
        BandCase{50313000, "6m"}, BandCase{54000000, "6m"}, BandCase{54000001, "other"}, BandCase{69999999, "other"},
        BandCase{70000000, "4m"}, BandCase{70154000, "4m"}, BandCase{70500000, "4m"}, BandCase{70500001, "other"},
        BandCase{143999999, "other"}, BandCase{144000000, "2m"}, BandCase{144174000, "2m"}, BandCase{148000000, "2m"},
        BandCase{148000001, "other"}, BandCase{221999999, "other"}, BandCase{222000000, "1.25m"},
        BandCase{222065000, "1.25m"}, BandCase{225000000, "1.25m"}, BandCase{225000001, "other"},
        BandCase{419999999, "other"}, BandCase{420000000, "70cm"}, BandCase{432065000, "70cm"},
        BandCase{450000000, "70cm"}, BandCase{450000001, "other"},
        // Past the table: 23 cm, a dial in the 32-bit wrap's reach, and the
        // largest quint64 WSJT-X could send.
        BandCase{1296065000, "other"}, BandCase{4294967296ull + 14074000, "other"}, BandCase{UINT64_MAX, "other"}),
    [](const auto& c) { return std::to_string(c.param.dialHz) + "Hz"; });

TEST(BandName, NamesEveryBandOnceAndNeverNull) {
    std::set<std::string> seen;
    for (int i = 0; i < kBandCount; ++i) {
        const char* name = BandName(static_cast<Band>(i));
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
    EXPECT_STREQ(BandName(Band::unknown), "unknown");
    EXPECT_STREQ(BandName(Band::other), "other");
    EXPECT_STREQ(BandName(static_cast<Band>(200)), "unknown");
}

struct AdifBandRow {
    const char* name;
    double lowMhz;
    double highMhz;
};

// The Band enumeration of the ADIF specification (3.1.4: each band's name and its lower and upper frequency in MHz), as
// published. Each name must stand for the band that holds the middle of its range (a band this program has none of is
// `other`), in small letters and in capitals.
TEST(BandOfName, EveryAdifBandNameIsTheBandOfItsFrequencies) {
    const AdifBandRow kAdif[] = {
        {"2190m", .1357, .1378}, {"630m", .472, .479},    {"560m", .501, .504},
        {"160m", 1.8, 2.0},      {"80m", 3.5, 4.0},       {"60m", 5.06, 5.45},
        {"40m", 7.0, 7.3},       {"30m", 10.1, 10.15},    {"20m", 14.0, 14.35},
        {"17m", 18.068, 18.168}, {"15m", 21.0, 21.45},    {"12m", 24.890, 24.99},
        {"10m", 28.0, 29.7},     {"8m", 40, 45},          {"6m", 50, 54},
        {"5m", 54.000001, 69.9}, {"4m", 70, 71},          {"2m", 144, 148},
        {"1.25m", 222, 225},     {"70cm", 420, 450},      {"33cm", 902, 928},
        {"23cm", 1240, 1300},    {"13cm", 2300, 2450},    {"9cm", 3300, 3500},
        {"6cm", 5650, 5925},     {"3cm", 10000, 10500},   {"1.25cm", 24000, 24250},
        {"6mm", 47000, 47200},   {"4mm", 75500, 81000},   {"2.5mm", 119980, 123000},
        {"2mm", 134000, 149000}, {"1mm", 241000, 250000}, {"submm", 300000, 7500000},
    };
    for (const AdifBandRow& row : kAdif) {
        const Band expected = BandOf(static_cast<uint64_t>((row.lowMhz + row.highMhz) / 2 * 1e6));
        ASSERT_NE(expected, Band::unknown) << row.name;
        EXPECT_EQ(BandOfName(row.name, std::strlen(row.name)), expected) << row.name;
        std::string capitals = row.name;
        for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(BandOfName(capitals.data(), capitals.size()), expected) << capitals;
    }
}

struct NameCase {
    std::string text;
    Band band;
};

// The program's own names are names too ("2200m" beside ADIF's "2190m");
// spaces and tabs around a name are dropped; a name with one byte other,
// one more, a NUL, or no name at all, is none.
TEST(BandOfName, OwnNamesSpacesAndNamesThatAreNone) {
    const NameCase cases[] = {
        {"2200m", Band::band2200m},
        {" 20m\t", Band::band20m},
        {"70CM", Band::band70cm},
        {"1.25M", Band::band1_25m},
        {"20x", Band::unknown},
        {"20mm", Band::unknown},
        {"2190", Band::unknown},
        {std::string("20m\0", 4), Band::unknown},
        {"\x12"
         "0m",
         Band::unknown},
        {"", Band::unknown},
        {"  ", Band::unknown},
        {"other", Band::unknown},
        {"unknown", Band::unknown},
        {"11m", Band::unknown},
    };
    for (const NameCase& c : cases) EXPECT_EQ(BandOfName(c.text.data(), c.text.size()), c.band) << c.text;
    for (int i = 1; i < kBandCount - 1; ++i) {
        const char* name = BandName(static_cast<Band>(i));
        EXPECT_EQ(BandOfName(name, std::strlen(name)), static_cast<Band>(i)) << name;
    }
}

}  // namespace
}  // namespace kelvora
