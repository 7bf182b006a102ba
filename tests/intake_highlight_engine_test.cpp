// The colours of the needed calls in WSJT-X, pass by pass, over datagrams
// taken as the receiver takes them: a needed call coloured once, in the
// bytes WSJT-X 2.6.1 acted on, and cleared when it is logged, leaves the
// table, is heard last in a WSPR spot, or the choice is turned off; nothing
// to a silent or closed instance, everything again to one that comes back;
// a burst cut to the pass's capacity. And which kind a call is needed for,
// by a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "activity_state.h"
#include "datagram_builder.h"
#include "decode_table.h"
#include "highlight_engine.h"
#include "needed_kinds.h"
#include "receiver.h"
#include "square_table.h"
#include "test_support.h"
#include "worked_table.h"

namespace kelvora {
namespace {

constexpr uint16_t kWsjtxPort = 32914;

std::vector<uint8_t> Own(const std::string& path) { return test::ReadFileBytes(test::OwnDataDir() + "/" + path); }

constexpr uint16_t kJapan = 339;  // ADIF entity number
constexpr uint8_t kJapanZone = 25;

// A QSO of the log; a Japanese call's entity and zone with it unless told.
LoggedQso Logged(const char* call, Band band, const char* grid, uint16_t dxcc = kJapan, uint8_t zone = kJapanZone) {
    LoggedQso q{CallKey(call, std::strlen(call)), band, false, 0, {}, 0};
    if (grid) q.squares[q.squareCount++] = static_cast<int16_t>(SquareIndex(grid));
    q.dxcc = dxcc;
    q.cqZone = zone;
    return q;
}

// What one pass sends: each datagram's bytes and port.
struct Sent {
    std::vector<uint8_t> bytes;
    uint16_t port;
};

class HighlightEngine : public test::TableTest {
protected:
    void SetUp() override {
        test::TableTest::SetUp();
        ClearHighlights();
        highlightClock = [] { return test::fakeNow; };
        SetHighlighting(true);
    }
    void TearDown() override {
        ClearHighlights();
        highlightClock = TickCount;
        test::TableTest::TearDown();
    }

    void Receive(const std::vector<uint8_t>& d, uint16_t port = kWsjtxPort) {
        ASSERT_FALSE(d.empty());
        std::memcpy(intakeReceiver.datagrams[0], d.data(), d.size());
        test::CaptureStdout(
            [&] { HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>(d.size()), 0x7F000001u, port); });
    }

    // A log that is known: one file read, with these QSOs in it.
    void InstallLog(std::initializer_list<LoggedQso> qsos) {
        WorkedLog* log = WorkedLogCreate();
        ASSERT_NE(log, nullptr);
        for (const LoggedQso& q : qsos) WorkedLogAdd(log, q);
        log->files = 1;
        InstallWorkedLog(log);
    }

    std::vector<Sent> Pass(int capacity = kHighlightBurst) {
        std::vector<HighlightDatagram> out(static_cast<size_t>(capacity));
        int n = HighlightPass(test::fakeNow, out.data(), capacity);
        std::vector<Sent> sent;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].address, 0x7F000001u);
            sent.push_back({std::vector<uint8_t>(out[i].bytes, out[i].bytes + out[i].length), out[i].port});
        }
        return sent;
    }

    // The 20 m Status and the real Decode "CQ JA1ZKM PM95" of WSJT-X 2.6.1.
    void HearJa1zkm() {
        Receive(test::StatusDatagram(test::StatusFields{}));
        Receive(Own("wsjtx-more/reply_src_decode_cq_ja1zkm.bin"));
    }
};

// The call in the Highlight Callsign `d`, and whether its background is valid.
std::string CallOf(const std::vector<uint8_t>& d) {
    const size_t idLength = static_cast<size_t>(d[12]) << 24 | d[13] << 16 | d[14] << 8 | d[15];
    const size_t at = 16 + idLength;
    const size_t length = static_cast<size_t>(d[at]) << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3];
    return std::string(d.begin() + static_cast<long>(at + 4), d.begin() + static_cast<long>(at + 4 + length));
}
bool Coloured(const std::vector<uint8_t>& d) { return d[16 + 6 + 4 + CallOf(d).size()] == 1; }

