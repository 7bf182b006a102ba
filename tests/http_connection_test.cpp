// The request parser on its own: every input sits at the very end of a heap
// buffer of exactly its size, so AddressSanitizer catches any read past it.
// The answer is a recording double; the parser sends nothing, so what it
// leaves to be sent is read from the connection's response.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "http_connection.h"
#include "platform.h"

namespace kelvora {
namespace {

// What the double was handed; it runs on the test's own thread.
struct Observed {
    int calls = 0;
    const Response* response = nullptr;  // where the answer was to go
    size_t lengthOnEntry = 0;            // what that response held already
    std::string url;
    std::string version;
    int fieldCount = -1;
    std::vector<std::string> fields;  // the table's entries, as "name|value"
    bool unseen = false;              // fields went past the table
    std::string method;
    std::string body;    // the body handed on; "(none)" when null
    bool result = true;  // what the double returns
};
Observed observed;

bool RecordAnswer(void*, const HttpRequest& request, Response* response) {
    const char* url = request.target;
    const char* version = request.version;
    ++observed.calls;
    observed.response = response;
    observed.lengthOnEntry = response->Length();
    observed.url = url;
    observed.version = version;
    observed.fieldCount = request.fields.count;
    observed.unseen = request.fieldsUnseen;
    observed.method = request.method;
    observed.body = request.body ? std::string(request.body, request.bodyLength) : "(none)";
    observed.fields.clear();
    for (int i = 0; i < request.fields.count; ++i) {
        const HeaderField& f = request.fields.fields[i];
        observed.fields.push_back(std::string(f.name, f.nameLength) + "|" + std::string(f.value, f.valueLength));
    }
    return observed.result;
}

// The one target that takes a body, of at most 16 bytes, as a route table
// would say it.
size_t PostLimit(void*, const HttpRequest& request) { return std::strcmp(request.target, "/post") == 0 ? 16 : 0; }

// An input copied into a heap buffer of exactly its size.
struct ExactBuffer {
    explicit ExactBuffer(const std::string& text) : size(text.size()), bytes(new char[text.size()]) {
        std::memcpy(bytes.get(), text.data(), size);
    }
    std::string Text() const { return std::string(bytes.get(), size); }
    size_t size;
    std::unique_ptr<char[]> bytes;
};

class ParserTest : public ::testing::Test {
protected:
    void SetUp() override { observed = Observed{}; }

    // Parses `text` from an exact-size buffer on a fresh connection (or on
    // `connection`), and keeps what the connection's response then holds.
    int32_t Parse(const std::string& text, HttpConnection* connection = nullptr) {
        HttpConnection fresh(kNoSocket, HttpHandler{RecordAnswer, PostLimit, nullptr});
        if (!connection) connection = &fresh;
        buffer = std::make_unique<ExactBuffer>(text);
        int32_t result = connection->TakeRequest(buffer->bytes.get(), static_cast<int32_t>(buffer->size));
        keepAlive = connection->keepAlive;
        intoRecord = observed.response == &connection->response;
        toSend.clear();
        SendPiece pieces[3];
        int count = connection->response.Pieces(0, pieces);
        for (int i = 0; i < count; ++i) toSend.append(static_cast<const char*>(pieces[i].data), pieces[i].length);
        return result;
    }

