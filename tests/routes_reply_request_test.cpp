// The body and the checks of POST /reply as pure functions: the JSON body
// (strict, bounded, escapes decoded), each safety check with the cases that
// pass and those that must not, the header lookup, and the token's form.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "reply_request.h"
#include "test_support.h"

namespace kelvora {
namespace {

// ---- The body -----------------------------------------------------------------

struct BodyCase {
    const char* name;
    std::string body;
    bool ok;
    std::string call;  // when ok
    // Tells a body without an id from one that has it, since id is the empty text in the first
    // case.
    bool hasId;
    std::string id;
};

class ReplyBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ReplyBodyTest, ParsesOnlyTheAgreedObject) {
    const BodyCase& c = GetParam();
    // The body at the very end of an exact-size heap buffer, so that a read
    // past it shows under AddressSanitizer.
    std::unique_ptr<char[]> bytes(new char[c.body.size() + 1]);
    std::memcpy(bytes.get(), c.body.data(), c.body.size());
    // Starts zeroed, so that what is compared below was put there by the parser and is not left
    // over from the stack.
    ReplyBody out{};
    ASSERT_EQ(ParseReplyBody(bytes.get(), c.body.size(), &out), c.ok);
    // After a refusal the fields are not looked at: the parser owes the caller nothing but the
    // false.
    if (!c.ok) return;
    EXPECT_EQ(std::string(out.call, out.callLength), c.call);
    // The call must also be usable as a C string: terminated right after callLength bytes, with no
    // zero byte inside. The EscapedNul case guards the same rule from the other side.
    EXPECT_EQ(std::strlen(out.call), out.callLength);
    EXPECT_EQ(out.hasId, c.hasId);
    EXPECT_EQ(std::string(out.id, out.idLength), c.id);
}

// Ends with its closing brace and nothing after it, so any shorter beginning is an incomplete
// object; the prefix test below depends on that.
const std::string kPage = R"({"call":"Q1CALL","id":"WSJT-X"})";

// A row for a body that must be refused. The call and id it fills in are placeholders that are not
// compared, because the test returns after a refusal.
BodyCase Bad(const char* name, std::string body) { return BodyCase{name, std::move(body), false, "", false, ""}; }

INSTANTIATE_TEST_SUITE_P(
    Bodies, ReplyBodyTest,
    ::testing::Values(
        BodyCase{"AsThePageSendsIt", kPage, true, "Q1CALL", true, "WSJT-X"},
        BodyCase{"IdLeftOut", R"({"call":"Q1CALL"})", true, "Q1CALL", false, ""},
        BodyCase{"IdFirstAndBlanks", " \t\r\n{ \"id\" : \"WSJT-X - 20\" ,\n\"call\":\"PJ4/K1ABC\" }\n", true,
                 "PJ4/K1ABC", true, "WSJT-X - 20"},
        BodyCase{"Escapes", R"({"call":"Q1\/A\u0041","id":"a\"b\\c d\u00e9\ud83d\ude00"})", true, "Q1/AA", true,
                 "a\"b\\c d\xC3\xA9\xF0\x9F\x98\x80"},
        Bad("EscapedNewline", R"({"call":"Q1\nreply to Q2 sent"})"), Bad("EscapedTab", R"({"call":"Q1","id":"a\tb"})"),
        Bad("EscapedDelete", R"({"call":"Q1\u007f"})"),
        // C1 controls (U+009B is CSI to some terminals), escaped or in UTF-8.
        Bad("EscapedCsi", R"({"call":"Q1\u009b2J"})"), Bad("EscapedFirstC1", R"({"call":"Q1","id":"\u0080"})"),
        Bad("RawCsi",
            "{\"call\":\"Q1\xC2\x9B"
            "2J\"}"),
        Bad("RawLastC1", "{\"call\":\"Q1\",\"id\":\"\xC2\x9F\"}"),
        BodyCase{"NoBreakSpaceJustPastC1", "{\"call\":\"Q1\",\"id\":\"a\xC2\xA0\u00a0\"}", true, "Q1", true,
                 "a\xC2\xA0\xC2\xA0"},
        BodyCase{"Utf8AsItIs", "{\"call\":\"Q1\",\"id\":\"S\xC3\xB8ren\"}", true, "Q1", true, "S\xC3\xB8ren"},
        BodyCase{"EmptyCall", R"({"call":""})", true, "", false, ""},
        BodyCase{"LongestCall", "{\"call\":\"" + std::string(kReplyCallCapacity - 1, 'Q') + "\"}", true,
                 std::string(kReplyCallCapacity - 1, 'Q'), false, ""},
        Bad("CallTooLong", "{\"call\":\"" + std::string(kReplyCallCapacity, 'Q') + "\"}"),
        Bad("IdTooLong", "{\"call\":\"Q\",\"id\":\"" + std::string(kReplyIdCapacity, 'I') + "\"}"), Bad("Empty", ""),
        Bad("EmptyObject", "{}"), Bad("NoCall", R"({"id":"WSJT-X"})"),
        Bad("OtherMember", R"({"call":"Q1","mode":"FT8"})"), Bad("CallTwice", R"({"call":"Q1","call":"Q2"})"),
        Bad("IdTwice", R"({"call":"Q1","id":"A","id":"B"})"), Bad("CallNotString", R"({"call":42})"),
        Bad("IdNull", R"({"call":"Q1","id":null})"), Bad("Array", R"(["Q1"])"),
        Bad("TrailingText", R"({"call":"Q1"}x)"), Bad("TwoObjects", R"({"call":"Q1"}{"call":"Q2"})"),
        Bad("TrailingComma", R"({"call":"Q1",})"), Bad("Unterminated", R"({"call":"Q1)"),
        Bad("NoClosingBrace", R"({"call":"Q1")"), Bad("SingleQuotes", R"({'call':'Q1'})"),
        Bad("RawControlByte", "{\"call\":\"Q1\nX\"}"), Bad("EscapedNul", R"({"call":"Q1\u0000X"})"),
        Bad("UnknownEscape", R"({"call":"Q1\x41"})"), Bad("ShortUnicodeEscape", R"({"call":"Q1\u004"})"),
        Bad("LoneHighSurrogate", R"({"call":"\ud83dX"})"), Bad("LoneLowSurrogate", R"({"call":"\ude00"})"),
        Bad("InvalidUtf8", "{\"call\":\"Q\xFF\"}"), Bad("OverlongUtf8", "{\"call\":\"Q\xC0\xAF\"}"),
        Bad("CutUtf8", "{\"call\":\"Q\xC3\"}"), Bad("NulByteInBody", std::string("{\"call\":\"Q1\"}\0", 14)),
        Bad("OverTheLimit", "{\"call\":\"Q1\"}" + std::string(kReplyBodyLimit, ' ')),
        BodyCase{"AtTheLimit", "{\"call\":\"Q1\"}" + std::string(kReplyBodyLimit - 13, ' '), true, "Q1", false, ""}),
    [](const ::testing::TestParamInfo<BodyCase>& param) { return std::string(param.param.name); });

