// The shared text formatters against printf: coordinates and whole numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "text_format.h"
#include "utf8.h"

namespace kelvora {
namespace {

// -0.0 must come out with printf's minus sign, and 0.000005, which no double holds exactly, must
// round by its stored value and not as a decimal tie.
TEST(TextFormat, Fixed5MatchesPrintf) {
    // clang-format off
    std::vector<double> values = {0.0, -0.0, 1, -1, 0.5, -0.5, 0.000004, 0.000005, -72.123456789, 179.999995,
                                  1e15 - 1, -(1e15 - 1), 1e15, 1e15 + 2, 1e20, -1e24,
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::nan(""), std::numeric_limits<double>::denorm_min()};
    // clang-format on
    for (int i = -5000; i <= 5000; ++i) values.push_back(i);
    for (double v : values) {
        char expected[512];
        // The buffer holds printf's whole text, so n is its true length: the longest here, -1e24,
        // is stored as -999999999999999983222784 and takes 31 characters with its point and five
        // zeros.
        int n = std::snprintf(expected, sizeof expected, "%.5lf", v);
        char out[kFixed5Capacity];
        int length = FormatFixed5(v, out);
        // Stops the test on a wrong length, before the next line could turn a refusal's -1 into a
        // huge size_t.
        ASSERT_EQ(length, n) << v;
        EXPECT_EQ(std::string(out, static_cast<size_t>(length)), std::string(expected)) << v;
    }
}

// -1e24 with its 31 characters is still accepted above; 1e30 would need 37 and has to be refused
// with -1.
TEST(TextFormat, Fixed5RefusesWhatCannotFit) {
    char out[kFixed5Capacity];
    EXPECT_EQ(FormatFixed5(1e30, out), -1);
    EXPECT_EQ(FormatFixed5(-1e300, out), -1);
}

TEST(TextFormat, DecimalMatchesPrintf) {
    for (uint32_t v : {0u, 1u, 9u, 10u, 15u, 99u, 100u, 71582u, 2147483647u}) {
        // Exactly the ten digits of 2147483647, with no room for a terminator: the returned length
        // alone tells where the text ends.
        char out[10];
        int n = FormatDecimal(v, out);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), std::to_string(v));
    }
}

struct SequenceCase {
    const char* name;
    std::string bytes;  // the sequence and what follows it, without the terminator
    // 1 to 4 for a well-formed sequence, 0 when none starts here.
    int length;
};

class Utf8Sequence : public ::testing::TestWithParam<SequenceCase> {};

// Each input ends its exact-size heap buffer with its terminator, so a read
// past it shows under AddressSanitizer.
TEST_P(Utf8Sequence, LengthOfTheSequenceAtTheStart) {
    const SequenceCase& c = GetParam();
    std::unique_ptr<unsigned char[]> text(new unsigned char[c.bytes.size() + 1]);
    std::memcpy(text.get(), c.bytes.c_str(), c.bytes.size() + 1);
    EXPECT_EQ(Utf8SequenceLength(text.get()), c.length);
    // The platform's bounded form over the same bytes without a terminator,
    // in a buffer of exactly their size, and over a first byte alone.
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[c.bytes.size()]);
    std::memcpy(bytes.get(), c.bytes.data(), c.bytes.size());
    EXPECT_EQ(Utf8Length(bytes.get(), c.bytes.size()), static_cast<size_t>(c.length));
    std::unique_ptr<unsigned char[]> first(new unsigned char[1]{bytes[0]});
    EXPECT_EQ(Utf8Length(first.get(), 1), c.length == 1 ? 1u : 0u);
    EXPECT_EQ(Utf8Length(first.get(), 0), 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Sequences, Utf8Sequence, ::testing::Values(
    SequenceCase{"Ascii", "A", 1},
    SequenceCase{"TwoBytes", "\xC3\xA9", 2},
    SequenceCase{"ThreeBytes", "\xE2\x82\xAC", 3},
    SequenceCase{"FourBytes", "\xF0\x9F\x93\xA1", 4},
    SequenceCase{"LastCodePoint", "\xF4\x8F\xBF\xBF", 4},
    SequenceCase{"LoneContinuation", "\x80", 0},
    SequenceCase{"OverlongTwo", "\xC0\xAF", 0},
    SequenceCase{"OverlongThree", "\xE0\x9F\xBF", 0},
    SequenceCase{"OverlongFour", "\xF0\x8F\xBF\xBF", 0},
    SequenceCase{"Surrogate", "\xED\xA0\x80", 0},
    SequenceCase{"BeyondUnicode", "\xF4\x90\x80\x80", 0},
    SequenceCase{"NoSuchLead", "\xF5\x80\x80\x80", 0},
    SequenceCase{"CutByTheTerminator", "\xE2\x82", 0},
    SequenceCase{"CutByASpace", "\xF0\x9F\x93 ", 0}),
    [](const auto& c) { return std::string(c.param.name); });
// clang-format on

struct BlanksCase {
    const char* text;
    const char* trimmed;
};

// Spaces and tabs on either side go, those inside stay, and nothing else is
// a blank; each text in an exact-size heap buffer without a terminator, so
// that a look past either end shows under AddressSanitizer.
TEST(TextFormat, TrimBlanksDropsOnlyTheBlanksAround) {
    const BlanksCase cases[] = {
        {"20m", "20m"}, {" 20m", "20m"}, {"20m\t ", "20m"},      {"\t FT8 \t", "FT8"}, {"FN42 FN43", "FN42 FN43"},
        {"   ", ""},    {"", ""},        {"\n20m\r", "\n20m\r"}, {"\xA0x", "\xA0x"},   {" a b ", "a b"},
    };
    for (const BlanksCase& c : cases) {
        const size_t n = std::strlen(c.text);
        std::unique_ptr<char[]> bytes(new char[n > 0 ? n : 1]);
        std::memcpy(bytes.get(), c.text, n);
        const char* text = bytes.get();
        size_t length = n;
        TrimBlanks(&text, &length);
        EXPECT_EQ(std::string(text, length), c.trimmed) << '"' << c.text << '"';
        EXPECT_GE(text, bytes.get());
        EXPECT_LE(text + length, bytes.get() + n);
    }
}

}  // namespace
}  // namespace kelvora
