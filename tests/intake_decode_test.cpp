// The Decode reader: the walk to the Message text, its bounds, the band of
// the Decode's instance, and real WSJT-X datagrams run through the receiver's
// datagram handling.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "activity_state.h"
#include "datagram_builder.h"
#include "decode_reader.h"
#include "logged_reader.h"
#include "wspr_reader.h"
#include "kml_document.h"
#include "receiver.h"
#include "square_table.h"
#include "test_support.h"

namespace kelvora {
namespace {

using test::fakeNow;

// ---- What the analysis is handed ---------------------------------------------

struct Observed {
    bool called = false;
    std::string text;
    const char* at = nullptr;
};
Observed observed;

void Observe(const char* text) {
    observed.called = true;
    observed.text = text;
    observed.at = text;
}

class DecodeTest : public test::TableTest {
protected:
    void SetUp() override {
        test::TableTest::SetUp();
        observed = Observed{};
        decodeTextObserver = Observe;
    }
    void TearDown() override {
        decodeTextObserver = nullptr;
        test::TableTest::TearDown();
    }
};

// ---- Decode bodies -------------------------------------------------------------

// A Decode body is written field by field with the shared writer, without the
// header (ReadDecode starts after it).
using Body = test::DatagramWriter;

// Decode numbers whose Delta time has `fifth` as its fifth byte, the byte 13
// after the Id.
test::DecodeFields DeltaFifth(uint8_t fifth) {
    const uint64_t bits = 0x3FC9999900000000u | uint64_t{fifth} << 24;  // about 0.2 s
    test::DecodeFields fields;
    std::memcpy(&fields.deltaTime, &bits, sizeof bits);
    return fields;
}

const std::string kText = "CQ Q1AAA FN42";

// A body with the Id "WSJT-X", the Mode "~" and `text`.
Body WithText(const std::string& text) {
    return Body().String("WSJT-X").DecodeNumbers().String("~").String(text).U8(0).U8(0);
}

Body Standard(const std::string& mode = "~") {
    return Body().String("WSJT-X").DecodeNumbers().String(mode).String(kText).U8(0).U8(0);
}

// The body in a heap block of its exact size plus the one spare byte the
// receiver guarantees, so that AddressSanitizer catches any access past them.
// The spare byte starts as 'X', as if an earlier datagram had left it there.
struct Placed {
    std::unique_ptr<uint8_t[]> block;
    size_t length;
    explicit Placed(const std::vector<uint8_t>& bytes) : block(new uint8_t[bytes.size() + 1]), length(bytes.size()) {
        if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
        block[length] = 'X';
    }
};

// ---- Walk cases -------------------------------------------------------------

struct WalkCase {
    const char* name;
    std::vector<uint8_t> body;
    std::string text;  // what the analysis is handed
    size_t textAt;     // its offset in the body
    size_t textEnd;    // offset of the byte that receives the terminating zero
};

class Walk : public DecodeTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(Walk, HandsTheMessageTextToTheAnalysis) {
    const WalkCase& c = GetParam();
    Placed placed(c.body);
    std::vector<uint8_t> before(placed.block.get(), placed.block.get() + placed.length + 1);
    test::CaptureStdout([&] { ReadDecode(placed.block.get(), placed.length); });

