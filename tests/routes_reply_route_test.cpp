// POST /reply in-process, with a UDP socket on 127.0.0.1 as the fake WSJT-X
// whose Decodes the intake took: the page's request makes the Reply WSJT-X
// accepted arrive at that socket, and every refusal and every other answer
// sends nothing (the next datagram there is the one a later good request
// sent). The server listens on 127.0.0.1 only, so the client that is not on
// the loopback is tried here, with its address as the HTTP layer hands it on.
// And the page with this run's token.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "activity_state.h"
#include "byte_buffer.h"
#include "datagram_builder.h"
#include "decode_table.h"
#include "geojson_document.h"
#include "receiver.h"
#include "reply_route.h"
#include "response.h"
#include "routes.h"
#include "square_table.h"
#include "test_support.h"

namespace kelvora {
namespace {

constexpr uint32_t kLoopback = 0x7F000001u;
const std::string kBody = R"({"call":"JA1ZKM","id":"WSJT-X"})";

class ReplyRouteTest : public test::TableTest {
protected:
    void SetUp() override {
        test::TableTest::SetUp();
        fake = UdpOpen();
        ASSERT_TRUE(UdpBind(fake, 0));
        port = SocketLocalPort(fake);
        ReplyStart();
        Receive(test::ReadFileBytes(test::OwnDataDir() + "/wsjtx-more/reply_src_decode_cq_ja1zkm.bin"));
        accepted = test::ReadFileBytes(test::OwnDataDir() + "/wsjtx-more/reply_r01_baseline_ja1zkm_accepted.bin");
        ASSERT_FALSE(accepted.empty());
    }
    void TearDown() override {
        ReplyStop();
        SocketClose(fake);
        test::TableTest::TearDown();
    }
    void Receive(const std::vector<uint8_t>& d) {
        std::memcpy(intakeReceiver.datagrams[0], d.data(), d.size());
        test::CaptureStdout(
            [&] { HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>(d.size()), kLoopback, port); });
    }
    // The page's own headers, with `changes` ("Name: value" in place of the
    // line of that name; "Name:" alone leaves the line out).
    std::vector<std::string> Headers(const std::vector<std::string>& changes = {}) {
        std::vector<std::string> lines = {"Host: 127.0.0.1:2280", "Origin: http://127.0.0.1:2280",
                                          "Content-Type: application/json",
                                          std::string("X-Kelvora-Token: ") + ReplyToken()};
        for (const std::string& c : changes) {
            std::string name = c.substr(0, c.find(':') + 1);
            for (auto it = lines.begin(); it != lines.end(); ++it) {
                if (it->compare(0, name.size(), name) == 0) {
                    lines.erase(it);
                    break;
                }
            }
            if (c.size() > name.size()) lines.push_back(c);
        }
        return lines;
    }
    ReplyAnswer Ask(const std::vector<std::string>& headerLines, const std::string& body = kBody,
                    const char* method = "POST", uint32_t client = kLoopback) {
        test::HeaderFieldsOf headers(headerLines);
        ReplyAnswer answer{};
        output = test::CaptureStdout([&] {
            answer = AnswerReply(method, client, headers.fields, test::kProgramListener, body.data(), body.size(),
                                 body.size() > kReplyBodyLimit);
        });
        return answer;
    }
    std::string Next() { return test::NextDatagram(fake); }
    std::string Accepted() const { return std::string(accepted.begin(), accepted.end()); }

    Socket fake = kNoSocket;
    uint16_t port = 0;
    std::vector<uint8_t> accepted;
    std::string output;
};

TEST_F(ReplyRouteTest, ThePagesRequestSendsTheReplyWsjtxAccepted) {
    ReplyAnswer a = Ask(Headers());
    EXPECT_EQ(a.status, 204);
    EXPECT_FALSE(a.close);
    EXPECT_EQ(output, "reply to JA1ZKM sent to WSJT-X\n");
    EXPECT_EQ(Next(), Accepted());
    // The id may be left out when one instance heard the call.
    EXPECT_EQ(Ask(Headers(), R"({"call":"JA1ZKM"})").status, 204);
    EXPECT_EQ(Next(), Accepted());
}

TEST_F(ReplyRouteTest, ASchema3InstanceGetsSchema3) {
    // The instance moved to schema 3 (another listener answered it so).
    std::vector<uint8_t> d = test::ReadFileBytes(test::OwnDataDir() + "/wsjtx-more/reply_src_decode_cq_ja1zkm.bin");
    d[7] = 3;
    Receive(d);
    EXPECT_EQ(Ask(Headers()).status, 204);
    std::vector<uint8_t> schema3 =
        test::ReadFileBytes(test::OwnDataDir() + "/wsjtx-more/reply_r20_schema3_accepted.bin");
    EXPECT_EQ(Next(), std::string(schema3.begin(), schema3.end()));
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> changes;
    uint32_t client;
    const char* line;
};

class ReplyRefusals : public ReplyRouteTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ReplyRefusals, ForbiddenClosedAndNothingSent) {
    const RefusalCase& c = GetParam();
    ReplyAnswer a = Ask(Headers(c.changes), kBody, "POST", c.client);
    EXPECT_EQ(a.status, 403);
    EXPECT_TRUE(a.close);
    EXPECT_EQ(output, std::string("reply refused: ") + c.line + "\n");
    // The next datagram at the fake is the good request's: the refused one sent none.
    ASSERT_EQ(Ask(Headers()).status, 204);
    EXPECT_EQ(Next(), Accepted());
}

