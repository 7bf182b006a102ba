// The Maidenhead arithmetic: the edges of a square, worked examples and the
// letters past R that the arithmetic alone does not check; the shared table
// of locators that the page's maidenhead.js is checked against too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "maidenhead.h"
#include "test_support.h"

namespace kelvora {
namespace {

struct CornerCase {
    const char* grid;
    double west, east, south, north;
};

class GridCorners : public ::testing::TestWithParam<CornerCase> {};

// The four characters alone, without a terminator, in an exact-size heap
// buffer: a read past them shows under AddressSanitizer.
TEST_P(GridCorners, WestEastSouthNorth) {
    const CornerCase& c = GetParam();
    std::unique_ptr<char[]> grid(new char[4]);
    std::memcpy(grid.get(), c.grid, 4);
    DegreePair lon = GridLongitudes(grid.get());
    DegreePair lat = GridLatitudes(grid.get());
    EXPECT_EQ(lon.first, c.west);
    EXPECT_EQ(lon.second, c.east);
    EXPECT_EQ(lat.first, c.south);
    EXPECT_EQ(lat.second, c.north);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Squares, GridCorners,
                         ::testing::Values(CornerCase{"FN42", -72, -70, 42, 43},
                                           CornerCase{"AA00", -180, -178, -90, -89},
                                           CornerCase{"RR99", 178, 180, 89, 90},
                                           CornerCase{"ZZ99", 338, 340, 169, 170},
                                           CornerCase{"fn42", -72, -70, 42, 43},
                                           CornerCase{"JO65", 12, 14, 55, 56}),
                         // clang-format on
                         [](const auto& c) { return std::string(c.param.grid); });

struct SharedCase {
    std::string grid;
    bool isSquare;
    double west, south, east, north;
};

// The four-character rows of tests/data/maidenhead_cases.tsv (the six-
// character subsquares are the page's alone).
std::vector<SharedCase> SharedCases() {
    std::vector<SharedCase> cases;
    std::ifstream in(test::OwnDataDir() + "/maidenhead_cases.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        SharedCase c{};
        std::string first;
        fields >> c.grid >> first;
        if (c.grid.size() != 4) continue;
        c.isSquare = first != "none";
        if (c.isSquare) {
            c.west = std::strtod(first.c_str(), nullptr);
            fields >> c.south >> c.east >> c.north;
        }
        cases.push_back(c);
    }
    return cases;
}

// Each locator of the shared table in an exact-size heap buffer: a square
// has a number whose name is the locator in capitals, and the table's edges;
// anything else has no number.
TEST(SharedLocatorTable, NumbersNamesAndEdges) {
    const std::vector<SharedCase> cases = SharedCases();
    ASSERT_GE(cases.size(), 10u) << "tests/data/maidenhead_cases.tsv not read";
    for (const SharedCase& c : cases) {
        SCOPED_TRACE(c.grid);
        std::unique_ptr<char[]> grid(new char[4]);
        std::memcpy(grid.get(), c.grid.data(), 4);
        const int index = SquareIndex(grid.get());
        if (!c.isSquare) {
            EXPECT_EQ(index, -1);
            continue;
        }
        ASSERT_GE(index, 0);
        ASSERT_LT(index, kSquareCount);
        char name[5];
        SquareName(index, name);
        std::string capitals = c.grid;
        for (char& ch : capitals) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(std::string(name), capitals);
        EXPECT_EQ(IsCapitalSquare(grid.get()), capitals == c.grid);
        EXPECT_EQ(GridLongitudes(grid.get()).first, c.west);
        EXPECT_EQ(GridLongitudes(grid.get()).second, c.east);
        EXPECT_EQ(GridLatitudes(grid.get()).first, c.south);
        EXPECT_EQ(GridLatitudes(grid.get()).second, c.north);
    }
}

// Every number names a square whose number it is, and the names run in the
// order of the numbers; numbers outside the grid name nothing.
TEST(SquareNumbers, EveryNumberRoundTrips) {
    char previous[5] = "";
    for (int index = 0; index < kSquareCount; ++index) {
        char name[5];
        SquareName(index, name);
        ASSERT_EQ(SquareIndex(name), index) << name;
        ASSERT_LT(std::strcmp(previous, name), 0) << name;
        std::memcpy(previous, name, 5);
    }
    for (int index : {-1, kSquareCount, kSquareCount + 1}) {
        char name[5] = "XXXX";
        SquareName(index, name);
        EXPECT_STREQ(name, "") << index;
    }
}

// A text shorter than four bytes is read only up to its terminator.
TEST(SquareNumbers, ShortTextsAreNoSquare) {
    for (const char* text : {"", "F", "FN", "FN4"}) {
        const size_t size = std::strlen(text) + 1;
        std::unique_ptr<char[]> grid(new char[size]);
        std::memcpy(grid.get(), text, size);
        EXPECT_EQ(SquareIndex(grid.get()), -1) << text;
        EXPECT_FALSE(IsCapitalSquare(grid.get())) << text;
    }
}

}  // namespace
}  // namespace kelvora