    ASSERT_TRUE(observed.called);
    EXPECT_EQ(observed.text, c.text);
    EXPECT_EQ(observed.at, reinterpret_cast<const char*>(placed.block.get() + c.textAt));
    EXPECT_EQ(activity.decodeCount.load(), 1u);
    EXPECT_EQ(placed.block[c.textEnd], 0);
    // Outside the text, only its terminator was written.
    for (size_t i = 0; i <= placed.length; ++i) {
        if (i >= c.textAt && i <= c.textEnd) continue;
        EXPECT_EQ(placed.block[i], before[i]) << "byte " << i;
    }
}

std::vector<uint8_t> WithLowConfidence(uint8_t flag) {
    return Body().String("WSJT-X").DecodeNumbers().String("~").String(kText).U8(flag).U8(0).bytes;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Decode, Walk,
    ::testing::Values(
        // Id "WSJT-X": A = 10, Mode length at 31, Message length at 36, text at 40.
        WalkCase{"OneByteMode", Standard().bytes, kText, 40, 53},
        // With no Id bytes, A = 4: Message length at 30 and text at 34.
        WalkCase{"IdLengthZero", Body().U32(0).DecodeNumbers().String("~").String(kText).bytes, kText, 34, 47},
        WalkCase{"NullId", Body().U32(0xFFFFFFFF).DecodeNumbers().String("~").String(kText).bytes, kText, 34, 47},
        WalkCase{"IdLengthTopBitSet",
                 Body().U32(0x80000000).DecodeNumbers().String("~").String(kText).bytes, kText, 34, 47},
        // The byte 13 after the Id belongs to Delta time and moves nothing.
        WalkCase{"DeltaTimeByteTwo",
                 Body().U32(0).DecodeNumbers(DeltaFifth(2)).String("~").String(kText).bytes, kText, 34, 47},
        // The Mode's own length places the Message: FT8 "~", JT4 "$*", MSHV
        // "FT8"; a five-byte Mode puts the Message length at A + 30 and the
        // text at A + 34.
        WalkCase{"TwoByteMode", Body().U32(0).DecodeNumbers().String("$*").String(kText).bytes, kText, 35, 48},
        WalkCase{"ThreeByteMode", Body().U32(0).DecodeNumbers().String("FT8").String(kText).bytes, kText, 36, 49},
        WalkCase{"FiveByteMode", Body().U32(0).DecodeNumbers().String("ABCDE").String(kText).bytes, kText, 38, 51},
        WalkCase{"NullMode", Body().U32(0).DecodeNumbers().U32(0xFFFFFFFF).String(kText).bytes, kText, 33, 46},
        WalkCase{"EmptyMode", Body().U32(0).DecodeNumbers().String("").String(kText).bytes, kText, 33, 46},
        WalkCase{"NullMessage", Body().String("WSJT-X").DecodeNumbers().String("~").U32(0xFFFFFFFF).U8(0).U8(0).bytes,
                 "", 40, 40},
        WalkCase{"EmptyMessage",
                 Body().String("WSJT-X").DecodeNumbers().String("~").U32(0).U8(0).U8(0).bytes, "", 40, 40},
        WalkCase{"ZeroInsideText",
                 WithText(std::string("CQ Q1AAA\0FN42", 13)).bytes,
                 "CQ Q1AAA", 40, 53},
        WalkCase{"ByteAfterTextCleared", WithLowConfidence(1), kText, 40, 53},
        // A text that ends with the body is normal: its zero goes into the spare byte.
        WalkCase{"TextEndsTheBody",
                 Body().String("WSJT-X").DecodeNumbers().String("~").String(kText).bytes, kText, 40, 53},
        WalkCase{"LongId",
                 Body().String(std::string(200, 'i')).DecodeNumbers().String("~").String(kText).bytes,
                 kText, 234, 247}),
    [](const auto& c) { return std::string(c.param.name); });
// clang-format on

// ---- Hostile bodies ------------------------------------------------------------

struct HostileCase {
    const char* name;
    std::vector<uint8_t> body;
    const char* field;  // the field named in the line
};

class Hostile : public DecodeTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(Hostile, IsDroppedWithALineAndNotCounted) {
    const HostileCase& c = GetParam();
    Placed placed(c.body);
    std::vector<uint8_t> before(placed.block.get(), placed.block.get() + placed.length + 1);
    std::string out = test::CaptureStdout([&] { ReadDecode(placed.block.get(), placed.length); });