TEST_F(HighlightEngine, ColoursANeededCallOnceAndClearsItWhenLogged) {
    // Japan and its zone worked on 20 m, from another square.
    InstallLog({Logged("JA1XYZ", Band::band20m, "PM85")});
    HearJa1zkm();
    std::vector<Sent> sent = Pass();
    ASSERT_EQ(sent.size(), 1u);
    // Its square was never worked: the map's "new" colour, white on it,
    // the very datagram WSJT-X coloured the call with.
    EXPECT_EQ(sent[0].bytes, Own("highlight/ja1zkm_magenta.bin"));
    EXPECT_EQ(sent[0].port, kWsjtxPort);
    // Heard again, nothing has changed: nothing is sent.
    Receive(Own("wsjtx-more/reply_src_decode_cq_ja1zkm.bin"));
    EXPECT_TRUE(Pass().empty());
    // Logged: the call is no longer needed and its colour goes.
    MarkLiveQso(Logged("JA1ZKM", Band::band20m, "PM95"));
    sent = Pass();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, Own("highlight/ja1zkm_clear.bin"));
    EXPECT_TRUE(Pass().empty());
}

TEST_F(HighlightEngine, NothingWithoutTheLogOrWithTheChoiceOff) {
    HearJa1zkm();
    EXPECT_TRUE(Pass().empty()) << "no log known: nothing can be said to be new";
    SetHighlighting(false);
    InstallLog({});
    EXPECT_TRUE(Pass().empty());
    SetHighlighting(true);
    ASSERT_EQ(Pass().size(), 1u);
    // Turned off, the colour sent is taken off.
    SetHighlighting(false);
    std::vector<Sent> sent = Pass();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, Own("highlight/ja1zkm_clear.bin"));
}

TEST_F(HighlightEngine, ClearedWhenTheCallLeavesTheTable) {
    InstallLog({});
    HearJa1zkm();
    ASSERT_EQ(Pass().size(), 1u);
    // Sixteen minutes on, the instance still heard, the square has gone.
    test::fakeNow += 16 * 60 * 1000;
    Receive(test::HeartbeatDatagram());
    LockEnter(&activity.lock);
    ExpireSquares(test::fakeNow);
    LockLeave(&activity.lock);
    std::vector<Sent> sent = Pass();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, Own("highlight/ja1zkm_clear.bin"));
}

// A WSPR beacon is no station to call: a call heard only in WSPR is not
// coloured, and a colour sent for a call's Decode goes once the instance's
// last of it is a spot (WSJT-X 2.6.1's, in WSPR mode), and comes back with
// its next Decode. Not a pass that sends and clears it by turns.
TEST_F(HighlightEngine, AWsprSpotIsNotColoured) {
    InstallLog({});
    Receive(Own("wsjtx-more/wspr_status_decoding_true.bin"));
    Receive(Own("wsjtx-more/wspr_1800_1_w2kxy_fn31.bin"));
    EXPECT_TRUE(Pass().empty());
    HearJa1zkm();
    ASSERT_EQ(Pass().size(), 1u);
    test::fakeNow += 120000;
    Receive(Own("wsjtx-more/wspr_1800_3_ja1zkm_pm95.bin"));
    std::vector<Sent> sent = Pass();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, Own("highlight/ja1zkm_clear.bin"));
    EXPECT_TRUE(Pass().empty());
    EXPECT_TRUE(Pass().empty());
    test::fakeNow += 120000;
    HearJa1zkm();
    sent = Pass();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(CallOf(sent[0].bytes), "JA1ZKM");
    EXPECT_TRUE(Coloured(sent[0].bytes));
}

TEST_F(HighlightEngine, NothingToASilentInstanceAndAllAgainWhenItIsBack) {
    InstallLog({});
    HearJa1zkm();
    ASSERT_EQ(Pass().size(), 1u);
    // 44 s of Heartbeats keep it; then 46 s of nothing make it silent.
    test::fakeNow += 44000;
    Receive(test::HeartbeatDatagram());
    test::fakeNow += kInstanceSilentMs + 1000;
    MarkLiveQso(Logged("JA1ZKM", Band::band20m, "PM95"));
    EXPECT_TRUE(Pass().empty());
    // Back, from another port (WSJT-X restarted): what it should show is
    // sent again, here the clear.
    Receive(test::HeartbeatDatagram(), kWsjtxPort + 1);
    std::vector<Sent> sent = Pass();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(Coloured(sent[0].bytes));
    EXPECT_EQ(sent[0].port, kWsjtxPort + 1);
}

