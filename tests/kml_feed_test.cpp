// The KML feed over real sockets on 127.0.0.1: the whole response byte for
// byte, the 404 path, the echoed version, the lock, the document made again
// only when the table changed, well-formed documents for hostile calls
// (checked with xmllint and GDAL's ogrinfo when present), slow, stalled and
// vanished clients, and the feed through the real server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "activity_state.h"
#include "http_server.h"
#include "feed_document.h"
#include "kml_document.h"
#include "routes.h"
#include "square_table.h"
#include "squares_document.h"
#include "kml_golden.h"
#include "test_support.h"

namespace kelvora {
namespace {

using test::fakeNow;

using test::kFn42Placemark;
constexpr const char* kPrefix = test::kKmlPrefixText;
constexpr const char* kSuffix = test::kKmlSuffixText;

std::string Header200(const std::string& version, size_t bodyLength) {
    return version + " 200 OK\r\nContent-length: " + std::to_string(bodyLength) +
           "\r\nContent-Type: application/vnd.google-earth.kml\r\n\r\n";
}

// How the test's client treats the response.
struct ClientPace {
    int receiveBuffer = 0;    // SO_RCVBUF asked before connecting; 0: the default
    int pauseMs = 0;          // before the first read
    int chunk = 65536;        // bytes asked per read
    int pauseEveryReads = 0;  // a 1 ms pause after this many reads; 0: none
};

// One connection over 127.0.0.1: `server` is configured as the HTTP server
// configures the sockets it accepts (non-blocking, the given send buffer).
class Connection {
public:
    Connection(int serverSendBuffer, int clientReceiveBuffer) {
        ListenResult result;
        listener = TcpListen("127.0.0.1", 0, 1, &result);
        EXPECT_EQ(result, ListenResult::ok);
        client = socket(AF_INET, SOCK_STREAM, 0);
        if (clientReceiveBuffer > 0) {
            setsockopt(client, SOL_SOCKET, SO_RCVBUF, &clientReceiveBuffer, sizeof clientReceiveBuffer);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(SocketLocalPort(listener));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        server = TcpAccept(listener);
        EXPECT_NE(server, kNoSocket);
        TcpConfigureClient(server, serverSendBuffer, 8192);
    }
    ~Connection() {
        if (reader.joinable()) reader.join();
        SocketClose(server);
        if (client >= 0) close(client);
        SocketClose(listener);
    }

    // Starts reading everything the server sends until it closes.
    void StartReading(ClientPace pace) {
        reader = std::thread([this, pace] {
            if (pace.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace.pauseMs));
            std::vector<char> buffer(static_cast<size_t>(pace.chunk));
            for (int reads = 1;; ++reads) {
                ssize_t n = recv(client, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                received.append(buffer.data(), static_cast<size_t>(n));
                if (pace.pauseEveryReads > 0 && reads % pace.pauseEveryReads == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }

    // Closes the server's side and returns all the client read.
    std::string Finish() {
        SocketClose(server);
        server = kNoSocket;
        if (reader.joinable()) reader.join();
        return received;
    }

    Socket listener = kNoSocket;
    Socket server = kNoSocket;
    int client = -1;
    std::thread reader;
    std::string received;
};

struct Exchange {
    bool result;
    std::string response;
    std::string diagnostics;  // standard output while the handler ran
};

// Sends the whole response as the server would, waiting for a client that
// does not keep up (at most a few seconds without progress).
bool SendResponse(Socket socket, const Response& response) {
    SendPiece pieces[3];
    int count = response.Pieces(0, pieces);
    return SendAll(socket, pieces, count, 5000);
}

Exchange Request(const char* url, const char* version, int serverSendBuffer = kClientSendBufferBytes,
                 ClientPace pace = {}) {
    Connection c(serverSendBuffer, pace.receiveBuffer);
    c.StartReading(pace);
    Response response;
    bool result = false;
    std::string out = test::CaptureStdout([&] { result = test::AskRoutes(&response, url, version); });
    EXPECT_TRUE(SendResponse(c.server, response));
    return {result, c.Finish(), out};
}

// The response split at the end of its header.
struct Parsed {
    std::string header;
    std::string body;
    long contentLength = -1;
};

Parsed Parse(const std::string& response) {
    Parsed p;
    size_t end = response.find("\r\n\r\n");
    if (end == std::string::npos) return p;
    p.header = response.substr(0, end + 4);
    p.body = response.substr(end + 4);
    size_t at = p.header.find("\r\nContent-length: ");
    if (at != std::string::npos) p.contentLength = std::strtol(p.header.c_str() + at + 18, nullptr, 10);
    return p;
}

// The placemarks of a body, in order.
std::vector<std::string> Placemarks(const std::string& body) {
    std::vector<std::string> list;
    for (size_t at = body.find("<Placemark>"); at != std::string::npos; at = body.find("<Placemark>", at + 1)) {
        size_t end = body.find("</Placemark>", at);
        if (end == std::string::npos) break;
        list.push_back(body.substr(at, end + 12 - at));
    }
    return list;
}

// The first `count` squares of letters A to R and digits, one to four calls
// each, last heard at ages spread over the fifteen minutes before `now`.
void FillSquares(int count, uint32_t now) {
    for (int i = 0; i < count; ++i) {
        fakeNow = now - static_cast<uint32_t>(i) * 899;
        char grid[5] = {static_cast<char>('A' + i / 100 % 18), static_cast<char>('A' + i / 10 % 10),
                        static_cast<char>('0' + i % 10), static_cast<char>('0' + i / 500), 0};
        for (int k = 0; k <= i % 4; ++k) ReportGrid(grid, ("K" + std::to_string(i) + "X" + std::to_string(k)).c_str());
    }
    fakeNow = now;
}

// The body the handler must send for the table as it is at fakeNow.
std::string ExpectedBody() {
    LockEnter(&activity.lock);
    BuildDocument(fakeNow);
    std::string body = kPrefix;
    for (int i = 0; i < activity.squareCount; ++i) {
        body.append(activity.squares[i]->placemark, static_cast<size_t>(activity.squares[i]->placemarkLength));
    }
    LockLeave(&activity.lock);
    return body + kSuffix;
}

bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string WriteTempKml(const std::string& body, const char* name) {
    std::string path = ::testing::TempDir() + "kelvora_" + std::to_string(getpid()) + "_" + name + ".kml";
    std::ofstream(path, std::ios::binary) << body;
    return path;
}

std::string RunCommand(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        *status = -1;
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    *status = pclose(pipe);
    return output;
}

class KmlFeed : public test::TableTest {};

// ---- Byte for byte --------------------------------------------------------

TEST_F(KmlFeed, WorkedExampleIsTheWholeResponse) {
    ReportGrid("FN42", "Q1AAA");
    ReportGrid("FN42", "Q2BBB");
    fakeNow += 150000;
    Exchange e = Request("/kml", "HTTP/1.1");
    ASSERT_EQ(sizeof kFn42Placemark - 1, 474u);
    const std::string header =
        "HTTP/1.1 200 OK\r\nContent-length: 544\r\nContent-Type: application/vnd.google-earth.kml\r\n\r\n";
    ASSERT_EQ(header.size(), 88u);
    EXPECT_TRUE(e.result);
    EXPECT_EQ(e.response, header + kPrefix + kFn42Placemark + kSuffix);
    EXPECT_EQ(e.diagnostics, "HandleRequest(/kml,HTTP/1.1)\n");
    const int32_t histogram[kHistogramBins] = {0, 0, 1};
    EXPECT_EQ(0, std::memcmp(activity.ageHistogram, histogram, sizeof histogram));
    EXPECT_EQ(activity.squares[0]->placemarkLength, 474);
    EXPECT_EQ(std::string(activity.squares[0]->placemark, 474), kFn42Placemark);
}

TEST_F(KmlFeed, EmptyTableIsPrefixThenSuffix) {
    Exchange e = Request("/kml", "HTTP/1.1");
    EXPECT_TRUE(e.result);
    EXPECT_EQ(e.response, Header200("HTTP/1.1", 70) + kPrefix + kSuffix);
}

// ---- Targets -------------------------------------------------------------

struct TargetCase {
    const char* name;
    const char* url;
    bool served;
};

class FeedTarget : public test::TableTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(FeedTarget, OnlyTheWholeTextInAnyCase) {
    ReportGrid("FN42", "Q1AAA");
    ReportGrid("FN42", "Q2BBB");
    fakeNow += 150000;
    Exchange e = Request(GetParam().url, "HTTP/1.0");
    EXPECT_EQ(e.result, GetParam().served) << "a 404 has no length, so its connection is closed";
    if (GetParam().served) {
        EXPECT_EQ(e.response, Header200("HTTP/1.0", 544) + kPrefix + kFn42Placemark + kSuffix);
    } else {
        EXPECT_EQ(e.response, "HTTP/1.0 404 Not found\r\n\r\n");
    }
    EXPECT_EQ(e.diagnostics, std::string("HandleRequest(") + GetParam().url + ",HTTP/1.0)\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Urls, FeedTarget,
    ::testing::Values(TargetCase{"Lower", "/kml", true}, TargetCase{"Upper", "/KML", true},
                      TargetCase{"Mixed", "/Kml", true}, TargetCase{"Mixed2", "/kMl", true},
                      TargetCase{"TrailingSlash", "/kml/", false}, TargetCase{"Query", "/kml?x=1", true},
                      TargetCase{"QueryOfAnother", "/x?/kml", false},
                      TargetCase{"Empty", "", false},
                      TargetCase{"Shorter", "/km", false}, TargetCase{"Longer", "/kmlx", false},
                      TargetCase{"NoSlash", "kml", false}, TargetCase{"Other", "/x", false},
                      TargetCase{"HighBitM", "/k\xCD" "l", false}),
    [](const auto& c) { return std::string(c.param.name); });
// clang-format on

// ---- The version text ------------------------------------------------------

// The version is echoed whole, at any length: it is sent from the caller's
// text and never copied into a fixed buffer, so nothing is cut or overrun.
struct VersionCase {
    const char* name;
    std::string version;
};

class EchoedVersion : public test::TableTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(EchoedVersion, StartsBothResponses) {
    const std::string& version = GetParam().version;
    Exchange notFound = Request("/x", version.c_str());
    EXPECT_FALSE(notFound.result);
    EXPECT_EQ(notFound.response, version + " 404 Not found\r\n\r\n");
    Exchange feed = Request("/kml", version.c_str());
    EXPECT_TRUE(feed.result);
    EXPECT_EQ(feed.response, Header200(version, 70) + kPrefix + kSuffix);
}

INSTANTIATE_TEST_SUITE_P(Versions, EchoedVersion,
                         ::testing::Values(VersionCase{"Http10", "HTTP/1.0"}, VersionCase{"Empty", ""},
                                           VersionCase{"Fits256ByteHeader", "HTTP/" + std::string(166, '1')},
                                           VersionCase{"PastA256ByteHeader", "HTTP/" + std::string(300, '1')},
                                           VersionCase{"WholeRequestBuffer", std::string(8180, 'v')}),
                         [](const auto& c) { return std::string(c.param.name); });

// ---- Text from the network in the line -------------------------------------

// Targets and versions as a hostile client may send them: the line
// "HandleRequest(%s,%s)" has '?' for each of their control bytes, whatever
// the answer; the response itself echoes the version as it came.
struct HostileRequestCase {
    const char* name;
    std::string url;
    std::string version;
    std::string line;
};

class HostileRequest : public test::TableTest, public ::testing::WithParamInterface<HostileRequestCase> {};

TEST_P(HostileRequest, LineHasQuestionMarksForControlBytes) {
    const HostileRequestCase& c = GetParam();
    Exchange e = Request(c.url.c_str(), c.version.c_str());
    EXPECT_EQ(e.diagnostics, c.line);
    EXPECT_EQ(e.response.substr(0, c.version.size()), c.version);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HostileRequest,
    ::testing::Values(HostileRequestCase{"ordinary", "/kml", "HTTP/1.1", "HandleRequest(/kml,HTTP/1.1)\n"},
                      HostileRequestCase{"escape_in_target", "/\x1b[2J\x1b]0;x\x07", "HTTP/1.1",
                                         "HandleRequest(/?[2J?]0;x?,HTTP/1.1)\n"},
                      HostileRequestCase{"delete_in_target", "/k\x7fml", "HTTP/1.0", "HandleRequest(/k?ml,HTTP/1.0)\n"},
                      HostileRequestCase{"cr_lf_inside_the_version", "/kml", "HTTP/1.1\r\nHandleRequest(/x,y)",
                                         "HandleRequest(/kml,HTTP/1.1??HandleRequest(/x,y))\n"},
                      HostileRequestCase{"bare_cr_and_tab_in_the_version", "/", "HTTP/1.1\rforged\t",
                                         "HandleRequest(/,HTTP/1.1?forged?)\n"},
                      HostileRequestCase{"utf8_target_stays", "/\xc3\xa9", "HTTP/1.1",
                                         "HandleRequest(/\xc3\xa9,HTTP/1.1)\n"}),
    [](const auto& c) { return std::string(c.param.name); });

// ---- The lock ------------------------------------------------------------

// The 404 path touches no shared data: it answers while another thread holds
// the lock.
TEST_F(KmlFeed, NotFoundDoesNotTakeTheLock) {
    Connection c(kClientSendBufferBytes, 0);
    c.StartReading({});
    std::atomic<bool> done{false};
    Response response;
    LockEnter(&activity.lock);
    std::thread t([&] {
        test::CaptureStdout([&] { test::AskRoutes(&response, "/x", "HTTP/1.1"); });
        done = true;
    });
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool answeredWhileLocked = done;
    LockLeave(&activity.lock);
    t.join();
    EXPECT_TRUE(answeredWhileLocked);
    EXPECT_TRUE(SendResponse(c.server, response));
    EXPECT_EQ(c.Finish(), "HTTP/1.1 404 Not found\r\n\r\n");
}

// The document is one picture of the table as it was when the request was
// answered: a Reset that comes before a slow client has taken it, with the
// lock free meanwhile, leaves what it gets whole (under AddressSanitizer,
// sending from freed records would also show).
TEST_F(KmlFeed, ResetWhileTheDocumentGoesOutLeavesItWhole) {
    FillSquares(kMaxSquares, fakeNow);
    const std::string body = ExpectedBody();
    Connection c(4096, 4096);
    Response response;
    bool result = false;
    test::CaptureStdout([&] { result = test::AskRoutes(&response, "/kml", "HTTP/1.1"); });
    EXPECT_TRUE(result);
    std::thread reset(ResetSquares);  // would wait for a lock held while sending
    reset.join();
    EXPECT_EQ(activity.squareCount, 0);
    c.StartReading({0, 300, 2048, 4});
    EXPECT_TRUE(SendResponse(c.server, response));
    std::string got = c.Finish();
    EXPECT_TRUE(got == Header200("HTTP/1.1", body.size()) + body)
        << "a response of " << got.size() << " bytes differs from the table as it was";
}

// ---- The document made again only when the table changed -----------------

// What a change does to the feed document: with nothing it shows changed the
// same buffer is handed out again, otherwise a new one, and the old one stays
// as it was for whoever still holds it.
struct ChangeCase {
    const char* name;
    void (*change)();
    bool madeAgain;
};

class FeedDocumentChange : public test::TableTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(FeedDocumentChange, NewBufferOnlyWhenTheTableChanged) {
    ReportGrid("FN42", "Q1AAA");
    ReportGrid("JO65", "Q2BBB");
    fakeNow += 30000;
    SharedBuffer* before = FeedDocument();
    ASSERT_NE(before, nullptr);
    const std::string beforeBytes(before->bytes, before->length);
    GetParam().change();
    SharedBuffer* after = FeedDocument();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after != before, GetParam().madeAgain);
    EXPECT_EQ(std::string(before->bytes, before->length), beforeBytes) << "a document handed out changed";
    EXPECT_EQ(std::string(after->bytes, after->length), ExpectedBody().c_str()) << "not the table as it is";
    int sum = 0;
    for (int v : activity.ageHistogram) sum += v;
    EXPECT_EQ(sum, activity.squareCount) << "the histogram is refilled by every request";
    SharedBufferRelease(before);
    SharedBufferRelease(after);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Changes, FeedDocumentChange, ::testing::Values(
    ChangeCase{"Nothing", [] {}, false},
    ChangeCase{"TimeWithinTheMinute", [] { fakeNow += 29000; }, false},
    ChangeCase{"KnownCallAgain", [] { ReportGrid("FN42", "Q1AAA"); }, false},
    ChangeCase{"RefreshWithinTheMinute", [] { RefreshByCall("Q2BBB"); }, false},
    ChangeCase{"AgeReachesAMinute", [] { fakeNow += 30000; }, true},
    // The map's data looks at the same view of the table: whichever looks
    // first, the feed follows what changed.
    ChangeCase{"MapFetchedMeanwhile", [] { SharedBufferRelease(SquaresDocument()); }, false},
    ChangeCase{"AgeMovedAndTheMapSawItFirst", [] { fakeNow += 30000; SharedBufferRelease(SquaresDocument()); }, true},
    ChangeCase{"NewCall", [] { ReportGrid("FN42", "Q3CCC"); }, true},
    ChangeCase{"NewSquare", [] { ReportGrid("AA00", "Q4DDD"); }, true},
    ChangeCase{"Restamped", [] { fakeNow += 60000; SharedBufferRelease(FeedDocument()); RefreshByCall("Q1AAA"); }, true},
    ChangeCase{"Expired", [] { fakeNow += kSquareTimeoutMs; LockEnter(&activity.lock); ExpireSquares(fakeNow); LockLeave(&activity.lock); }, true},
    ChangeCase{"Reset", [] { ResetSquares(); }, true},
    ChangeCase{"ResetAndRefilledAlike", [] { ResetSquares(); ReportGrid("FN42", "Q1AAA"); ReportGrid("JO65", "Q2BBB"); }, true}),
    [](const auto& c) { return std::string(c.param.name); });
// clang-format on

// ---- Large and hostile documents -----------------------------------------

// A client that reads slowly through small buffers on both sides (the
// server's send buffer is set small so that a dropped "would block" shows
// even where the system grants a large one) still gets every byte.
TEST_F(KmlFeed, SlowReaderGetsEveryByteOfAFullTable) {
    FillSquares(kMaxSquares, fakeNow);
    const std::string body = ExpectedBody();
    ClientPace pace;
    pace.receiveBuffer = 4096;
    pace.pauseMs = 300;
    pace.chunk = 2048;
    pace.pauseEveryReads = 4;
    Exchange e = Request("/kml", "HTTP/1.1", 4096, pace);
    EXPECT_TRUE(e.result);
    Parsed p = Parse(e.response);
    EXPECT_EQ(p.contentLength, static_cast<long>(p.body.size()));
    EXPECT_EQ(p.header, Header200("HTTP/1.1", body.size()));
    EXPECT_TRUE(p.body == body) << "body of " << p.body.size() << " bytes differs from the expected " << body.size();
    EXPECT_EQ(Placemarks(p.body).size(), static_cast<size_t>(kMaxSquares));
    int sum = 0;
    for (int v : activity.ageHistogram) sum += v;
    EXPECT_EQ(sum, activity.squareCount);
}

// Calls texts meant to break the document: CDATA ends, markup, entities,
// every byte 0x80 to 0xFF, C0 controls, and squares with 200 calls.
void FillHostileSquares() {
    ReportGrid("AA00", "]]>");
    ReportGrid("AA00", "<script>alert(1)</script>");
    ReportGrid("AA00", "]]><Placemark><name>X</name></Placemark><![CDATA[");
    ReportGrid("AA00", "&amp;&#0;&lt;&");
    std::string high;
    for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
    for (size_t at = 0; at < high.size(); at += kMaxCallLength)
        ReportGrid("AB01", high.substr(at, kMaxCallLength).c_str());
    ReportGrid("AB01", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA1");
    std::string controls;
    for (int b = 1; b < 0x20; ++b) {
        if (b != ' ') controls += static_cast<char>(b);
    }
    ReportGrid("AC02", controls.c_str());
    ReportGrid("AC02", "\xEF\xBF\xBE\xEF\xBF\xBF\xED\xA0\x80\xC0\xAF");
    for (int i = 0; i < 200; ++i) ReportGrid("AD03", ("Q" + std::to_string(10000 + i) + "/P").c_str());
    for (int i = 0; i < 200; ++i) ReportGrid("AE04", (std::string(55, '&') + std::to_string(100000 + i)).c_str());
    for (int i = 0; i < 200; ++i)
        ReportGrid("AF05", (std::string(52, '<') + "]]>" + std::to_string(100000 + i)).c_str());
}

void ExpectPlacemarksWithinCapacity(const std::string& body, size_t count) {
    std::vector<std::string> list = Placemarks(body);
    EXPECT_EQ(list.size(), count);
    for (const std::string& placemark : list) {
        EXPECT_LE(placemark.size(), static_cast<size_t>(kPlacemarkCapacity)) << placemark.substr(0, 40);
        EXPECT_EQ(placemark.find("]]>"), placemark.rfind("]]>"));  // the one CDATA end is the real one
        EXPECT_EQ(placemark.find("<![CDATA["), placemark.rfind("<![CDATA["));
    }
}

void ExpectXmllintAccepts(const std::string& path) {
    int status = 0;
    std::string output = RunCommand("xmllint --noout '" + path + "'", &status);
    EXPECT_EQ(status, 0) << output;
}

TEST_F(KmlFeed, HostileCallsGiveAWellFormedDocument) {
    FillHostileSquares();
    fakeNow += 60000;
    Exchange e = Request("/kml", "HTTP/1.1");
    ASSERT_TRUE(e.result);
    Parsed p = Parse(e.response);
    EXPECT_EQ(p.contentLength, static_cast<long>(p.body.size()));
    ExpectPlacemarksWithinCapacity(p.body, 6);
    // The 200-call squares keep their width and end in the marker.
    for (const std::string& placemark : Placemarks(p.body)) {
        if (placemark.find("<name>AD03</name>") == std::string::npos) continue;
        EXPECT_NE(placemark.find("<width>3.0</width>"), std::string::npos);
        EXPECT_NE(placemark.find(" Q10000/P Q10001/P "), std::string::npos);
        EXPECT_NE(placemark.find(" ...]]></description>"), std::string::npos);
    }
    EXPECT_NE(p.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(p.body.find(" \xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA1 "), std::string::npos);
    if (!HaveTool("xmllint")) GTEST_SKIP() << "xmllint is not installed; the document was not parsed";
    std::string path = WriteTempKml(p.body, "hostile");
    ExpectXmllintAccepts(path);
    std::remove(path.c_str());
}

// 1000 active squares, hostile ones among them: complete, every placemark
// within its capacity, and read by real KML readers.
TEST_F(KmlFeed, FullTableIsReadByKmlReaders) {
    FillHostileSquares();
    // The squares after the hostile six are dropped (with a line each): the table is full.
    test::CaptureStdout([] { FillSquares(kMaxSquares, fakeNow); });
    ASSERT_EQ(activity.squareCount, kMaxSquares);
    Exchange e = Request("/kml", "HTTP/1.1");
    ASSERT_TRUE(e.result);
    Parsed p = Parse(e.response);
    EXPECT_EQ(p.contentLength, static_cast<long>(p.body.size()));
    ExpectPlacemarksWithinCapacity(p.body, kMaxSquares);
    std::string path = WriteTempKml(p.body, "full");
    bool xmllint = HaveTool("xmllint");
    bool ogrinfo = HaveTool("ogrinfo");
    if (xmllint) ExpectXmllintAccepts(path);
    if (ogrinfo) {
        // GDAL reads KML with two drivers: LIBKML (its default when built in)
        // and its own KML driver.
        for (const char* driver : {"LIBKML", "KML"}) {
            const std::string skip = std::string(driver) == "KML" ? "--config GDAL_SKIP LIBKML " : "";
            int status = 0;
            std::string output = RunCommand("ogrinfo " + skip + "-ro -al -so '" + path + "'", &status);
            EXPECT_EQ(status, 0) << output;
            if (output.find(std::string("using driver `") + driver + "'") == std::string::npos) continue;
            EXPECT_NE(output.find("Feature Count: 1000"), std::string::npos) << driver << ": " << output;
        }
    }
    std::remove(path.c_str());
    if (!xmllint || !ogrinfo) GTEST_SKIP() << "xmllint or ogrinfo (gdal-bin) is not installed; not every reader ran";
}

// ---- Clients that go away --------------------------------------------------

// A client that has gone: sending it the answer fails, and the process is not
// ended by SIGPIPE (nothing here ignores the signal).
struct GoneCase {
    const char* name;
    bool reset;  // closed with an RST (SO_LINGER 0) rather than FIN
};

class GoneClient : public test::TableTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(GoneClient, SendFailsWithoutEndingTheProcess) {
    FillSquares(kMaxSquares, fakeNow);
    Connection c(4096, 4096);
    if (GetParam().reset) {
        linger hard{1, 0};
        setsockopt(c.client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    close(c.client);
    c.client = -1;
    Response response;
    test::CaptureStdout([&] { EXPECT_TRUE(test::AskRoutes(&response, "/kml", "HTTP/1.1")); });
    EXPECT_FALSE(SendResponse(c.server, response));
    LockEnter(&activity.lock);  // free
    LockLeave(&activity.lock);
}

INSTANTIATE_TEST_SUITE_P(Closes, GoneClient, ::testing::Values(GoneCase{"Fin", false}, GoneCase{"Reset", true}),
                         [](const auto& c) { return std::string(c.param.name); });

// ---- Through the server --------------------------------------------------------

std::atomic<uint32_t> serverNow{7000000};
uint32_t FakeServerTick() { return serverNow.load(); }

// The real server and handler with the server's clock a fake, and no thread
// of its own: the test makes its passes while it waits for an answer.
class FeedServer : public test::TableTest {
protected:
    void SetUp() override {
        test::TableTest::SetUp();
        server.tick = FakeServerTick;
        server.clientSendBuffer = 16384;  // a stalled client leaves most of a document here
        server.handler = handler;
        ASSERT_TRUE(server.AddListener("127.0.0.1", 0));
    }
    void TearDown() override {
        server.Stop();
        test::TableTest::TearDown();
    }

    // A client of the server; `receiveBuffer` small keeps most of a document
    // on the server's side while it does not read.
    int Connect(int receiveBuffer) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server.Port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        return s;
    }

    // Makes the server's passes until `s` can be read; false when that
    // does not happen within a few seconds.
    bool Readable(int s) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        pollfd p{s, POLLIN, 0};
        while (poll(&p, 1, 0) != 1) {
            if (std::chrono::steady_clock::now() > end) return false;
            server.Pass(10);
        }
        return true;
    }

    // Everything until the server closes, or "" when that does not happen
    // within a few seconds.
    std::string ReadAll(int s) {
        std::string all;
        char chunk[65536];
        for (;;) {
            if (!Readable(s)) return "";
            ssize_t n = recv(s, chunk, sizeof chunk, 0);
            if (n <= 0) return all;
            all.append(chunk, static_cast<size_t>(n));
        }
    }

    HttpServer server;
    HttpHandler handler = RouteHandler(&kProgramRoutes);
};

// A client that stops reading a large document holds nothing up: the
// intake's reports take the lock at once meanwhile, another client gets the
// newer document, and after 5 s without progress the stalled one is closed.
TEST_F(FeedServer, StalledClientHoldsNeitherTheTableNorItsSlotForLong) {
    FillSquares(kMaxSquares, fakeNow);
    const std::string request = "GET /kml HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
    int stalled = Connect(4096);
    {
        ASSERT_EQ(send(stalled, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        ASSERT_TRUE(Readable(stalled)) << "no answer began";

        std::atomic<bool> reported{false};
        std::thread intake([&] {
            ResetSquares();
            ReportGrid("FN42", "Q1AAA");
            reported = true;
        });
        for (int i = 0; i < 500 && !reported; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(reported.load()) << "the table is locked while a client is stalled";
        intake.join();
        const std::string body = ExpectedBody();

        int other = Connect(0);
        const std::string last = "GET /kml HTTP/1.1\r\n\r\n";
        send(other, last.data(), last.size(), MSG_NOSIGNAL);
        std::string fresh = ReadAll(other);
        close(other);
        EXPECT_EQ(fresh, Header200("HTTP/1.1", body.size()) + body);

        // Closed by the first pass at the new time; reading before it would
        // be progress.
        serverNow.fetch_add(kSendStallMs);
        server.Pass(0);
        std::string got = ReadAll(stalled);
        Parsed stale = Parse(got);
        EXPECT_GT(stale.contentLength, static_cast<long>(stale.body.size())) << "closed only once sent whole";
        EXPECT_GT(stale.body.size(), 0u);
    }
    close(stalled);
}

}  // namespace
}  // namespace kelvora
