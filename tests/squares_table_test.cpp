// The square table: the corners it stores, calls texts, restamping, the
// bands of squares and calls, expiry, reset and the limits of the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "activity_state.h"
#include "square_table.h"
#include "test_support.h"

namespace kelvora {
namespace {

using test::fakeNow;

SquareRecord* Square(const char* grid) { return test::FindSquare(grid); }

// ---- Reports ----------------------------------------------------------------

class SquareTable : public test::TableTest {};

TEST_F(SquareTable, FirstReportMakesOneRecordWithCorners) {
    ReportGrid("FN42", "Q1AAA");
    ASSERT_EQ(activity.squareCount, 1);
    SquareRecord* r = activity.squares[0];
    EXPECT_STREQ(r->grid, "FN42");
    EXPECT_STREQ(r->calls, " Q1AAA ");
    EXPECT_EQ(r->lastHeard, fakeNow);
    EXPECT_EQ(r->placemarkLength, 0);
    const double lat[4] = {42, 43, 43, 42};
    const double lon[4] = {-72, -72, -70, -70};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r->lat[i], lat[i]) << i;
        EXPECT_EQ(r->lon[i], lon[i]) << i;
    }
}

struct CallsCase {
    const char* name;
    std::vector<const char*> calls;  // reported in order for FN42
    const char* expected;
};

class CallsText : public test::TableTest, public ::testing::WithParamInterface<CallsCase> {};

TEST_P(CallsText, GrowsByNewCallsOnly) {
    uint32_t stamp = 0;
    for (const char* call : GetParam().calls) {
        fakeNow += 1000;
        stamp = fakeNow;
        ReportGrid("FN42", call);
    }
    ASSERT_EQ(activity.squareCount, 1);
    EXPECT_STREQ(activity.squares[0]->calls, GetParam().expected);
    EXPECT_EQ(activity.squares[0]->lastHeard, stamp) << "every report restamps";
}

