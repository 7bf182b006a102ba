// The band of a dial frequency: every band's edges, the gaps between them,
// 0 Hz and the far ends of the number range.
#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
}  // namespace kelvora
