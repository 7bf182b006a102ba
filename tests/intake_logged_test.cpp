// The QSOs WSJT-X reports as logged (QSO Logged, type 5; Logged ADIF, type
// 12) and its WSPR spots (WSPRDecode, type 10): the real WSJT-X 2.6.1
// datagrams read to what they mark and print, their bounds (every
// truncation, in exact-size heap buffers), fields beyond those read, the
// bands of a spot and what the decode table keeps of it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "activity_state.h"
#include "datagram_builder.h"
#include "decode_table.h"
#include "logged_adif.h"
#include "logged_reader.h"
#include "receiver.h"
#include "square_table.h"
#include "test_support.h"
#include "worked_table.h"
#include "wspr_reader.h"

namespace kelvora {
namespace {

using test::DatagramWriter;

std::vector<uint8_t> Capture(const std::string& name) {
    return test::ReadFileBytes(test::OwnDataDir() + "/wsjtx-more/" + name);
}

// A datagram handled as the receiver handles it; returns what it printed.
std::string Handle(const std::vector<uint8_t>& d) {
    std::memcpy(intakeReceiver.datagrams[0], d.data(), d.size());
    return test::CaptureStdout([&] { HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>(d.size())); });
}

// The body of `d` cut to `length` bytes in a heap block of exactly that size,
// run through `read`; returns what it printed.
std::string ReadCut(void (*read)(const uint8_t*, size_t), const std::vector<uint8_t>& d, size_t length) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[length > 0 ? length : 1]);
    std::memcpy(block.get(), d.data() + kHeaderBytes, length);
    return test::CaptureStdout([&] { read(block.get(), length); });
}

uint32_t Worked(const char* grid) {
    LockEnter(&activity.lock);
    uint32_t bands = WorkedBands(SquareIndex(grid));
    LockLeave(&activity.lock);
    return bands;
}

uint32_t CallBands(const std::string& call) {
    LockEnter(&activity.lock);
    uint32_t bands = CallWorkedBands(call.data(), call.size());
    LockLeave(&activity.lock);
    return bands;
}

class Logged : public test::TableTest {
protected:
    void SetUp() override {
        test::TableTest::SetUp();
        loggedAdifReader = ReadLoggedAdif;
    }
    void TearDown() override {
        loggedAdifReader = nullptr;
        test::TableTest::TearDown();
    }
};

struct LoggedCase {
    const char* name;
    const char* file;
    const char* line;  // what it prints
    const char* grid;  // the square it marks, or "" for none
    const char* call;
    Band band;
    int dxcc;  // the call's DXCC entity: England 223, United States 291
};

// Each QSO as WSJT-X 2.6.1 sent it, both messages of it. QSO 3 has no grid,
// and its Logged ADIF is Latin-1 (a name "S\xF8ren").
const LoggedCase kLoggedCases[] = {
    {"Qso1QsoLogged", "qso1_g4zpq_20m_qsologged.bin", "logged G4ZPQ on 20m in IO91\n", "IO91", "G4ZPQ", Band::band20m,
     223},
    {"Qso1LoggedAdif", "qso1_g4zpq_20m_loggedadif.bin", "logged G4ZPQ on 20m in IO91\n", "IO91", "G4ZPQ", Band::band20m,
     223},
    {"Qso3QsoLogged", "qso3_w2kxy_40m_nogrid_qsologged.bin", "logged W2KXY on 40m in no square\n", "", "W2KXY",
     Band::band40m, 291},
    {"Qso3LoggedAdifLatin1", "qso3_w2kxy_40m_nogrid_loggedadif.bin", "logged W2KXY on 40m in no square\n", "", "W2KXY",
     Band::band40m, 291},
    {"Qso4QsoLogged", "qso4_g4ztt_30m_qsologged.bin", "logged G4ZTT on 30m in IO83\n", "IO83", "G4ZTT", Band::band30m,
     223},
    {"Qso4LoggedAdif", "qso4_g4ztt_30m_loggedadif.bin", "logged G4ZTT on 30m in IO83\n", "IO83", "G4ZTT", Band::band30m,
     223},
};

class LoggedCases : public Logged, public ::testing::WithParamInterface<LoggedCase> {};