    EXPECT_EQ(out, "Decode dropped: body of " + std::to_string(c.body.size()) + " bytes too short for its " + c.field +
                       "\n");
    EXPECT_FALSE(observed.called);
    EXPECT_EQ(activity.decodeCount.load(), 0u);
    EXPECT_EQ(std::vector<uint8_t>(placed.block.get(), placed.block.get() + placed.length + 1), before);
}

std::vector<uint8_t> Cut(size_t length) { return Standard().Cut(length).bytes; }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Decode, Hostile,
    ::testing::Values(
        HostileCase{"EmptyBody", {}, "Id"},
        HostileCase{"EndsInIdLength", Cut(3), "Id"},
        HostileCase{"IdPastBody", Body().U32(1000).Bytes(std::string(40, 'i')).bytes, "Id"},
        HostileCase{"IdPastBuffer",
                    Body().U32(0x7FFFFFFF).Bytes("WSJT-X").DecodeNumbers().String("~").String(kText).bytes, "Id"},
        HostileCase{"EndsInFixedFields", Cut(20), "Mode"},
        HostileCase{"EndsInModeLength", Cut(33), "Mode"},
        HostileCase{"ModePastBody", Body().String("WSJT-X").DecodeNumbers().U32(64).Bytes("~").bytes, "Mode"},
        HostileCase{"ModePastBuffer",
                    Body().String("WSJT-X").DecodeNumbers().U32(0x7FFFFFFF).Bytes("~").String(kText).bytes,
                    "Mode"},
        HostileCase{"EndsAfterMode", Cut(36), "Message"},
        HostileCase{"EndsInMessageLength", Cut(38), "Message"},
        HostileCase{"MessageOneBytePastBody",
                    Body().String("WSJT-X").DecodeNumbers().String("~").U32(14).Bytes(kText).bytes,
                    "Message"},
        HostileCase{"MessagePastBuffer",
                    Body().String("WSJT-X").DecodeNumbers().String("~").U32(0x7FFFFFFF).Bytes(kText).bytes,
                    "Message"}),
    [](const auto& c) { return std::string(c.param.name); });
// clang-format on

// ---- Whole datagrams in the receive buffer ---------------------------------------

// The largest datagram the receiver takes, 65535 bytes, whose text runs to its
// last byte: the terminator lands in the buffer's last byte.
std::vector<uint8_t> FullDatagram(int32_t messageLengthExtra) {
    Body body;
    body.Header(test::kDecode).String("WSJT-X").DecodeNumbers().String("~");
    size_t textLength = (kDatagramCapacity - 1) - body.bytes.size() - 4;
    // Thousands of short words, then the call and the grid.
    std::string text(textLength - 11, 'C');
    for (size_t i = 2; i < text.size(); i += 3) text[i] = ' ';
    text += " Q1AAA FN42";
    body.U32(static_cast<uint32_t>(textLength + messageLengthExtra)).Bytes(text);
    return body.bytes;
}

TEST_F(DecodeTest, TextThatFillsTheDatagramEndsInTheBuffersLastByte) {
    std::vector<uint8_t> d = FullDatagram(0);
    ASSERT_EQ(d.size(), static_cast<size_t>(kDatagramCapacity - 1));
    std::memcpy(intakeReceiver.datagrams[0], d.data(), d.size());
    intakeReceiver.datagrams[0][kDatagramCapacity - 1] = 'X';
    std::string out =
        test::CaptureStdout([&] { HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>(d.size())); });
    EXPECT_EQ(intakeReceiver.datagrams[0][kDatagramCapacity - 1], 0);
    EXPECT_EQ(observed.text.size(), d.size() - 12 - 40);
    EXPECT_EQ(out, "Q1AAA from FN42\n");
    EXPECT_EQ(activity.gridReportCount.load(), 1u);
}

TEST_F(DecodeTest, MessageOneBytePastTheDatagramIsDropped) {
    std::vector<uint8_t> d = FullDatagram(1);
    std::memcpy(intakeReceiver.datagrams[0], d.data(), d.size());
    intakeReceiver.datagrams[0][kDatagramCapacity - 1] = 'X';
    std::string out =
        test::CaptureStdout([&] { HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>(d.size())); });
    EXPECT_EQ(out, "Decode dropped: body of 65523 bytes too short for its Message\n");
    EXPECT_EQ(intakeReceiver.datagrams[0][kDatagramCapacity - 1], 'X');
    EXPECT_EQ(activity.udpMessageCount.load(), 1u);
    EXPECT_EQ(activity.decodeCount.load(), 0u);
}

