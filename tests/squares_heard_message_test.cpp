// What a kept Decode says: its message's kind (a CQ and its target, a call to
// the operator, others' QSOs) read from real FT8 and FT4 decodes of WSJT-X
// 2.6.1, and its mode's name from the marks WSJT-X sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "heard_message.h"
#include "test_support.h"

namespace kelvora {
namespace {

// The Mode and Message strings of the Decode datagram in `file` (tests/data/wsjtx).
struct DecodeTexts {
    std::string mode;
    std::string message;
};

// Takes the four bytes with the highest first, as a datagram sends its integers: 00 00 00 05 gives
// 5. The caller has to make sure that `at` through `at + 3` lie inside `d`. Each shifted byte is
// widened to uint32_t first, since a byte of 0x80 or more shifted by 24 as an int would reach the
// sign bit.
uint32_t Read32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | uint32_t{d[at + 2]} << 8 | d[at + 3];
}

// Reads a string sent as a four-byte length and then that many bytes, and leaves `*at` on the
// field after it, so calls in a row walk the datagram. With `*at` at 12 and a length of 6, the
// bytes 16 to 21 are returned and `*at` becomes 22.
std::string ReadString(const std::vector<uint8_t>& d, size_t* at) {
    uint32_t n = Read32(d, *at);
    *at += 4;
    // This length marks a null string, which has no bytes after it. The cursor is already past the
    // length, so the next field still reads right. A null string and an empty one look the same to
    // the caller.
    if (n == 0xFFFFFFFFu) return "";
    std::string s(d.begin() + static_cast<long>(*at), d.begin() + static_cast<long>(*at + n));
    *at += n;
    return s;
}

// The fields have no tags, so Mode and Message are found only by passing over everything before
// them in the order it was sent.
DecodeTexts ReadDecodeTexts(const std::string& file) {
    std::vector<uint8_t> d = test::ReadFileBytes(test::OwnDataDir() + "/wsjtx/" + file);
    // The header is three four-byte integers: magic number, schema and message type.
    size_t at = 12;
    ReadString(d, &at);       // Id
    // These 21 bytes have fixed widths and can be skipped unread. One byte too many or too few,
    // and the next ReadString would take its length from the middle of a field.
    at += 1 + 4 + 4 + 8 + 4;  // New, Time, snr, Delta time, Delta frequency
    DecodeTexts t;
    t.mode = ReadString(d, &at);
    t.message = ReadString(d, &at);
    return t;
}

// One row of the table below. `name` becomes part of the test's name, so it has to be unique in
// the table and made of letters and digits only.
struct KindCase {
    const char* name;
    const char* file;     // a Decode of WSJT-X 2.6.1 in tests/data/wsjtx
    const char* ownCall;  // the instance's own call
    MessageKind kind;
    const char* cqTarget;  // "" for a plain CQ and every other kind
    const char* text;      // the message without padding and annotations
};

class MessageKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(MessageKinds, ReadFromARealDecode) {
    const KindCase& c = GetParam();
    DecodeTexts t = ReadDecodeTexts(c.file);
    // Ends the case before the copy below, as an empty vector's data() may be null.
    ASSERT_FALSE(t.message.empty()) << c.file;
    // The message at the very end of an exact-size buffer, so that a read
    // past it is caught.
    std::vector<char> message(t.message.begin(), t.message.end());
    MessageReading r = ReadMessage(message.data(), message.size(), c.ownCall, std::strlen(c.ownCall));
    EXPECT_EQ(r.kind, c.kind) << t.message;
    // The target is a pointer and a length, not a terminated string, and the pointer may be null
    // when there is no target. The "" stands in for it then, which is sound only with a length of
    // 0.
    EXPECT_EQ(std::string(r.cqTarget ? r.cqTarget : "", r.cqTargetLength), c.cqTarget) << t.message;
    // The text is compared as the first `textLength` bytes of the message, so padding and
    // annotations may be cut from its end only.
    EXPECT_EQ(std::string(message.data(), r.textLength), c.text);
}

constexpr MessageKind kCq = MessageKind::cq;
constexpr MessageKind kMe = MessageKind::me;
constexpr MessageKind kOther = MessageKind::other;

// Several rows share one file and differ in the own call alone. For "K1ABC W9XYZ R-09", K1ABC in
// either case is me, while the sender W9XYZ, the prefix K1AB and an empty own call are other. A
// Fox message names two hounds, and each of them is me. The word after CQ is a target only when it
// is not the call itself: "CQ DX PJ4/K1A" has DX, "CQ 3D2AG/P" has none.
INSTANTIATE_TEST_SUITE_P(
    Ft8AndFt4, MessageKinds,
    ::testing::Values(
        KindCase{"PlainCq", "wsjtx261xvfb_0005_decode.bin", "W9XYZ", kCq, "", "CQ K1ABC FN42"},
        KindCase{"CqDxWithoutGrid", "wsjtx261xvfb_0014_decode.bin", "W9XYZ", kCq, "DX", "CQ DX PJ4/K1A"},
        KindCase{"CqPota", "wsjtx261xvfb_0015_decode.bin", "W9XYZ", kCq, "POTA", "CQ POTA WB2XYZ FN31"},
        KindCase{"CqTest", "wsjtx261xvfb_0020_decode.bin", "W9XYZ", kCq, "TEST", "CQ TEST K1ABC FN42"},
        KindCase{"CqRu", "wsjtx261xvfb_0021_decode.bin", "W9XYZ", kCq, "RU", "CQ RU K1ABC FN42"},
        KindCase{"CqCompoundCallOnly", "wsjtx261xvfb_0023_decode.bin", "W9XYZ", kCq, "", "CQ 3D2AG/P"},
        KindCase{"CqFieldDay", "wsjtx261xvfb_0064_decode.bin", "W9XYZ", kCq, "FD", "CQ FD K1ABC FN42"},
        KindCase{"CqNa", "wsjtx261xvfb_0067_decode.bin", "W9XYZ", kCq, "NA", "CQ NA ZS6ABC KG33"},
        KindCase{"CqFrequency", "wsjtx261xvfb_0070_decode.bin", "W9XYZ", kCq, "000", "CQ 000 K1ABC FN42"},
        KindCase{"CqHashedCompound", "wsjtx261xvfb_0071_decode.bin", "W9XYZ", kCq, "", "CQ KH1/KH7Z"},
        KindCase{"Ft4PlainCq", "wsjtx261xvfb_0078_decode.bin", "W9XYZ", kCq, "", "CQ K1ABC FN42"},
        KindCase{"Ft4CqTest", "wsjtx261xvfb_0080_decode.bin", "K1ABC", kCq, "TEST", "CQ TEST W9XYZ EN37"},
        KindCase{"CallsMe", "wsjtx261xvfb_0004_decode.bin", "K1ABC", kMe, "", "K1ABC W9XYZ R-09"},
        KindCase{"CallsMeOwnCallInSmallLetters", "wsjtx261xvfb_0004_decode.bin", "k1abc", kMe, "", "K1ABC W9XYZ R-09"},
        KindCase{"CallsSomeoneElse", "wsjtx261xvfb_0004_decode.bin", "W9XYZ", kOther, "", "K1ABC W9XYZ R-09"},
        KindCase{"NoOwnCallNeverMe", "wsjtx261xvfb_0004_decode.bin", "", kOther, "", "K1ABC W9XYZ R-09"},
        KindCase{"OwnCallAsSenderIsNotMe", "wsjtx261xvfb_0006_decode.bin", "K1ABC", kOther, "", "W9XYZ K1ABC -11"},
        KindCase{"OwnCallPrefixIsNotMe", "wsjtx261xvfb_0004_decode.bin", "K1AB", kOther, "", "K1ABC W9XYZ R-09"},
        KindCase{"HashedOwnCall", "wsjtx261xvfb_0074_decode.bin", "KH1/KH7Z", kMe, "", "<KH1/KH7Z> W9XYZ -15"},
        KindCase{"FoxFirstHound", "wsjtx261xvfb_0075_decode.bin", "K1ABC", kMe, "", "K1ABC RR73; W9XYZ <KH1/KH7Z> -08"},
        KindCase{"FoxSecondHound", "wsjtx261xvfb_0075_decode.bin", "W9XYZ", kMe, "",
                 "K1ABC RR73; W9XYZ <KH1/KH7Z> -08"},
        KindCase{"FoxOtherHounds", "wsjtx261xvfb_0075_decode.bin", "G4ABC", kOther, "",
                 "K1ABC RR73; W9XYZ <KH1/KH7Z> -08"},
        KindCase{"FreeText", "wsjtx261xvfb_0007_decode.bin", "K1ABC", kOther, "", "TNX BOB 73 GL"},
        KindCase{"Ft4CallsMe", "wsjtx261xvfb_0079_decode.bin", "K1ABC", kMe, "", "K1ABC W9XYZ -07"},
        KindCase{"Q65AnnotationCut", "wsjtx261xvfb_0081_decode.bin", "W9XYZ", kCq, "", "CQ K1ABC FN42"},
        KindCase{"Jt4AnnotationCut", "wsjtx261xvfb_0087_decode.bin", "W9XYZ", kCq, "", "CQ K1ABC FN42"}),
    [](const ::testing::TestParamInfo<KindCase>& p) { return std::string(p.param.name); });

// The texts WSJT-X never sends but a peer might: nothing, spaces, a lone CQ.
TEST(MessageKindEdges, EmptyAndShortTexts) {
    const char* own = "K1ABC";
    EXPECT_EQ(ReadMessage("", 0, own, 5).kind, MessageKind::other);
    // Trimming stops at the start of the text: three spaces leave a length of 0 and do not run
    // below it.
    MessageReading spaces = ReadMessage("   ", 3, own, 5);
    EXPECT_EQ(spaces.kind, MessageKind::other);
    EXPECT_EQ(spaces.textLength, 0u);
    MessageReading cq = ReadMessage("CQ", 2, own, 5);
    EXPECT_EQ(cq.kind, MessageKind::cq);
    EXPECT_EQ(cq.cqTargetLength, 0u);
    // A hashed call matches without its brackets, as in the HashedOwnCall row. Here nothing is
    // left between them, and that must not count as equal to the empty own call.
    EXPECT_EQ(ReadMessage("<>", 2, "", 0).kind, MessageKind::other);
}

struct ModeCase {
    const char* name;
    const char* mode;        // the Decode's Mode text
    const char* statusMode;  // the instance's Status mode
    const char* expected;    // "" when nothing tells
};

class ModeNames : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeNames, FromTheMarkAndTheStatus) {
    const ModeCase& c = GetParam();
    // Copied without the terminating zero, so that ModeName has to keep to the length it is given.
    // The Status mode is passed as a terminated string instead.
    std::vector<char> mode(c.mode, c.mode + std::strlen(c.mode));
    const char* name = nullptr;
    size_t n = ModeName(mode.data(), mode.size(), c.statusMode, &name);
    EXPECT_EQ(std::string(name ? name : "", n), c.expected);
}

