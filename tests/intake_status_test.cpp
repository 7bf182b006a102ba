// The Status reader and the Close: the walk to the fields the program uses,
// its bounds (every truncation, huge and null lengths, in exact-size heap
// buffers), the lines of a dropped Status, every real Status in the captures
// read to its values, and the receiver's dispatch of types 1 and 6.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "activity_state.h"
#include "datagram_builder.h"
#include "decode_table.h"
#include "instance_table.h"
#include "platform.h"
#include "receiver.h"
#include "square_table.h"
#include "status_reader.h"
#include "test_support.h"

namespace kelvora {
namespace {

using test::CloseDatagram;
using test::fakeNow;
using test::FieldWithLength;
using test::NullField;
using test::StatusBody;
using test::StatusDatagram;
using test::StatusFields;

// ---- Running bodies and datagrams ------------------------------------------------

// A body in a heap block of exactly its size, so that AddressSanitizer
// catches any read past it.
struct Placed {
    std::unique_ptr<uint8_t[]> block;
    size_t length;
    Placed(const uint8_t* bytes, size_t n) : block(new uint8_t[n > 0 ? n : 1]), length(n) {
        if (n > 0) std::memcpy(block.get(), bytes, n);
    }
    explicit Placed(const std::vector<uint8_t>& bytes) : Placed(bytes.data(), bytes.size()) {}
};

std::string Text(TextSpan t) { return std::string(t.bytes, t.length); }

// A datagram handled as the receiver handles it; returns what it printed.
std::string Handle(const std::vector<uint8_t>& d) {
    std::memcpy(intakeReceiver.datagrams[0], d.data(), d.size());
    return test::CaptureStdout([&] { HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>(d.size())); });
}

const InstanceRecord* Find(const std::string& id) { return FindInstance(TextSpan{id.data(), id.size()}); }

using StatusTest = test::TableTest;

// ---- The walk ----------------------------------------------------------------------

struct WalkCase {
    const char* name;
    StatusFields fields;
    const char* id;
    uint64_t dialHz;
    const char* mode;
    const char* call;
    const char* grid;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class Walk : public StatusTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(Walk, FindsTheFieldsInsideTheBody) {
    const WalkCase& c = GetParam();
    Placed placed(StatusBody(c.fields));
    StationStatus s{};
    const char* field = "unset";
    ASSERT_TRUE(WalkStatus(placed.block.get(), placed.length, &s, &field));
    EXPECT_STREQ(field, "unset");
    EXPECT_EQ(Text(s.id), c.id);
    EXPECT_EQ(s.dialHz, c.dialHz);
    EXPECT_EQ(Text(s.mode), c.mode);
    EXPECT_EQ(Text(s.call), c.call);
    EXPECT_EQ(Text(s.grid), c.grid);
    const char* begin = reinterpret_cast<const char*>(placed.block.get());
    for (TextSpan t : {s.id, s.mode, s.call, s.grid}) {
        if (t.length == 0) continue;
        EXPECT_GE(t.bytes, begin);
        EXPECT_LE(t.bytes + t.length, begin + placed.length);
    }
}

StatusFields Fields(void (*change)(StatusFields*)) {
    StatusFields s;
    change(&s);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Status, Walk,
    ::testing::Values(WalkCase{"WsjtxWithEveryField", StatusFields{}, "WSJT-X", 14074000, "FT8", "K1ABC", "FN42"},
                      // Older versions, JTDX and MSHV send less after the DE grid.
                      WalkCase{"EndsAfterTheGrid", Fields([](StatusFields* s) { s->tail = false; }), "WSJT-X", 14074000,
                               "FT8", "K1ABC", "FN42"},
                      WalkCase{"NullTexts", Fields([](StatusFields* s) {
                                   s->id = s->mode = s->dxCall = s->report = s->txMode = s->deCall = s->deGrid =
                                       NullField();
                               }),
                               "", 14074000, "", "", ""},
                      // Every length with the top bit set counts as no bytes, as in the Decode walk.
                      WalkCase{"TopBitLengths", Fields([](StatusFields* s) {
                                   s->mode = FieldWithLength(0x80000000u);
                                   s->dxCall = FieldWithLength(0xFFFFFFFEu);
                                   s->deGrid = FieldWithLength(0x80000001u);
                               }),
                               "WSJT-X", 14074000, "", "K1ABC", ""},
                      WalkCase{"LongSkippedTexts", Fields([](StatusFields* s) {
                                   s->dxCall = std::string(3000, 'd');
                                   s->report = std::string(70000, 'r');
                               }),
                               "WSJT-X", 14074000, "FT8", "K1ABC", "FN42"},
                      WalkCase{"DialAllBitsSet", Fields([](StatusFields* s) { s->dialHz = UINT64_MAX; }), "WSJT-X",
                               UINT64_MAX, "FT8", "K1ABC", "FN42"},
                      WalkCase{"DialOverFourGigahertz", Fields([](StatusFields* s) { s->dialHz = 0x100000000ull + 7; }),
                               "WSJT-X", 0x100000000ull + 7, "FT8", "K1ABC", "FN42"},
                      WalkCase{"JtdxWsprOnSixMetres", Fields([](StatusFields* s) {
                                   s->id = "JTDX";
                                   s->dialHz = 50313000;
                                   s->mode = s->txMode = "WSPR-2";
                                   s->deCall = "M0LTE";
                                   s->deGrid = "IO91";
                               }),
                               "JTDX", 50313000, "WSPR-2", "M0LTE", "IO91"}),
    [](const auto& c) { return std::string(c.param.name); });

// ---- The DX call and grid ---------------------------------------------------------

// What WSJT-X is set to work: the DX call before the Report, the DX grid
// after the DE grid, where older senders may end the body.
struct DxCase {
    const char* name;
    std::vector<uint8_t> body;
    const char* dxCall;
    const char* dxGrid;
};

void PrintTo(const DxCase& c, std::ostream* os) { *os << c.name; }

class Dx : public StatusTest, public ::testing::WithParamInterface<DxCase> {};

TEST_P(Dx, IsKeptAsSent) {
    const DxCase& c = GetParam();
    Placed placed(c.body);
    EXPECT_EQ(test::CaptureStdout([&] { ReadStatus(placed.block.get(), placed.length); }), "");
    const InstanceRecord* r = Find("WSJT-X");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->dxCall, c.dxCall);
    EXPECT_STREQ(r->dxGrid, c.dxGrid);
    EXPECT_STREQ(r->call, "K1ABC");
    EXPECT_STREQ(r->grid, "FN42");
}

// The body of `fields` up to the DE grid and `extra` bytes of what follows.
std::vector<uint8_t> CutAfterDeGrid(const StatusFields& fields, size_t extra) {
    std::vector<test::FieldEnd> ends;
    std::vector<uint8_t> body = StatusBody(fields, &ends);
    body.resize(ends.back().offset + extra);
    return body;
}

const StatusFields kCalling = Fields([](StatusFields* s) {
    s->dxCall = "JA1ZKM";
    s->dxGrid = "PM95";
});

INSTANTIATE_TEST_SUITE_P(
    Status, Dx,
    ::testing::Values(DxCase{"Both", StatusBody(kCalling), "JA1ZKM", "PM95"},
                      DxCase{"NullBoth", StatusBody(StatusFields{}), "", ""},
                      DxCase{"CallWithoutItsGrid", StatusBody(Fields([](StatusFields* s) { s->dxCall = "G4ZPQ"; })),
                             "G4ZPQ", ""},
                      DxCase{"EndsAfterTheDeGrid", CutAfterDeGrid(kCalling, 0), "JA1ZKM", ""},
                      DxCase{"EndsInsideTheDxGridsLength", CutAfterDeGrid(kCalling, 3), "JA1ZKM", ""},
                      DxCase{"EndsInsideTheDxGrid", CutAfterDeGrid(kCalling, 6), "JA1ZKM", ""},
                      DxCase{"DxGridWhole", CutAfterDeGrid(kCalling, 8), "JA1ZKM", "PM95"}),
    [](const auto& c) { return std::string(c.param.name); });

// WSJT-X 2.6.1 taking a Reply for "CQ JA1ZKM PM95" (tests/data/wsjtx-more):
// its last Status before, then the one that set the DX call, then the one
// that set its grid.
TEST_F(StatusTest, WsjtxTakingAReplyShowsItsDxCallThenItsGrid) {
    const std::string dir = test::OwnDataDir() + "/wsjtx-more/";
    const struct {
        const char* file;
        const char* dxCall;
        const char* dxGrid;
    } steps[] = {
        {"reply_status_before.bin", "", ""},
        {"reply_status_after_3.bin", "JA1ZKM", ""},
        {"reply_status_after_4.bin", "JA1ZKM", "PM95"},
    };
    uint32_t changes = instanceTable.changes;
    for (const auto& step : steps) {
        std::vector<uint8_t> d = test::ReadFileBytes(dir + step.file);
        ASSERT_FALSE(d.empty()) << step.file;
        EXPECT_EQ(Handle(d), "") << step.file;
        const InstanceRecord* r = Find("WSJT-X");
        ASSERT_NE(r, nullptr) << step.file;
        EXPECT_STREQ(r->dxCall, step.dxCall) << step.file;
        EXPECT_STREQ(r->dxGrid, step.dxGrid) << step.file;
        EXPECT_STREQ(r->grid, "FN20") << step.file;
        // Each is a change the map's data shows.
        EXPECT_NE(instanceTable.changes, changes) << step.file;
        changes = instanceTable.changes;
    }
}

// ---- Truncations at every offset -----------------------------------------------------

// Cuts `body` at every length. Below `neededEnd` (the end of the DE grid)
// the walk fails naming the field the cut falls in, ReadStatus prints its
// line and the table stays empty; from there on the walk gives the values
// of the whole body.
void CheckEveryCut(const std::vector<uint8_t>& body, const std::vector<test::FieldEnd>& ends, const char* id,
                   uint64_t dialHz, const char* mode, const char* call, const char* grid) {
    const size_t neededEnd = ends.back().offset;
    ASSERT_LE(neededEnd, body.size());
    for (size_t length = 0; length <= body.size(); ++length) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        Placed placed(body.data(), length);
        StationStatus s{};
        const char* field = nullptr;
        bool complete = WalkStatus(placed.block.get(), placed.length, &s, &field);
        std::string out = test::CaptureStdout([&] { ReadStatus(placed.block.get(), placed.length); });
        if (length < neededEnd) {
            std::string expected;
            for (const auto& e : ends) {
                if (e.offset > length) {
                    expected = e.name;
                    break;
                }
            }
            ASSERT_FALSE(complete);
            EXPECT_EQ(field, expected);
            EXPECT_EQ(out, "Status dropped: body of " + std::to_string(length) + " bytes too short for its " +
                               expected + "\n");
            EXPECT_EQ(instanceTable.count, 0);
        } else {
            ASSERT_TRUE(complete);
            EXPECT_EQ(Text(s.id), id);
            EXPECT_EQ(s.dialHz, dialHz);
            EXPECT_EQ(Text(s.mode), mode);
            EXPECT_EQ(Text(s.call), call);
            EXPECT_EQ(Text(s.grid), grid);
            EXPECT_EQ(out, "");
            ASSERT_EQ(instanceTable.count, 1);
            EXPECT_EQ(instanceTable.records[0].dialHz, dialHz);
            ForgetAllInstances();
        }
    }
}