// ---- The band of a Decode ------------------------------------------------------

// A datagram handled as the receiver handles it; returns what it printed.
std::string Handle(const std::vector<uint8_t>& d) {
    std::memcpy(intakeReceiver.datagrams[0], d.data(), d.size());
    return test::CaptureStdout([&] { HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>(d.size())); });
}

test::StatusFields StatusOf(const std::string& id, uint64_t dialHz) {
    test::StatusFields fields;
    fields.id = id;
    fields.dialHz = dialHz;
    return fields;
}

std::vector<uint8_t> DecodeFrom(const std::string& id, const std::string& text) {
    test::DecodeFields fields;
    fields.id = id;
    return test::DecodeDatagram(text, fields);
}

// The square's bands, and each call's, as names ("" for none).
std::string BandsOf(const char* grid) {
    const SquareRecord* r = test::FindSquare(grid);
    if (!r) return "<no square>";
    std::string names;
    for (int b = 0; b < kBandCount; ++b) {
        if (r->bands & (uint32_t{1} << b)) names += (names.empty() ? "" : " ") + std::string(BandName(Band(b)));
    }
    return names;
}
std::string CallBandsOf(const char* grid) {
    const SquareRecord* r = test::FindSquare(grid);
    if (!r) return "<no square>";
    std::string names;
    for (int k = 0; k < r->callCount; ++k) names += (k ? " " : "") + std::string(BandName(r->callBands[k]));
    return names;
}

// The KML document of the table as /kml sends it.
std::string KmlDocument() {
    LockEnter(&activity.lock);
    BuildDocument(fakeNow);
    std::string document = kKmlPrefix;
    for (int i = 0; i < activity.squareCount; ++i) {
        const SquareRecord* r = activity.squares[i];
        document.append(r->placemark, static_cast<size_t>(r->placemarkLength));
    }
    document += kKmlSuffix;
    LockLeave(&activity.lock);
    return document;
}

// Two instances, one on 20 m and one on 40 m, and one that never sent a
// Status, feed one table; a Close forgets its instance, whose later decodes
// are on no band.
const char* const kTwoInstanceTexts[][2] = {
    {"WSJT-X - A", "CQ Q1AAA FN42"}, {"WSJT-X - B", "CQ Q2BBB FN42"},    {"WSJT-X - B", "CQ Q3CCC JO65"},
    {"WSJT-X", "CQ Q4DDD KP20"},     {"WSJT-X - A", "Q9ZZZ Q3CCC RR73"},  // Q3CCC heard on 20 m
    {"WSJT-X - B", "CQ Q5EEE JO65"},                                      // after B's Close
};

TEST_F(DecodeTest, ADecodeIsOnTheBandOfItsIdsLastStatus) {
    EXPECT_EQ(Handle(test::StatusDatagram(StatusOf("WSJT-X - A", 14074000))), "");
    EXPECT_EQ(Handle(test::StatusDatagram(StatusOf("WSJT-X - B", 7074000))), "");
    for (int i = 0; i < 5; ++i) Handle(DecodeFrom(kTwoInstanceTexts[i][0], kTwoInstanceTexts[i][1]));
    EXPECT_EQ(BandsOf("FN42"), "40m 20m");
    EXPECT_EQ(CallBandsOf("FN42"), "20m 40m");
    EXPECT_EQ(BandsOf("JO65"), "40m 20m");
    EXPECT_EQ(CallBandsOf("JO65"), "20m");
    EXPECT_EQ(BandsOf("KP20"), "");
    EXPECT_EQ(CallBandsOf("KP20"), "unknown");

    EXPECT_EQ(Handle(test::CloseDatagram("WSJT-X - B")), "");
    Handle(DecodeFrom(kTwoInstanceTexts[5][0], kTwoInstanceTexts[5][1]));
    EXPECT_EQ(CallBandsOf("JO65"), "20m unknown");
    EXPECT_EQ(BandsOf("JO65"), "40m 20m");
    // A new Status of the same Id puts its decodes on the new band.
    EXPECT_EQ(Handle(test::StatusDatagram(StatusOf("WSJT-X - B", 50313000))), "");
    Handle(DecodeFrom("WSJT-X - B", "CQ Q5EEE JO65"));
    EXPECT_EQ(CallBandsOf("JO65"), "20m 6m");
}