INSTANTIATE_TEST_SUITE_P(
    Reports, CallsText,
    ::testing::Values(CallsCase{"second_call_appended", {"Q1AAA", "Q2BBB"}, " Q1AAA Q2BBB "},
                      CallsCase{"repeat_keeps_text", {"Q1AAA", "Q2BBB", "Q1AAA"}, " Q1AAA Q2BBB "},
                      CallsCase{"prefix_of_known_call_is_new", {"Q1AAA", "Q1AA"}, " Q1AAA Q1AA "},
                      CallsCase{"longer_than_known_call_is_new", {"Q1AA", "Q1AAA"}, " Q1AA Q1AAA "},
                      CallsCase{"empty_call_is_two_spaces", {""}, "  "},
                      CallsCase{"empty_call_after_a_call", {"Q1AAA", ""}, " Q1AAA  "},
                      CallsCase{"three_calls", {"Q1AAA", "Q2BBB", "Q3CCC"}, " Q1AAA Q2BBB Q3CCC "}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(SquareTable, GridsAreFourBytesExactly) {
    ReportGrid("FN42", "Q1AAA");
    ReportGrid("fn42", "Q2BBB");    // small letters: another square, same corners
    ReportGrid("FN42xx", "Q3CCC");  // nothing after the fourth byte counts
    ASSERT_EQ(activity.squareCount, 2);
    EXPECT_STREQ(Square("FN42")->calls, " Q1AAA Q3CCC ");
    EXPECT_STREQ(Square("fn42")->calls, " Q2BBB ");
    EXPECT_EQ(Square("fn42")->lon[0], -72);
}

TEST_F(SquareTable, LongCallIsCutTo61Characters) {
    std::string call(200, 'K');
    ReportGrid("FN42", call.c_str());
    ASSERT_EQ(activity.squareCount, 1);
    EXPECT_EQ(std::string(activity.squares[0]->calls), " " + std::string(61, 'K') + " ");
    // The same long call again is recognised as the one already held.
    ReportGrid("FN42", call.c_str());
    EXPECT_EQ(std::strlen(activity.squares[0]->calls), 63u);
}

TEST_F(SquareTable, FullTableDropsNewSquaresButUpdatesOldOnes) {
    char grid[5] = "AA00";
    for (int i = 0; i < kMaxSquares; ++i) {
        grid[0] = static_cast<char>('A' + i / 260 % 26);
        grid[1] = static_cast<char>('A' + i / 10 % 26);
        grid[2] = static_cast<char>('0' + i % 10);
        grid[3] = '0';
        ReportGrid(grid, "Q1AAA");
    }
    ASSERT_EQ(activity.squareCount, kMaxSquares);
    std::string out = test::CaptureStdout([] { ReportGrid("ZZ99", "Q9ZZZ"); });
    EXPECT_EQ(out, "square table full: ZZ99 from Q9ZZZ dropped\n");
    EXPECT_EQ(activity.squareCount, kMaxSquares);
    EXPECT_EQ(Square("ZZ99"), nullptr);

    fakeNow += 5000;
    ReportGrid("AA00", "Q2BBB");
    EXPECT_STREQ(Square("AA00")->calls, " Q1AAA Q2BBB ");
    EXPECT_EQ(Square("AA00")->lastHeard, fakeNow);
}

// ---- The bound of a square's calls ---------------------------------------------

// `count` distinct calls of `length` characters (at least 4), each its own
// number in the last four characters.
std::vector<std::string> DistinctCalls(int count, size_t length) {
    std::vector<std::string> calls;
    for (int i = 0; i < count; ++i) {
        std::string number = std::to_string(10000 + i).substr(1);
        calls.push_back(std::string(length - 4, 'K') + number);
    }
    return calls;
}

struct FullCase {
    const char* name;
    std::vector<std::string> fill;  // reported first, all kept
    std::string refused;            // a new call the full square turns away
    std::string later;              // another new call, turned away without a line
};

class CallsBound : public test::TableTest, public ::testing::WithParamInterface<FullCase> {};

TEST_P(CallsBound, FullSquareIsStampedButTakesNoNewCallAndSaysSoOnce) {
    const FullCase& c = GetParam();
    for (const std::string& call : c.fill) ReportGrid("FN42", call.c_str());
    ASSERT_EQ(activity.squareCount, 1);
    SquareRecord* r = activity.squares[0];
    std::string full = r->calls;
    ASSERT_EQ(r->callCount, static_cast<int>(c.fill.size())) << "every fill call is kept";
    ASSERT_LE(full.size() + 1, kMaxCallsTextBytes);

    fakeNow += 1000;
    std::string out = test::CaptureStdout([&] { ReportGrid("FN42", c.refused.c_str()); });
    EXPECT_EQ(out, "calls of FN42 full: " + c.refused + " not added\n");
    EXPECT_EQ(r->calls, full);
    EXPECT_EQ(r->lastHeard, fakeNow) << "a full square is still heard";

    fakeNow += 1000;
    out = test::CaptureStdout([&] {
        ReportGrid("FN42", c.later.c_str());
        ReportGrid("FN42", c.refused.c_str());
        ReportGrid("FN42", c.fill.front().c_str());  // held: only restamps
    });
    EXPECT_EQ(out, "") << "one line per square, not one per call";
    EXPECT_EQ(r->calls, full);
    EXPECT_EQ(r->lastHeard, fakeNow);

    // What is held is found by a refresh; what was turned away is not.
    fakeNow += 1000;
    out = test::CaptureStdout([&] {
        RefreshByCall(c.fill.back().c_str());
        RefreshByCall(c.later.c_str());
    });
    EXPECT_EQ(out, "refresh FN42 by " + c.fill.back() + "\n");
}

INSTANTIATE_TEST_SUITE_P(Reports, CallsBound,
                         ::testing::Values(
                             // 100 calls of six characters: the count binds (701 bytes of text).
                             FullCase{"by_count", DistinctCalls(kMaxSquareCalls, 6), "Q1ZZZ", "Q2ZZZ"},
                             // 16 calls of 61 characters make 993 characters; a call of 29 brings
                             // the text to 1023 and its terminator to the bound, and from there
                             // not even an empty call fits.
                             FullCase{"by_bytes_exactly_at_the_bound",
                                      [] {
                                          std::vector<std::string> calls = DistinctCalls(16, 61);
                                          calls.push_back(std::string(29, 'Z'));
                                          return calls;
                                      }(),
                                      "", "Q1A"},
                             // With 993 characters, a call of 30 would pass the bound by one byte.
                             FullCase{"by_bytes_one_past", DistinctCalls(16, 61), std::string(30, 'Z'),
                                      std::string(61, 'Y')}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(SquareTable, FullSquareThatExpiredStartsAfreshAndCanSayItAgain) {
    for (const std::string& call : DistinctCalls(kMaxSquareCalls, 6)) ReportGrid("FN42", call.c_str());
    test::CaptureStdout([] { ReportGrid("FN42", "Q1ZZZ"); });
    fakeNow += kSquareTimeoutMs + 1;
    LockEnter(&activity.lock);
    test::CaptureStdout([] { ExpireSquares(fakeNow); });
    LockLeave(&activity.lock);
    ASSERT_EQ(activity.squareCount, 0);
    ReportGrid("FN42", "Q1ZZZ");
    EXPECT_STREQ(activity.squares[0]->calls, " Q1ZZZ ");
    for (const std::string& call : DistinctCalls(kMaxSquareCalls - 1, 6)) ReportGrid("FN42", call.c_str());
    std::string out = test::CaptureStdout([] { ReportGrid("FN42", "Q2ZZZ"); });
    EXPECT_EQ(out, "calls of FN42 full: Q2ZZZ not added\n");
}

// ---- Memory that cannot be had ------------------------------------------------

int allocationsLeft = 0;
void* FailingAllocate(size_t bytes) {
    if (allocationsLeft-- <= 0) return nullptr;
    return std::calloc(1, bytes);
}

TEST_F(SquareTable, NoMemoryForANewSquareLeavesNothingHalfMade) {
    squareTableHooks.allocate = FailingAllocate;
    for (int granted : {0, 1}) {  // the record fails; the record succeeds but its calls text fails
        allocationsLeft = granted;
        std::string out = test::CaptureStdout([] { ReportGrid("FN42", "Q1AAA"); });
        EXPECT_EQ(out, "out of memory: FN42 from Q1AAA dropped\n") << granted;
        EXPECT_EQ(activity.squareCount, 0) << granted;
        EXPECT_EQ(activity.squares[0], nullptr) << granted;
    }
}

TEST_F(SquareTable, NoMemoryForANewCallKeepsTheOldTextAndRestamps) {
    ReportGrid("FN42", "Q1AAA");
    squareTableHooks.allocate = FailingAllocate;
    allocationsLeft = 0;
    fakeNow += 7000;
    std::string out = test::CaptureStdout([] { ReportGrid("FN42", "Q2BBB"); });
    EXPECT_EQ(out, "out of memory: call Q2BBB of FN42 dropped\n");
    EXPECT_STREQ(activity.squares[0]->calls, " Q1AAA ");
    EXPECT_EQ(activity.squares[0]->lastHeard, fakeNow);
}

// ---- Refresh ------------------------------------------------------------------

TEST_F(SquareTable, RefreshRestampsEverySquareHoldingTheCallInside) {
    ReportGrid("FN42", "Q1AAA");
    ReportGrid("EN37", "Q2BBB");
    ReportGrid("JO65", "XQ1AAAX");
    uint32_t before = fakeNow;
    fakeNow += 60000;
    std::string out = test::CaptureStdout([] { RefreshByCall("Q1AA"); });
    EXPECT_EQ(out, "refresh FN42 by Q1AA\nrefresh JO65 by Q1AA\n");
    EXPECT_EQ(Square("FN42")->lastHeard, fakeNow);
    EXPECT_EQ(Square("JO65")->lastHeard, fakeNow);
    EXPECT_EQ(Square("EN37")->lastHeard, before);
    EXPECT_EQ(activity.squareCount, 3) << "nothing is added";
    EXPECT_STREQ(Square("FN42")->calls, " Q1AAA ");
}

TEST_F(SquareTable, RefreshWithUnknownOrEmptyCallChangesNothing) {
    ReportGrid("FN42", "Q1AAA");
    ReportGrid("EN37", "");  // a square whose calls text is two spaces
    uint32_t before = fakeNow;
    fakeNow += 60000;
    std::string out = test::CaptureStdout([] {
        RefreshByCall("Q9ZZZ");
        RefreshByCall("");
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(Square("FN42")->lastHeard, before);
    EXPECT_EQ(Square("EN37")->lastHeard, before);
}

// ---- Bands -------------------------------------------------------------------

// The square's bands as their names in band order, and each call's band.
std::string BandsOf(const SquareRecord* r) {
    std::string names;
    for (int b = 0; b < kBandCount; ++b) {
        if (r->bands & (uint32_t{1} << b)) names += (names.empty() ? "" : " ") + std::string(BandName(Band(b)));
    }
    return names;
}
std::string CallBandsOf(const SquareRecord* r) {
    std::string names;
    for (int k = 0; k < r->callCount; ++k) names += (k ? " " : "") + std::string(BandName(r->callBands[k]));
    return names;
}

TEST_F(SquareTable, EachSquareKeepsItsBandsAndEachCallTheBandLastHeardOn) {
    ReportGrid("FN42", "Q1AAA", Band::band20m);
    ReportGrid("FN42", "Q2BBB", Band::band40m);
    ReportGrid("JO65", "Q3CCC");  // no Status for its instance
    EXPECT_EQ(BandsOf(Square("FN42")), "40m 20m");
    EXPECT_EQ(CallBandsOf(Square("FN42")), "20m 40m");
    EXPECT_EQ(BandsOf(Square("JO65")), "");
    EXPECT_EQ(CallBandsOf(Square("JO65")), "unknown");

    // Heard again on another band: the call moves, the square keeps both.
    ReportGrid("FN42", "Q1AAA", Band::band40m);
    EXPECT_EQ(CallBandsOf(Square("FN42")), "40m 40m");
    EXPECT_EQ(BandsOf(Square("FN42")), "40m 20m");
    // A report without a band tells nothing about one.
    fakeNow += 1000;
    ReportGrid("FN42", "Q1AAA");
    EXPECT_EQ(CallBandsOf(Square("FN42")), "40m 40m");
    EXPECT_EQ(Square("FN42")->lastHeard, fakeNow);
    ReportGrid("JO65", "Q3CCC", Band::other);
    ReportGrid("JO65", "", Band::band6m);  // the empty call is a call of its own
    EXPECT_EQ(CallBandsOf(Square("JO65")), "other 6m");
    EXPECT_EQ(BandsOf(Square("JO65")), "6m other");

    // The calls texts are what they would be without any band.
    EXPECT_STREQ(Square("FN42")->calls, " Q1AAA Q2BBB ");
    EXPECT_STREQ(Square("JO65")->calls, " Q3CCC  ");
}

// A refresh finds the squares by the call anywhere in their text, but gives
// its band only to a call that is the refreshing call itself.
TEST_F(SquareTable, ARefreshGivesItsBandToTheWholeCallOnly) {
    ReportGrid("FN42", "Q1AAA", Band::band20m);
    ReportGrid("FN42", "Q1AA", Band::band20m);
    ReportGrid("EN37", "XQ1AAX", Band::band20m);
    const std::string longCall(kMaxCallLength + 1, 'L');  // kept as its first 61 characters
    ReportGrid("KP20", longCall.c_str(), Band::band6m);

    fakeNow += 60000;
    test::CaptureStdout([] { RefreshByCall("Q1AA", Band::band40m); });
    EXPECT_EQ(Square("FN42")->lastHeard, fakeNow);
    EXPECT_EQ(Square("EN37")->lastHeard, fakeNow);
    EXPECT_EQ(CallBandsOf(Square("FN42")), "20m 40m");
    EXPECT_EQ(BandsOf(Square("FN42")), "40m 20m");
    EXPECT_EQ(CallBandsOf(Square("EN37")), "20m");
    EXPECT_EQ(BandsOf(Square("EN37")), "20m");
    test::CaptureStdout([] { RefreshByCall("Q1AAA"); });
    EXPECT_EQ(CallBandsOf(Square("FN42")), "20m 40m");

    // The long call: as the table keeps it, it is the whole call; as sent,
    // longer than what is kept, it is in no calls text at all.
    uint32_t before = Square("KP20")->lastHeard;
    fakeNow += 60000;
    test::CaptureStdout([&] { RefreshByCall(longCall.c_str(), Band::band70cm); });
    EXPECT_EQ(Square("KP20")->lastHeard, before);
    EXPECT_EQ(CallBandsOf(Square("KP20")), "6m");
    test::CaptureStdout([&] { RefreshByCall(longCall.substr(0, kMaxCallLength).c_str(), Band::band2m); });
    EXPECT_EQ(Square("KP20")->lastHeard, fakeNow);
    EXPECT_EQ(CallBandsOf(Square("KP20")), "2m");
    EXPECT_EQ(BandsOf(Square("KP20")), "6m 2m");
}

// A full square turns the call away but was heard on its band; every kept
// call, the last place included, keeps its own.
TEST_F(SquareTable, AFullSquareTakesTheBandOfACallItTurnsAway) {
    std::vector<std::string> calls = DistinctCalls(kMaxSquareCalls, 6);
    for (const std::string& call : calls) ReportGrid("FN42", call.c_str(), Band::band20m);
    test::CaptureStdout([] { ReportGrid("FN42", "Q1ZZZ", Band::band15m); });
    ReportGrid("FN42", calls.back().c_str(), Band::band17m);
    SquareRecord* r = Square("FN42");
    ASSERT_EQ(r->callCount, kMaxSquareCalls);
    EXPECT_EQ(BandsOf(r), "20m 17m 15m");
    for (int k = 0; k < kMaxSquareCalls - 1; ++k) EXPECT_EQ(r->callBands[k], Band::band20m) << k;
    EXPECT_EQ(r->callBands[kMaxSquareCalls - 1], Band::band17m);
}

// ---- Expiry -----------------------------------------------------------------

struct ExpiryCase {
    const char* name;
    uint32_t heard;
    uint32_t now;
    bool stays;
};

class Expiry : public test::TableTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(Expiry, AfterMoreThanFifteenMinutes) {
    fakeNow = GetParam().heard;
    ReportGrid("FN42", "Q1AAA");
    std::string out;
    LockEnter(&activity.lock);
    out = test::CaptureStdout([] { ExpireSquares(GetParam().now); });
    LockLeave(&activity.lock);
    EXPECT_EQ(activity.squareCount, GetParam().stays ? 1 : 0);
    EXPECT_EQ(out, GetParam().stays ? "" : "sq FN42 TIMEOUT!\n");
}

INSTANTIATE_TEST_SUITE_P(Ticks, Expiry,
                         ::testing::Values(ExpiryCase{"exactly_900000_stays", 5000, 905000, true},
                                           ExpiryCase{"at_900001_leaves", 5000, 905001, false},
                                           ExpiryCase{"across_the_wrap_stays", 0xFFFFF000u, 0x00001000u, true},
                                           ExpiryCase{"across_the_wrap_leaves", 0xFFFFF000u, 0xFFFFF000u + 900001u,
                                                      false},
                                           ExpiryCase{"heard_just_now", 123456, 123456, true}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(SquareTable, SweepMovesLastIntoFreedSlotWithoutExaminingIt) {
    fakeNow = 1000;
    ReportGrid("AA00", "Q1AAA");
    fakeNow = 500000;
    ReportGrid("BB11", "Q2BBB");
    fakeNow = 1000;
    ReportGrid("CC22", "Q3CCC");
    LockEnter(&activity.lock);
    ExpireSquares(1000 + kSquareTimeoutMs + 1);
    LockLeave(&activity.lock);
    ASSERT_EQ(activity.squareCount, 2);
    EXPECT_STREQ(activity.squares[0]->grid, "CC22");
    EXPECT_STREQ(activity.squares[1]->grid, "BB11");
    EXPECT_EQ(activity.squares[2], nullptr);
    LockEnter(&activity.lock);
    ExpireSquares(1000 + kSquareTimeoutMs + 2);
    LockLeave(&activity.lock);
    ASSERT_EQ(activity.squareCount, 1);
    EXPECT_STREQ(activity.squares[0]->grid, "BB11");
}

TEST_F(SquareTable, ExpiredSquareHeardAgainStartsAfresh) {
    ReportGrid("FN42", "Q1AAA");
    fakeNow += kSquareTimeoutMs + 1;
    LockEnter(&activity.lock);
    ExpireSquares(fakeNow);
    LockLeave(&activity.lock);
    ReportGrid("FN42", "Q2BBB");
    ASSERT_EQ(activity.squareCount, 1);
    EXPECT_STREQ(activity.squares[0]->calls, " Q2BBB ");
}

// ---- Reset ----------------------------------------------------------------------

TEST_F(SquareTable, ResetEmptiesTableAndHistogramButKeepsCounters) {
    ReportGrid("FN42", "Q1AAA");
    ReportGrid("EN37", "Q2BBB");
    activity.udpMessageCount = 7;
    activity.decodeCount = 5;
    activity.gridReportCount = 2;
    activity.ageHistogram[0] = 2;
    activity.ageHistogram[15] = 9;
    ResetSquares();
    EXPECT_EQ(activity.squareCount, 0);
    for (int bin : activity.ageHistogram) EXPECT_EQ(bin, 0);
    EXPECT_EQ(activity.udpMessageCount.load(), 7u);
    EXPECT_EQ(activity.decodeCount.load(), 5u);
    EXPECT_EQ(activity.gridReportCount.load(), 2u);
    ReportGrid("FN42", "Q3CCC");
    EXPECT_STREQ(activity.squares[0]->calls, " Q3CCC ");
}

}  // namespace
}  // namespace kelvora

namespace kelvora {
namespace {

// ---- Against a plain model ---------------------------------------------------
//
// The table keeps an index beside its records to find squares and calls
// quickly; whatever it does, its results must be those of the plain rules: a
// linear search for the grid, strstr over every calls text in table order,
// removal by moving the last entry, and the bound of each square's calls. A
// long random run with few grids and short calls (many partial matches, full
// tables, full squares, expiries that move entries) compares the two after
// every step, bands included: each report and refresh comes on a band drawn
// at random, and the model keeps the calls as a list to find a call's band
// by its place there, not by counting spaces as the table does.

struct ModelSquare {
    std::string grid;
    std::string calls;
    uint32_t lastHeard;
    int callCount;
    bool fullSaid;
    std::vector<std::string> callList;  // the calls one by one, in order
    std::vector<Band> callBands;        // the band of each, as callList
    uint32_t bands;                     // BandBit of every band heard
};

class ModelTable {
public:
    std::vector<ModelSquare> squares;
    std::string lines;
    bool filledByCount = false;  // the run reached each bound at least once
    bool filledByBytes = false;

    // A known band goes to the call (when it is held) and to the square.
    static void HeardOn(ModelSquare& s, const std::string& call, Band band) {
        if (band == Band::unknown) return;
        auto at = std::find(s.callList.begin(), s.callList.end(), call);
        if (at != s.callList.end()) s.callBands[static_cast<size_t>(at - s.callList.begin())] = band;
        s.bands |= BandBit(band);
    }
    void Report(const std::string& grid, const std::string& call, Band band, uint32_t now) {
        std::string kept = call.substr(0, kMaxCallLength);
        std::string padded = " " + kept + " ";
        for (ModelSquare& s : squares) {
            if (s.grid == grid) {
                if (s.calls.find(padded) != std::string::npos) {
                    HeardOn(s, kept, band);
                } else {
                    std::string grown = s.calls + padded.substr(1);
                    bool byCount = s.callCount >= kMaxSquareCalls;
                    bool byBytes = grown.size() + 1 > kMaxCallsTextBytes;
                    s.bands |= BandBit(band);
                    if (!byCount && !byBytes) {
                        s.calls = grown;
                        s.callCount += 1;
                        s.callList.push_back(kept);
                        s.callBands.push_back(band);
                    } else {
                        filledByCount |= byCount;
                        filledByBytes |= byBytes;
                        if (!s.fullSaid) lines += "calls of " + grid + " full: " + kept + " not added\n";
                        s.fullSaid = true;
                    }
                }
                s.lastHeard = now;
                return;
            }
        }
        if (squares.size() == kMaxSquares) {
            lines += "square table full: " + grid + " from " + kept + " dropped\n";
            return;
        }
        squares.push_back({grid, padded, now, 1, false, {kept}, {band}, BandBit(band)});
    }
    void Refresh(const std::string& call, Band band, uint32_t now) {
        if (call.empty()) return;
        for (ModelSquare& s : squares) {
            if (s.calls.find(call) != std::string::npos) {
                lines += "refresh " + s.grid + " by " + call + "\n";
                s.lastHeard = now;
                if (std::find(s.callList.begin(), s.callList.end(), call) != s.callList.end()) HeardOn(s, call, band);
            }
        }
    }
    void Expire(uint32_t now) {
        for (size_t i = 0; i < squares.size(); ++i) {
            if (now - squares[i].lastHeard <= kSquareTimeoutMs) continue;
            lines += "sq " + squares[i].grid + " TIMEOUT!\n";
            squares[i] = squares.back();
            squares.pop_back();
        }
    }
};

class SquareTableModel : public test::TableTest {};

// The bands of the run's reports and refreshes: none known, two neighbours,
// one far up and one outside every band.
const Band kRunBands[] = {Band::unknown, Band::band20m, Band::band40m, Band::band6m, Band::other};

TEST_F(SquareTableModel, RandomRunMatchesThePlainRules) {
    ModelTable model;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const char* pieces[] = {"Q", "1", "A", "K1", "AB", "W9XYZ", "Q1AAA", "DL", "0"};
    // The squares of odd grids hear short calls, which fill them by their
    // count (numbered ones, so that enough of them differ); those of even
    // grids also hear many long ones, which fill them by bytes first.
    auto randomCall = [&](bool longCalls) {
        std::string call;
        int parts = static_cast<int>(next(4));
        for (int i = 0; i < parts; ++i) call += pieces[next(9)];
        if (longCalls && next(3) == 0) {
            call.clear();
            for (uint32_t i = 20 + next(42); i > 0; --i) call += "AB1Q"[next(4)];
        } else if (!longCalls && next(2) == 0) {
            call += std::to_string(next(100));
        }
        if (next(40) == 0) call = std::string(62 + next(5), 'L');  // cut to 61
        return call;
    };
    fakeNow = 0xFFF00000u;  // the run crosses the wrap of the tick
    for (int step = 0; step < 40000; ++step) {
        uint32_t op = next(100);
        std::string out;
        if (op < 55) {
            // Now and then three grids, so their squares fill up; mostly few
            // grids; sometimes a burst of many, so the table fills.
            uint32_t phase = static_cast<uint32_t>(step % 8000);
            int g = static_cast<int>(phase < 1000 ? next(3) : phase < 3000 ? next(30) : next(3000));
            char grid[5] = {static_cast<char>('A' + g / 260 % 26), static_cast<char>('A' + g / 10 % 26),
                            static_cast<char>('0' + g % 10), static_cast<char>('0' + g / 676 % 10), 0};
            std::string call = randomCall(g % 2 == 0);
            Band band = kRunBands[next(std::size(kRunBands))];
            out = test::CaptureStdout([&] { ReportGrid(grid, call.c_str(), band); });
            model.Report(grid, call, band, fakeNow);
        } else if (op < 90) {
            std::string call = randomCall(next(2) == 0);
            Band band = kRunBands[next(std::size(kRunBands))];
            out = test::CaptureStdout([&] { RefreshByCall(call.c_str(), band); });
            model.Refresh(call, band, fakeNow);
        } else if (op < 99) {
            fakeNow += next(100) == 0 ? next(1200000) : next(5000);
            out = test::CaptureStdout([&] {
                LockEnter(&activity.lock);
                ExpireSquares(fakeNow);
                LockLeave(&activity.lock);
            });
            model.Expire(fakeNow);
        } else if (next(30) == 0) {
            ResetSquares();
            model.squares.clear();
        }
        ASSERT_EQ(out, model.lines) << "step " << step;
        model.lines.clear();
        ASSERT_EQ(activity.squareCount, static_cast<int>(model.squares.size())) << "step " << step;
        for (size_t i = 0; i < model.squares.size(); ++i) {
            const SquareRecord* r = activity.squares[i];
            ASSERT_EQ(r->grid, model.squares[i].grid) << "step " << step << " slot " << i;
            ASSERT_EQ(r->calls, model.squares[i].calls) << "step " << step << " slot " << i;
            ASSERT_EQ(r->lastHeard, model.squares[i].lastHeard) << "step " << step << " slot " << i;
            // The bands every few steps: a wrong band stays wrong until its
            // square goes, so it is still seen, and the run stays quick.
            if (step % 8 != 0) continue;
            ASSERT_EQ(r->bands, model.squares[i].bands) << "step " << step << " slot " << i;
            Band expected[kMaxSquareCalls] = {};
            std::copy(model.squares[i].callBands.begin(), model.squares[i].callBands.end(), expected);
            ASSERT_TRUE(std::memcmp(r->callBands, expected, sizeof expected) == 0)
                << "step " << step << " slot " << i << ": the calls' bands differ";
        }
    }
    EXPECT_TRUE(model.filledByCount) << "the run never filled a square by its count of calls";
    EXPECT_TRUE(model.filledByBytes) << "the run never filled a square by the bytes of its calls";
}

}  // namespace
}  // namespace kelvora