TEST_F(StatusTest, EveryCutOfBuiltBodies) {
    for (const StatusFields& fields :
         {StatusFields{}, Fields([](StatusFields* s) { s->id = s->mode = s->dxCall = s->deGrid = NullField(); }),
          Fields([](StatusFields* s) { s->id = s->report = ""; })}) {
        std::vector<test::FieldEnd> ends;
        std::vector<uint8_t> body = StatusBody(fields, &ends);
        std::string id = fields.id.text, mode = fields.mode.text, call = fields.deCall.text, grid = fields.deGrid.text;
        CheckEveryCut(body, ends, id.c_str(), fields.dialHz, mode.c_str(), call.c_str(), grid.c_str());
    }
}

// WSJT-X 2.6.1's own Status (schema 3, 20 m), body of 105 bytes. The field
// ends read by hand from its hexdump: Id "WSJT-X" 4 + 6, dial 8 (14074000),
// Mode "FT8", DX call null, Report "-15", Tx mode "FT8", three flags, Rx DF
// 1500, Tx DF 1500, DE call "K1ABC", DE grid "FN42"; then DX grid null and
// the rest up to the Configuration name "Default" and a null Tx message.
TEST_F(StatusTest, EveryCutOfARealStatus) {
    std::vector<uint8_t> d = test::ReadFileBytes(test::OwnDataDir() + "/wsjtx/wsjtx261xvfb_0061_status.bin");
    ASSERT_EQ(d.size(), 117u);
    std::vector<uint8_t> body(d.begin() + 12, d.end());
    const std::vector<test::FieldEnd> ends = {{"Id", 10},         {"Dial frequency", 18}, {"Mode", 25},
                                              {"DX call", 29},    {"Report", 36},         {"Tx mode", 43},
                                              {"Tx enabled", 44}, {"Transmitting", 45},   {"Decoding", 46},
                                              {"Rx DF", 50},      {"Tx DF", 54},          {"DE call", 63},
                                              {"DE grid", 71}};
    CheckEveryCut(body, ends, "WSJT-X", 14074000, "FT8", "K1ABC", "FN42");
}