// The same decodes with and without any Status or Close give the same lines,
// the same calls and the same KML document, byte for byte.
TEST_F(DecodeTest, StatusesChangeNeitherTheLinesNorTheKmlDocument) {
    std::string lines[2];
    std::string documents[2];
    for (int withStatus = 0; withStatus < 2; ++withStatus) {
        test::ClearActivity();
        fakeNow = 1000000;
        if (withStatus) {
            Handle(test::StatusDatagram(StatusOf("WSJT-X - A", 14074000)));
            Handle(test::StatusDatagram(StatusOf("WSJT-X - B", 7074000)));
        }
        for (int i = 0; i < 6; ++i) {
            if (withStatus && i == 5) Handle(test::CloseDatagram("WSJT-X - B"));
            fakeNow += 7000;
            lines[withStatus] += Handle(DecodeFrom(kTwoInstanceTexts[i][0], kTwoInstanceTexts[i][1]));
        }
        fakeNow += 150000;
        documents[withStatus] = KmlDocument();
    }
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(lines[0],
              "Q1AAA from FN42\nQ2BBB from FN42\nQ3CCC from JO65\nQ4DDD from KP20\nrefresh JO65 by Q3CCC\n"
              "Q5EEE from JO65\n");
    EXPECT_EQ(documents[1], documents[0]);
    EXPECT_NE(documents[0].find("Q3CCC Q5EEE"), std::string::npos);
}

// WSJT-X 2.6.1's own run in order: a Status with no radio (dial 0), decodes,
// a Status on 20 m, decodes, its Close, decodes. The squares first heard on
// 20 m carry it; FN42, heard before, on 20 m and after, carries it too, and
// K1ABC keeps it after the Close, while W9XYZ/R, heard only before, has
// none; the squares heard only without a band carry none.
TEST_F(DecodeTest, WsjtxsOwnRunPutsTheDecodesBetweenItsStatusAndItsCloseOn20m) {
    std::string dir = test::OwnDataDir() + "/wsjtx";
    int handled = 0;
    for (const test::ManifestEntry& entry : test::ReadManifest(dir)) {
        Handle(test::ReadFileBytes(dir + "/" + entry.file));
        ++handled;
    }
    ASSERT_EQ(handled, 92);
    const struct {
        const char* grid;
        const char* bands;
        const char* callBands;
    } expected[] = {
        {"FN42", "20m", "20m unknown"},  // K1ABC on 20 m (and before and after), W9XYZ/R only before
        {"FN31", "", "unknown unknown"}, {"BL11", "", "unknown"}, {"QF56", "20m", "20m"},
        {"EN50", "20m", "20m"},          {"KG33", "20m", "20m"},  {"EN37", "", "unknown"},
        {"JO62", "", "unknown"},         {"EM29", "", "unknown"}, {"IO91", "", "unknown"},
    };
    EXPECT_EQ(activity.squareCount, static_cast<int>(std::size(expected)));
    for (const auto& e : expected) {
        EXPECT_EQ(BandsOf(e.grid), e.bands) << e.grid;
        EXPECT_EQ(CallBandsOf(e.grid), e.callBands) << e.grid;
    }
    EXPECT_STREQ(test::FindSquare("FN42")->calls, " K1ABC W9XYZ/R ");
}

// ---- Real datagrams --------------------------------------------------------------

enum class Outcome { report, refresh, ignored };

struct Expected {
    Outcome outcome;
    std::string call;
    std::string grid;
};

