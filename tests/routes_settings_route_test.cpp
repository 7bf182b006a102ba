// POST /settings in-process: the bodies it takes and refuses; every check of
// /reply refusing a change (the choice and the settings file untouched); a
// good request turning the colours in WSJT-X on and off, into the file; and
// the HTTP answer with the choices as they stand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "highlight_engine.h"
#include "reply_route.h"
#include "routes.h"
#include "settings_file.h"
#include "settings_route.h"
#include "test_support.h"

namespace kelvora {
namespace {

constexpr uint32_t kLoopback = 0x7F000001u;

// One body and what parsing must make of it. The two flags count only when read is true, since the
// test returns before comparing them for a refused body. "{}" is the case that is read yet has no
// highlight.
struct BodyCase {
    const char* name;
    std::string body;
    bool read;
    bool hasHighlight;
    bool highlight;
};

class SettingsBodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(SettingsBodies, ReadOrRefused) {
    const BodyCase& c = GetParam();
    std::vector<char> body(c.body.begin(), c.body.end());  // exact size: a read past it is caught
    SettingsBody out{};
    ASSERT_EQ(ParseSettingsBody(body.data(), body.size(), &out), c.read);
    if (!c.read) return;
    EXPECT_EQ(out.hasHighlight, c.hasHighlight);
    EXPECT_EQ(out.highlight, c.highlight);
}

// Blanks around and inside the object are accepted, so TooLong is otherwise a good body: "{}" and
// kSettingsBodyLimit spaces make the limit plus two bytes, and length alone is what refuses it.
// Twice and OtherMember begin with a valid member, so a parser that stopped at the first one would
// fail here.
INSTANTIATE_TEST_SUITE_P(
    Bodies, SettingsBodies,
    ::testing::Values(BodyCase{"On", R"({"highlightCalls":true})", true, true, true},
                      BodyCase{"Off", R"({"highlightCalls":false})", true, true, false},
                      BodyCase{"AskOnly", "{}", true, false, false},
                      BodyCase{"Blanks", " {\r\n\t\"highlightCalls\" :  true \n} ", true, true, true},
                      BodyCase{"Empty", "", false, false, false}, BodyCase{"Array", "[]", false, false, false},
                      BodyCase{"Number", R"({"highlightCalls":1})", false, false, false},
                      BodyCase{"String", R"({"highlightCalls":"true"})", false, false, false},
                      BodyCase{"CutValue", R"({"highlightCalls":tru)", false, false, false},
                      BodyCase{"Unclosed", R"({"highlightCalls":true)", false, false, false},
                      BodyCase{"OtherMember", R"({"highlightCalls":true,"x":1})", false, false, false},
                      BodyCase{"OnlyOther", R"({"x":true})", false, false, false},
                      BodyCase{"Twice", R"({"highlightCalls":true,"highlightCalls":false})", false, false, false},
                      BodyCase{"TextAfter", R"({"highlightCalls":true}x)", false, false, false},
                      BodyCase{"CaseOfName", R"({"HighlightCalls":true})", false, false, false},
                      BodyCase{"TooLong", "{}" + std::string(kSettingsBodyLimit, ' '), false, false, false}),
    [](const ::testing::TestParamInfo<BodyCase>& param) { return std::string(param.param.name); });

// Gives each test its own settings folder and a running token. Tests send requests through Ask and
// then look at three things: the answer, the captured output in said, and the settings file read
// by File.
class SettingsRouteTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "kelvora_route_XXXXXX";
        // mkdtemp writes the final name over the X characters, so it needs a writable,
        // null-terminated buffer.
        std::vector<char> text(pattern.begin(), pattern.end());
        text.push_back('\0');
        ASSERT_NE(mkdtemp(text.data()), nullptr);
        folder = text.data();
        // The highlight state is not held by the fixture, so it is cleared here and again in
        // TearDown, or a choice turned on by one test would show up in the next.
        ClearHighlights();
        test::CaptureStdout([&] {
            SettingsStart(folder.c_str());
            ReplyStart();
        });
    }
    void TearDown() override {
        ReplyStop();
        SettingsStop();
        ClearHighlights();
    }
    // Returns the whole settings file, or "" when there is none, because a stream that failed to
    // open adds nothing to s. The refusal tests rely on this: "" means that no settings were
    // written.
    std::string File() {
        std::ifstream in(folder + "/" + kSettingsFileName, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Builds the good headers, leaves out lines that begin with drop, then appends add. Passing
    // both replaces a line: drop "Host:" with add "Host: kelvora.example:2280" leaves one Host
    // line, the foreign one. ReplyStart must have run, as the token is read here.
    std::vector<std::string> Headers(const std::string& drop = "", const std::string& add = "") {
        std::vector<std::string> lines = {"Host: 127.0.0.1:2280", "Origin: http://127.0.0.1:2280",
                                          "Content-Type: application/json",
                                          std::string("X-Kelvora-Token: ") + ReplyToken()};
        std::vector<std::string> kept;
        for (const std::string& l : lines) {
            // An empty drop needs its own test, since every line begins with the empty string and
            // all of them would be left out.
            if (drop.empty() || l.compare(0, drop.size(), drop) != 0) kept.push_back(l);
        }
        if (!add.empty()) kept.push_back(add);
        return kept;
    }
    // Calls AnswerSettings directly, without the route table. It passes the same ReplyToken that
    // Headers uses, and works out the over-limit flag from the body size. Each call overwrites
    // said, so check it before the next Ask.
    SettingsAnswer Ask(const std::vector<std::string>& lines, const std::string& body, const char* method = "POST",
                       uint32_t client = kLoopback) {
        test::HeaderFieldsOf headers(lines);
        SettingsAnswer answer{};
        said = test::CaptureStdout([&] {
            answer = AnswerSettings(method, client, headers.fields, test::kProgramListener, ReplyToken(), body.data(),
                                    body.size(), body.size() > kSettingsBodyLimit);
        });
        return answer;
    }
    std::string folder;
    std::string said;
};

TEST_F(SettingsRouteTest, ChoiceTurnedOnAndOffIntoTheFile) {
    EXPECT_EQ(Ask(Headers(), R"({"highlightCalls":true})").status, 200);
    EXPECT_EQ(said, "settings: colours in WSJT-X on\n");
    EXPECT_TRUE(Highlighting());
    // The newlines on both sides make this match a whole line of the file, not part of a longer
    // one.
    EXPECT_NE(File().find("\nhighlightCalls=on\n"), std::string::npos) << File();
    // Asking changes nothing; the same choice again says nothing.
    EXPECT_EQ(Ask(Headers(), "{}").status, 200);
    EXPECT_EQ(Ask(Headers(), R"({"highlightCalls":true})").status, 200);
    // This sees only the output of the repeated "on" request just above.
    EXPECT_EQ(said, "");
    EXPECT_EQ(Ask(Headers(), R"({"highlightCalls":false})").status, 200);
    EXPECT_FALSE(Highlighting());
    EXPECT_NE(File().find("\nhighlightCalls=off\n"), std::string::npos) << File();
}

// The /reply tests have a struct of the same name with other fields. The unnamed namespace keeps
// the two apart when both are linked into one program.
struct RefusalCase {
    const char* name;
    std::string drop;  // the header line left out ("" none)
    std::string add;   // a line added
    uint32_t client;
    const char* line;  // the diagnostic
};

class SettingsRefusals : public SettingsRouteTest, public ::testing::WithParamInterface<RefusalCase> {};

// The body is a valid change to "on", the opposite of the cleared state, so a check that let the
// request through would show in both Highlighting and the file.
TEST_P(SettingsRefusals, ChangeNothing) {
    const RefusalCase& c = GetParam();
    SettingsAnswer answer = Ask(Headers(c.drop, c.add), R"({"highlightCalls":true})", "POST", c.client);
    EXPECT_EQ(answer.status, 403);
    EXPECT_TRUE(answer.close);
    EXPECT_EQ(said, std::string("settings refused: ") + c.line + "\n");
    EXPECT_FALSE(Highlighting());
    EXPECT_EQ(File(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Checks, SettingsRefusals,
    ::testing::Values(RefusalCase{"NotLoopback", "", "", 0xC0A80002u, "not from the loopback"},
                      RefusalCase{"ForeignHost", "Host:", "Host: kelvora.example:2280", kLoopback, "Host"},
                      RefusalCase{"NoOrigin", "Origin:", "", kLoopback, "Origin"},
                      RefusalCase{"ForeignOrigin", "Origin:", "Origin: http://evil.example", kLoopback, "Origin"},
                      RefusalCase{"NoToken", "X-Kelvora-Token:", "", kLoopback, "token"},
                      RefusalCase{"WrongToken", "X-Kelvora-Token:", "X-Kelvora-Token: 00", kLoopback, "token"},
                      RefusalCase{"FormPost", "Content-Type:", "Content-Type: text/plain", kLoopback, "Content-Type"}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

TEST_F(SettingsRouteTest, BadBodyAndMethod) {
    EXPECT_EQ(Ask(Headers(), R"({"highlightCalls":1})").status, 400);
    EXPECT_EQ(said, "settings: body is not {\"highlightCalls\":true|false}\n");
    // The headers and the body are good here, so the method alone brings the 405.
    EXPECT_EQ(Ask(Headers(), "{}", "GET").status, 405);
    EXPECT_FALSE(Highlighting());
    EXPECT_EQ(File(), "");
}

TEST_F(SettingsRouteTest, HttpAnswerCarriesTheChoices) {
    // The request takes its fields from headers and points into body, so both are locals that
    // outlive every use of it.
    test::HeaderFieldsOf headers(Headers());
    const std::string body = R"({"highlightCalls":true})";
    HttpRequest request;
    request.method = "POST";
    request.target = kSettingsTarget;
    request.version = "HTTP/1.1";
    request.fields = headers.fields;
    request.listenAddress = test::kProgramListener.address;
    request.listenPort = test::kProgramListener.port;
    request.body = body.data();
    request.bodyLength = body.size();
    request.clientAddress = kLoopback;
    Response r;
    test::CaptureStdout([&] { EXPECT_TRUE(AnswerRoute(const_cast<RouteTable*>(&kProgramRoutes), request, &r)); });
    // Turning the choice on sends nothing by itself, so both counts are still 0 in the answer to
    // that request.
    const std::string json = R"({"highlightCalls":true,"highlightsSent":0,"highlightPasses":0})";
    // The JSON is expected at the end of head, straight after the blank line. Content-length
    // covers the JSON alone, 62 bytes here.
    EXPECT_EQ(std::string(r.lead, r.leadLength) + std::string(r.head, r.headLength),
              "HTTP/1.1 200 OK\r\nContent-length: " + std::to_string(json.size()) +
                  "\r\nContent-Type: application/json\r\n" + kMapHeaders + "\r\n" + json);
    EXPECT_EQ(RouteBodyLimit(const_cast<RouteTable*>(&kProgramRoutes), request), kSettingsBodyLimit);
    // Refused: the map's 403, the connection closed.
    request.clientAddress = 0xC0A80002u;
    // A new Response keeps the first answer out of this comparison. The request is otherwise the
    // one that just got 200, so only the client address can cause the 403.
    Response refused;
    test::CaptureStdout(
        [&] { EXPECT_FALSE(AnswerRoute(const_cast<RouteTable*>(&kProgramRoutes), request, &refused)); });
    EXPECT_EQ(std::string(refused.lead, refused.leadLength) + std::string(refused.head, refused.headLength),
              std::string("HTTP/1.1 403 Forbidden\r\nContent-length: 0\r\n") + kMapHeaders + "\r\n");
}

}  // namespace
}  // namespace kelvora
