// The browser map's answers: every built-in file byte for byte with the
// page's headers, the Host check (which requests are answered, which get the
// 403), the exact targets, /squares.geojson as the same moment's GeoJSON with
// its counters fresh and its squares kept until they change, the feed under the
// same Host rule and the 404 whatever the Host, and a kept connection through
// the real server that asks for the page, its data and the feed in turn.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "activity_state.h"
#include "byte_buffer.h"
#include "decode_table.h"
#include "embedded_files.h"
#include "feed_document.h"
#include "geojson_document.h"
#include "http_connection.h"
#include "http_server.h"
#include "instance_table.h"
#include "routes.h"
#include "square_table.h"
#include "squares_document.h"
#include "test_support.h"

namespace kelvora {
namespace {

using test::fakeNow;

constexpr char kPageHeaders[] =
    "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\nX-Frame-Options: DENY\r\n"
    "X-Content-Type-Options: nosniff\r\n";
const std::string kForbidden = std::string("HTTP/1.1 403 Forbidden\r\nContent-length: 0\r\n") + kPageHeaders + "\r\n";
const std::string kFeedForbidden = "HTTP/1.1 403 Forbidden\r\nContent-length: 0\r\n\r\n";

// What a request came to: `keep` is whether the connection may carry another request, `bytes` is
// the head and body as one string.
struct Answer {
    bool keep;
    std::string bytes;
};

// Joins the pieces in order, so the tests compare what a client would receive and do not depend on
// where the response is split. The array has room for three pieces.
std::string Bytes(const Response& response) {
    SendPiece pieces[3];
    int count = response.Pieces(0, pieces);
    std::string all;
    for (int i = 0; i < count; ++i) all.append(static_cast<const char*>(pieces[i].data), pieces[i].length);
    return all;
}

Answer Ask(const char* url, std::vector<std::string> headers, const char* version = "HTTP/1.1") {
    Response response;
    bool keep = false;
    test::CaptureStdout([&] { keep = test::AskRoutes(&response, url, version, headers); });
    return {keep, Bytes(response)};
}

// `length` is the body's length, without the head. `map` is true for the page, its files and
// /squares.geojson, and false for the feed, which goes out without the page headers.
std::string Head200(size_t length, const std::string& type, bool map) {
    return "HTTP/1.1 200 OK\r\nContent-length: " + std::to_string(length) + "\r\nContent-Type: " + type + "\r\n" +
           (map ? kPageHeaders : "") + "\r\n";
}

// What /squares.geojson must carry at fakeNow: the GeoJSON document of the
// same moment, whole.
std::string ExpectedGeoJson() {
    // The document is built from the shared table, so the activity lock is held for the build and
    // let go before the bytes are copied out of the local buffer. The check is an EXPECT because
    // an ASSERT cannot be used in a function that returns a value.
    ByteBuffer document;
    LockEnter(&activity.lock);
    EXPECT_TRUE(BuildGeoJson(fakeNow, &document));
    LockLeave(&activity.lock);
    return std::string(document.data, document.length);
}

// An accepted Host plus an unrelated line, for the tests that are not about the Host check.
const std::vector<std::string> kOurHost = {"Host: 127.0.0.1:2280", "User-Agent: test"};

class MapRoutes : public test::TableTest {};

// ---- The built-in files ------------------------------------------------------

TEST_F(MapRoutes, EveryBuiltInFileIsServedWholeWithThePageHeaders) {
    // Without a lower bound the loop below would pass on an empty list of files.
    ASSERT_GE(kEmbeddedFileCount, 10);
    for (int i = 0; i < kEmbeddedFileCount; ++i) {
        const EmbeddedFile& file = kEmbeddedFiles[i];
        Answer a = Ask(file.target, kOurHost);
        const std::string body(reinterpret_cast<const char*>(file.data), file.length);
        EXPECT_TRUE(a.keep) << file.target;
        // Compared inside EXPECT_TRUE so that a mismatch prints the first 200 bytes of the answer,
        // not two whole files.
        EXPECT_TRUE(a.bytes == Head200(file.length, file.contentType, true) + body)
            << file.target << ": " << a.bytes.substr(0, 200);
    }
    Answer page = Ask("/", kOurHost);
    EXPECT_NE(page.bytes.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(page.bytes.find("<script type=\"module\" src=\"/map.js\"></script>"), std::string::npos);
}

// The map's targets are paths, compared whole and case and all; the feed
// alone keeps its old rule of letters in either case. A query is no part of
// the path (another device's requests carry the key there).
TEST_F(MapRoutes, TargetsAreExact) {
    for (const char* url : {"/map.js?x=1", "/?", "/squares.geojson?key=1"}) {
        EXPECT_NE(Ask(url, kOurHost).bytes.find(" 200 OK\r\n"), std::string::npos) << url;
    }
    for (const char* url : {"/MAP.JS", "/Map.js", "/map.js/", "/map.js#x", "/index.html", "//", "/#", "/x?/map.js",
                            "/SQUARES.GEOJSON", "/squares.geojson/", "/squares.json", "/world.json.gz"}) {
        Answer a = Ask(url, kOurHost);
        EXPECT_FALSE(a.keep) << url;
        EXPECT_EQ(a.bytes, "HTTP/1.1 404 Not found\r\n\r\n") << url;
    }
}

// ---- The Host check -----------------------------------------------------------

struct HostCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> headers;
    bool served;
};

// TableTest is already a gtest fixture, so the parameter comes in through WithParamInterface.
// TestWithParam would bring in a second Test base.
class MapHost : public test::TableTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(MapHost, ServedOnlyWhenTheRequestNamesThisServer) {
    ReportGrid("FN42", "Q1AAA");
    for (const char* url : {"/", "/map.js", "/squares.geojson", "/kml"}) {
        Answer a = Ask(url, GetParam().headers);
        if (GetParam().served) {
            EXPECT_TRUE(a.keep) << url;
            EXPECT_EQ(a.bytes.substr(0, 17), "HTTP/1.1 200 OK\r\n") << url;
        } else {
            EXPECT_FALSE(a.keep) << url << ": nothing more is answered on that connection";
            EXPECT_EQ(a.bytes, std::string(url) == "/kml" ? kFeedForbidden : kForbidden) << url;
        }
    }
}

std::vector<std::string> ManyLines(const std::string& first) {
    std::vector<std::string> lines = {first};
    while (lines.size() <= kMaxHeaderFields) lines.push_back("X-Filler: " + std::to_string(lines.size()));
    return lines;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Hosts, MapHost, ::testing::Values(
    HostCase{"Address", {"Host: 127.0.0.1:2280"}, true},
    HostCase{"Localhost", {"Host: localhost:2280"}, true},
    HostCase{"LocalhostInCapitals", {"Host: LocalHost:2280"}, true},
    HostCase{"FieldNameInLowerCase", {"host: 127.0.0.1:2280"}, true},
    HostCase{"FieldNameInCapitals", {"HOST: localhost:2280"}, true},
    HostCase{"BlanksAroundTheValue", {"Host: \t 127.0.0.1:2280 \t"}, true},
    HostCase{"NoBlankAfterTheColon", {"Host:127.0.0.1:2280"}, true},
    HostCase{"AmongOtherLines", {"Accept: */*", "Connection: keep-alive", "Host: 127.0.0.1:2280", "Cookie: x"}, true},
    HostCase{"NoHostLineAtAll", {"User-Agent: an HTTP/1.0 client"}, true},
    HostCase{"NoHeaderLines", {}, true},
    HostCase{"OtherFieldsAboutHostsDoNotCount", {"X-Forwarded-Host: evil.example", "Hostname: x", "Host: localhost:2280"}, true},
    HostCase{"ForeignName", {"Host: evil.example:2280"}, false},
    HostCase{"ForeignNameOnDefaultPort", {"Host: evil.example"}, false},
    HostCase{"NameThatEndsLikeOurs", {"Host: evil-localhost:2280"}, false},
    HostCase{"NameThatStartsLikeOurs", {"Host: 127.0.0.1.nip.io:2280"}, false},
    HostCase{"LocalhostWithATrailingDot", {"Host: localhost.:2280"}, false},
    HostCase{"AddressWithoutPort", {"Host: 127.0.0.1"}, false},
    HostCase{"OtherPort", {"Host: 127.0.0.1:80"}, false},
    HostCase{"PortWithALeadingZero", {"Host: 127.0.0.1:02280"}, false},
    HostCase{"PortWithMore", {"Host: 127.0.0.1:2280.evil.example"}, false},
    HostCase{"EmptyPort", {"Host: 127.0.0.1:"}, false},
    HostCase{"OtherPortOfTheSameLength", {"Host: 127.0.0.1:2281"}, false},
    HostCase{"LocalhostOtherPortOfTheSameLength", {"Host: localhost:2281"}, false},
    HostCase{"OtherLoopbackAddress", {"Host: 127.0.0.2:2280"}, false},
    HostCase{"Ipv6Loopback", {"Host: [::1]:2280"}, false},
    HostCase{"EmptyValue", {"Host:"}, false},
    HostCase{"TwoNames", {"Host: 127.0.0.1:2280, evil.example"}, false},
    HostCase{"UserInfo", {"Host: evil@127.0.0.1:2280"}, false},
    HostCase{"TwoHostLinesBothOurs", {"Host: 127.0.0.1:2280", "Host: 127.0.0.1:2280"}, false},
    HostCase{"TwoHostLinesOneForeign", {"Host: evil.example:2280", "Host: 127.0.0.1:2280"}, false},
    HostCase{"HeaderBlockTooLongToSeeWhole", ManyLines("Host: 127.0.0.1:2280"), false}),
    [](const auto& c) { return std::string(c.param.name); });
// clang-format on

// The feed asked by Google Earth (Host 127.0.0.1:2280) gets the same bytes as
// one asked without a Host, and none of the map's headers; a target that is
// none of ours gets its 404 whatever the Host says.
TEST_F(MapRoutes, FeedBytesAreTheSameForEveryAllowedRequest) {
    ReportGrid("FN42", "Q1AAA");
    const std::vector<std::string> foreign = {"Host: evil.example:2280"};
    Answer plain = Ask("/kml", {});
    Answer earth = Ask("/kml", {"Host: 127.0.0.1:2280", "Accept: application/vnd.google-earth.kml+xml"});
    EXPECT_TRUE(earth.keep);
    EXPECT_EQ(earth.bytes, plain.bytes);
    EXPECT_EQ(earth.bytes.find(kPageHeaders), std::string::npos);
    EXPECT_EQ(earth.bytes.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    // A foreign Host together with an unknown target shows which answer wins: the 404, not the
    // 403.
    Answer missing = Ask("/x", foreign, "HTTP/1.0");
    EXPECT_FALSE(missing.keep);
    EXPECT_EQ(missing.bytes, "HTTP/1.0 404 Not found\r\n\r\n");
}

// The 403 echoes the version as every answer does; the map's carries the
// map's headers, the feed's is the bare one it always was.
TEST_F(MapRoutes, ForbiddenEchoesTheVersion) {
    Answer a = Ask("/", {"Host: evil.example:2280"}, "HTTP/1.0");
    EXPECT_EQ(a.bytes, std::string("HTTP/1.0 403 Forbidden\r\nContent-length: 0\r\n") + kPageHeaders + "\r\n");
    Answer feed = Ask("/kml", {"Host: evil.example:2280"}, "HTTP/1.0");
    EXPECT_EQ(feed.bytes, "HTTP/1.0 403 Forbidden\r\nContent-length: 0\r\n\r\n");
}

// ---- /squares.geojson -----------------------------------------------------------

TEST_F(MapRoutes, SquaresAreTheGeoJsonOfTheSameMoment) {
    // Three different values, so that counters swapped in the document would show.
    activity.udpMessageCount = 9;
    activity.decodeCount = 4;
    activity.gridReportCount = 3;
    ReportGrid("FN42", "Q1AAA");
    ReportGrid("FN42", "Q2BBB");
    ReportGrid("JO65", "<img/src=x/onerror=alert(1)>");
    // 150000 ms is two and a half minutes, so both squares are two whole minutes old and land in
    // ageHistogram[2]. The sum below is 2, not 3, because FN42 counts once although two calls
    // reported it.
    fakeNow += 150000;
    Answer a = Ask("/squares.geojson", kOurHost);
    const std::string document = ExpectedGeoJson();
    EXPECT_TRUE(a.keep);
    EXPECT_EQ(a.bytes, Head200(document.size(), "application/geo+json", true) + document);
    int sum = 0;
    for (int v : activity.ageHistogram) sum += v;
    EXPECT_EQ(sum, 2) << "the histogram is refilled as for /kml";
    EXPECT_EQ(activity.ageHistogram[2], 2);
}

TEST_F(MapRoutes, EmptyTable) {
    Answer a = Ask("/squares.geojson", kOurHost);
    EXPECT_EQ(a.bytes, Head200(ExpectedGeoJson().size(), "application/geo+json", true) + ExpectedGeoJson());
}

// The counters grow with every datagram, the squares only now and then: the
// squares' part is kept and handed out again while the counters in front of
// it are those of the moment.
TEST_F(MapRoutes, CountersAreFreshWhileTheSquaresAreKept) {
    ReportGrid("FN42", "Q1AAA");
    // This reference is held to the end of the test. Were it released here, a new buffer could be
    // given the same address and the pointer comparison below would prove nothing.
    SharedBuffer* before = SquaresDocument();
    ASSERT_NE(before, nullptr);
    Answer first = Ask("/squares.geojson", kOurHost);
    activity.udpMessageCount += 1000;
    activity.decodeCount += 10;
    Answer second = Ask("/squares.geojson", kOurHost);
    EXPECT_EQ(second.bytes, Head200(ExpectedGeoJson().size(), "application/geo+json", true) + ExpectedGeoJson());
    // Guards the test itself: if the counters had not reached the document, both answers would be
    // equal and the check above would say little.
    EXPECT_NE(second.bytes, first.bytes);
    SharedBuffer* after = SquaresDocument();
    EXPECT_EQ(after, before) << "the squares did not change, so neither does their buffer";
    SharedBufferRelease(before);
    SharedBufferRelease(after);
}

// What a change does to the squares' part: with nothing it shows changed the
// same buffer is handed out again, otherwise a new one, and the old one stays
// as it was for whoever still holds it.
struct ChangeCase {
    const char* name;
    // A plain function pointer, so the cases can only be lambdas without captures. They act on the
    // global table and on fakeNow.
    void (*change)();
    bool madeAgain;
};

class SquaresDocumentChange : public test::TableTest, public ::testing::WithParamInterface<ChangeCase> {};

// A Status of the instance `id` at the table's tick.
void Status(const char* id, uint64_t dialHz) {
    RecordStatus(StationStatus{{id, std::strlen(id)}, dialHz, {"FT8", 3}, {"K1ABC", 5}, {"FN42", 4}, {}, {}}, fakeNow);
}

// The two squares heard again at the table's tick, as they were.
void HeardAgain() {
    ReportGrid("FN42", "Q1AAA", Band::band20m);
    ReportGrid("JO65", "Q2BBB");
}

TEST_P(SquaresDocumentChange, NewBufferOnlyWhenTheTableChanged) {
    ReportGrid("FN42", "Q1AAA", Band::band20m);
    ReportGrid("JO65", "Q2BBB");
    fakeNow += 30000;
    Status("WSJT-X", 14074000);
    SharedBuffer* before = SquaresDocument();
    ASSERT_NE(before, nullptr);
    const std::string beforeBytes(before->bytes, before->length);
    GetParam().change();
    SharedBuffer* after = SquaresDocument();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after != before, GetParam().madeAgain);
    EXPECT_EQ(std::string(before->bytes, before->length), beforeBytes) << "a document handed out changed";
    char counters[kGeoJsonCountersCapacity];
    EXPECT_EQ(std::string(counters, FormatGeoJsonCounters(counters)) + std::string(after->bytes, after->length),
              ExpectedGeoJson())
        << "not the table as it is";
    SharedBufferRelease(before);
    SharedBufferRelease(after);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Changes, SquaresDocumentChange, ::testing::Values(
    ChangeCase{"Nothing", [] {}, false},
    ChangeCase{"Counters", [] { activity.udpMessageCount += 5; activity.gridReportCount += 1; }, false},
    ChangeCase{"TimeWithinTheMinute", [] { fakeNow += 29000; }, false},
    ChangeCase{"KnownCallAgain", [] { ReportGrid("FN42", "Q1AAA"); }, false},
    ChangeCase{"FeedFetchedMeanwhile", [] { SharedBufferRelease(FeedDocument()); }, false},
    ChangeCase{"AgeReachesAMinute", [] { fakeNow += 30000; }, true},
    ChangeCase{"AgeMovedAndTheFeedSawItFirst", [] { fakeNow += 30000; SharedBufferRelease(FeedDocument()); }, true},
    ChangeCase{"NewCall", [] { ReportGrid("FN42", "Q3CCC"); }, true},
    ChangeCase{"NewSquare", [] { ReportGrid("AA00", "Q4DDD"); }, true},
    ChangeCase{"Reset", [] { ResetSquares(); }, true},
    ChangeCase{"ResetAndRefilledAlike", [] { ResetSquares(); ReportGrid("FN42", "Q1AAA"); ReportGrid("JO65", "Q2BBB"); }, true},
    // The bands and the instances, which the feed does not show.
    ChangeCase{"KnownCallOnItsBandAgain", [] { ReportGrid("FN42", "Q1AAA", Band::band20m); }, false},
    ChangeCase{"KnownCallOnAnotherBand", [] { ReportGrid("FN42", "Q1AAA", Band::band40m); }, true},
    ChangeCase{"CallWithoutABandHeardOnOne", [] { ReportGrid("JO65", "Q2BBB", Band::band20m); }, true},
    ChangeCase{"RefreshOnAnotherBand", [] { test::CaptureStdout([] { RefreshByCall("Q1AAA", Band::band6m); }); }, true},
    ChangeCase{"SameStatusAgain", [] { Status("WSJT-X", 14074000); }, false},
    ChangeCase{"StatusOnAnotherBand", [] { Status("WSJT-X", 7074000); }, true},
    ChangeCase{"StatusOfAnotherInstance", [] { Status("WSJT-X - 2", 14074000); }, true},
    ChangeCase{"Close", [] { ForgetInstance({"WSJT-X", 6}); }, true},
    ChangeCase{"CloseOfAnIdNotHeld", [] { ForgetInstance({"JTDX", 4}); }, false},
    // Silence comes with time alone: 45 s after its last datagram (the
    // squares heard again, so that no age moves), unless a Heartbeat came.
    ChangeCase{"InstanceFallsSilent", [] { fakeNow += 45000; HeardAgain(); }, true},
    ChangeCase{"HeartbeatKeepsItHeard", [] { fakeNow += 1; NoteHeard({"WSJT-X", 6}); fakeNow += 44999; HeardAgain(); }, false},
    ChangeCase{"SilentInstanceHeardAgain", [] { fakeNow += 45000; SharedBufferRelease(SquaresDocument());
                                                NoteHeard({"WSJT-X", 6}); HeardAgain(); }, true}),
    [](const auto& c) { return std::string(c.param.name); });
// clang-format on

// A decode of `call`, its text `message`, kept for the instance WSJT-X at
// the table's tick, its square `grid` reported with it, as the intake does.
void Decoded(const char* grid, const char* call, const std::string& message) {
    ReportGrid(grid, call);
    HeardDecode decode{};
    decode.messageLength = static_cast<uint8_t>(message.size());
    std::memcpy(decode.message, message.data(), message.size());
    KeepDecode({"WSJT-X", 6}, DatagramSource{0x7F000001u, 50000, 2}, call, decode, fakeNow);
}

// What the squares' part says of each call's decode moves with the decodes
// kept, not only with the squares: a call decoded again with another message
// within its square's minute makes a new part, and so does a decode turning a
// minute older while its square, heard since, does not; in between, the
// same part is handed out again.
TEST_F(MapRoutes, TheSquaresPartFollowsTheDecodes) {
    char counters[kGeoJsonCountersCapacity];
    const auto whole = [&](SharedBuffer* part) {
        return std::string(counters, FormatGeoJsonCounters(counters)) + std::string(part->bytes, part->length);
    };
    Decoded("FN42", "Q1AAA", "CQ Q1AAA FN42");
    fakeNow += 20000;
    SharedBuffer* first = SquaresDocument();
    Decoded("FN42", "Q1AAA", "Q9ZZZ Q1AAA FN42");
    SharedBuffer* second = SquaresDocument();
    EXPECT_NE(second, first);
    EXPECT_EQ(whole(second), ExpectedGeoJson());
    EXPECT_NE(whole(second).find("\"Q9ZZZ Q1AAA FN42\""), std::string::npos);
    fakeNow += 30000;
    ReportGrid("FN42", "Q2BBB");  // the square 30 s after the decode
    SharedBuffer* third = SquaresDocument();
    fakeNow += 29999;
    SharedBuffer* again = SquaresDocument();
    EXPECT_EQ(again, third) << "nothing it shows moved";
    fakeNow += 1;  // the decode 60 s old, its square 30 s
    SharedBuffer* fourth = SquaresDocument();
    EXPECT_NE(fourth, third);
    EXPECT_EQ(whole(fourth), ExpectedGeoJson());
    EXPECT_NE(whole(fourth).find("[\"Q1AAA\",1,"), std::string::npos);
    EXPECT_NE(whole(fourth).find("\"age\":0"), std::string::npos);
    for (SharedBuffer* part : {first, second, third, again, fourth}) SharedBufferRelease(part);
}

// A full table of squares with calls that JSON must escape: the buffer holds
// the whole document, every call listed, nothing after it.
TEST_F(MapRoutes, FullTableIsWrittenWhole) {
    // Four characters and the terminating zero, which the loop never overwrites.
    char grid[5] = {};
    for (int i = 0; i < kMaxSquares; ++i) {
        // The first three characters tell i apart modulo 1800, and the fourth, i / 500, separates
        // the rounds after that. For example, i = 1234 gives "MD42" and i = 3034 gives "MD46". The
        // fourth stays a digit only while i is below 5000.
        grid[0] = static_cast<char>('A' + i / 100 % 18);
        grid[1] = static_cast<char>('A' + i / 10 % 10);
        grid[2] = static_cast<char>('0' + i % 10);
        grid[3] = static_cast<char>('0' + i / 500);
        // Twelve calls in each square, every one with a quote, a backslash and the control byte 1.
        // The number after "\x01" is appended at run time, because hex digits in the same literal
        // would be read as part of the escape.
        for (int k = 0; k < 12; ++k)
            ReportGrid(grid, ("Q" + std::to_string(i) + "\"\\\x01" + std::to_string(k)).c_str());
    }
    // Two squares with the same name would leave the count short, so this also proves that the
    // names above are distinct.
    ASSERT_EQ(activity.squareCount, kMaxSquares);
    SharedBuffer* document = SquaresDocument();
    ASSERT_NE(document, nullptr);
    char counters[kGeoJsonCountersCapacity];
    const std::string expected = ExpectedGeoJson();
    // The lengths are compared first because the check after it reports only true or false, which
    // keeps a huge document out of the failure message.
    EXPECT_EQ(std::string(counters, FormatGeoJsonCounters(counters)).size() + document->length, expected.size());
    EXPECT_TRUE(std::string(counters, FormatGeoJsonCounters(counters)) +
                    std::string(document->bytes, document->length) ==
                expected);
    SharedBufferRelease(document);
}

TEST_F(MapRoutes, WidestCountersFitTheirRoom) {
    // 4294967295 has ten digits, the widest a 32-bit counter can print. The expected text ends in
    // a comma and leaves the object open, since the squares' part follows it directly. A counter
    // added to this text needs kGeoJsonCountersCapacity checked again.
    activity.udpMessageCount = UINT32_MAX;
    activity.decodeCount = UINT32_MAX;
    activity.gridReportCount = UINT32_MAX;
    char counters[kGeoJsonCountersCapacity];
    EXPECT_EQ(std::string(counters, FormatGeoJsonCounters(counters)),
              "{\"type\":\"FeatureCollection\",\"udpMessages\":4294967295,\"decodes\":4294967295,"
              "\"gridReports\":4294967295,");
}

// ---- Through the server ---------------------------------------------------------

class MapServer : public test::TableTest {
protected:
    void SetUp() override {
        test::TableTest::SetUp();
        // Port 0 lets the system pick a free port, so test runs side by side do not collide.
        // Connect() asks the server which one it got.
        ASSERT_TRUE(server.Start("127.0.0.1", 0, handler));
    }
    void TearDown() override {
        // The server stops first, so that it is no longer answering requests while the base
        // fixture is taken down.
        server.Stop();
        test::TableTest::TearDown();
    }
    // The caller owns the returned socket and has to close it.
    int Connect() {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server.Port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        return s;
    }
    // Reads until `bytes` have come or the server closes (then `closed`).
    static std::string Read(int s, size_t bytes, bool* closed) {
        std::string got;
        char chunk[65536];
        *closed = false;
        // One recv may bring only part of an answer, hence the loop. Each wait is limited to 5
        // seconds, and on a timeout the text so far is returned with `closed` still false. The
        // result can be longer than `bytes` when more arrives in the last chunk, so surplus bytes
        // make the caller's comparison fail.
        while (got.size() < bytes) {
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) break;
            ssize_t n = recv(s, chunk, sizeof chunk, 0);
            // 0 is an orderly close by the server and a negative value an error. Both are reported
            // as closed.
            if (n <= 0) {
                *closed = true;
                break;
            }
            got.append(chunk, static_cast<size_t>(n));
        }
        return got;
    }

