// The Highlight Callsign writer against the datagrams the real WSJT-X 2.6.1
// acted on (tests/data/highlight): each written byte for byte as the one
// that coloured or cleared the call; and the datagram stays whole at the
// table's longest fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "highlight_writer.h"
#include "test_support.h"

namespace kelvora {
namespace {

constexpr HighlightColour Rgb(uint32_t rgb) {
    return {true, static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)};
}

struct ActedCase {
    const char* file;  // tests/data/highlight/<file>.bin
    const char* call;
    HighlightColour background;
    HighlightColour foreground;
    uint32_t schema;
};

class HighlightWriter : public ::testing::TestWithParam<ActedCase> {};

TEST_P(HighlightWriter, WritesTheDatagramWsjtxActedOn) {
    const ActedCase& c = GetParam();
    std::vector<uint8_t> acted = test::ReadFileBytes(test::OwnDataDir() + "/highlight/" + c.file + ".bin");
    ASSERT_FALSE(acted.empty());
    uint8_t out[kHighlightCapacity];
    size_t length = WriteHighlight(c.schema, "WSJT-X", 6, c.call, std::strlen(c.call), c.background, c.foreground, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + length), acted);
}

INSTANTIATE_TEST_SUITE_P(Acted, HighlightWriter,
                         ::testing::Values(ActedCase{"ja1zkm_magenta", "JA1ZKM", Rgb(0xe4007c), Rgb(0xffffff), 2},
                                           ActedCase{"w2kxy_orange", "W2KXY", Rgb(0xff8c00), Rgb(0x000000), 2},
                                           ActedCase{"ja1zkm_clear", "JA1ZKM", kNoHighlightColour, kNoHighlightColour,
                                                     2},
                                           ActedCase{"g4ztt_schema3", "G4ZTT", Rgb(0x1f78d1), Rgb(0xffffff), 3}),
                         [](const ::testing::TestParamInfo<ActedCase>& param) {
                             std::string name = param.param.file;
                             name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
                             return name;
                         });

// Texts past the table's capacities are cut there, and the datagram still
// ends where its fields say: the Highlight last byte right after the colours.
TEST(HighlightWriterBounds, CutsOverlongTextsAndStaysWhole) {
    std::string id(200, 'I');
    std::string call(200, 'C');
    std::vector<uint8_t> out(kHighlightCapacity + 16, 0xEE);
    size_t length = WriteHighlight(7, id.data(), id.size(), call.data(), call.size(), Rgb(0x010203), kNoHighlightColour,
                                   out.data());
    // Header, Id, call, two colours and the bool: 12 + 4 + 63 + 4 + 31 + 22 + 1.
    ASSERT_EQ(length, 137u);
    ASSERT_LE(length, kHighlightCapacity);
    EXPECT_EQ(out[length], 0xEE);
    EXPECT_EQ(out[7], 2);  // any schema but 3 is written as 2
    auto at32 = [&](size_t at) {
        return static_cast<uint32_t>(out[at] << 24 | out[at + 1] << 16 | out[at + 2] << 8 | out[at + 3]);
    };
    EXPECT_EQ(at32(12), kInstanceIdCapacity - 1);
    const size_t callAt = 16 + kInstanceIdCapacity - 1;
    EXPECT_EQ(at32(callAt), kDecodeCallCapacity - 1);
    const size_t colourAt = callAt + 4 + kDecodeCallCapacity - 1;
    const std::vector<uint8_t> background = {1, 0xFF, 0xFF, 1, 1, 2, 2, 3, 3, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + colourAt, out.begin() + colourAt + 11), background);
    EXPECT_EQ(out[length - 1], 0);
}

}  // namespace
}  // namespace kelvora