TEST_P(LoggedCases, MarksTheSquareAndCallOnTheirBandAtOnce) {
    const LoggedCase& c = GetParam();
    std::vector<uint8_t> d = Capture(c.file);
    ASSERT_GT(d.size(), 12u);
    EXPECT_EQ(Handle(d), c.line);
    if (c.grid[0] != '\0') {
        EXPECT_EQ(Worked(c.grid), BandBit(c.band));
    }
    EXPECT_EQ(CallBands(c.call), BandBit(c.band));
    EXPECT_EQ(EntityBands(static_cast<uint16_t>(c.dxcc)).worked, BandBit(c.band));
    EXPECT_EQ(workedTable.liveQsos, 1u);
    EXPECT_EQ(workedTable.squaresWorked, c.grid[0] != '\0' ? 1u : 0u);
    EXPECT_EQ(activity.decodeCount.load(), 0u);  // a logged QSO is no decode
    EXPECT_EQ(activity.squareCount, 0);          // nor a square heard

    // Fields after those read are left alone (newer WSJT-X versions add
    // some, type 5 its Satellite and Rx frequency).
    ResetWorkedTable();
    std::vector<uint8_t> longer = d;
    for (const char* extra : {"\x00\x00\x00\x03SAT", "\xFF\xFF\xFF\xFF"}) longer.insert(longer.end(), extra, extra + 4);
    EXPECT_EQ(Handle(longer), c.line);
    EXPECT_EQ(CallBands(c.call), BandBit(c.band));
}

