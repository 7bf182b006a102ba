// The view of the table that the documents share: which looks find a change
// (in the table and in each square), the age histogram every look refills,
// and the corners as text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "activity_state.h"
#include "square_table.h"
#include "table_view.h"
#include "test_support.h"

namespace kelvora {
namespace {

using test::fakeNow;

struct ViewChange {
    const char* name;
    void (*change)();   // what happens between two looks; may move fakeNow
    bool tableChanged;  // the view's version moves on
    bool fn42Changed;   // FN42's viewVersion moves on
    bool en37Changed;   // EN37's viewVersion moves on
};

class TableView : public test::TableTest, public ::testing::WithParamInterface<ViewChange> {};

// FN42 is 30 s old and EN37 just heard when the view first looks; the second
// look comes after the change, at fakeNow.
TEST_P(TableView, MovesOnExactlyWhereWhatIsShownChanged) {
    const ViewChange& c = GetParam();
    ReportGrid("FN42", "Q1AAA");
    fakeNow += 30000;
    ReportGrid("EN37", "Q2BBB");
    LockEnter(&activity.lock);
    const uint32_t before = RefreshTableView(fakeNow);
    const uint32_t fn42 = test::FindSquare("FN42")->viewVersion;
    const uint32_t en37 = test::FindSquare("EN37")->viewVersion;
    LockLeave(&activity.lock);
    ASSERT_NE(before, 0u);

    test::CaptureStdout(c.change);
    LockEnter(&activity.lock);
    const uint32_t after = RefreshTableView(fakeNow);
    const SquareRecord* fn42After = test::FindSquare("FN42");
    const SquareRecord* en37After = test::FindSquare("EN37");
    EXPECT_EQ(after != before, c.tableChanged);
    if (fn42After) {
        EXPECT_EQ(fn42After->viewVersion != fn42, c.fn42Changed);
        if (c.fn42Changed) {
            EXPECT_EQ(fn42After->viewVersion, after);
        }
    }
    if (en37After) {
        EXPECT_EQ(en37After->viewVersion != en37, c.en37Changed);
    }
    LockLeave(&activity.lock);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Changes, TableView, ::testing::Values(
    ViewChange{"Nothing", [] {}, false, false, false},
    ViewChange{"TimeWithinTheMinute", [] { fakeNow += 29999; }, false, false, false},
    ViewChange{"Fn42TurnsAMinute", [] { fakeNow += 30000; }, true, true, false},
    ViewChange{"KnownCallAgain", [] { ReportGrid("EN37", "Q2BBB"); }, false, false, false},
    ViewChange{"Fn42RestampedToAgeZero", [] { RefreshByCall("Q1AAA"); }, false, false, false},
    ViewChange{"Fn42RestampedAsEn37TurnsAMinute", [] { fakeNow += 60000; RefreshByCall("Q1AAA"); }, true, false, true},
    ViewChange{"NewCall", [] { ReportGrid("FN42", "Q3CCC"); }, true, true, false},
    ViewChange{"NewSquare", [] { ReportGrid("AA00", "Q4DDD"); }, true, false, false},
    ViewChange{"OnlyABand", [] { ReportGrid("FN42", "Q1AAA", Band::band20m); }, false, false, false},
    ViewChange{"Fn42Expired", [] { fakeNow += kSquareTimeoutMs - 29999; ExpireSquares(fakeNow); }, true, false, true},
    // The same grids, calls and ages, but new records: every one is seen anew.
    ViewChange{"ResetAndRefilledAlike",
               [] { ResetSquares(); ReportGrid("EN37", "Q2BBB"); ReportGrid("FN42", "Q1AAA"); }, true, true, true}),
    [](const auto& c) { return std::string(c.param.name); });
// clang-format on

class TableViewHistogram : public test::TableTest {};

// Every look refills the histogram, also one that finds nothing changed and
// reads no record: whatever was written into it meanwhile is gone.
TEST_F(TableViewHistogram, RefilledOnEveryLook) {
    ReportGrid("FN42", "Q1AAA");
    fakeNow += 120000;
    ReportGrid("EN37", "Q2BBB");
    ReportGrid("JO65", "Q3CCC");
    LockEnter(&activity.lock);
    for (int look = 0; look < 2; ++look) {
        for (int32_t& bin : activity.ageHistogram) bin = 7;
        RefreshTableView(fakeNow + 1000);
        const int32_t expected[kHistogramBins] = {2, 0, 1};
        EXPECT_EQ(0, std::memcmp(activity.ageHistogram, expected, sizeof expected)) << look;
    }
    LockLeave(&activity.lock);
}

TEST(CornerTexts, TheRecordsCornersByCorner) {
    SquareRecord record{};
    const double lat[4] = {42, 43, 43, 42};
    const double lon[4] = {-72, -72, -70, -70.5};
    std::memcpy(record.lat, lat, sizeof lat);
    std::memcpy(record.lon, lon, sizeof lon);
    CornerTexts corners;
    ASSERT_TRUE(FormatCorners(record, &corners));
    auto text = [](const char* bytes, int length) { return std::string(bytes, static_cast<size_t>(length)); };
    EXPECT_EQ(text(corners.lon[kSouthWest], corners.lonLength[kSouthWest]), "-72.00000");
    EXPECT_EQ(text(corners.lat[kNorthWest], corners.latLength[kNorthWest]), "43.00000");
    EXPECT_EQ(text(corners.lat[kSouthEast], corners.latLength[kSouthEast]), "42.00000");
    EXPECT_EQ(text(corners.lon[kSouthEast], corners.lonLength[kSouthEast]), "-70.50000");
    record.lat[kNorthEast] = 1e300;  // no record the table makes: its text does not fit
    EXPECT_FALSE(FormatCorners(record, &corners));
}

}  // namespace
}  // namespace kelvora
