// The Maidenhead arithmetic: the edges of a square, worked examples and the
// letters past R that the analysis lets through.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "maidenhead.h"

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

}  // namespace
}  // namespace kelvora