// The mark comes first and the Status fills in: "~" is FT8 even under an FT4 Status, while "!" is
// unknown and takes the Status as it is. The mark ":" is shared, so the Status decides between Q65
// and QRA64. A Mode text that already is a name, "FT8", comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Marks, ModeNames,
    ::testing::Values(ModeCase{"Ft8", "~", "FT8", "FT8"}, ModeCase{"Ft4", "+", "FT4", "FT4"},
                      ModeCase{"Jt65", "#", "JT65", "JT65"}, ModeCase{"Jt65Vhf", "#*", "JT65", "JT65"},
                      ModeCase{"Jt9", "@", "JT9", "JT9"}, ModeCase{"Jt4", "$", "JT4", "JT4"},
                      ModeCase{"Jt4Vhf", "$*", "JT4", "JT4"}, ModeCase{"Q65", ":", "Q65", "Q65"},
                      ModeCase{"Qra64", ":", "QRA64", "QRA64"}, ModeCase{"Msk144", "&", "MSK144", "MSK144"},
                      ModeCase{"Msk144Training", "^", "MSK144", "MSK144"}, ModeCase{"Fst4", "`", "FST4", "FST4"},
                      // In JT9+JT65 the mark tells which of the two decoded it.
                      ModeCase{"DualModeJt65", "#", "JT9+JT65", "JT65"},
                      ModeCase{"MarkWinsOverStatus", "~", "FT4", "FT8"}, ModeCase{"MshvSendsTheName", "FT8", "", "FT8"},
                      ModeCase{"UnknownMarkTakesTheStatus", "!", "FT8", "FT8"},
                      ModeCase{"NoModeTakesTheStatus", "", "WSPR", "WSPR"}, ModeCase{"NothingTells", "!", "", ""}),
    [](const ::testing::TestParamInfo<ModeCase>& p) { return std::string(p.param.name); });

