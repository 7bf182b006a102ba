// The instance table: a record per Id, updates in place, the eviction of the
// instance silent the longest (across the tick's wrap), forgetting an Id, the
// texts that do not fit, and the lookups the feed and the Decode path use.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "activity_state.h"
#include "instance_table.h"
#include "test_support.h"

namespace kelvora {
namespace {

TextSpan Span(const std::string& s) { return TextSpan{s.data(), s.size()}; }

// A Status as the walk gives it; the strings live as long as the object.
struct Status {
    std::string id = "WSJT-X";
    uint64_t dialHz = 14074000;
    std::string mode = "FT8";
    std::string call = "K1ABC";
    std::string grid = "FN42";
    std::string dxCall;
    std::string dxGrid;
    StationStatus View() const {
        return StationStatus{Span(id), dialHz, Span(mode), Span(call), Span(grid), Span(dxCall), Span(dxGrid)};
    }
};

Status WithId(const std::string& id, uint64_t dialHz = 14074000) {
    Status s;
    s.id = id;
    s.dialHz = dialHz;
    return s;
}

const InstanceRecord* Find(const std::string& id) { return FindInstance(Span(id)); }

using InstanceTableTest = test::TableTest;

TEST_F(InstanceTableTest, KeepsTheLastStatusOfEachId) {
    Status first;
    RecordStatus(first.View(), 5000);
    Status second = WithId("WSJT-X - IC7300", 7074000);
    second.mode = "FT4";
    second.call = "PJ4/K1ABC";
    second.grid = "FN42AB";
    RecordStatus(second.View(), 6000);

    ASSERT_EQ(instanceTable.count, 2);
    const InstanceRecord* a = Find("WSJT-X");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->id, "WSJT-X");
    EXPECT_EQ(a->idLength, 6u);
    EXPECT_EQ(a->dialHz, 14074000u);
    EXPECT_EQ(a->band, Band::band20m);
    EXPECT_STREQ(a->mode, "FT8");
    EXPECT_STREQ(a->call, "K1ABC");
    EXPECT_STREQ(a->grid, "FN42");
    EXPECT_EQ(a->lastHeard, 5000u);
    const InstanceRecord* b = Find("WSJT-X - IC7300");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->band, Band::band40m);
    EXPECT_STREQ(b->mode, "FT4");
    EXPECT_STREQ(b->call, "PJ4/K1ABC");
    EXPECT_STREQ(b->grid, "FN42AB");

    // The same Id again: its record changes, no other is made. A dial of
    // 0 Hz (no radio) leaves the band unknown; null texts are empty.
    Status again;
    again.dialHz = 0;
    again.mode = "";
    again.call = "";
    again.grid = "";
    RecordStatus(again.View(), 9000);
    ASSERT_EQ(instanceTable.count, 2);
    a = Find("WSJT-X");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->dialHz, 0u);
    EXPECT_EQ(a->band, Band::unknown);
    EXPECT_STREQ(a->mode, "");
    EXPECT_STREQ(a->call, "");
    EXPECT_STREQ(a->grid, "");
    EXPECT_EQ(a->lastHeard, 9000u);
    EXPECT_EQ(InstanceBand(Span("WSJT-X")), Band::unknown);
    EXPECT_EQ(InstanceBand(Span("WSJT-X - IC7300")), Band::band40m);
}

TEST_F(InstanceTableTest, IdsAreMatchedWholeByTheirBytes) {
    RecordStatus(WithId("WSJT-X", 14074000).View(), 1);
    RecordStatus(WithId("WSJT-X - 2", 7074000).View(), 2);
    RecordStatus(WithId("", 3573000).View(), 3);  // a null Id is the empty key
    EXPECT_EQ(instanceTable.count, 3);
    EXPECT_EQ(InstanceBand(Span("WSJT-X")), Band::band20m);
    EXPECT_EQ(InstanceBand(Span("WSJT-X - 2")), Band::band40m);
    EXPECT_EQ(InstanceBand(Span("")), Band::band80m);
    // The lookup takes the Id as it lies in a datagram, not terminated.
    const char decodeBytes[] = "WSJT-X - 2\x01\x02";
    EXPECT_EQ(InstanceBand(TextSpan{decodeBytes, 10}), Band::band40m);
    EXPECT_EQ(InstanceBand(TextSpan{decodeBytes, 6}), Band::band20m);
    EXPECT_EQ(InstanceBand(Span("WSJT-X - ")), Band::unknown);
    EXPECT_EQ(InstanceBand(Span("wsjt-x")), Band::unknown);
    EXPECT_EQ(FindInstance(Span("JTDX")), nullptr);
}

// Eight instances heard at ticks 1000 ... 8000, the first heard again at 9000:
// a ninth Id takes the record of the one silent the longest, the second.
TEST_F(InstanceTableTest, ANinthIdForgetsTheInstanceSilentTheLongest) {
    for (int i = 0; i < kMaxInstances; ++i) RecordStatus(WithId("I" + std::to_string(i)).View(), 1000u * (i + 1));
    RecordStatus(WithId("I0", 7074000).View(), 9000);
    ASSERT_EQ(instanceTable.count, kMaxInstances);

    RecordStatus(WithId("I8", 3573000).View(), 10000);
    EXPECT_EQ(instanceTable.count, kMaxInstances);
    EXPECT_EQ(Find("I1"), nullptr);
    for (const char* kept : {"I0", "I2", "I3", "I4", "I5", "I6", "I7", "I8"}) EXPECT_NE(Find(kept), nullptr) << kept;
    EXPECT_EQ(InstanceBand(Span("I8")), Band::band80m);
    EXPECT_EQ(InstanceBand(Span("I0")), Band::band40m);

    // And the next one the third; a known Id never evicts anyone.
    RecordStatus(WithId("I9").View(), 11000);
    EXPECT_EQ(Find("I2"), nullptr);
    RecordStatus(WithId("I9").View(), 12000);
    EXPECT_EQ(instanceTable.count, kMaxInstances);
    for (const char* kept : {"I0", "I3", "I4", "I5", "I6", "I7", "I8", "I9"}) EXPECT_NE(Find(kept), nullptr) << kept;
}