TEST_F(HighlightEngine, ARestartedInstanceGetsItsColoursAgain) {
    InstallLog({});
    HearJa1zkm();
    ASSERT_EQ(Pass().size(), 1u);
    Receive(test::HeartbeatDatagram(), kWsjtxPort + 7);
    std::vector<Sent> sent = Pass();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(Coloured(sent[0].bytes));
    EXPECT_EQ(sent[0].port, kWsjtxPort + 7);
}

TEST_F(HighlightEngine, NothingToAClosedInstance) {
    InstallLog({});
    HearJa1zkm();
    ASSERT_EQ(Pass().size(), 1u);
    Receive(test::CloseDatagram());
    MarkLiveQso(Logged("JA1ZKM", Band::band20m, "PM95"));
    EXPECT_TRUE(Pass().empty());
}

// Seven needed calls at once: the pass's capacity, then the rest, newest
// first; each once.
TEST_F(HighlightEngine, ABurstIsCutToTheCapacity) {
    InstallLog({});
    Receive(test::StatusDatagram(test::StatusFields{}));
    const char* calls[] = {"Q1AA", "Q2BB", "Q3CC", "Q4DD", "Q5EE", "Q6FF", "Q7GG"};
    for (const char* call : calls) Receive(test::DecodeDatagram(std::string("CQ ") + call + " FN42"));
    std::vector<Sent> first = Pass(5);
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(CallOf(first[0].bytes), "Q7GG");
    std::vector<Sent> rest = Pass(5);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(CallOf(rest[1].bytes), "Q1AA");
    EXPECT_TRUE(Pass(5).empty());
}

// A call of a new entity: red; once Japan is worked on 20 m (and the zone),
// its square is still new; then its square worked on 40 m makes it "new
// band": each change is one datagram in its colour.
TEST_F(HighlightEngine, AChangedKindIsSentAsItsColour) {
    InstallLog({});
    HearJa1zkm();
    std::vector<Sent> first = Pass();
    ASSERT_EQ(first.size(), 1u);
    const size_t colour = 16 + 6 + 4 + 6;
    const std::vector<uint8_t> red = {1, 0xff, 0xff, 0xd6, 0xd6, 0x00, 0x00, 0x1c, 0x1c, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(first[0].bytes.begin() + colour, first[0].bytes.begin() + colour + 11), red);
    MarkLiveQso(Logged("JA1XYZ", Band::band20m, "PM85"));
    std::vector<Sent> square = Pass();
    ASSERT_EQ(square.size(), 1u);
    EXPECT_EQ(square[0].bytes, Own("highlight/ja1zkm_magenta.bin"));
    MarkLiveQso(Logged("JA1ZZZ", Band::band40m, "PM95"));
    std::vector<Sent> sent = Pass();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t>& d = sent[0].bytes;
    // Model 1 (RGB), alpha, then the map's "new band" ff8c00 as Qt keeps it, on which black reads.
    const std::vector<uint8_t> orange = {1, 0xff, 0xff, 0xff, 0xff, 0x8c, 0x8c, 0x00, 0x00, 0, 0,
                                         1, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + colour, d.begin() + colour + 22), orange);
}

struct NeedCase {
    const char* name;
    bool logKnown;
    std::vector<LoggedQso> log;
    Band heardOn;
    NeededKind expected;
};

class CallNeedTable : public test::TableTest, public ::testing::WithParamInterface<NeedCase> {};

TEST_P(CallNeedTable, IsTheStrongestKindLeft) {
    const NeedCase& c = GetParam();
    if (c.logKnown) {
        WorkedLog* log = WorkedLogCreate();
        ASSERT_NE(log, nullptr);
        for (const LoggedQso& q : c.log) WorkedLogAdd(log, q);
        log->files = 1;
        InstallWorkedLog(log);
    }
    ReportGrid("PM95", "JA1ZKM", c.heardOn);
    LockEnter(&activity.lock);
    NeededKind kind = CallNeed("JA1ZKM", c.heardOn);
    LockLeave(&activity.lock);
    EXPECT_EQ(NeededKindName(kind), std::string(NeededKindName(c.expected)));
}