// The marks of the real decodes WSJT-X 2.6.1 sent in each mode.
TEST(ModeNamesOfRealDecodes, EachModeItDecoded) {
    const struct {
        const char* file;
        const char* expected;
    } cases[] = {
        {"wsjtx261xvfb_0005_decode.bin", "FT8"},    {"wsjtx261xvfb_0077_decode.bin", "FT4"},
        {"wsjtx261xvfb_0081_decode.bin", "Q65"},    {"wsjtx261xvfb_0082_decode.bin", "JT65"},
        {"wsjtx261xvfb_0083_decode.bin", "MSK144"}, {"wsjtx261xvfb_0084_decode.bin", "FST4"},
        {"wsjtx261xvfb_0085_decode.bin", "JT9"},    {"wsjtx261xvfb_0087_decode.bin", "JT4"},
    };
    for (const auto& c : cases) {
        DecodeTexts t = ReadDecodeTexts(c.file);
        const char* name = nullptr;
        // With an empty Status mode the name can come only from the Decode's own Mode text, so a
        // mark read wrongly cannot be hidden by a Status that happens to agree.
        size_t n = ModeName(t.mode.data(), t.mode.size(), "", &name);
        // The cases share one test, so the file and the mark are printed to tell which one failed,
        // and EXPECT lets the remaining ones run.
        EXPECT_EQ(std::string(name ? name : "", n), c.expected) << c.file << " mode " << t.mode;
    }
}

}  // namespace
}  // namespace kelvora