// The analysis rule written out independently with the standard library: drop
// a decoder-annotation tail, split at single spaces (the first character always
// in the first word), the last word a grid (fields A to R), the one before it
// the call, or the one before a contest reply's single "R".
Expected ByTheRule(std::string text) {
    static const std::regex tail("( {2,})([^ ]{1,2}(?: [^ ]{1,2})*)$");
    static const std::regex grid("^[A-R]{2}[0-9]{2}$");
    std::smatch m;
    if (std::regex_search(text, m, tail) && m[2].length() <= 5) text.erase(static_cast<size_t>(m.position(0)));
    if (text.size() < 2) return {Outcome::ignored, "", ""};
    std::vector<std::string> words{std::string(1, text[0])};
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == ' ') {
            words.emplace_back();
        } else {
            words.back() += text[i];
        }
    }
    if (words.size() < 3) return {Outcome::ignored, "", ""};
    size_t callAt = words.size() - 2;
    if (words[callAt] == "R" && callAt > 0 && !words[callAt - 1].empty()) --callAt;
    const std::string& call = words[callAt];
    const std::string& last = words.back();
    if (!call.empty() && call[0] == '<') return {Outcome::ignored, call, ""};
    if (std::regex_match(last, grid) && last != "RR73") return {Outcome::report, call, last};
    return {Outcome::refresh, call, ""};
}

SquareRecord* Square(const std::string& grid) {
    for (int i = 0; i < activity.squareCount; ++i) {
        if (std::strncmp(activity.squares[i]->grid, grid.c_str(), 4) == 0) return activity.squares[i];
    }
    return nullptr;
}

struct Tally {
    int decodes = 0, reports = 0, refreshes = 0;
};

constexpr uint32_t kEarlier = 1000000;
constexpr uint32_t kNow = 1060000;

// Runs one datagram file through HandleDatagram on a fresh table. A square
// AA00 heard a minute ago holds the call the rule names for a refresh or an
// ignored text, so that a restamp, or its absence, shows.
void CheckDatagram(const std::string& dir, const test::ManifestEntry& entry, Tally* tally) {
    SCOPED_TRACE(entry.file + ": \"" + entry.message + "\"");
    std::vector<uint8_t> d = test::ReadFileBytes(dir + "/" + entry.file);
    ASSERT_GE(d.size(), 12u);
    ASSERT_LT(d.size(), static_cast<size_t>(kDatagramCapacity));
    test::ClearActivity();
    observed = Observed{};
    bool decode = entry.type == 2;
    Expected e = decode ? ByTheRule(entry.message) : Expected{Outcome::ignored, "", ""};
    bool seeded = e.outcome != Outcome::report && !e.call.empty();
    fakeNow = kEarlier;
    if (seeded) ReportGrid("AA00", e.call.c_str());
    fakeNow = kNow;

    std::memcpy(intakeReceiver.datagrams[0], d.data(), d.size());
    intakeReceiver.datagrams[0][d.size()] = 0xEE;
    std::string out =
        test::CaptureStdout([&] { HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>(d.size())); });

    EXPECT_EQ(activity.udpMessageCount.load(), 1u);
    // A WSPR spot counts as a decode too, and a logged QSO has a line of its
    // own; intake_logged_test reads them.
    const bool spot = entry.type == kMessageTypeWsprDecode;
    EXPECT_EQ(activity.decodeCount.load(), decode || spot ? 1u : 0u);
    EXPECT_EQ(observed.called, decode);
    if (!decode) {
        if (!spot && entry.type != kMessageTypeQsoLogged && entry.type != kMessageTypeLoggedAdif) {
            EXPECT_EQ(out, "");
        }
        return;
    }
    ++tally->decodes;
    EXPECT_EQ(observed.text, entry.message);
    switch (e.outcome) {
    case Outcome::report: {
        ++tally->reports;
        EXPECT_EQ(out, e.call + " from " + e.grid + "\n");
        EXPECT_EQ(activity.gridReportCount.load(), 1u);
        ASSERT_EQ(activity.squareCount, 1);
        SquareRecord* square = Square(e.grid);
        ASSERT_NE(square, nullptr);
        EXPECT_EQ(std::string(square->calls), " " + e.call + " ");
        EXPECT_EQ(square->lastHeard, kNow);
        break;
    }
    case Outcome::refresh:
    case Outcome::ignored: {
        bool restamped = e.outcome == Outcome::refresh && !e.call.empty();
        if (restamped) ++tally->refreshes;
        EXPECT_EQ(out, restamped ? "refresh AA00 by " + e.call + "\n" : "");
        EXPECT_EQ(activity.gridReportCount.load(), 0u);
        EXPECT_EQ(activity.squareCount, seeded ? 1 : 0);
        if (seeded) {
            EXPECT_EQ(Square("AA00")->lastHeard, restamped ? kNow : kEarlier);
        }
        break;
    }
    }
}