// ---- Hostile lengths ---------------------------------------------------------------------

struct HostileCase {
    const char* name;
    StatusFields fields;
    const char* field;  // the field named in the line
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class Hostile : public StatusTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(Hostile, IsDroppedWithALineAndLeavesTheTableAlone) {
    const HostileCase& c = GetParam();
    RecordStatus(StationStatus{{"kept", 4}, 7074000, {"FT4", 3}, {"Q9ZZZ", 5}, {"JN88", 4}, {}, {}}, 500);
    std::vector<uint8_t> body = StatusBody(c.fields);
    Placed placed(body);
    StationStatus s{};
    const char* field = nullptr;
    EXPECT_FALSE(WalkStatus(placed.block.get(), placed.length, &s, &field));
    EXPECT_STREQ(field, c.field);
    std::string out = test::CaptureStdout([&] { ReadStatus(placed.block.get(), placed.length); });
    EXPECT_EQ(out,
              "Status dropped: body of " + std::to_string(body.size()) + " bytes too short for its " + c.field + "\n");
    ASSERT_EQ(instanceTable.count, 1);
    EXPECT_STREQ(instanceTable.records[0].id, "kept");
    EXPECT_EQ(instanceTable.records[0].band, Band::band40m);
}

// A length as large as a signed 32-bit count allows, in each string field, and
// lengths one byte past the body's end.
INSTANTIATE_TEST_SUITE_P(
    Status, Hostile,
    ::testing::Values(HostileCase{"IdPastBuffer",
                                  Fields([](StatusFields* s) { s->id = FieldWithLength(0x7FFFFFFF, "WSJT-X"); }), "Id"},
                      HostileCase{"ModePastBuffer",
                                  Fields([](StatusFields* s) { s->mode = FieldWithLength(0x7FFFFFFF, "FT8"); }),
                                  "Mode"},
                      HostileCase{"DxCallPastBuffer",
                                  Fields([](StatusFields* s) { s->dxCall = FieldWithLength(0x7FFFFFFF); }), "DX call"},
                      HostileCase{"ReportPastBuffer",
                                  Fields([](StatusFields* s) { s->report = FieldWithLength(0x7FFFFFFF); }), "Report"},
                      HostileCase{"TxModePastBuffer",
                                  Fields([](StatusFields* s) { s->txMode = FieldWithLength(0x7FFFFFFF); }), "Tx mode"},
                      HostileCase{"DeCallPastBuffer",
                                  Fields([](StatusFields* s) { s->deCall = FieldWithLength(0x7FFFFFFF); }), "DE call"},
                      HostileCase{"DeGridPastBuffer",
                                  Fields([](StatusFields* s) { s->deGrid = FieldWithLength(0x7FFFFFFF); }), "DE grid"},
                      HostileCase{"DeGridOneBytePastBody", Fields([](StatusFields* s) {
                                      s->deGrid = FieldWithLength(5, "FN42");
                                      s->tail = false;
                                  }),
                                  "DE grid"},
                      HostileCase{"IdOneBytePastBody", Fields([](StatusFields* s) {
                                      s->id = FieldWithLength(static_cast<uint32_t>(StatusBody().size() - 3), "WSJT-X");
                                  }),
                                  "Id"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(StatusTest, TextsThatDoNotFitDropTheStatusWithALine) {
    struct {
        StatusFields fields;
        const char* line;
    } cases[] = {
        {Fields([](StatusFields* s) { s->id = std::string(64, 'i'); }),
         "Status dropped: its Id of 64 bytes does not "
         "fit\n"},
        {Fields([](StatusFields* s) { s->mode = std::string(300, 'm'); }),
         "Status dropped: its Mode of 300 bytes does not fit\n"},
        {Fields([](StatusFields* s) { s->deCall = std::string("K1\0ABC", 6); }),
         "Status dropped: its DE call of 6 bytes does not fit\n"},
        {Fields([](StatusFields* s) { s->deGrid = std::string(16, 'F'); }),
         "Status dropped: its DE grid of 16 bytes does not fit\n"},
        {Fields([](StatusFields* s) { s->dxCall = std::string(32, 'D'); }),
         "Status dropped: its DX call of 32 bytes does not fit\n"},
        {Fields([](StatusFields* s) {
             s->dxGrid = std::string(
                 "PM\0"
                 "95",
                 5);
         }),
         "Status dropped: its DX grid of 5 bytes does not fit\n"},
    };
    for (const auto& c : cases) {
        Placed placed(StatusBody(c.fields));
        EXPECT_EQ(test::CaptureStdout([&] { ReadStatus(placed.block.get(), placed.length); }), c.line);
        EXPECT_EQ(instanceTable.count, 0);
    }
}

// ---- Real Status datagrams -------------------------------------------------------------

// Every Status in the captures, with the values read by hand from its
// hexdump (the manifest names only the type).
struct RealStatus {
    const char* id;
    uint64_t dialHz;
    const char* mode;
    const char* call;
    const char* grid;
    Band band;
};

const std::map<std::string, RealStatus>& KnownStatuses() {
    static const std::map<std::string, RealStatus> known = {
        // WSJT-X 2.6.1 with no radio (dial 0), schema 2, then on 20 m with schema 3.
        {"wsjtx261xvfb_0002_status.bin", {"WSJT-X", 0, "FT8", "K1ABC", "FN42", Band::unknown}},
        {"wsjtx261xvfb_0003_status.bin", {"WSJT-X", 0, "FT8", "K1ABC", "FN42", Band::unknown}},
        {"wsjtx261xvfb_0061_status.bin", {"WSJT-X", 14074000, "FT8", "K1ABC", "FN42", Band::band20m}},
        {"wsjtx261xvfb_0062_status.bin", {"WSJT-X", 14074000, "FT8", "K1ABC", "FN42", Band::band20m}},
        // On-air WSJT-X with every field, Tx message last.
        {"pcap_main_0001_status.bin", {"WSJT-X", 7074000, "FT8", "N1SH", "FN43RQ", Band::band40m}},
        {"pcap_main_0003_status.bin", {"WSJT-X", 7074000, "FT8", "N1SH", "FN43RQ", Band::band40m}},
        {"pcap_main_0029_status.bin", {"WSJT-X", 7074000, "FT8", "N1SH", "FN43RQ", Band::band40m}},
        // Ends after the Configuration name; the second sends an empty Tx message.
        {"fixture_k0swe_0002_status.bin", {"WSJT-X", 7074000, "FT8", "K0SWE", "DM79LV", Band::band40m}},
        {"fixture_k0swe_0003_status.bin", {"WSJT-X", 7074000, "FT8", "K0SWE", "DM79LV", Band::band40m}},
        // JTDX: ends after Special operation mode.
        {"fixture_m0lte_jtdx_0002_status.bin", {"JTDX", 50313000, "WSPR-2", "M0LTE", "IO91", Band::band6m}},
        {"fixture_kc3pib_0002_status.bin", {"WSJT-X", 14074000, "FT8", "KC3PIB", "EN90XJ", Band::band20m}},
        // A rig name in the Id; its Tx message claims 37 bytes where 34 remain,
        // which does not matter: nothing after the DE grid is read.
        {"fixture_schlatterbeck_0001_status.bin",
         {"WSJT-X - TS590S-klbg", 7074000, "FT8", "OE3RSU", "JN88DG", Band::band40m}},
        // JTDX with its dial in the Id; ends after Special operation mode.
        {"issue_jtdx1_0002_status.bin", {"JTDX -  14074000", 14074000, "FT8", "BG7JAW", "OL63", Band::band20m}},
    };
    return known;
}

// Every Status of the manifest in `dir` through HandleDatagram, on a table
// that holds a square: each is counted, prints nothing, leaves the square as
// it was and makes the one instance it names. Returns how many were read.
int CheckStatuses(const std::string& dir, bool own) {
    int read = 0;
    for (const test::ManifestEntry& entry : test::ReadManifest(dir)) {
        if (entry.type != 1 || (entry.file.rfind("wsjtx261xvfb_", 0) == 0) != own) continue;
        SCOPED_TRACE(entry.file);
        auto known = KnownStatuses().find(entry.file);
        EXPECT_NE(known, KnownStatuses().end()) << "a Status without expected values";
        if (known == KnownStatuses().end()) continue;
        const RealStatus& e = known->second;
        test::ClearActivity();
        fakeNow = 1000000;
        ReportGrid("AA00", "Q1AAA");
        fakeNow = 1060000;

        EXPECT_EQ(Handle(test::ReadFileBytes(dir + "/" + entry.file)), "");
        EXPECT_EQ(activity.udpMessageCount.load(), 1u);
        EXPECT_EQ(activity.decodeCount.load(), 0u);
        EXPECT_EQ(activity.gridReportCount.load(), 0u);
        EXPECT_EQ(activity.squareCount, 1);
        EXPECT_EQ(instanceTable.count, 1);
        if (activity.squareCount != 1 || instanceTable.count != 1) continue;
        EXPECT_EQ(activity.squares[0]->lastHeard, 1000000u);
        EXPECT_STREQ(activity.squares[0]->calls, " Q1AAA ");
        const InstanceRecord& r = instanceTable.records[0];
        EXPECT_STREQ(r.id, e.id);
        EXPECT_EQ(r.dialHz, e.dialHz);
        EXPECT_STREQ(r.mode, e.mode);
        EXPECT_STREQ(r.call, e.call);
        EXPECT_STREQ(r.grid, e.grid);
        EXPECT_EQ(r.band, e.band);
        EXPECT_EQ(r.lastHeard, 1060000u);
        ++read;
    }
    return read;
}

TEST_F(StatusTest, EveryWsjtx261StatusReadsToItsValues) {
    EXPECT_EQ(CheckStatuses(test::OwnDataDir() + "/wsjtx", true), 4);
}

TEST_F(StatusTest, EverySharedStatusReadsToItsValues) {
    std::string dir = test::SharedDataDir();
    if (dir.empty()) GTEST_SKIP() << "../shared/data/wsjtx is absent: only the project's own Status datagrams were run";
    EXPECT_EQ(CheckStatuses(dir, false), 9);
}

// ---- Close and the dispatch ----------------------------------------------------------------

TEST_F(StatusTest, ACloseForgetsItsInstanceOnly) {
    std::string own = test::OwnDataDir() + "/wsjtx/";
    EXPECT_EQ(Handle(test::ReadFileBytes(own + "wsjtx261xvfb_0061_status.bin")), "");
    StatusFields jtdx = Fields([](StatusFields* s) {
        s->id = "JTDX";
        s->dialHz = 7074000;
    });
    EXPECT_EQ(Handle(StatusDatagram(jtdx)), "");
    ASSERT_EQ(instanceTable.count, 2);

    // WSJT-X's own Close of schema 3 (Id "WSJT-X"); an unknown Id changes nothing.
    EXPECT_EQ(Handle(CloseDatagram("WSJT-X - other")), "");
    EXPECT_EQ(instanceTable.count, 2);
    EXPECT_EQ(Handle(test::ReadFileBytes(own + "wsjtx261xvfb_0076_close.bin")), "");
    EXPECT_EQ(instanceTable.count, 1);
    EXPECT_EQ(Find("WSJT-X"), nullptr);
    EXPECT_EQ(InstanceBand(TextSpan{"JTDX", 4}), Band::band40m);
    EXPECT_EQ(activity.udpMessageCount.load(), 4u);
    EXPECT_EQ(activity.decodeCount.load(), 0u);

    // Bytes after the Id are not read; a null Id is the empty key.
    std::vector<uint8_t> close = CloseDatagram("JTDX");
    close.insert(close.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(Handle(close), "");
    EXPECT_EQ(instanceTable.count, 0);
    EXPECT_EQ(Handle(StatusDatagram(Fields([](StatusFields* s) { s->id = NullField(); }))), "");
    EXPECT_EQ(Handle(CloseDatagram(NullField())), "");
    EXPECT_EQ(instanceTable.count, 0);
}

TEST_F(StatusTest, ASharedJtdxCloseForgetsTheJtdxStatus) {
    std::string dir = test::SharedDataDir();
    if (dir.empty()) GTEST_SKIP() << "../shared/data/wsjtx is absent";
    EXPECT_EQ(Handle(test::ReadFileBytes(dir + "/fixture_m0lte_jtdx_0002_status.bin")), "");
    ASSERT_NE(Find("JTDX"), nullptr);
    EXPECT_EQ(Handle(test::ReadFileBytes(dir + "/fixture_m0lte_jtdx_0004_close.bin")), "");
    EXPECT_EQ(Find("JTDX"), nullptr);
}

TEST_F(StatusTest, EveryCutOfACloseInsideItsIdIsDroppedWithALine) {
    RecordStatus(StationStatus{{"WSJT-X", 6}, 14074000, {}, {}, {}, {}, {}}, 1);
    std::vector<uint8_t> body = test::DatagramWriter().String("WSJT-X").bytes;
    for (size_t length = 0; length < body.size(); ++length) {
        Placed placed(body.data(), length);
        EXPECT_EQ(test::CaptureStdout([&] { ReadClose(placed.block.get(), placed.length); }),
                  "Close dropped: body of " + std::to_string(length) + " bytes too short for its Id\n");
        EXPECT_EQ(instanceTable.count, 1);
    }
    for (uint32_t huge : {0x7FFFFFFFu, 7u}) {
        std::vector<uint8_t> hostile = test::DatagramWriter().Field(FieldWithLength(huge, "WSJT-X")).bytes;
        Placed placed(hostile);
        EXPECT_EQ(test::CaptureStdout([&] { ReadClose(placed.block.get(), placed.length); }),
                  "Close dropped: body of 10 bytes too short for its Id\n");
        EXPECT_EQ(instanceTable.count, 1);
    }
    Placed whole(body);
    EXPECT_EQ(test::CaptureStdout([&] { ReadClose(whole.block.get(), whole.length); }), "");
    EXPECT_EQ(instanceTable.count, 0);
}

// ---- Clear: the decodes a Reply can no longer name ------------------------------------

// Whether the decode table holds a decode of JA1ZKM for the instance `id`.
bool HoldsJa1zkm(const char* id) {
    const DecodeInstance* instance = nullptr;
    const KeptDecode* kept = nullptr;
    return FindReplyDecode("JA1ZKM", 6, id, std::strlen(id), &instance, &kept) == ReplyLookup::found;
}

struct ClearCase {
    const char* name;
    std::vector<uint8_t> clear;
    bool wsjtxKeeps;  // WSJT-X's decode of JA1ZKM stays
};

void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.name; }

class Clear : public StatusTest, public ::testing::WithParamInterface<ClearCase> {};

// WSJT-X and JTDX both decoded JA1ZKM; then the Clear. The squares and the
// instance table stay as they were whatever it clears.
TEST_P(Clear, OfBandActivityDropsThatInstancesDecodes) {
    const ClearCase& c = GetParam();
    EXPECT_EQ(Handle(StatusDatagram(StatusFields{})), "");
    Handle(test::DecodeDatagram("CQ JA1ZKM PM95"));
    Handle(test::DecodeDatagram("CQ JA1ZKM PM95", test::DecodeFields{"JTDX"}));
    ASSERT_TRUE(HoldsJa1zkm("WSJT-X"));
    ASSERT_TRUE(HoldsJa1zkm("JTDX"));
    const uint32_t changes = decodeTable.changes;
    EXPECT_EQ(Handle(c.clear), "");
    EXPECT_EQ(HoldsJa1zkm("WSJT-X"), c.wsjtxKeeps);
    EXPECT_TRUE(HoldsJa1zkm("JTDX"));
    EXPECT_EQ(decodeTable.changes != changes, !c.wsjtxKeeps) << "the map's data shows which calls can be called";
    ASSERT_NE(test::FindSquare("PM95"), nullptr);
    EXPECT_STREQ(test::FindSquare("PM95")->calls, " JA1ZKM ");
    ASSERT_NE(Find("WSJT-X"), nullptr);
    EXPECT_EQ(activity.udpMessageCount.load(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Status, Clear,
                         ::testing::Values(
                             // WSJT-X 2.6.1's own, when Band Activity was erased: no Window byte.
                             ClearCase{"Wsjtx261Erase",
                                       test::ReadFileBytes(test::OwnDataDir() + "/wsjtx/wsjtx261xvfb_0092_clear.bin"),
                                       false},
                             ClearCase{"BandActivity", test::ClearDatagram("WSJT-X", 0), false},
                             ClearCase{"Both", test::ClearDatagram("WSJT-X", 2), false},
                             ClearCase{"Schema3", test::ClearDatagram("WSJT-X", -1, 3), false},
                             // The Rx Frequency window alone holds no line a Reply names first.
                             ClearCase{"RxFrequencyOnly", test::ClearDatagram("WSJT-X", 1), true},
                             ClearCase{"WindowNotNamed", test::ClearDatagram("WSJT-X", 7), true},
                             ClearCase{"OfAnotherId", test::ClearDatagram("WSJT-X - IC7300"), true}),
                         [](const auto& c) { return std::string(c.param.name); });

// Every Clear in the captures (WSJT-X's, JTDX's, other projects' vectors)
// drops the decodes of the instance it names, and only its own.
TEST_F(StatusTest, EverySharedClearDropsItsInstancesDecodes) {
    std::string dir = test::SharedDataDir();
    if (dir.empty()) GTEST_SKIP() << "../shared/data/wsjtx is absent: only the project's own Clear was run";
    int clears = 0;
    for (const test::ManifestEntry& entry : test::ReadManifest(dir)) {
        if (entry.type != 3) continue;
        SCOPED_TRACE(entry.file);
        std::vector<uint8_t> clear = test::ReadFileBytes(dir + "/" + entry.file);
        ASSERT_GE(clear.size(), 16u);
        uint32_t idLength =
            (uint32_t{clear[12]} << 24) | (uint32_t{clear[13]} << 16) | (uint32_t{clear[14]} << 8) | clear[15];
        ASSERT_LE(16 + idLength, clear.size());
        const std::string id(clear.begin() + 16, clear.begin() + 16 + idLength);
        Handle(test::DecodeDatagram("CQ JA1ZKM PM95", test::DecodeFields{id}));
        Handle(test::DecodeDatagram("CQ JA1ZKM PM95", test::DecodeFields{"another " + id}));
        ASSERT_TRUE(HoldsJa1zkm(id.c_str()));
        EXPECT_EQ(Handle(clear), "");
        EXPECT_FALSE(HoldsJa1zkm(id.c_str()));
        EXPECT_TRUE(HoldsJa1zkm(("another " + id).c_str()));
        ++clears;
    }
    EXPECT_EQ(clears, 3);
}

TEST_F(StatusTest, EveryCutOfAClearInsideItsIdIsDroppedWithALine) {
    std::vector<uint8_t> body = test::DatagramWriter().String("WSJT-X").bytes;
    for (size_t length = 0; length < body.size(); ++length) {
        Placed placed(body.data(), length);
        EXPECT_EQ(test::CaptureStdout([&] { ReadClear(placed.block.get(), placed.length); }),
                  "Clear dropped: body of " + std::to_string(length) + " bytes too short for its Id\n");
    }
    // The Window is the byte after the Id, when there is one.
    for (int window : {-1, 0, 1, 2, 255}) {
        std::vector<uint8_t> d = test::ClearDatagram("WSJT-X", window);
        Placed placed(d.data() + 12, d.size() - 12);
        TextSpan id{};
        int read = -2;
        ASSERT_TRUE(WalkClear(placed.block.get(), placed.length, &id, &read));
        EXPECT_EQ(Text(id), "WSJT-X");
        EXPECT_EQ(read, window);
    }
}

// ---- Heard and silent ---------------------------------------------------------------------

// Any datagram of an instance, whatever its type, marks it heard in both
// tables; that of another Id, or one with a bad header, does not.
TEST_F(StatusTest, EveryDatagramOfAnInstanceMarksItHeard) {
    Handle(StatusDatagram(StatusFields{}));
    Handle(test::DecodeDatagram("CQ JA1ZKM PM95"));
    const DecodeInstance* instance = nullptr;
    const KeptDecode* kept = nullptr;
    ASSERT_EQ(FindReplyDecode("JA1ZKM", 6, "WSJT-X", 6, &instance, &kept), ReplyLookup::found);
    std::vector<uint8_t> badMagic = test::HeartbeatDatagram();
    badMagic[0] = 0;
    const struct {
        const char* name;
        std::vector<uint8_t> datagram;
        bool heard;
    } cases[] = {
        {"Heartbeat", test::HeartbeatDatagram(), true},
        {"Decode without a grid", test::DecodeDatagram("K1ABC W9XYZ -12"), true},
        {"Clear of Rx Frequency", test::ClearDatagram("WSJT-X", 1), true},
        {"type not read", test::DatagramWriter().Header(99).String("WSJT-X").bytes, true},
        {"Status", StatusDatagram(StatusFields{}), true},
        {"another Id's Heartbeat", test::HeartbeatDatagram(test::HeartbeatFields{"JTDX"}), false},
        {"bad magic", badMagic, false},
        {"body inside the Id", test::DatagramWriter().Header(0).U32(6).Bytes("WSJ").bytes, false},
    };
    uint32_t last = test::fakeNow;
    for (const auto& c : cases) {
        test::fakeNow += 1000;
        Handle(c.datagram);
        if (c.heard) last = test::fakeNow;
        EXPECT_EQ(instance->lastDatagram, last) << c.name;
        EXPECT_EQ(Find("WSJT-X")->lastDatagram, last) << c.name;
    }
}

// A Status reaches the reader only with a valid header; its drop line comes
// from the receiver's dispatch like the Decode's.
TEST_F(StatusTest, TheReceiverHandsOnlyValidHeadersToTheReader) {
    std::vector<uint8_t> d = StatusDatagram(StatusFields{});
    std::vector<uint8_t> wrongMagic = d;
    wrongMagic[0] = 0xDA;
    EXPECT_EQ(Handle(wrongMagic), "invalid magic: DABCCBDA\n");
    std::vector<uint8_t> schema4 = d;
    schema4[7] = 4;
    EXPECT_EQ(Handle(schema4), "invalid protocol: 00000004\n");
    EXPECT_EQ(instanceTable.count, 0);
    EXPECT_EQ(activity.udpMessageCount.load(), 0u);

    std::vector<uint8_t> cut(d.begin(), d.begin() + 12 + 20);
    EXPECT_EQ(Handle(cut), "Status dropped: body of 20 bytes too short for its Mode\n");
    EXPECT_EQ(activity.udpMessageCount.load(), 1u);
    EXPECT_EQ(instanceTable.count, 0);
    StatusFields schema3;
    schema3.schema = 3;
    EXPECT_EQ(Handle(StatusDatagram(schema3)), "");
    EXPECT_EQ(activity.udpMessageCount.load(), 2u);
    EXPECT_EQ(InstanceBand(TextSpan{"WSJT-X", 6}), Band::band20m);
}

// The Decode path will look up its band by the Id as it lies in the Decode
// body: after WSJT-X's Status on 20 m, its own Decodes' Id finds 20 m.
TEST_F(StatusTest, ADecodesIdFindsTheBandOfItsInstance) {
    std::string own = test::OwnDataDir() + "/wsjtx/";
    std::vector<uint8_t> decode = test::ReadFileBytes(own + "wsjtx261xvfb_0063_decode.bin");
    ASSERT_GT(decode.size(), 16u);
    const uint8_t* idLength = decode.data() + 12;
    TextSpan id{reinterpret_cast<const char*>(decode.data() + 16), ReadBigEndian32(&idLength)};
    EXPECT_EQ(InstanceBand(id), Band::unknown);
    Handle(test::ReadFileBytes(own + "wsjtx261xvfb_0061_status.bin"));
    EXPECT_EQ(InstanceBand(id), Band::band20m);
    Handle(test::ReadFileBytes(own + "wsjtx261xvfb_0076_close.bin"));
    EXPECT_EQ(InstanceBand(id), Band::unknown);
}

// The receiver thread writes the table under the lock and reads it without;
// another thread reads it under the lock. Ten Ids over eight records keep
// the eviction busy while the reader checks every record it sees.
TEST_F(StatusTest, AnotherThreadReadsTheTableUnderTheLock) {
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        const uint64_t dials[] = {14074000, 7074000, 0, 50313000, 3573000};
        for (int i = 0; i < 3000; ++i) {
            StatusFields s;
            s.id = "WSJT-X - " + std::to_string(i % 10);
            s.dialHz = dials[i % 5];
            s.deGrid = i % 2 ? "FN42" : "JN88DG";
            HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>([&] {
                               std::vector<uint8_t> d = StatusDatagram(s);
                               std::memcpy(intakeReceiver.datagrams[0], d.data(), d.size());
                               return d.size();
                           }()));
            if (i % 7 == 0) {
                std::string id = "WSJT-X - " + std::to_string((i + 3) % 10);
                Band band = InstanceBand(TextSpan{id.data(), id.size()});
                EXPECT_LE(static_cast<int>(band), kBandCount);
            }
            if (i % 11 == 0)
                HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>([&] {
                                   std::vector<uint8_t> d = CloseDatagram(s.id);
                                   std::memcpy(intakeReceiver.datagrams[0], d.data(), d.size());
                                   return d.size();
                               }()));
        }
        done = true;
    });
    int views = 0;
    while (!done) {
        LockEnter(&activity.lock);
        EXPECT_LE(instanceTable.count, kMaxInstances);
        for (int i = 0; i < instanceTable.count; ++i) {
            const InstanceRecord& r = instanceTable.records[i];
            EXPECT_EQ(std::strlen(r.id), r.idLength);
            EXPECT_EQ(r.band, BandOf(r.dialHz));
            EXPECT_TRUE(std::strcmp(r.grid, "FN42") == 0 || std::strcmp(r.grid, "JN88DG") == 0) << r.grid;
        }
        const InstanceRecord* newest = NewestInstance(fakeNow);
        EXPECT_EQ(newest == nullptr, instanceTable.count == 0);
        LockLeave(&activity.lock);
        ++views;
    }
    receiver.join();
    EXPECT_GT(views, 0);
}

}  // namespace
}  // namespace kelvora
