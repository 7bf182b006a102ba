// The routes as another device of the network meets them: the key in the
// query (which sets the cookie) or in the cookie on every route, the 403 and
// one line for each refusal, the loopback as it always was; the page served
// to each side; the key kept off the request's line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lan_access.h"
#include "reply_route.h"
#include "routes.h"
#include "square_table.h"
#include "test_support.h"

namespace kelvora {
namespace {

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";
constexpr char kWrong[] = "1123456789abcdef0123456789abcdef";
constexpr char kAddress[] = "http://10.228.0.1:2280/?key=0123456789abcdef0123456789abcdef";
constexpr uint32_t kShack = 0x0AE40001u;   // 10.228.0.1, the listener for other devices
constexpr uint32_t kTablet = 0x0AE40002u;  // 10.228.0.2
constexpr uint32_t kLoopback = 0x7F000001u;
const std::string kCookieLine =
    std::string("Set-Cookie: kelvora_key=") + kKey + "; HttpOnly; SameSite=Strict; Path=/\r\n";

struct Asked {
    bool keep;
    std::string bytes;
    std::string said;
};

class LanRoutes : public test::TableTest {
protected:
    void SetUp() override {
        test::TableTest::SetUp();
        Start(false);
    }
    void TearDown() override {
        ReplyStop();
        LanAccessStart("", false, "");
        test::TableTest::TearDown();
    }
    void Start(bool remoteCall) {
        ReplyStop();
        LanAccessStart(kKey, remoteCall, kAddress);
        test::CaptureStdout([] { ReplyStart(); });
    }
    // A GET of `target` from `client`, taken by the listener for other
    // devices (or the loopback's, for a loopback client).
    Asked Ask(const std::string& target, std::vector<std::string> headers, uint32_t client = kTablet,
              const char* method = "GET") {
        test::HeaderFieldsOf fields(headers);
        HttpRequest request;
        request.method = method;
        request.target = target.c_str();
        request.version = "HTTP/1.1";
        request.fields = fields.fields;
        request.clientAddress = client;
        request.listenAddress = client == kLoopback ? kLoopback : kShack;
        request.listenPort = 2280;
        request.listenName = "shack";
        Response response;
        Asked asked{};
        asked.said = test::CaptureStdout(
            [&] { asked.keep = AnswerRoute(const_cast<RouteTable*>(&kProgramRoutes), request, &response); });
        SendPiece pieces[3];
        const int count = response.Pieces(0, pieces);
        for (int i = 0; i < count; ++i) asked.bytes.append(static_cast<const char*>(pieces[i].data), pieces[i].length);
        return asked;
    }
};

const std::vector<std::string> kShackHost = {"Host: 10.228.0.1:2280"};

struct AccessCase {
    const char* name;
    std::string target;
    std::vector<std::string> headers;
    uint32_t client;
    bool served;
    bool setsCookie;
    const char* line;  // the refusal's line after the request's ("" none)
};

class LanAccess : public LanRoutes, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(LanAccess, KeyOrCookieOnEveryRoute) {
    const AccessCase& c = GetParam();
    Asked a = Ask(c.target, c.headers, c.client);
    EXPECT_EQ(a.bytes.find(" 200 OK\r\n") != std::string::npos, c.served) << a.bytes.substr(0, 300);
    EXPECT_EQ(a.keep, c.served) << "every refusal closes the connection";
    if (!c.served) {
        EXPECT_EQ(a.bytes.compare(0, 23, "HTTP/1.1 403 Forbidden\r"), 0) << a.bytes.substr(0, 100);
    }
    EXPECT_EQ(a.bytes.find(kCookieLine) != std::string::npos, c.setsCookie) << a.bytes.substr(0, 400);
    const size_t end = a.said.find('\n');
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(a.said.substr(end + 1), c.line);
}

const std::string kGoodCookie = std::string("Cookie: theme=dark; kelvora_key=") + kKey;
const std::string kWrongCookie = std::string("Cookie: kelvora_key=") + kWrong;
const std::string kHost = "Host: 10.228.0.1:2280";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Requests, LanAccess, ::testing::Values(
    AccessCase{"PageWithTheKey", std::string("/?key=") + kKey, {kHost}, kTablet, true, true, ""},
    AccessCase{"DataWithTheKey", std::string("/squares.geojson?key=") + kKey, {kHost}, kTablet, true, true, ""},
    AccessCase{"FileWithTheKeyAmongOthers", std::string("/map.js?v=2&key=") + kKey, {kHost}, kTablet, true, true, ""},
    // Google Earth keeps the key in its link: no cookie for it.
    AccessCase{"FeedWithTheKey", std::string("/kml?key=") + kKey, {kHost}, kTablet, true, false, ""},
    AccessCase{"PageWithTheCookie", "/", {kHost, kGoodCookie}, kTablet, true, false, ""},
    AccessCase{"DataWithTheCookie", "/squares.geojson", {kHost, kGoodCookie}, kTablet, true, false, ""},
    AccessCase{"FeedWithTheCookie", "/kml", {kHost, kGoodCookie}, kTablet, true, false, ""},
    AccessCase{"TheMachinesName", std::string("/?key=") + kKey, {"Host: shack:2280"}, kTablet, true, true, ""},
    AccessCase{"NoKey", "/", {kHost}, kTablet, false, false, "remote refused: no key\n"},
    AccessCase{"NoKeyForTheFeed", "/kml", {kHost}, kTablet, false, false, "remote refused: no key\n"},
    AccessCase{"EmptyKey", "/?key=", {kHost}, kTablet, false, false, "remote refused: wrong key\n"},
    AccessCase{"WrongKey", std::string("/?key=") + kWrong, {kHost}, kTablet, false, false, "remote refused: wrong key\n"},
    AccessCase{"KeyInCapitals", "/?key=0123456789ABCDEF0123456789ABCDEF", {kHost}, kTablet, false, false,
               "remote refused: wrong key\n"},
    AccessCase{"KeyCut", "/?key=0123456789abcdef0123456789abcde", {kHost}, kTablet, false, false,
               "remote refused: wrong key\n"},
    AccessCase{"WrongCookie", "/", {kHost, kWrongCookie}, kTablet, false, false, "remote refused: wrong key\n"},
    // A bookmark with a new key over an old cookie: the query's decides.
    AccessCase{"WrongKeyOverAGoodCookie", std::string("/?key=") + kWrong, {kHost, kGoodCookie}, kTablet, false, false,
               "remote refused: wrong key\n"},
    AccessCase{"GoodKeyOverAnOldCookie", std::string("/?key=") + kKey, {kHost, kWrongCookie}, kTablet, true, true, ""},
    AccessCase{"ForeignHost", std::string("/?key=") + kKey, {"Host: evil.test:2280"}, kTablet, false, false,
               "remote refused: Host\n"},
    AccessCase{"LoopbacksHostFromTheNetwork", std::string("/?key=") + kKey, {"Host: 127.0.0.1:2280"}, kTablet, false,
               false, "remote refused: Host\n"},
    // This machine needs no key, as it never did; a key it sends sets nothing.
    AccessCase{"LoopbackWithoutKey", "/", {"Host: 127.0.0.1:2280"}, kLoopback, true, false, ""},
    AccessCase{"LoopbackFeed", "/kml", {"Host: 127.0.0.1:2280"}, kLoopback, true, false, ""},
    AccessCase{"LoopbackWithAKey", std::string("/?key=") + kKey, {"Host: 127.0.0.1:2280"}, kLoopback, true, false, ""}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

// Without a listener for other devices there is no key, and nobody from
// elsewhere is let in whatever they send.
TEST_F(LanRoutes, WithoutAKeyNobodyElseIsLetIn) {
    LanAccessStart("", false, "");
    EXPECT_EQ(Ask(std::string("/?key=") + kKey, kShackHost).keep, false);
    EXPECT_EQ(Ask("/?key=", kShackHost).keep, false);
    EXPECT_EQ(Ask("/", {kHost, "Cookie: kelvora_key="}).keep, false);
}

// The feed's bytes are the same for the other device as for the loopback.
TEST_F(LanRoutes, FeedIsTheLoopbacksFeed) {
    ReportGrid("FN42", "Q1AAA");
    const std::string remote = Ask(std::string("/kml?key=") + kKey, kShackHost).bytes;
    const std::string local = Ask("/kml", {"Host: 127.0.0.1:2280"}, kLoopback).bytes;
    EXPECT_EQ(remote, local);
    EXPECT_NE(local.find("<Placemark>"), std::string::npos);
}

// The key never reaches the diagnostic lines by the request's.
TEST_F(LanRoutes, TheRequestsLineHidesTheKey) {
    EXPECT_EQ(Ask(std::string("/squares.geojson?v=1&key=") + kKey + "&x=2", kShackHost).said,
              "HandleRequest(/squares.geojson?v=1&key=*&x=2,HTTP/1.1)\n");
    EXPECT_EQ(Ask("/?key=", kShackHost).said.substr(0, 30), "HandleRequest(/?key=*,HTTP/1.1");
}

std::string Body(const std::string& bytes) { return bytes.substr(bytes.find("\r\n\r\n") + 4); }

// The local page carries the address and the token; the other device's
// says whether it may call, and has the token only when it may.
TEST_F(LanRoutes, EachSideItsPage) {
    const std::string token = ReplyToken();
    ASSERT_EQ(token.size(), 64u);
    const std::string local = Body(Ask("/", {"Host: 127.0.0.1:2280"}, kLoopback).bytes);
    EXPECT_NE(local.find(std::string("<meta name=\"kelvora-lan\" content=\"") + kAddress + "\">"), std::string::npos);
    EXPECT_NE(local.find("<meta name=\"kelvora-token\" content=\"" + token + "\">"), std::string::npos);
    EXPECT_NE(local.find("<meta name=\"kelvora-remote\" content=\"\">"), std::string::npos);

    const std::string remote = Body(Ask("/", {kHost, kGoodCookie}).bytes);
    EXPECT_NE(remote.find("<meta name=\"kelvora-remote\" content=\"no-call\">"), std::string::npos);
    EXPECT_NE(remote.find("<meta name=\"kelvora-token\" content=\"\">"), std::string::npos);
    EXPECT_NE(remote.find("<meta name=\"kelvora-lan\" content=\"\">"), std::string::npos);
    EXPECT_EQ(remote.find(kKey), std::string::npos);

    Start(true);
    const std::string calling = Body(Ask("/", {kHost, kGoodCookie}).bytes);
    EXPECT_NE(calling.find("<meta name=\"kelvora-remote\" content=\"call\">"), std::string::npos);
    EXPECT_NE(calling.find(std::string("<meta name=\"kelvora-token\" content=\"") + ReplyToken() + "\">"),
              std::string::npos);
    EXPECT_EQ(calling.find(kKey), std::string::npos);
}

// /reply from another device: refused by the key's check first, then, with
// the key, by the Reply's own peer check unless calling is allowed; with it,
// its Origin must be the page's own.
TEST_F(LanRoutes, ReplyFromTheNetwork) {
    auto post = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> headers = {kHost, "Content-Type: application/json",
                                            std::string("X-Kelvora-Token: ") + ReplyToken()};
        headers.insert(headers.end(), extra.begin(), extra.end());
        Asked a = Ask("/reply", headers, kTablet, "POST");
        return a.said.substr(a.said.find('\n') + 1);
    };
    EXPECT_EQ(post({"Origin: http://10.228.0.1:2280"}), "reply refused: no key\n");
    EXPECT_EQ(post({"Origin: http://10.228.0.1:2280", kGoodCookie}), "reply refused: not from the loopback\n");
    Start(true);
    EXPECT_EQ(post({"Origin: http://127.0.0.1:2280", kGoodCookie}), "reply refused: Origin\n");
    EXPECT_EQ(post({"Origin: http://10.228.0.1:2280", kWrongCookie}), "reply refused: wrong key\n");
    // Past every check: the body names no call this table holds.
    EXPECT_EQ(post({"Origin: http://10.228.0.1:2280", kGoodCookie}).substr(0, 9), "reply: bo");
}

}  // namespace
}  // namespace kelvora