INSTANTIATE_TEST_SUITE_P(
    Refused, ReplyRefusals,
    ::testing::Values(
        RefusalCase{"NotFromLoopback", {}, 0x0A000002u, "not from the loopback"},
        RefusalCase{"EvilHost", {"Host: evil.test:2280"}, kLoopback, "Host"},
        RefusalCase{"NoOrigin", {"Origin:"}, kLoopback, "Origin"},
        RefusalCase{"OtherOrigin", {"Origin: http://evil.test"}, kLoopback, "Origin"},
        RefusalCase{"NoToken", {"X-Kelvora-Token:"}, kLoopback, "token"},
        RefusalCase{"WrongToken", {"X-Kelvora-Token: " + std::string(64, '0')}, kLoopback, "token"},
        RefusalCase{"FormType", {"Content-Type: application/x-www-form-urlencoded"}, kLoopback, "Content-Type"}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

struct OtherCase {
    const char* name;
    const char* method;
    std::string body;
    int status;
};

class ReplyOthers : public ReplyRouteTest, public ::testing::WithParamInterface<OtherCase> {};

TEST_P(ReplyOthers, AnsweredAndNothingSent) {
    const OtherCase& c = GetParam();
    ReplyAnswer a = Ask(Headers(), c.body, c.method);
    EXPECT_EQ(a.status, c.status);
    EXPECT_FALSE(a.close);
    ASSERT_EQ(Ask(Headers()).status, 204);
    EXPECT_EQ(Next(), Accepted());
}

INSTANTIATE_TEST_SUITE_P(
    Answered, ReplyOthers,
    ::testing::Values(OtherCase{"Get", "GET", "", 405}, OtherCase{"NotJson", "POST", "call=JA1ZKM", 400},
                      OtherCase{"OverTheLimit", "POST", kBody + std::string(kReplyBodyLimit, ' '), 400},
                      OtherCase{"UnknownCall", "POST", R"({"call":"Q9NONE"})", 404},
                      OtherCase{"CallOfOtherInstance", "POST", R"({"call":"JA1ZKM","id":"JTDX"})", 409}),
    [](const ::testing::TestParamInfo<OtherCase>& param) { return std::string(param.param.name); });

TEST_F(ReplyRouteTest, AClosedInstanceIsNoLongerCalled) {
    Receive(test::CloseDatagram("WSJT-X"));
    EXPECT_EQ(Ask(Headers()).status, 409);
    EXPECT_EQ(Ask(Headers(), R"({"call":"JA1ZKM"})").status, 404);
    EXPECT_EQ(Next(), "<nothing>");
}

// What came after the Decode, and what the page's request then gets: after
// a Clear of its Band Activity, or a WSPR spot of the call by the same
// instance, no decode is kept (404); once its instance is silent the decode
// is kept but not called (409 with its body), until the instance is heard
// again. Nothing is sent unless the answer is 204.
struct Step {
    uint32_t waitMs;                // the tick moves on by this much
    std::vector<uint8_t> datagram;  // then this comes from the fake WSJT-X (none when empty)
};

struct StaleCase {
    const char* name;
    std::vector<Step> after;
    int status;
    const char* body;
    const char* line;
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class ReplyStale : public ReplyRouteTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(ReplyStale, NothingIsSentForADecodeWsjtxNoLongerHas) {
    const StaleCase& c = GetParam();
    for (const Step& step : c.after) {
        test::fakeNow += step.waitMs;
        if (!step.datagram.empty()) Receive(step.datagram);
    }
    ReplyAnswer a = Ask(Headers());
    EXPECT_EQ(a.status, c.status);
    EXPECT_FALSE(a.close);
    EXPECT_STREQ(a.body, c.body);
    EXPECT_EQ(output, c.line);
    EXPECT_EQ(Next(), c.status == 204 ? Accepted() : "<nothing>");
    // Neither touches the square.
    ASSERT_NE(test::FindSquare("PM95"), nullptr);
    EXPECT_STREQ(test::FindSquare("PM95")->calls, " JA1ZKM ");
}

constexpr char kSent[] = "reply to JA1ZKM sent to WSJT-X\n";
constexpr char kSilent[] = "reply to JA1ZKM not sent: WSJT-X is silent\n";
constexpr char kNoDecode[] = "reply to JA1ZKM: no decode kept\n";

std::vector<uint8_t> Own(const char* file) { return test::ReadFileBytes(test::OwnDataDir() + "/" + file); }

const std::vector<uint8_t> kHeartbeat = test::HeartbeatDatagram();

INSTANTIATE_TEST_SUITE_P(
    Stale, ReplyStale,
    ::testing::Values(
        StaleCase{"Nothing", {}, 204, nullptr, kSent},
        StaleCase{"Wsjtx261Erase", {{0, Own("wsjtx/wsjtx261xvfb_0092_clear.bin")}}, 404, nullptr, kNoDecode},
        StaleCase{"WsprErase", {{0, Own("wsjtx-more/wspr_clear_after_erase.bin")}}, 404, nullptr, kNoDecode},
        StaleCase{"ClearOfRxFrequency", {{0, test::ClearDatagram("WSJT-X", 1)}}, 204, nullptr, kSent},
        // The instance spotted the call in WSPR after its Decode: that is its
        // last line of the call, and no Reply can name a spot.
        StaleCase{
            "SpottedInWsprSince", {{120000, Own("wsjtx-more/wspr_1800_3_ja1zkm_pm95.bin")}}, 404, nullptr, kNoDecode},
        StaleCase{"DecodedAgainAfterItsSpot",
                  {{120000, Own("wsjtx-more/wspr_1800_3_ja1zkm_pm95.bin")},
                   {120000, Own("wsjtx-more/reply_src_decode_cq_ja1zkm.bin")}},
                  204,
                  nullptr,
                  kSent},
        StaleCase{"HeardJustUnder45s", {{kInstanceSilentMs - 1, {}}}, 204, nullptr, kSent},
        StaleCase{"Silent45s", {{kInstanceSilentMs, {}}}, 409, kReplySilentBody, kSilent},
        StaleCase{"HeartbeatsKeepItHeard",
                  {{15000, kHeartbeat}, {15000, kHeartbeat}, {15000, kHeartbeat}, {15000, kHeartbeat}},
                  204,
                  nullptr,
                  kSent},
        StaleCase{"HeardAgainAfterItsSilence", {{120000, kHeartbeat}}, 204, nullptr, kSent},
        StaleCase{"AnotherInstanceHeard",
                  {{60000, test::HeartbeatDatagram(test::HeartbeatFields{"JTDX"})}},
                  409,
                  kReplySilentBody,
                  kSilent}),
    [](const ::testing::TestParamInfo<StaleCase>& param) { return std::string(param.param.name); });

// A call heard only in WSPR is refused as a call without a decode is, the
// instance named or not, and nothing is sent; another instance's spot of a
// decoded call leaves its Reply to the instance that decoded it.
TEST_F(ReplyRouteTest, ACallHeardOnlyInWsprIsNotFound) {
    Receive(test::ReadFileBytes(test::OwnDataDir() + "/wsjtx-more/wspr_1800_1_w2kxy_fn31.bin"));
    ASSERT_NE(test::FindSquare("FN31"), nullptr);
    for (const char* call : {"W2KXY", "Q9NONE"}) {
        for (const std::string& id : {std::string(), std::string(R"(,"id":"WSJT-X")")}) {
            const std::string body = std::string(R"({"call":")") + call + "\"" + id + "}";
            ReplyAnswer a = Ask(Headers(), body);
            EXPECT_EQ(a.status, 404) << body;
            EXPECT_FALSE(a.close) << body;
            EXPECT_EQ(a.body, nullptr) << body;
            EXPECT_EQ(output, std::string("reply to ") + call + ": no decode kept\n") << body;
        }
    }
    EXPECT_EQ(Next(), "<nothing>");
    test::WsprFields other;
    other.id = "JTDX";
    other.grid = "PM95";
    Receive(test::WsprDatagram("JA1ZKM", other));
    EXPECT_EQ(Ask(Headers(), R"({"call":"JA1ZKM"})").status, 204);
    EXPECT_EQ(Next(), Accepted());
}

TEST_F(ReplyRouteTest, TwoInstancesNeedTheId) {
    std::vector<uint8_t> d = test::DecodeDatagram("CQ JA1ZKM PM95", test::DecodeFields{"JTDX"});
    Receive(d);
    EXPECT_EQ(Ask(Headers(), R"({"call":"JA1ZKM"})").status, 409);
    EXPECT_EQ(Ask(Headers()).status, 204);
    EXPECT_EQ(Next(), Accepted());
}

// The HTTP answer: the status line after the echoed version, no length for
// the 204, the close for a refusal, Allow for the 405.
TEST_F(ReplyRouteTest, HttpAnswers) {
    test::HeaderFieldsOf headers(Headers());
    HttpRequest request;
    request.method = "POST";
    request.target = kReplyTarget;
    request.version = "HTTP/1.1";
    request.fields = headers.fields;
    request.listenAddress = test::kProgramListener.address;
    request.listenPort = test::kProgramListener.port;
    request.body = kBody.data();
    request.bodyLength = kBody.size();
    request.clientAddress = kLoopback;
    auto head = [](const Response& r) { return std::string(r.lead, r.leadLength) + std::string(r.head, r.headLength); };
    {
        Response r;
        test::CaptureStdout([&] { EXPECT_TRUE(AnswerReplyRoute(request, &r)); });
        EXPECT_EQ(head(r), std::string("HTTP/1.1 204 No Content\r\n") + kMapHeaders + "\r\n");
        EXPECT_EQ(Next(), Accepted());
    }
    {
        request.clientAddress = 0xC0A80002u;
        Response r;
        test::CaptureStdout([&] { EXPECT_FALSE(AnswerReplyRoute(request, &r)); });
        EXPECT_EQ(head(r), std::string("HTTP/1.1 403 Forbidden\r\nContent-length: 0\r\n") + kMapHeaders + "\r\n");
        request.clientAddress = kLoopback;
    }
    {
        request.method = "GET";
        Response r;
        test::CaptureStdout([&] { EXPECT_TRUE(AnswerReplyRoute(request, &r)); });
        EXPECT_EQ(head(r), std::string("HTTP/1.1 405 Method Not Allowed\r\nContent-length: 0\r\nAllow: POST\r\n") +
                               kMapHeaders + "\r\n");
    }
    {
        // A silent instance: the page learns why from the body.
        request.method = "POST";
        test::fakeNow += kInstanceSilentMs;
        Response r;
        test::CaptureStdout([&] { EXPECT_TRUE(AnswerReplyRoute(request, &r)); });
        EXPECT_EQ(head(r), std::string("HTTP/1.1 409 Conflict\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                       "Content-length: 6\r\n") +
                               kMapHeaders + "\r\n");
        EXPECT_EQ(std::string(r.body, r.bodyLength), "silent");
        EXPECT_EQ(Next(), "<nothing>");
        request.method = "GET";
    }
    // The route table asks the server for the body of a POST to /reply alone.
    auto* table = const_cast<RouteTable*>(&kProgramRoutes);
    EXPECT_EQ(RouteBodyLimit(table, request), 0u);  // a GET
    request.method = "POST";
    EXPECT_EQ(RouteBodyLimit(table, request), kReplyBodyLimit);
    request.target = "/kml";
    EXPECT_EQ(RouteBodyLimit(table, request), 0u);
}

// The intake keeps and forgets decodes on its thread while the server's
// thread answers Replies and builds the map's data and the main thread
// expires squares: every touch of the table under the one lock (what
// ThreadSanitizer checks), and every Reply that goes out whole.
TEST_F(ReplyRouteTest, IntakeAndRepliesTogether) {
    std::thread intake([&] {
        for (int i = 0; i < 400; ++i) {
            test::DecodeFields f;
            f.snr = -i;
            std::vector<uint8_t> d = test::DecodeDatagram("CQ JA1ZKM PM95", f);
            std::memcpy(intakeReceiver.datagrams[0], d.data(), d.size());
            HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>(d.size()), kLoopback, port);
            if (i % 50 == 0) {
                std::vector<uint8_t> c = test::CloseDatagram("WSJT-X");
                std::memcpy(intakeReceiver.datagrams[0], c.data(), c.size());
                HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>(c.size()), kLoopback, port);
            }
        }
    });
    int sent = 0;
    for (int i = 0; i < 200; ++i) {
        if (Ask(Headers()).status == 204) ++sent;
        LockEnter(&activity.lock);
        ByteBuffer out;
        BuildGeoJson(test::fakeNow, &out);
        ExpireSquares(test::fakeNow);
        LockLeave(&activity.lock);
    }
    intake.join();
    for (int i = 0; i < sent; ++i) {
        std::string got = Next();
        ASSERT_EQ(got.size(), Accepted().size()) << i;  // each whole: only the snr differs
    }
}

// The page carries the token in its tag, and each start makes another.
TEST(ReplyPage, CarriesThisRunsToken) {
    ReplyStart();
    const std::string token = ReplyToken();
    size_t length = 0;
    const char* page = ServedPage(&length);
    const std::string text(page, length);
    ASSERT_EQ(token.size(), kReplyTokenLength);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(text.find("<meta name=\"kelvora-token\" content=\"" + token + "\">"), std::string::npos);
    ReplyStop();
    ReplyStart();
    EXPECT_NE(std::string(ReplyToken()), token);
    ReplyStop();
}

}  // namespace
}  // namespace kelvora