// Every prefix of the page's body is refused: nothing is taken from a body
// that was cut short.
TEST(ReplyBodyPrefixes, EveryCutIsRefused) {
    // Runs from the empty body to the one lacking only the closing brace; the whole text is left
    // out because it is valid.
    for (size_t n = 0; n < kPage.size(); ++n) {
        std::unique_ptr<char[]> bytes(new char[n + 1]);
        std::memcpy(bytes.get(), kPage.data(), n);
        ReplyBody out{};
        // Prints the length of the cut, which tells at which byte a wrongly accepted body ended.
        EXPECT_FALSE(ParseReplyBody(bytes.get(), n, &out)) << n;
    }
}

// ---- The checks ---------------------------------------------------------------

const char kToken[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// A request that passes every check, from which the cases depart. The order matters:
// HostAndOriginAreTheListenersOwn changes Host and Origin by their places, 0 and 1.
std::vector<std::string> PageHeaders() {
    return {"Host: 127.0.0.1:2280", "Origin: http://127.0.0.1:2280", "Content-Type: application/json",
            std::string("X-Kelvora-Token: ") + kToken, "Content-Length: 30"};
}

// Describes a request by its difference from the page's own, so that a row shows just what is
// being tested.
struct CheckCase {
    const char* name;
    uint32_t client;
    std::vector<std::string> replace;  // lines that take the place of the page's lines of the same name
    std::vector<std::string> add;      // lines added after them
    std::vector<std::string> drop;     // names of the page's lines left out
    ReplyRefusal expected;
};

class ReplyCheckTest : public ::testing::TestWithParam<CheckCase> {};

// The part before the first colon, which is enough although the values of Host and Origin hold
// colons too; a bare name without a colon would come back whole.
std::string NameOf(const std::string& line) { return line.substr(0, line.find(':')); }

TEST_P(ReplyCheckTest, RefusesAllButThePagesOwnRequest) {
    const CheckCase& c = GetParam();
    std::vector<std::string> lines;
    for (const std::string& line : PageHeaders()) {
        bool dropped = false;
        // Any name in drop that fits leaves the line out, and it does so before replace is
        // consulted.
        for (const std::string& d : c.drop) dropped |= NameOf(line) == d;
        if (dropped) continue;
        std::string taken = line;
        for (const std::string& r : c.replace) {
            // The line is swapped in its place and not added, so a replacement does not turn into
            // a second header of the same name. Duplicates are made with add.
            if (NameOf(r) == NameOf(line)) taken = r;
        }
        lines.push_back(taken);
    }
    // Added lines come last, after the page's line of the same name. In TwoTypes the good JSON
    // type therefore stands first and text/plain second, and the request is still refused.
    for (const std::string& a : c.add) lines.push_back(a);
    test::HeaderFieldsOf headers(lines);
    EXPECT_EQ(CheckReplyRequest(c.client, headers.fields, test::kProgramListener, kToken), c.expected);
}

constexpr uint32_t kLoopback = 0x7F000001u;
// Ends with the blank after the colon, so the rows can append a token, whole or altered, directly.
const std::string kTokenLine = "X-Kelvora-Token: ";

INSTANTIATE_TEST_SUITE_P(
    Checks, ReplyCheckTest,
    ::testing::Values(
        CheckCase{"ThePage", kLoopback, {}, {}, {}, ReplyRefusal::none},
        CheckCase{"ThePageByName",
                  kLoopback,
                  {"Host: localhost:2280", "Origin: http://localhost:2280"},
                  {},
                  {},
                  ReplyRefusal::none},
        CheckCase{"AnyLoopbackAddress", 0x7F3F0A01u, {}, {}, {}, ReplyRefusal::none},
        CheckCase{"HostNameInCapitals", kLoopback, {"Host: LocalHost:2280"}, {}, {}, ReplyRefusal::none},
        CheckCase{"NamesInSmallLettersAndBlanks",
                  kLoopback,
                  {"host:127.0.0.1:2280 ", "origin:\thttp://127.0.0.1:2280", "content-type: application/json"},
                  {},
                  {},
                  ReplyRefusal::none},
        CheckCase{"CharsetParameter",
                  kLoopback,
                  {"Content-Type: application/json; charset=utf-8"},
                  {},
                  {},
                  ReplyRefusal::none},
        CheckCase{"TypeInCapitals", kLoopback, {"Content-Type: Application/JSON"}, {}, {}, ReplyRefusal::none},
        CheckCase{"FromTheLan", 0xC0A80002u, {}, {}, {}, ReplyRefusal::peer},
        CheckCase{"FromTenDotAddress", 0x0A000002u, {}, {}, {}, ReplyRefusal::peer},
        CheckCase{"FromZero", 0, {}, {}, {}, ReplyRefusal::peer},
        CheckCase{"JustAboveLoopback", 0x80000001u, {}, {}, {}, ReplyRefusal::peer},
        CheckCase{"EvilHost", kLoopback, {"Host: evil.test:2280"}, {}, {}, ReplyRefusal::host},
        CheckCase{"HostOtherPort", kLoopback, {"Host: 127.0.0.1:2281"}, {}, {}, ReplyRefusal::host},
        CheckCase{"LocalhostOtherPort", kLoopback, {"Host: localhost:2281"}, {}, {}, ReplyRefusal::host},
        CheckCase{"HostNoPort", kLoopback, {"Host: 127.0.0.1"}, {}, {}, ReplyRefusal::host},
        CheckCase{"NoHost", kLoopback, {}, {}, {"Host"}, ReplyRefusal::host},
        CheckCase{"TwoHosts", kLoopback, {}, {"Host: 127.0.0.1:2280"}, {}, ReplyRefusal::host},
        CheckCase{"NoOrigin", kLoopback, {}, {}, {"Origin"}, ReplyRefusal::origin},
        CheckCase{"OtherOrigin", kLoopback, {"Origin: http://evil.test"}, {}, {}, ReplyRefusal::origin},
        CheckCase{"NullOrigin", kLoopback, {"Origin: null"}, {}, {}, ReplyRefusal::origin},
        CheckCase{"HttpsOrigin", kLoopback, {"Origin: https://127.0.0.1:2280"}, {}, {}, ReplyRefusal::origin},
        CheckCase{"OriginWithPath", kLoopback, {"Origin: http://127.0.0.1:2280/"}, {}, {}, ReplyRefusal::origin},
        CheckCase{"OriginOtherPort", kLoopback, {"Origin: http://127.0.0.1:2281"}, {}, {}, ReplyRefusal::origin},
        CheckCase{"OriginInCapitals", kLoopback, {"Origin: http://LOCALHOST:2280"}, {}, {}, ReplyRefusal::origin},
        CheckCase{"TwoOrigins", kLoopback, {}, {"Origin: http://127.0.0.1:2280"}, {}, ReplyRefusal::origin},
        CheckCase{"NoToken", kLoopback, {}, {}, {"X-Kelvora-Token"}, ReplyRefusal::token},
        CheckCase{"EmptyToken", kLoopback, {"X-Kelvora-Token: "}, {}, {}, ReplyRefusal::token},
        CheckCase{
            "LastDigitWrong", kLoopback, {kTokenLine + std::string(kToken, 63) + "0"}, {}, {}, ReplyRefusal::token},
        CheckCase{
            "FirstDigitWrong", kLoopback, {kTokenLine + "1" + std::string(kToken + 1)}, {}, {}, ReplyRefusal::token},
        CheckCase{"TokenInCapitals",
                  kLoopback,
                  {"X-Kelvora-Token: 00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"},
                  {},
                  {},
                  ReplyRefusal::token},
        CheckCase{"TokenCutShort", kLoopback, {kTokenLine + std::string(kToken, 32)}, {}, {}, ReplyRefusal::token},
        CheckCase{"TokenWithMore", kLoopback, {kTokenLine + kToken + "0"}, {}, {}, ReplyRefusal::token},
        CheckCase{"TwoTokens", kLoopback, {}, {kTokenLine + kToken}, {}, ReplyRefusal::token},
        CheckCase{"NoType", kLoopback, {}, {}, {"Content-Type"}, ReplyRefusal::contentType},
        CheckCase{"FormType",
                  kLoopback,
                  {"Content-Type: application/x-www-form-urlencoded"},
                  {},
                  {},
                  ReplyRefusal::contentType},
        CheckCase{"TextPlain", kLoopback, {"Content-Type: text/plain"}, {}, {}, ReplyRefusal::contentType},
        CheckCase{"JsonPrefix", kLoopback, {"Content-Type: application/jsonx"}, {}, {}, ReplyRefusal::contentType},
        CheckCase{"TwoTypes", kLoopback, {}, {"Content-Type: text/plain"}, {}, ReplyRefusal::contentType},
        CheckCase{"FirstFailureDecides",
                  0x0A000002u,
                  {"Host: evil.test:2280", "Origin: http://evil.test"},
                  {},
                  {"X-Kelvora-Token"},
                  ReplyRefusal::peer}),
    [](const ::testing::TestParamInfo<CheckCase>& param) { return std::string(param.param.name); });

// Host and Origin are checked against the listener that took the request,
// not against the program's usual address.
TEST(ReplyChecks, HostAndOriginAreTheListenersOwn) {
    // The same loopback address with another port, so the port alone makes the page's usual
    // headers wrong.
    const HostRule elsewhere{0x7F000001u, 8080};
    std::vector<std::string> lines = PageHeaders();
    test::HeaderFieldsOf usual(lines);
    // Host and Origin are both wrong for this listener, and the refusal names Host: it is checked
    // before Origin.
    EXPECT_EQ(CheckReplyRequest(kLoopback, usual.fields, elsewhere, kToken), ReplyRefusal::host);
    lines[0] = "Host: 127.0.0.1:8080";
    test::HeaderFieldsOf hostOnly(lines);
    // With Host put right, only Origin still names port 2280. A right Host does not excuse it.
    EXPECT_EQ(CheckReplyRequest(kLoopback, hostOnly.fields, elsewhere, kToken), ReplyRefusal::origin);
    lines[1] = "Origin: http://127.0.0.1:8080";
    test::HeaderFieldsOf both(lines);
    // Both now name port 8080, and nothing else had to change for the request to pass.
    EXPECT_EQ(CheckReplyRequest(kLoopback, both.fields, elsewhere, kToken), ReplyRefusal::none);
}

// A run without a random source has no token: nothing matches it, the
// empty token included.
TEST(ReplyToken, AnEmptyTokenMatchesNothing) {
    // The other headers are right, so the token is the only thing that can cause the refusal.
    test::HeaderFieldsOf headers({"Host: 127.0.0.1:2280", "Origin: http://127.0.0.1:2280",
                                  "Content-Type: application/json", "X-Kelvora-Token: "});
    // The token sent and the token expected are both empty. A plain comparison would call them
    // equal, so an empty expected token has to be refused on its own.
    EXPECT_EQ(CheckReplyRequest(kLoopback, headers.fields, test::kProgramListener, ""), ReplyRefusal::token);
    EXPECT_FALSE(TokenMatches("", 0, ""));
    // The counterpart: the same function does accept the full 64 digits, so the refusal above is
    // not a function that refuses everything.
    EXPECT_TRUE(TokenMatches(kToken, 64, kToken));
}

TEST(ReplyToken, SixtyFourSmallHexDigits) {
    uint8_t random[32];
    // Gives 07, 0f, 17 and so on up to 31 * 8 + 7 = 255, the largest value a byte holds. Every hex
    // digit occurs as a high digit, and the first two bytes need a leading zero.
    for (int i = 0; i < 32; ++i) random[i] = static_cast<uint8_t>(i * 8 + 7);
    char text[kReplyTokenLength + 1];
    // Filled with x so that a zero that happened to be in the buffer cannot pass for the
    // terminator FormatToken has to write.
    std::memset(text, 'x', sizeof text);
    FormatToken(random, text);
    // Two digits for a byte, the high one first and in the order of the bytes: 0x07 gives "07" and
    // 0xff, the last, gives "ff", 64 digits for 32 bytes. Small letters matter because the check
    // refuses a token in capitals.
    EXPECT_STREQ(text, "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff");
}

}  // namespace
}  // namespace kelvora