// Every truncation of each body is read within its bytes: cut before the
// Tx frequency (type 5) or inside the ADIF text (type 12) it is dropped
// with its line and marks nothing; a QSO Logged cut later has no key.
TEST_P(LoggedCases, EveryTruncationIsDroppedInBounds) {
    const LoggedCase& c = GetParam();
    std::vector<uint8_t> d = Capture(c.file);
    const bool qsoLogged = d[11] == kMessageTypeQsoLogged;
    const size_t body = d.size() - kHeaderBytes;
    // The last byte the reader needs: the Tx frequency's (type 5) or the
    // ADIF text's last (type 12, which is the body's last).
    size_t needed = body;
    if (qsoLogged) {
        std::string out;
        while (needed > 0 && ReadCut(ReadQsoLogged, d, needed - 1).find("dropped") == std::string::npos) --needed;
    }
    for (size_t n = 0; n < needed; ++n) {
        ResetWorkedTable();
        std::string out = ReadCut(qsoLogged ? ReadQsoLogged : ReadLoggedAdifMessage, d, n);
        ASSERT_NE(out.find(qsoLogged ? "QSO Logged dropped: body of " : "Logged ADIF dropped: body of "),
                  std::string::npos)
            << n << ": " << out;
        ASSERT_EQ(workedTable.liveQsos, 0u) << n;
    }
    if (qsoLogged) {
        // Cut after the Tx frequency it is a QSO, without a key before its
        // Date & Time On ends: each such message counts again, a whole one once.
        EXPECT_EQ(ReadCut(ReadQsoLogged, d, needed), c.line);
        EXPECT_EQ(ReadCut(ReadQsoLogged, d, needed), c.line);
        EXPECT_EQ(workedTable.liveQsos, 2u);
        EXPECT_EQ(ReadCut(ReadQsoLogged, d, body), c.line);
        EXPECT_EQ(ReadCut(ReadQsoLogged, d, body), "");
        EXPECT_EQ(workedTable.liveQsos, 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(Wsjtx261, LoggedCases, ::testing::ValuesIn(kLoggedCases),
                         [](const ::testing::TestParamInfo<LoggedCase>& test) { return test.param.name; });

// A QSO whose Tx frequency lies in no band takes the band of its instance's
// last Status; with neither, or without a DX call, it is counted as skipped.
TEST_F(Logged, QsoWithoutABandOfItsOwnTakesItsInstancesOrIsSkipped) {
    auto qso = [](const std::string& id, const std::string& call, uint64_t hz) {
        DatagramWriter w;
        w.Header(kMessageTypeQsoLogged).String(id).U64(2461400).U32(60294429).U8(1).String(call).String("FN42");
        return w.U64(hz).String("FT8").bytes;
    };
    EXPECT_EQ(Handle(qso("WSJT-X", "Q1AAA", 1500)), "QSO Logged skipped: no band\n");
    EXPECT_EQ(Handle(qso("WSJT-X", "", 14075500)), "QSO Logged skipped: no DX call\n");
    EXPECT_EQ(workedTable.liveSkipped, 2u);
    test::StatusFields status;
    status.dialHz = 7074000;
    Handle(test::StatusDatagram(status));
    EXPECT_EQ(Handle(qso("WSJT-X", "Q1AAA", 1500)), "logged Q1AAA on 40m in FN42\n");
    // A time given as an offset from UTC carries four bytes more before the DX call.
    DatagramWriter w;
    w.Header(kMessageTypeQsoLogged).String("WSJT-X").U64(2461400).U32(0).U8(2).I32(3600).String("Q2BBB");
    EXPECT_EQ(Handle(w.String("JO65").U64(144174000).bytes), "logged Q2BBB on 2m in JO65\n");
}

// A Logged ADIF whose record is broken counts as skipped; one with two
// records marks both.
TEST_F(Logged, LoggedAdifRecordsEachTakenOrSkipped) {
    auto adif = [](const std::string& text) {
        DatagramWriter w;
        return w.Header(kMessageTypeLoggedAdif).String("WSJT-X").String(text).bytes;
    };
    EXPECT_EQ(Handle(adif("<EOH><call:5>Q1AAA<band:3>20m")), "Logged ADIF record skipped: no <EOR> before the end\n");
    EXPECT_EQ(Handle(adif("\n<adif_ver:5>3.1.0\n<EOH>\n")), "Logged ADIF without a record\n");
    EXPECT_EQ(Handle(adif("<call:5>Q1AAA<band:3>20m<gridsquare:4>FN42<eor><call:5>Q2BBB<band:2>6m<eor>")),
              "logged Q1AAA on 20m in FN42\nlogged Q2BBB on 6m in no square\n");
    EXPECT_EQ(workedTable.liveQsos, 2u);
    EXPECT_EQ(workedTable.liveSkipped, 1u);
    EXPECT_EQ(Worked("FN42"), BandBit(Band::band20m));
}

// ---- WSPRDecode -----------------------------------------------------------------

std::vector<uint8_t> Spot(const std::string& call, const std::string& grid, uint64_t hz) {
    test::WsprFields fields;
    fields.grid = grid;
    fields.hz = hz;
    return test::WsprDatagram(call, fields);
}

// What the decode table keeps of `call`: its mode, snr and message, the
// instances it can be replied to on, and its tick; "" mode when none.
struct KeptOfCall {
    std::string mode;
    int32_t snr = 0;
    std::string message;
    int replyable = 0;
    bool replyFound = false;
    uint32_t heardAt = 0;
};

KeptOfCall Kept(const std::string& call) {
    KeptOfCall k;
    LockEnter(&activity.lock);
    const DecodeInstance* instance = nullptr;
    if (const KeptDecode* d = NewestDecode(call.data(), call.size(), test::fakeNow, &instance)) {
        k.mode.assign(d->decode.mode, d->decode.modeLength);
        const uint8_t* p = d->decode.snr;
        k.snr = static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
        k.message.assign(d->decode.message, d->decode.messageLength);
        k.heardAt = d->heardAt;
    }
    const DecodeInstance* holders[kMaxInstances];
    k.replyable = InstancesWithDecode(call.data(), call.size(), holders);
    const KeptDecode* kept = nullptr;
    k.replyFound = FindReplyDecode(call.data(), call.size(), nullptr, 0, &instance, &kept) == ReplyLookup::found;
    LockLeave(&activity.lock);
    return k;
}

struct SpotCase {
    const char* name;
    const char* file;  // a real capture, or null for `built`
    std::vector<uint8_t> built;
    bool withStatus;   // WSJT-X's Status of 14.0956 MHz in WSPR mode first
    const char* line;  // what it prints
    const char* grid;  // the square it reports, or "" for a refresh
    const char* call;
    Band band;
    int32_t snr;
    const char* message;  // what the roster shows of the spot, as WSJT-X's WSPR window; null: nothing kept
};

const SpotCase kSpotCases[] = {
    // From a file opened in WSJT-X: Frequency is the audio offset alone, so
    // the band is the Status's.
    {"FileSpotTakesTheStatusBand",
     "wspr_1800_1_w2kxy_fn31.bin",
     {},
     true,
     "W2KXY from FN31\n",
     "FN31",
     "W2KXY",
     Band::band20m,
     -14,
     "W2KXY FN31 37"},
    {"FileSpotWithoutStatusHasNoBand",
     "wspr_1800_3_ja1zkm_pm95.bin",
     {},
     false,
     "JA1ZKM from PM95\n",
     "PM95",
     "JA1ZKM",
     Band::unknown,
     -21,
     "JA1ZKM PM95 23"},
    // Live: the dial plus the offset, a band of its own.
    {"LiveSpotTakesItsFrequencysBand", nullptr, Spot("G4ZPQ", "IO91", 7040100), true, "G4ZPQ from IO91\n", "IO91",
     "G4ZPQ", Band::band40m, -14, "G4ZPQ IO91 37"},
    // A hashed call in brackets with a six-character grid: the square takes
    // the call, the message shows it as WSJT-X does.
    {"HashedCallAndSixCharacterGrid", nullptr, Spot("<W2KXY>", "FN31PR", 14097100), false, "W2KXY from FN31\n", "FN31",
     "W2KXY", Band::band20m, -14, "<W2KXY> FN31PR 37"},
    // Compound calls come without a grid: their call is refreshed.
    {"CompoundCallRefreshes",
     "wspr_1800_4_pj4-w2kqr_type2.bin",
     {},
     true,
     "refresh FK52 by PJ4/W2KQR\n",
     "",
     "PJ4/W2KQR",
     Band::band20m,
     -16,
     "PJ4/W2KQR 33"},
    {"CompoundCallWithDriftRefreshes",
     "wspr_1800_5_g4ztt-p_type2_drift2.bin",
     {},
     true,
     "refresh FK52 by G4ZTT/P\n",
     "",
     "G4ZTT/P",
     Band::band20m,
     -12,
     "G4ZTT/P 27"},
    {"UnresolvedHashIsOnlyCounted", nullptr, Spot("<...>", "", 14097100), false, "", "", "", Band::unknown, 0, nullptr},
    // A compound call no square holds refreshes nothing, and is not kept.
    {"CompoundCallOfNoSquare", nullptr, Spot("PJ4/W2KQR", "", 14097100), false, "", "", "", Band::unknown, 0, nullptr},
};

class SpotCases : public test::TableTest, public ::testing::WithParamInterface<SpotCase> {};

TEST_P(SpotCases, ReportsItsGridWithItsCallOnItsBand) {
    const SpotCase& c = GetParam();
    if (c.withStatus) Handle(Capture("wspr_status_decoding_true.bin"));
    const bool refresh = c.grid[0] == '\0' && c.call[0] != '\0';
    // A square that holds the call, to show the refresh.
    if (refresh) ReportGrid("FK52", c.call);
    test::fakeNow += 60000;
    std::vector<uint8_t> d = c.file ? Capture(c.file) : c.built;
    EXPECT_EQ(Handle(d), c.line);
    EXPECT_EQ(activity.decodeCount.load(), 1u);
    EXPECT_EQ(activity.gridReportCount.load(), c.grid[0] != '\0' ? 1u : 0u);
    if (c.grid[0] != '\0') {
        SquareRecord* square = test::FindSquare(c.grid);
        ASSERT_NE(square, nullptr);
        EXPECT_EQ(std::string(square->calls), std::string(" ") + c.call + " ");
        EXPECT_EQ(square->bands, BandBit(c.band));
        EXPECT_EQ(square->callBands[0], c.band);
    } else if (refresh) {
        SquareRecord* square = test::FindSquare("FK52");
        ASSERT_NE(square, nullptr);
        EXPECT_EQ(square->lastHeard, test::fakeNow);
        EXPECT_EQ(square->callBands[0], c.band);
    } else {
        EXPECT_EQ(activity.squareCount, 0);
    }
}

// A spot is kept as what its instance heard of the call last: shown in WSPR
// with its snr and message, never a call to reply to.
TEST_P(SpotCases, IsKeptAsTheCallsNewestHeardNeverToReplyTo) {
    const SpotCase& c = GetParam();
    if (c.withStatus) Handle(Capture("wspr_status_decoding_true.bin"));
    if (c.grid[0] == '\0' && c.call[0] != '\0') ReportGrid("FK52", c.call);
    test::fakeNow += 60000;
    Handle(c.file ? Capture(c.file) : c.built);
    if (!c.message) {
        EXPECT_EQ(decodeTable.changes, 0u);
        return;
    }
    KeptOfCall k = Kept(c.call);
    EXPECT_EQ(k.mode, "WSPR");
    EXPECT_EQ(k.snr, c.snr);
    EXPECT_EQ(k.message, c.message);
    EXPECT_EQ(k.heardAt, test::fakeNow);
    EXPECT_EQ(k.replyable, 0);
    EXPECT_FALSE(k.replyFound);
}

INSTANTIATE_TEST_SUITE_P(Wspr, SpotCases, ::testing::ValuesIn(kSpotCases),
                         [](const ::testing::TestParamInfo<SpotCase>& test) { return test.param.name; });

using Wspr = test::TableTest;

// Every truncation before the Grid's end is dropped with its line and not
// counted; cut inside the Power after it, the spot goes to its square but
// is not kept in the decode table; the Off air after that is not read.
TEST_F(Wspr, EveryTruncationIsDroppedInBounds) {
    std::vector<uint8_t> d = Capture("wspr_1800_1_w2kxy_fn31.bin");
    const size_t gridEnd = d.size() - kHeaderBytes - 5;  // Power (4) and Off air (1) follow the Grid
    for (size_t n = 0; n < gridEnd; ++n) {
        test::ClearActivity();
        std::string out = ReadCut(ReadWsprDecode, d, n);
        ASSERT_EQ(out.rfind("WSPRDecode dropped: body of " + std::to_string(n) + " bytes too short for its ", 0), 0u)
            << n << ": " << out;
        ASSERT_EQ(activity.decodeCount.load(), 0u) << n;
    }
    for (size_t n = gridEnd; n <= gridEnd + 4; ++n) {
        test::ClearActivity();
        EXPECT_EQ(ReadCut(ReadWsprDecode, d, n), "W2KXY from FN31\n") << n;
        EXPECT_EQ(Kept("W2KXY").message, n == gridEnd + 4 ? "W2KXY FN31 37" : "") << n;
    }
}

// A live spot from another program's capture (wsjtx-go's test data): 40 m
// from its frequency, kept with its snr, Delta time and power.
TEST_F(Wspr, ASharedLiveSpotIsKept) {
    const std::string dir = test::SharedDataDir();
    if (dir.empty()) GTEST_SKIP() << "../shared/data/wsjtx is absent: its WSPR spot was not read";
    std::vector<uint8_t> d = test::ReadFileBytes(dir + "/fixture_k0swe_0005_wsprdecode.bin");
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(Handle(d), "K6TGW from CM95\n");
    EXPECT_EQ(test::FindSquare("CM95")->callBands[0], Band::band40m);
    KeptOfCall k = Kept("K6TGW");
    EXPECT_EQ(k.mode, "WSPR");
    EXPECT_EQ(k.snr, -18);
    EXPECT_EQ(k.message, "K6TGW CM95 23");
    EXPECT_EQ(k.replyable, 0);
    LockEnter(&activity.lock);
    const DecodeInstance* instance = nullptr;
    const KeptDecode* kept = NewestDecode("K6TGW", 5, test::fakeNow, &instance);
    LockLeave(&activity.lock);
    ASSERT_NE(kept, nullptr);
    const uint8_t minusHalf[8] = {0xBF, 0xE0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(kept->decode.deltaTime, minusHalf, 8));
}

// A spot whose message would not fit what the table keeps is not kept (none
// is cut); its square takes it all the same.
TEST_F(Wspr, ASpotWhoseMessageDoesNotFitIsNotKept) {
    const std::string call = "Q1" + std::string(kDecodeCallCapacity - 4, 'A');  // as long as a kept call may be
    test::WsprFields fields;
    fields.grid = std::string(kDecodeMessageCapacity - call.size() - 4, 'G');
    fields.grid.replace(0, 4, "FN31");
    EXPECT_EQ(Handle(test::WsprDatagram(call, fields)), call + " from FN31\n");
    EXPECT_EQ(Kept(call).message, "");
    fields.grid.resize(fields.grid.size() - 1);
    Handle(test::WsprDatagram(call, fields));
    EXPECT_EQ(Kept(call).message, call + " " + fields.grid + " 37");
}

}  // namespace
}  // namespace kelvora