// Ages are unsigned tick differences: an instance heard just before the tick
// wrapped is older than one heard just after, though its tick is larger.
TEST_F(InstanceTableTest, SilenceIsMeasuredAcrossTheTicksWrap) {
    RecordStatus(WithId("before-wrap").View(), 0xFFFFFF00u);
    for (int i = 1; i < kMaxInstances; ++i) RecordStatus(WithId("I" + std::to_string(i)).View(), 100u * i);
    EXPECT_STREQ(NewestInstance(1000)->id, "I7");
    RecordStatus(WithId("new").View(), 1000);
    EXPECT_EQ(Find("before-wrap"), nullptr);
    EXPECT_NE(Find("I1"), nullptr);
    EXPECT_STREQ(NewestInstance(1000)->id, "new");
}

TEST_F(InstanceTableTest, ForgettingAnIdKeepsTheOthers) {
    EXPECT_EQ(NewestInstance(0), nullptr);
    for (const char* id : {"A", "B", "C"}) RecordStatus(WithId(id).View(), 100);
    EXPECT_FALSE(ForgetInstance(Span("D")));
    EXPECT_FALSE(ForgetInstance(Span("")));
    EXPECT_EQ(instanceTable.count, 3);

    EXPECT_TRUE(ForgetInstance(Span("A")));  // the first record: the last moves into it
    EXPECT_EQ(instanceTable.count, 2);
    EXPECT_EQ(Find("A"), nullptr);
    EXPECT_EQ(InstanceBand(Span("A")), Band::unknown);
    EXPECT_NE(Find("B"), nullptr);
    EXPECT_NE(Find("C"), nullptr);
    EXPECT_FALSE(ForgetInstance(Span("A")));

    EXPECT_TRUE(ForgetInstance(Span("B")));
    EXPECT_TRUE(ForgetInstance(Span("C")));
    EXPECT_EQ(instanceTable.count, 0);
    EXPECT_EQ(NewestInstance(100), nullptr);

    // A forgotten Id that comes back is a new instance, with a free record.
    RecordStatus(WithId("A", 50313000).View(), 200);
    EXPECT_EQ(instanceTable.count, 1);
    EXPECT_EQ(InstanceBand(Span("A")), Band::band6m);
}

// ---- Texts that do not fit ----------------------------------------------------

struct FitCase {
    const char* name;
    Status status;
    const char* unfitField;  // null when it fits
    size_t unfitLength;
};

Status Changed(void (*change)(Status*)) {
    Status s;
    change(&s);
    return s;
}

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class StatusFit : public test::TableTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(StatusFit, IsRecordedWholeOrNotAtAll) {
    const FitCase& c = GetParam();
    RecordStatus(WithId("other").View(), 1);
    const char* field = "unset";
    size_t length = 12345;
    bool fits = StatusFits(c.status.View(), &field, &length);
    RecordStatus(c.status.View(), 2);

    const InstanceRecord* r = FindInstance(Span(c.status.id));
    if (!c.unfitField) {
        EXPECT_TRUE(fits);
        EXPECT_STREQ(field, "unset");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::string(r->id), c.status.id);
        EXPECT_EQ(std::string(r->mode), c.status.mode);
        EXPECT_EQ(std::string(r->call), c.status.call);
        EXPECT_EQ(std::string(r->grid), c.status.grid);
        EXPECT_EQ(instanceTable.count, 2);
        return;
    }
    EXPECT_FALSE(fits);
    EXPECT_STREQ(field, c.unfitField);
    EXPECT_EQ(length, c.unfitLength);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(instanceTable.count, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Instances, StatusFit,
    ::testing::Values(
        FitCase{"LongestId", Changed([](Status* s) { s->id.assign(63, 'i'); }), nullptr, 0},
        FitCase{"IdTooLong", Changed([](Status* s) { s->id.assign(64, 'i'); }), "Id", 64},
        FitCase{"IdWithZero", Changed([](Status* s) { s->id = std::string("WSJT-X\0B", 8); }), "Id", 8},
        FitCase{"LongestMode", Changed([](Status* s) { s->mode.assign(15, 'm'); }), nullptr, 0},
        FitCase{"ModeTooLong", Changed([](Status* s) { s->mode.assign(16, 'm'); }), "Mode", 16},
        FitCase{"LongestCall", Changed([](Status* s) { s->call.assign(31, 'c'); }), nullptr, 0},
        FitCase{"CallTooLong", Changed([](Status* s) { s->call.assign(32, 'c'); }), "DE call", 32},
        FitCase{"CallWithZero", Changed([](Status* s) { s->call = std::string("K1\0BC", 5); }), "DE call", 5},
        FitCase{"LongestGrid", Changed([](Status* s) { s->grid.assign(15, 'G'); }), nullptr, 0},
        FitCase{"GridTooLong", Changed([](Status* s) { s->grid.assign(16, 'G'); }), "DE grid", 16},
        FitCase{"GridWithZeroAtEnd", Changed([](Status* s) { s->grid = std::string("FN42\0", 5); }), "DE grid", 5},
        // The first text that does not fit is named.
        FitCase{"ModeAndGrid", Changed([](Status* s) {
                    s->mode.assign(40, 'm');
                    s->grid.assign(40, 'G');
                }),
                "Mode", 40}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace kelvora