const LoggedQso kJa20 = Logged("JA1XYZ", Band::band20m, "PM85");  // Japan and zone 25 on 20 m
const LoggedQso kJa40 = Logged("JA1XYZ", Band::band40m, "PM85");

INSTANTIATE_TEST_SUITE_P(
    Kinds, CallNeedTable,
    ::testing::Values(
        NeedCase{"NoLog", false, {}, Band::band20m, NeededKind::none},
        NeedCase{"EmptyLog", true, {}, Band::band20m, NeededKind::dxcc},
        NeedCase{"EntityOnAnotherBand", true, {kJa40}, Band::band20m, NeededKind::dxccBand},
        NeedCase{"ZoneNeverWorked",
                 true,
                 {Logged("JA1XYZ", Band::band20m, "PM85", kJapan, 0)},
                 Band::band20m,
                 NeededKind::cqZone},
        NeedCase{"SquareNew", true, {kJa20}, Band::band20m, NeededKind::square},
        NeedCase{"SquareOnAnotherBand",
                 true,
                 {kJa20, Logged("JA1XYZ", Band::band40m, "PM95")},
                 Band::band20m,
                 NeededKind::squareBand},
        NeedCase{"SquareOnThisBand", true, {Logged("JA1XYZ", Band::band20m, "PM95")}, Band::band20m, NeededKind::none},
        NeedCase{"CallOnThisBandNoGrid",
                 true,
                 {Logged("JA1ZKM", Band::band20m, nullptr, 0, 0)},
                 Band::band20m,
                 NeededKind::none},
        NeedCase{"CallOnlyElsewhereNoGrid",
                 true,
                 {kJa20, Logged("JA1ZKM", Band::band40m, nullptr)},
                 Band::band20m,
                 NeededKind::square},
        NeedCase{"BandUnknownAllWorkedElsewhere",
                 true,
                 {Logged("JA1XYZ", Band::band40m, "PM95")},
                 Band::unknown,
                 NeededKind::none},
        NeedCase{"BandUnknownSquareNew", true, {kJa40}, Band::unknown, NeededKind::square},
        NeedCase{"BandUnknownEmptyLog", true, {}, Band::unknown, NeededKind::dxcc}),
    [](const ::testing::TestParamInfo<NeedCase>& param) { return std::string(param.param.name); });

// WCAG 2's contrast ratio of two colours, from their relative luminance.
double Luminance(HighlightColour c) {
    auto linear = [](uint8_t channel) {
        const double v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

double Contrast(HighlightColour a, HighlightColour b) {
    double la = Luminance(a);
    double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every kind's pair reads (4.5:1, WCAG 2 AA for text), the square kinds
// are the map's colours (colours.js), and no two kinds look alike.
TEST(NeedColoursTable, ReadableDistinctAndTheMapsForSquares) {
    const NeededKind kinds[] = {NeededKind::dxcc, NeededKind::dxccBand, NeededKind::cqZone, NeededKind::square,
                                NeededKind::squareBand};
    for (NeededKind kind : kinds) {
        NeedColours c = ColoursOfNeed(kind);
        ASSERT_TRUE(c.background.valid && c.foreground.valid) << NeededKindName(kind);
        EXPECT_GE(Contrast(c.background, c.foreground), 4.5) << NeededKindName(kind);
        for (NeededKind other : kinds) {
            if (other == kind) continue;
            HighlightColour o = ColoursOfNeed(other).background;
            EXPECT_FALSE(o.red == c.background.red && o.green == c.background.green && o.blue == c.background.blue);
        }
    }
    auto hex = [](HighlightColour c) { return uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue; };
    EXPECT_EQ(hex(ColoursOfNeed(NeededKind::square).background), 0xe4007cu);
    EXPECT_EQ(hex(ColoursOfNeed(NeededKind::squareBand).background), 0xff8c00u);
    EXPECT_FALSE(ColoursOfNeed(NeededKind::none).background.valid);
    EXPECT_FALSE(ColoursOfNeed(NeededKind::none).foreground.valid);
}

}  // namespace
}  // namespace kelvora
