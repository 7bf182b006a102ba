// A QSO's key and the set of the keys met: the minutes of a date and time
// (against Python's datetime), what makes two QSOs one, and the set through
// its growth, its cut and its bound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qso_set.h"
#include "worked_table.h"

namespace kelvora {
namespace {

struct MinuteCase {
    int year, month, day, hour, minute;
    int64_t expected;  // (datetime(...) - datetime(1, 1, 1)) // minutes, in Python; -1 for no date
};

TEST(QsoKey, MinutesOfADateAndTime) {
    const MinuteCase cases[] = {
        {1, 1, 1, 0, 0, 0},
        {1930, 1, 1, 0, 0, 1014554880},
        {1970, 1, 1, 0, 0, 1035593280},
        {2000, 2, 29, 12, 0, 1051457040},  // 2000 is a leap year
        {2024, 2, 29, 23, 59, 1064080799},
        {2026, 12, 25, 16, 44, 1065563564},  // WSJT-X's QSO 1
        {2027, 3, 1, 0, 0, 1065657600},
        {9999, 12, 31, 23, 59, 5258964959},
        {1900, 2, 29, 0, 0, -1},  // 1900 is none
        {2026, 2, 29, 0, 0, -1},
        {2026, 4, 31, 0, 0, -1},
        {2026, 13, 1, 0, 0, -1},
        {2026, 0, 1, 0, 0, -1},
        {2026, 1, 0, 0, 0, -1},
        {2026, 1, 1, 24, 0, -1},
        {2026, 1, 1, 0, 60, -1},
        {0, 12, 31, 0, 0, -1},
        {10000, 1, 1, 0, 0, -1},
    };
    for (const MinuteCase& c : cases) {
        EXPECT_EQ(MinuteOf(c.year, c.month, c.day, c.hour, c.minute), c.expected)
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;
    }
}

// One QSO whatever its mode's case and spaces; another for any other call,
// band, mode or minute; no key without a start.
TEST(QsoKey, TheSameCallBandModeAndMinuteAreOneQso) {
    const uint64_t call = CallKey("G4ZPQ", 5);
    const uint64_t key = QsoKey(call, Band::band20m, "FT8", 3, 1065563564);
    EXPECT_NE(key, 0u);
    EXPECT_EQ(QsoKey(call, Band::band20m, " ft8\t", 5, 1065563564), key);
    EXPECT_NE(QsoKey(CallKey("G4ZPR", 5), Band::band20m, "FT8", 3, 1065563564), key);
    EXPECT_NE(QsoKey(call, Band::band40m, "FT8", 3, 1065563564), key);
    EXPECT_NE(QsoKey(call, Band::band20m, "FT4", 3, 1065563564), key);
    EXPECT_NE(QsoKey(call, Band::band20m, "", 0, 1065563564), key);
    EXPECT_NE(QsoKey(call, Band::band20m, "FT8", 3, 1065563565), key);
    EXPECT_EQ(QsoKey(call, Band::band20m, "FT8", 3, -1), 0u);
}

TEST(QsoSet, EachKeyOnceAndKeyZeroNever) {
    QsoSet set;
    ASSERT_TRUE(QsoSetInit(&set, 0));
    EXPECT_TRUE(QsoSetAdd(&set, 12345));
    EXPECT_FALSE(QsoSetAdd(&set, 12345));
    EXPECT_TRUE(QsoSetHas(set, 12345));
    EXPECT_FALSE(QsoSetHas(set, 12346));
    EXPECT_TRUE(QsoSetAdd(&set, 0));
    EXPECT_TRUE(QsoSetAdd(&set, 0));
    EXPECT_FALSE(QsoSetHas(set, 0));
    EXPECT_EQ(set.count, 1u);
    QsoSetFree(&set);
}

// Grown from its first slots by doubling, then cut to its keys: every key
// still held, none added twice; a set made at the cut size takes them all
// without growing.
TEST(QsoSet, GrowsAndIsCutKeepingEveryKey) {
    QsoSet set;
    ASSERT_TRUE(QsoSetInit(&set, 0));
    const uint32_t keys = 100000;
    auto key = [](uint32_t i) { return QsoKey(i % 40000 + 1, Band::band20m, "FT8", 3, int64_t{i} * 3); };
    for (uint32_t i = 0; i < keys; ++i) ASSERT_TRUE(QsoSetAdd(&set, key(i))) << i;
    EXPECT_EQ(set.slots, 131072u);
    QsoSetFit(&set);
    const uint32_t fitted = QsoSlotsFor(keys);
    EXPECT_EQ(set.slots, fitted);
    EXPECT_GE(fitted, keys + keys / 5);
    EXPECT_LT(fitted, 131072u);
    QsoSet again;
    ASSERT_TRUE(QsoSetInit(&again, fitted));
    for (uint32_t i = 0; i < keys; ++i) {
        ASSERT_FALSE(QsoSetAdd(&set, key(i))) << i;
        ASSERT_TRUE(QsoSetAdd(&again, key(i))) << i;
    }
    EXPECT_EQ(set.count, keys);
    EXPECT_EQ(again.slots, fitted);
    EXPECT_EQ(set.dropped + again.dropped, 0u);
    QsoSetFree(&again);
    QsoSetFree(&set);
}

// Past its bound a new QSO is still counted, but not kept (so it counts
// again when met again); the keys held stay held.
TEST(QsoSet, PastItsBoundNewQsosAreCountedNotKept) {
    QsoSet set;
    ASSERT_TRUE(QsoSetInit(&set, kMaxQsoSlots));
    for (uint32_t i = 0; i < kMaxQsos; ++i) ASSERT_TRUE(QsoSetAdd(&set, QsoKey(1, Band::band20m, "", 0, i)));
    const uint64_t late = QsoKey(2, Band::band20m, "", 0, 0);
    EXPECT_TRUE(QsoSetAdd(&set, late));
    EXPECT_TRUE(QsoSetAdd(&set, late));
    EXPECT_EQ(set.dropped, 2u);
    EXPECT_EQ(set.count, kMaxQsos);
    EXPECT_FALSE(QsoSetAdd(&set, QsoKey(1, Band::band20m, "", 0, 7)));
    EXPECT_EQ(set.slots, kMaxQsoSlots);
    QsoSetFree(&set);
}

// Marking counts a QSO once, and still marks what its other records add: a
// LoTW record of a QSO the WSJT-X log holds confirms it.
TEST(QsoSet, AWorkedLogCountsAQsoOnceAndTakesItsConfirmation) {
    WorkedLog* log = WorkedLogCreate();
    ASSERT_NE(log, nullptr);
    LoggedQso qso{CallKey("G4ZPQ", 5),
                  Band::band20m,
                  false,
                  1,
                  {static_cast<int16_t>(SquareIndex("IO91"))},
                  QsoKey(CallKey("G4ZPQ", 5), Band::band20m, "FT8", 3, 1065563564)};
    EXPECT_TRUE(WorkedLogAdd(log, qso).added);
    qso.confirmed = true;
    EXPECT_FALSE(WorkedLogAdd(log, qso).added);
    EXPECT_EQ(log->qsos, 1u);
    EXPECT_EQ(log->squares[SquareIndex("IO91")].confirmed, BandBit(Band::band20m));
    qso.key = 0;  // no start: counted each time
    EXPECT_TRUE(WorkedLogAdd(log, qso).added);
    EXPECT_TRUE(WorkedLogAdd(log, qso).added);
    EXPECT_EQ(log->qsos, 3u);
    WorkedLogFree(log);
}

}  // namespace
}  // namespace kelvora