    std::unique_ptr<ExactBuffer> buffer;
    int32_t keepAlive = -1;
    bool intoRecord = false;  // the answer was handed the connection's own response
    std::string toSend;       // what the connection's response held after the last Parse
};

// A literal with NUL bytes in it, all of it but the terminator.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

constexpr int32_t kWhole = 0x7FFFFFFF;  // in a table: "the whole input was consumed"

struct AnsweredCase {
    const char* name;
    std::string input;
    int32_t result;  // kWhole, or -1 (answered, then closed)
    std::string url;
    std::string version;
    int fieldCount;
};

class Answered : public ParserTest, public ::testing::WithParamInterface<AnsweredCase> {};

TEST_P(Answered, HandsOnUrlVersionAndLinesAndKeepsOnlyWhenAsked) {
    const AnsweredCase& c = GetParam();
    int32_t expected = c.result == kWhole ? static_cast<int32_t>(c.input.size()) : c.result;
    EXPECT_EQ(Parse(c.input), expected);
    EXPECT_EQ(keepAlive, c.result == kWhole ? 1 : 0);
    ASSERT_EQ(observed.calls, 1);
    EXPECT_TRUE(intoRecord) << "the answer goes into the connection's own response";
    EXPECT_EQ(observed.lengthOnEntry, 0u);
    EXPECT_EQ(observed.url, c.url);
    EXPECT_EQ(observed.version, c.version);
    EXPECT_EQ(observed.fieldCount, c.fieldCount);
    EXPECT_EQ(toSend, "") << "the answer makes the response, the parser adds nothing";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(KeepAlive, Answered, ::testing::Values(
    AnsweredCase{"NoHeaderLines", "GET /kml HTTP/1.1\r\n\r\n", -1, "/kml", "HTTP/1.1", 0},
    AnsweredCase{"KeepAliveFirst", "GET /kml HTTP/1.1\r\nConnection: keep-alive\r\nHost: a\r\n\r\n", kWhole, "/kml", "HTTP/1.1", 2},
    AnsweredCase{"KeepAliveMiddle", "GET /kml HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\nAccept: */*\r\n\r\n", kWhole, "/kml", "HTTP/1.1", 3},
    AnsweredCase{"KeepAliveLast", "GET /kml HTTP/1.1\r\nHost: a\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n", kWhole, "/kml", "HTTP/1.1", 3},
    AnsweredCase{"KeepAliveOnly", "GET /kml HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", kWhole, "/kml", "HTTP/1.1", 1},
    AnsweredCase{"OtherCase", "GET /kml HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n", -1, "/kml", "HTTP/1.1", 1},
    AnsweredCase{"NameInLowerCase", "GET /kml HTTP/1.1\r\nconnection: keep-alive\r\n\r\n", -1, "/kml", "HTTP/1.1", 1},
    AnsweredCase{"TrailingSpace", "GET /kml HTTP/1.1\r\nConnection: keep-alive \r\n\r\n", -1, "/kml", "HTTP/1.1", 1},
    AnsweredCase{"TokenList", "GET /kml HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\n\r\n", -1, "/kml", "HTTP/1.1", 1},
    AnsweredCase{"Close", "GET /kml HTTP/1.1\r\nConnection: close\r\n\r\n", -1, "/kml", "HTTP/1.1", 1},
    AnsweredCase{"Http10", "GET /kml HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", -1, "/kml", "HTTP/1.0", 1},
    AnsweredCase{"VersionWithTrailingSpace", "GET /kml HTTP/1.1 \r\nConnection: keep-alive\r\n\r\n", -1, "/kml", "HTTP/1.1 ", 1}),
    [](const auto& row) { return std::string(row.param.name); });

INSTANTIATE_TEST_SUITE_P(Grammar, Answered, ::testing::Values(
    AnsweredCase{"EmptyUrl", "GET  HTTP/1.1\r\n\r\n", -1, "", "HTTP/1.1", 0},
    AnsweredCase{"EmptyUrlKeptAlive", "GET  HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", kWhole, "", "HTTP/1.1", 1},
    AnsweredCase{"DelIsAUrlByte", "GET /a\x7F" "b HTTP/1.1\r\n\r\n", -1, "/a\x7F" "b", "HTTP/1.1", 0},
    AnsweredCase{"AbsoluteForm", "GET http://127.0.0.1:2280/kml HTTP/1.1\r\n\r\n", -1, "http://127.0.0.1:2280/kml", "HTTP/1.1", 0},
    AnsweredCase{"VersionUnchecked", "GET /kml ABC\r\n\r\n", -1, "/kml", "ABC", 0},
    AnsweredCase{"EmptyVersion", "GET /kml \r\n\r\n", -1, "/kml", "", 0},
    AnsweredCase{"SecondSpaceStartsTheVersion", "GET /kml  HTTP/1.1\r\n\r\n", -1, "/kml", " HTTP/1.1", 0},
    AnsweredCase{"BareLfSplitsNothing", "GET /kml HTTP/1.1\nHost: a\r\n\r\n", -1, "/kml", "HTTP/1.1\nHost: a", 0}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

struct RefusedCase {
    const char* name;
    std::string input;
};

class NotImplemented : public ParserTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(NotImplemented, AnswersThe501AndCloses) {
    EXPECT_EQ(Parse(GetParam().input), -1);
    EXPECT_EQ(observed.calls, 0);
    EXPECT_EQ(toSend, "HTTP/1.1 501 Not Implemented\r\n\r\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Refused, NotImplemented, ::testing::Values(
    RefusedCase{"Head", "HEAD /kml HTTP/1.1\r\n\r\n"},
    RefusedCase{"PostToATargetThatTakesNoBody", "POST /kml HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
    RefusedCase{"PostWithAChunkedBody", "POST /post HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
    RefusedCase{"LowerCasePost", "post /post HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
    RefusedCase{"LowerCaseGet", "get /kml HTTP/1.1\r\n\r\n"},
    RefusedCase{"LeadingSpace", " GET /kml HTTP/1.1\r\n\r\n"},
    RefusedCase{"GetWithoutSpace", "GET\r\n\r\n"},
    RefusedCase{"NoVersion", "GET /kml\r\n\r\n"},
    RefusedCase{"TabAfterUrl", "GET /kml\tHTTP/1.1\r\n\r\n"},
    RefusedCase{"ControlByteInUrl", "GET /k\x01ml HTTP/1.1\r\n\r\n"},
    RefusedCase{"Byte80InUrl", "GET /k\x80ml HTTP/1.1\r\n\r\n"},
    RefusedCase{"ByteFFInUrl", "GET /kml\xFF HTTP/1.1\r\n\r\n"},
    RefusedCase{"OnlyTheBlankLine", "\r\n\r\n"},
    RefusedCase{"BlankLineBeforeTheRequest", "\r\n\r\nGET /kml HTTP/1.1\r\n\r\n"}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

// A NUL byte anywhere in the head would hide what follows it on its line
// from whoever reads the texts (a Host after it, or the rest of one), a line
// that is no field could be taken for one by some reader and not by another,
// and a Content-Length that is not one number leaves the end of the message
// unknown: the 400, at once, nothing answered, and the close.
class BadRequest : public ParserTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(BadRequest, AnswersThe400AndCloses) {
    EXPECT_EQ(Parse(GetParam().input), -1);
    EXPECT_EQ(observed.calls, 0);
    EXPECT_EQ(toSend, "HTTP/1.1 400 Bad Request\r\nContent-length: 0\r\n\r\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Refused, BadRequest, ::testing::Values(
    RefusedCase{"NulBeforeTheHostLine", Bytes("GET /squares.geojson HTTP/1.1\r\nX: a\0b\r\nHost: evil.test:2280\r\n\r\n")},
    RefusedCase{"NulInsideTheHostValue", Bytes("GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\0evil\r\n\r\n")},
    RefusedCase{"NulInUrl", Bytes("GET /k\0ml HTTP/1.1\r\n\r\n")},
    RefusedCase{"NulInVersion", Bytes("GET /kml HTTP/1.1\0\r\n\r\n")},
    RefusedCase{"NulFirst", Bytes("\0GET /kml HTTP/1.1\r\n\r\n")},
    RefusedCase{"NulBeforeTheHeadIsWhole", Bytes("GET /kml HTTP/1.1\r\nX: \0")},
    RefusedCase{"TwoLengths", "GET /kml HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n"},
    RefusedCase{"LengthNotANumber", "GET /kml HTTP/1.1\r\nContent-Length: abc\r\n\r\n"},
    RefusedCase{"NegativeLength", "GET /kml HTTP/1.1\r\nContent-Length: -1\r\n\r\n"},
    RefusedCase{"SignedLength", "POST /post HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello"},
    RefusedCase{"EmptyLength", "GET /kml HTTP/1.1\r\ncontent-length:\r\n\r\n"},
    RefusedCase{"TwoNumbersInOneLength", "GET /kml HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n"},
    RefusedCase{"LengthListed", "GET /kml HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n"},
    // Lines that are no header field (RFC 9112, section 5): a blank before
    // the colon above all, which must not pass for the field nor for another.
    RefusedCase{"SpaceBeforeTheColon", "POST /post HTTP/1.1\r\nX-Kelvora-Token : t\r\nContent-Length: 2\r\n\r\n{}"},
    RefusedCase{"TabBeforeTheColon", "GET /kml HTTP/1.1\r\nHost\t: evil.test:2280\r\n\r\n"},
    RefusedCase{"SpaceBeforeTheColonOfTheLength", "POST /post HTTP/1.1\r\nContent-Length : 2\r\n\r\n{}"},
    RefusedCase{"SpaceInTheName", "GET /kml HTTP/1.1\r\nX Token: t\r\n\r\n"},
    RefusedCase{"NoColon", "GET /kml HTTP/1.1\r\nHost\r\n\r\n"},
    RefusedCase{"EmptyName", "GET /kml HTTP/1.1\r\n: x\r\n\r\n"},
    RefusedCase{"NameOfNonAsciiBytes", "GET /kml HTTP/1.1\r\nH\xc3\xb6st: a\r\n\r\n"},
    RefusedCase{"LeadingSpaceOfTheFirstLine", "GET /kml HTTP/1.1\r\n Connection: keep-alive\r\n\r\n"},
    // A bare CR or LF in a header line: some reader could end the line there.
    RefusedCase{"BareLfHidesAHost", "GET /kml HTTP/1.1\r\nX-A: a\nHost: evil.test:2280\r\n\r\n"},
    RefusedCase{"BareCrHidesAHost", "GET /kml HTTP/1.1\r\nX-A: a\rHost: evil.test:2280\r\n\r\n"},
    RefusedCase{"BareLfStartsALine", "GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\r\n\nX-A: a\r\n\r\n"},
    RefusedCase{"BareCrEndsTheLastLine", "GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\r\r\n\r\n"},
    RefusedCase{"FoldedLine", "GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\r\n\tevil.test\r\n\r\n"}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

class Incomplete : public ParserTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Incomplete, ReturnsZeroAndLeavesTheBufferAlone) {
    const std::string& input = GetParam().input;
    EXPECT_EQ(Parse(input), 0);
    EXPECT_EQ(buffer->Text(), input);
    EXPECT_EQ(observed.calls, 0);
    EXPECT_EQ(toSend, "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(NoBlankLineYet, Incomplete, ::testing::Values(
    RefusedCase{"Empty", ""},
    RefusedCase{"ThreeBytes", "\r\n\r"},
    RefusedCase{"RequestLineOnly", "GET /kml HTTP/1.1\r\n"},
    RefusedCase{"LastByteMissing", "GET /kml HTTP/1.1\r\nHost: a\r\n\r"},
    RefusedCase{"BareLfLines", "GET /kml HTTP/1.1\nHost: a\n\n"},
    RefusedCase{"LfCrLf", "GET /kml HTTP/1.1\r\n\n\r\n"},
    RefusedCase{"CrCrLf", "GET /kml HTTP/1.1\r\n\r\r\n"}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

TEST_F(ParserTest, TextsAreCutInPlaceInsideTheBuffer) {
    std::string input = "GET /kml HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
    ASSERT_EQ(Parse(input), static_cast<int32_t>(input.size()));
    EXPECT_EQ(observed.fields, (std::vector<std::string>{"Host|127.0.0.1", "Connection|keep-alive"}));
    // The CR of each break and the space after the URL became NUL bytes.
    EXPECT_EQ(buffer->Text(), Bytes("GET /kml\0HTTP/1.1\0\nHost: 127.0.0.1\0\nConnection: keep-alive\0\n\r\n"));
}

TEST_F(ParserTest, ClosedConnectionIsRefusedWithoutAnswer) {
    HttpConnection connection(kNoSocket, HttpHandler{RecordAnswer});
    connection.closed = 1;
    EXPECT_EQ(Parse("GET /kml HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", &connection), -1);
    EXPECT_EQ(Parse("HEAD /kml HTTP/1.1\r\n\r\n", &connection), -1);
    EXPECT_EQ(observed.calls, 0);
    EXPECT_EQ(toSend, "");
}

// A response left in the record (never sent) is not carried into the next:
// the next answer starts from an empty one, and the 501 replaces it whole.
TEST_F(ParserTest, EachAnswerStartsFromAnEmptyResponse) {
    HttpConnection connection(kNoSocket, HttpHandler{RecordAnswer});
    connection.response.AppendHead("left over", 9);
    EXPECT_GT(Parse("GET /a HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", &connection), 0);
    EXPECT_EQ(observed.lengthOnEntry, 0u);
    connection.response.AppendHead("left over", 9);
    EXPECT_EQ(Parse("HEAD /a HTTP/1.1\r\n\r\n", &connection), -1);
    EXPECT_EQ(toSend, "HTTP/1.1 501 Not Implemented\r\n\r\n");
}

TEST_F(ParserTest, FailedAnswerClosesAKeptConnection) {
    observed.result = false;
    EXPECT_EQ(Parse("GET /kml HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"), -1);
    EXPECT_EQ(observed.calls, 1);
}

TEST_F(ParserTest, KeepAliveIsDecidedAnewForEachRequest) {
    HttpConnection connection(kNoSocket, HttpHandler{RecordAnswer});
    EXPECT_GT(Parse("GET /a HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", &connection), 0);
    EXPECT_EQ(connection.keepAlive, 1);
    EXPECT_EQ(Parse("GET /b HTTP/1.1\r\n\r\n", &connection), -1);
    EXPECT_EQ(connection.keepAlive, 0);
}

// Pipelining: the first blank line ends a request; what follows is left
// untouched for the next call.
TEST_F(ParserTest, PipelinedRequestsAreTakenOneAtATime) {
    std::string first = "GET /1 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
    std::string second = "GET /2 HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\n\r\n";
    std::string third = "GET /3 HTTP/1.1\r\n\r\n";
    ASSERT_EQ(Parse(first + second + third), static_cast<int32_t>(first.size()));
    EXPECT_EQ(observed.url, "/1");
    EXPECT_EQ(observed.fieldCount, 1) << "lines of later requests are no part of the first";
    EXPECT_EQ(buffer->Text().substr(first.size()), second + third);

    ASSERT_EQ(Parse(second + third), static_cast<int32_t>(second.size()));
    EXPECT_EQ(observed.url, "/2");
    EXPECT_EQ(observed.fieldCount, 2);
    EXPECT_EQ(Parse(third), -1);
    EXPECT_EQ(observed.url, "/3");
    EXPECT_EQ(observed.calls, 3);
}

TEST_F(ParserTest, RequestFollowedByTheStartOfTheNext) {
    std::string first = "GET /1 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
    std::string start = "GET /2 HTTP/1.1\r\nHo";
    ASSERT_EQ(Parse(first + start), static_cast<int32_t>(first.size()));
    EXPECT_EQ(buffer->Text().substr(first.size()), start);
    EXPECT_EQ(Parse(start), 0);
    EXPECT_EQ(observed.calls, 1);
}

// Requests as real clients send them, cut at every offset: each prefix is
// incomplete and left alone; the whole is answered.
struct ClientCase {
    const char* name;
    std::string input;
    bool kept;
};

class EveryOffset : public ParserTest, public ::testing::WithParamInterface<ClientCase> {};

TEST_P(EveryOffset, OnlyTheWholeRequestIsAnswered) {
    const ClientCase& c = GetParam();
    for (size_t cut = 0; cut < c.input.size(); ++cut) {
        std::string prefix = c.input.substr(0, cut);
        ASSERT_EQ(Parse(prefix), 0) << "cut at " << cut;
        ASSERT_EQ(buffer->Text(), prefix) << "cut at " << cut;
    }
    EXPECT_EQ(observed.calls, 0);
    EXPECT_EQ(Parse(c.input), c.kept ? static_cast<int32_t>(c.input.size()) : -1);
    EXPECT_EQ(observed.calls, 1);
    EXPECT_EQ(observed.url, "/kml");
    EXPECT_EQ(observed.version, "HTTP/1.1");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Clients, EveryOffset, ::testing::Values(
    ClientCase{"Curl", "GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n", false},
    ClientCase{"PythonHttpClient", "GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\r\nAccept-Encoding: identity\r\n\r\n", false},
    ClientCase{"WrkKeepAlive", "GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\r\nConnection: keep-alive\r\n\r\n", true},
    ClientCase{"Firefox", "GET /kml HTTP/1.1\r\nHost: 127.0.0.1:2280\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:109.0) "
                          "Gecko/20100101 Firefox/115.0\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                          "Accept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate, br\r\nConnection: keep-alive\r\n"
                          "Upgrade-Insecure-Requests: 1\r\n\r\n", true},
    ClientCase{"MixedCaseKeepAlive", "GET /kml HTTP/1.1\r\nAccept: application/vnd.google-earth.kml+xml, */*\r\n"
                                     "Host: 127.0.0.1:2280\r\nConnection: Keep-Alive\r\n\r\n", false}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

// The field table holds 255 fields. `headers` header lines "X-n: v" (n from
// 1) with the keep-alive line put in place of number `keepAt`.
std::string ManyLines(int headers, int keepAt, const std::string& method = "GET /kml") {
    std::string text = method + " HTTP/1.1\r\n";
    for (int n = 1; n <= headers; ++n) {
        text += n == keepAt ? "Connection: keep-alive" : "X-" + std::to_string(n) + ": v";
        text += "\r\n";
    }
    return text + "\r\n";
}

TEST_F(ParserTest, KeepAliveSeenAsTheLastFieldTheTableHolds) {
    std::string input = ManyLines(255, 255);
    EXPECT_EQ(Parse(input), static_cast<int32_t>(input.size()));
    EXPECT_EQ(observed.fieldCount, 255);
    EXPECT_FALSE(observed.unseen);

    // One more field goes unseen: it could announce a body, so the
    // connection is closed after the answer whatever the fields seen asked.
    input = ManyLines(256, 255);
    EXPECT_EQ(Parse(input), -1);
    EXPECT_EQ(keepAlive, 0);
    EXPECT_EQ(observed.fieldCount, 255);
    EXPECT_TRUE(observed.unseen);
    ASSERT_EQ(observed.fields.size(), 255u);
    EXPECT_EQ(observed.fields[253], "X-254|v");
    EXPECT_EQ(observed.fields[254], "Connection|keep-alive");
}

TEST_F(ParserTest, FieldsPastTheTableAreNotKept) {
    for (int headers : {256, 300}) {
        std::string input = ManyLines(headers, 256);
        EXPECT_EQ(Parse(input), -1) << headers << " header lines";
        EXPECT_EQ(observed.fieldCount, 255);
        EXPECT_TRUE(observed.unseen);
        ASSERT_EQ(observed.fields.size(), 255u);
        EXPECT_EQ(observed.fields[254], "X-255|v");
    }
    EXPECT_EQ(observed.calls, 2);
}

// Every line is still read past the table: one that is no field, a framing
// field that is no number, or a chunked body cannot hide behind the limit.
TEST_F(ParserTest, LinesPastTheTableAreStillRead) {
    const std::string many = ManyLines(300, 0);
    const std::string head = many.substr(0, many.size() - 2);
    for (const char* last : {"X-Kelvora-Token : t", "Content-Length: abc"}) {
        EXPECT_EQ(Parse(head + last + "\r\n\r\n"), -1) << last;
        EXPECT_EQ(toSend, "HTTP/1.1 400 Bad Request\r\nContent-length: 0\r\n\r\n") << last;
    }
    const std::string post = ManyLines(300, 0, "POST /post");
    EXPECT_EQ(Parse(post.substr(0, post.size() - 2) + "Transfer-Encoding: chunked\r\n\r\n"), -1);
    EXPECT_EQ(toSend, "HTTP/1.1 501 Not Implemented\r\n\r\n");
    EXPECT_EQ(observed.calls, 0);
}

// ---- Bodies ------------------------------------------------------------------------

struct BodyCase {
    const char* name;
    std::string input;
    int32_t result;  // kWhole, or -1 (answered, then closed)
    std::string url;
    std::string method;
    std::string body;  // what the answer was handed; "(none)" for no body
};

class Bodies : public ParserTest, public ::testing::WithParamInterface<BodyCase> {};

// A GET's body is never read, so it cannot pass for the next request: the GET
// is answered and the connection closed. The target that takes a body gets
// exactly Content-Length bytes of it.
TEST_P(Bodies, TakenOnlyByTheTargetThatTakesOne) {
    const BodyCase& c = GetParam();
    int32_t expected = c.result == kWhole ? static_cast<int32_t>(c.input.size()) : c.result;
    EXPECT_EQ(Parse(c.input), expected);
    ASSERT_EQ(observed.calls, 1);
    EXPECT_EQ(observed.url, c.url);
    EXPECT_EQ(observed.method, c.method);
    EXPECT_EQ(observed.body, c.body);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Framing, Bodies, ::testing::Values(
    BodyCase{"GetWithABodyThatLooksLikeARequest", "GET /kml HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 47\r\n\r\n"
             "GET /squares.geojson HTTP/1.1\r\nHost: evil.test\r\n\r\n", -1, "/kml", "GET", "(none)"},
    BodyCase{"GetWithALengthInLowerCase", "GET /kml HTTP/1.1\r\nConnection: keep-alive\r\ncontent-length:1\r\n\r\nx", -1, "/kml", "GET", "(none)"},
    BodyCase{"GetChunked", "GET /kml HTTP/1.1\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", -1, "/kml", "GET", "(none)"},
    BodyCase{"GetWithAnyTransferEncoding", "GET /kml HTTP/1.1\r\nConnection: keep-alive\r\ntransfer-encoding: identity\r\n\r\n", -1, "/kml", "GET", "(none)"},
    BodyCase{"GetToTheBodyTargetTakesNone", "GET /post HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\nhello", -1, "/post", "GET", "(none)"},
    BodyCase{"GetWithLengthZeroIsKept", "GET /kml HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", kWhole, "/kml", "GET", "(none)"},
    BodyCase{"Post", "POST /post HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\nhello", kWhole, "/post", "POST", "hello"},
    BodyCase{"PostAtTheLimit", "POST /post HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length:  16 \r\n\r\n0123456789abcdef", kWhole, "/post", "POST", "0123456789abcdef"},
    BodyCase{"PostWithoutLengthHasNoBody", "POST /post HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", kWhole, "/post", "POST", ""},
    BodyCase{"PostNotKept", "POST /post HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", -1, "/post", "POST", "{}"}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

TEST_F(ParserTest, BodyLargerThanItsTargetTakesGetsThe400) {
    EXPECT_EQ(Parse("POST /post HTTP/1.1\r\nContent-Length: 17\r\n\r\n0123456789abcdefg"), -1);
    EXPECT_EQ(observed.calls, 0);
    EXPECT_EQ(toSend, "HTTP/1.1 400 Bad Request\r\nContent-length: 0\r\n\r\n");
    EXPECT_EQ(Parse("POST /post HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n"), -1);
    EXPECT_EQ(toSend, "HTTP/1.1 400 Bad Request\r\nContent-length: 0\r\n\r\n");
}

// The body comes in pieces after its head, and the next request after it:
// until the last body byte is held nothing is answered; then exactly the
// head and the body are consumed. The bytes stay in one buffer that only
// grows, as in the server's slot.
TEST_F(ParserTest, BodyCutAtEveryOffsetIsAnsweredOnceWhole) {
    const std::string post = "POST /post HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\nhello";
    const std::string input = post + "GET /next HTTP/1.1\r\n\r\n";
    for (size_t cut = 0; cut < post.size(); ++cut) {
        observed = Observed{};
        HttpConnection connection(kNoSocket, HttpHandler{RecordAnswer, PostLimit, nullptr});
        ExactBuffer whole(input);
        ASSERT_EQ(connection.TakeRequest(whole.bytes.get(), static_cast<int32_t>(cut)), 0) << "cut at " << cut;
        ASSERT_EQ(observed.calls, 0) << "cut at " << cut;
        ASSERT_EQ(connection.TakeRequest(whole.bytes.get(), static_cast<int32_t>(input.size())),
                  static_cast<int32_t>(post.size()))
            << "cut at " << cut;
        ASSERT_EQ(observed.calls, 1);
        EXPECT_EQ(observed.body, "hello") << "cut at " << cut;
        EXPECT_EQ(whole.Text().substr(post.size()), "GET /next HTTP/1.1\r\n\r\n") << "the next request left alone";
    }
}

}  // namespace
}  // namespace kelvora