Tally CheckAll(const std::string& dir, bool (*take)(const std::string& file)) {
    Tally tally;
    std::vector<test::ManifestEntry> rows = test::ReadManifest(dir);
    EXPECT_FALSE(rows.empty()) << dir;
    for (const test::ManifestEntry& entry : rows) {
        if (take(entry.file)) CheckDatagram(dir, entry, &tally);
    }
    return tally;
}

bool IsOwn(const std::string& file) { return file.rfind("wsjtx261xvfb_", 0) == 0; }
bool IsOther(const std::string& file) { return !IsOwn(file); }

TEST_F(DecodeTest, EveryWsjtx261DatagramFollowsTheRule) {
    Tally tally = CheckAll(test::OwnDataDir() + "/wsjtx", IsOwn);
    EXPECT_EQ(tally.decodes, 83);
    EXPECT_GT(tally.reports, 0);
    EXPECT_GT(tally.refreshes, 0);
}

TEST_F(DecodeTest, EverySharedDatagramFollowsTheRule) {
    std::string dir = test::SharedDataDir();
    if (dir.empty()) GTEST_SKIP() << "../shared/data/wsjtx is absent: only the project's own datagrams were run";
    Tally tally = CheckAll(dir, IsOther);
    EXPECT_GT(tally.decodes, 400);
    EXPECT_GT(tally.reports, 0);
    EXPECT_GT(tally.refreshes, 0);
}

// Each mend shown on real traffic: a JT4 decode with the two-byte Mode "$*"
// and the annotation "f", a Q65 decode annotated "q0", MSHV's Mode "FT8", and
// an NA VHF contest reply "K1ABC/R W9XYZ/R R FN42" from WSJT-X 2.6.1.
struct RealCase {
    const char* file;
    bool shared;
    const char* line;
};

class RealTraffic : public DecodeTest, public ::testing::WithParamInterface<RealCase> {};

TEST_P(RealTraffic, ReportsTheGrid) {
    const RealCase& c = GetParam();
    std::string dir = c.shared ? test::SharedDataDir() : test::OwnDataDir() + "/wsjtx";
    if (dir.empty()) GTEST_SKIP() << "../shared/data/wsjtx is absent";
    std::vector<uint8_t> d = test::ReadFileBytes(dir + "/" + c.file);
    ASSERT_FALSE(d.empty());
    std::memcpy(intakeReceiver.datagrams[0], d.data(), d.size());
    std::string out =
        test::CaptureStdout([&] { HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>(d.size())); });
    EXPECT_EQ(out, c.line);
}

INSTANTIATE_TEST_SUITE_P(Decode, RealTraffic,
                         ::testing::Values(RealCase{"wsjtx261xvfb_0087_decode.bin", false, "K1ABC from FN42\n"},
                                           RealCase{"wsjtx261xvfb_0081_decode.bin", false, "K1ABC from FN42\n"},
                                           RealCase{"fixture_mdavey_0001_decode.bin", true, "VE3ARF from FN25\n"},
                                           RealCase{"wsjtx261xvfb_0017_decode.bin", false, "W9XYZ/R from FN42\n"}),
                         [](const auto& c) {
                             std::string name = c.param.file;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace kelvora
