// Texts joined at compile time: the numbers and joins they are built from,
// and the texts of the program that are derived from the server's port and
// address, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "feed_address.h"
#include "fixed_text.h"
#include "network_link.h"
#include "program.h"

namespace kelvora {
namespace {

// A FixedText as a std::string of its declared length, so that a terminator
// in the wrong place, or a missing one, shows as a difference.
template <size_t N>
std::string Whole(const FixedText<N>& text) {
    return std::string(text.text, N);
}

TEST(FixedText, DecimalAndJoin) {
    EXPECT_EQ(Whole(Decimal<0>()), std::string("0", 2));
    EXPECT_EQ(Whole(Decimal<9>()), std::string("9", 2));
    EXPECT_EQ(Whole(Decimal<10>()), std::string("10", 3));
    EXPECT_EQ(Whole(Decimal<2280>()), std::string("2280", 5));
    EXPECT_EQ(Whole(Decimal<65535>()), std::string("65535", 6));
    EXPECT_EQ(Whole(Decimal<4294967295u>()), std::string("4294967295", 11));

    EXPECT_EQ(Whole(Join("")), std::string("", 1));
    EXPECT_EQ(Whole(Join("a", "", "bc")), std::string("abc", 4));
    EXPECT_EQ(Whole(Join(Join("x", "y"), Decimal<7>(), "z")), std::string("xy7z", 5));
}

TEST(FixedText, TextsDerivedFromThePortAreTheProgramsOwn) {
    struct Case {
        const char* name;
        std::string derived;
        std::string expected;
    };
    const Case cases[] = {
        {"feed address", Whole(kFeedAddress), std::string("http://127.0.0.1:2280/kml", 26)},
        {"server error", kServerErrorText,
         "Can't start TCP server on port 2280... is another KELVORA already running?"},
        {"server error's length", std::to_string(kServerError.Length()), "74"},
        {"network link", std::string(kNetworkLinkDocument, kNetworkLinkLength + 1),
         std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\">"
                     "<NetworkLink><name>KELVORA</name><Link><href>http://127.0.0.1:2280/kml</href>"
                     "<refreshMode>onInterval</refreshMode><refreshInterval>10</refreshInterval></Link>"
                     "</NetworkLink></kml>",
                     261)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.derived, c.expected) << c.name;
}

}  // namespace
}  // namespace kelvora
