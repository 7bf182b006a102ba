// The worked table: square numbers, call keys, the bound of the calls, and
// the live QSOs marked at once and again in each installed log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "activity_state.h"
#include "test_support.h"
#include "worked_table.h"

namespace kelvora {
namespace {

struct SquareCase {
    const char* grid;
    int index;
};

TEST(WorkedTable, SquareNumbersAndNames) {
    const SquareCase cases[] = {
        {"AA00", 0},
        {"AA01", 1},
        {"AB00", 100},
        {"BA00", 1800},
        {"FN42", 10342},
        {"fn42", 10342},
        {"RR99", 32399},
        {"SA00", -1},
        {"AS00", -1},
        {"FNX2", -1},
        {"FN4", -1},
        {"", -1},
        {"F\xC5"
         "42",
         -1},
    };
    for (const SquareCase& c : cases) {
        EXPECT_EQ(SquareIndex(c.grid), c.index) << c.grid;
        if (c.index < 0) continue;
        char name[5];
        SquareName(c.index, name);
        EXPECT_EQ(SquareIndex(name), c.index) << name;
    }
    char name[5] = "x";
    SquareName(kSquareCount, name);
    EXPECT_STREQ(name, "");
}

// Calls are keyed in capitals; a call within the exact form never meets a
// hashed one, and the two forms differ in their top bit.
TEST(WorkedTable, CallKeys) {
    EXPECT_EQ(CallKey("", 0), 0u);
    EXPECT_EQ(CallKey("pj4/w2kqr", 9), CallKey("PJ4/W2KQR", 9));
    EXPECT_NE(CallKey("Q1AAA", 5), CallKey("Q1AA", 4));
    EXPECT_NE(CallKey("A", 1), CallKey("AA", 2));  // no digit is 0, so no call is another's prefix padded
    EXPECT_EQ(CallKey("QQQQQQQQQQQQ", 12) >> 63, 0u);
    EXPECT_EQ(CallKey("QQQQQQQQQQQQQ", 13) >> 63, 1u);
    EXPECT_EQ(CallKey("Q1-AAA", 6) >> 63, 1u);
    EXPECT_NE(CallKey("VP2E/W2KQR/MM", 13), CallKey("VP2E/W2KQR/MN", 13));
}

// The keys of a call's first characters, one pass for all, are CallKey's of
// each: in the exact form, and hashed from where a character leaves it.
TEST(WorkedTable, CallKeyPrefixes) {
    for (const char* call : {"JA1ABC", "kh6/w1abc", "Q1-AAA", "QQQQQQQQQQQQ"}) {
        const size_t n = std::strlen(call);
        uint64_t keys[kMaxCallKeyPrefixes] = {};
        CallKeyPrefixes(call, n, keys);
        for (size_t k = 1; k <= n && k <= kMaxCallKeyPrefixes; ++k)
            EXPECT_EQ(keys[k - 1], CallKey(call, k)) << call << " " << k;
    }
}

// The calls grow to their bound and no further: a new call past it is
// counted as dropped and its QSO still marks its square.
TEST(WorkedTable, CallsStopAtTheirBound) {
    WorkedLog* log = WorkedLogCreate();
    ASSERT_NE(log, nullptr);
    const uint32_t bound = kMaxLoggedCallSlots / 4 * 3;
    LoggedQso qso{0, Band::band20m, false, 0, {}, 0};
    for (uint32_t i = 0; i < bound; ++i) {
        qso.callKey = i + 1;
        ASSERT_TRUE(WorkedLogAdd(log, qso).callKept) << i;
    }
    EXPECT_EQ(log->calls.slots, kMaxLoggedCallSlots);
    qso.callKey = bound + 1;
    qso.squareCount = 1;
    qso.squares[0] = static_cast<int16_t>(SquareIndex("FN42"));
    EXPECT_FALSE(WorkedLogAdd(log, qso).callKept);
    EXPECT_EQ(log->calls.dropped, 1u);
    EXPECT_EQ(log->squares[SquareIndex("FN42")].worked, BandBit(Band::band20m));
    // A call already held still takes its new bands.
    qso.callKey = 7;
    qso.band = Band::band6m;
    EXPECT_TRUE(WorkedLogAdd(log, qso).callKept);
    EXPECT_EQ(WorkedLogCallBands(*log, 7), BandBit(Band::band20m) | BandBit(Band::band6m));
    EXPECT_EQ(WorkedLogCallBands(*log, bound + 1), 0u);
    WorkedLogFree(log);
}

// A log made for a known number of calls starts at that size; a size that
// is no table's is not taken.
TEST(WorkedTable, ALogMadeToTheInstalledSize) {
    for (uint32_t slots : {0u, 1000u, 4096u, kMaxLoggedCallSlots, kMaxLoggedCallSlots * 2}) {
        WorkedLog* log = WorkedLogCreate({slots, 0});
        ASSERT_NE(log, nullptr);
        const bool taken = slots == 4096u || slots == kMaxLoggedCallSlots;
        EXPECT_EQ(log->calls.slots, taken ? slots : 0u) << slots;
        LoggedQso qso{CallKey("Q1AAA", 5), Band::band20m, false, 0, {}, 0};
        EXPECT_TRUE(WorkedLogAdd(log, qso).callKept);
        EXPECT_EQ(log->calls.slots, taken ? slots : kFirstLoggedCallSlots) << slots;
        EXPECT_EQ(WorkedLogCallBands(*log, qso.callKey), BandBit(Band::band20m));
        WorkedLogFree(log);
    }
}

// A table doubled while read is cut to its calls once read, each call kept
// with its bands; a log made at that size takes the same calls again without
// growing.
TEST(WorkedTable, ACallTableCutToItsCalls) {
    WorkedLog* log = WorkedLogCreate();
    ASSERT_NE(log, nullptr);
    const uint32_t calls = 36729;  // past 57,344 slots' seven eighths: doubled to 65,536
    LoggedQso qso{0, Band::band20m, false, 0, {}, 0};
    for (uint32_t i = 0; i < calls; ++i) {
        qso.callKey = uint64_t{i} * 7919 + 1;
        qso.band = i % 2 ? Band::band20m : Band::band6m;
        ASSERT_TRUE(WorkedLogAdd(log, qso).callKept) << i;
    }
    EXPECT_EQ(log->calls.slots, 65536u);
    WorkedLogFit(log);
    const uint32_t fitted = CallSlotsFor(calls);
    EXPECT_EQ(log->calls.slots, fitted);
    EXPECT_LT(fitted, 65536u);
    EXPECT_GE(fitted, calls + calls / 5);
    EXPECT_EQ(log->calls.count, calls);
    WorkedLog* again = WorkedLogCreate({fitted, 0});
    ASSERT_NE(again, nullptr);
    for (uint32_t i = 0; i < calls; ++i) {
        const uint64_t key = uint64_t{i} * 7919 + 1;
        ASSERT_EQ(WorkedLogCallBands(*log, key), BandBit(i % 2 ? Band::band20m : Band::band6m)) << i;
        qso.callKey = key;
        ASSERT_TRUE(WorkedLogAdd(again, qso).callKept);
    }
    EXPECT_EQ(WorkedLogCallBands(*log, uint64_t{calls} * 7919 + 1), 0u);
    EXPECT_EQ(again->calls.slots, fitted);
    WorkedLogFree(again);
    WorkedLogFree(log);
}

using Live = test::TableTest;

LoggedQso Qso(const char* call, Band band, const char* grid, bool confirmed = false) {
    LoggedQso q{CallKey(call, std::string(call).size()), band, confirmed, 0, {}, 0};
    if (grid) q.squares[q.squareCount++] = static_cast<int16_t>(SquareIndex(grid));
    return q;
}

uint32_t Locked(uint32_t (*read)(int), const char* grid) {
    LockEnter(&activity.lock);
    uint32_t bands = read(SquareIndex(grid));
    LockLeave(&activity.lock);
    return bands;
}

// Marked before any log was installed, and kept in each one installed
// after; only the newest kMaxLiveQsos are kept.
TEST_F(Live, LiveQsosAreMarkedAtOnceAndKeptAcrossInstalls) {
    ASSERT_TRUE(MarkLiveQso(Qso("Q1AAA", Band::band20m, "FN42")));
    EXPECT_EQ(Locked(WorkedBands, "FN42"), BandBit(Band::band20m));
    EXPECT_EQ(workedTable.squaresWorked, 1u);

    WorkedLog* fromFiles = WorkedLogCreate();
    WorkedLogAdd(fromFiles, Qso("Q2BBB", Band::band40m, "FN42", true));
    InstallWorkedLog(fromFiles);
    EXPECT_EQ(Locked(WorkedBands, "FN42"), BandBit(Band::band20m) | BandBit(Band::band40m));
    EXPECT_EQ(Locked(ConfirmedBands, "FN42"), BandBit(Band::band40m));
    EXPECT_EQ(workedTable.shownQsos.load(), 2u);
    EXPECT_EQ(workedTable.squaresConfirmed, 1u);

    // The oldest live QSO leaves the ring once kMaxLiveQsos more came.
    for (int i = 0; i < kMaxLiveQsos; ++i) MarkLiveQso(Qso("Q3CCC", Band::band6m, "JO65"));
    InstallWorkedLog(WorkedLogCreate());
    EXPECT_EQ(Locked(WorkedBands, "FN42"), 0u);
    EXPECT_EQ(Locked(WorkedBands, "JO65"), BandBit(Band::band6m));
    LockEnter(&activity.lock);
    EXPECT_EQ(CallWorkedBands("q3ccc", 5), BandBit(Band::band6m));
    EXPECT_EQ(CallWorkedBands("Q1AAA", 5), 0u);
    LockLeave(&activity.lock);
    EXPECT_EQ(workedTable.squaresWorked, 1u);
    EXPECT_EQ(workedTable.shownSquaresWorked.load(), 1u);
}

}  // namespace
}  // namespace kelvora