    HttpServer server;
    HttpHandler handler = RouteHandler(&kProgramRoutes);
};

TEST_F(MapServer, OneKeptConnectionForThePageItsDataAndTheFeed) {
    ReportGrid("FN42", "Q1AAA");
    const EmbeddedFile* page = FindEmbeddedFile("/");
    ASSERT_NE(page, nullptr);
    const std::string pageBody(reinterpret_cast<const char*>(page->data), page->length);
    const std::string expectedPage = Head200(page->length, page->contentType, true) + pageBody;
    const std::string geojson = ExpectedGeoJson();
    const std::string expectedSquares = Head200(geojson.size(), "application/geo+json", true) + geojson;
    SharedBuffer* feed = FeedDocument();
    ASSERT_NE(feed, nullptr);
    const std::string expectedFeed =
        Head200(feed->length, "application/vnd.google-earth.kml", false) + std::string(feed->bytes, feed->length);
    SharedBufferRelease(feed);

    int s = Connect();
    // The listener's own port names it; the program's usual one does not.
    const std::string keep =
        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\nConnection: keep-alive\r\n\r\n";
    bool closed = false;
    for (const auto& [target, expected] : {std::pair<std::string, std::string>{"/", expectedPage},
                                           {"/squares.geojson", expectedSquares},
                                           {"/kml", expectedFeed}}) {
        const std::string request = "GET " + target + keep;
        ASSERT_EQ(send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        std::string got = Read(s, expected.size(), &closed);
        EXPECT_TRUE(got == expected) << target << ": " << got.substr(0, 300);
        EXPECT_FALSE(closed) << target;
    }
    // A name that is not the listener's: the 403, then the close, though it
    // asked to keep.
    ASSERT_NE(server.Port(), 2280);
    const std::string foreign =
        "GET /squares.geojson HTTP/1.1\r\nHost: 127.0.0.1:2280\r\nConnection: keep-alive\r\n\r\n";
    send(s, foreign.data(), foreign.size(), MSG_NOSIGNAL);
    EXPECT_EQ(Read(s, 1 << 20, &closed), kForbidden);
    EXPECT_TRUE(closed);
    close(s);
}

}  // namespace
}  // namespace kelvora
