// The route table's framing of requests through the real server: a route
// that takes a body (as the Reply will) gets exactly its Content-Length
// bytes, up to its limit, and only by POST; the others take none. A test
// table holds such a route beside one with a fixed body.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "http_server.h"
#include "routes.h"
#include "test_support.h"

namespace kelvora {
namespace {

// The limit is inclusive: the tests below have a POST of 1024 bytes echoed and one of 1025
// answered with 400.
constexpr size_t kEchoLimit = 1024;
// Counts entries into EchoBody, so a test can tell a request the route handled from one refused
// before it. SetUp sets it back to 0, as it outlives each fixture.
int echoCalls = 0;

// Answers with the body it was given, after the method.
bool EchoBody(const HttpRequest& request, Response* response) {
    ++echoCalls;
    std::string body = std::string(request.method) + ":" + std::string(request.body, request.bodyLength);
    // Starts with a space because the request's version goes out before it as the lead: "HTTP/1.1"
    // and " 200 OK" make the status line.
    std::string head = " 200 OK\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n";
    response->SetLead(request.version, std::strlen(request.version));
    SharedBuffer* bytes = SharedBufferCreate(body.size());
    if (!bytes || !response->AppendHead(head.data(), head.size())) return false;
    std::memcpy(bytes->bytes, body.data(), body.size());
    response->SetSharedBody(bytes);
    return true;
}

constexpr char kFixed[] = "fixed";
// The last two values are the body limit and the handler. "/fixed" has 0 and none, and its length
// leaves out the closing NUL, so 5 bytes go out.
const Route kTestRoutes[] = {
    {"/echo", "text/plain", RouteKind::map, nullptr, nullptr, nullptr, 0, kEchoLimit, EchoBody},
    {"/fixed", "text/plain", RouteKind::map, nullptr, nullptr, kFixed, sizeof kFixed - 1, 0, nullptr},
};
const RouteTable kTestTable = {kTestRoutes, 2};

// "@PORT@" stands for the port the test's server listens on (Send puts it in).
const std::string kHead = " HTTP/1.1\r\nHost: 127.0.0.1:@PORT@\r\nConnection: keep-alive\r\n";

// kHead ends after a header line, not with the blank line, so the length can still be added here;
// requests without a body add the blank line themselves.
std::string Post(const std::string& target, const std::string& body) {
    return "POST " + target + kHead + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The 5 is the length of "POST:", so a body of 1024 bytes is announced as 1029.
std::string Echoed(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-length: " + std::to_string(body.size() + 5) + "\r\n\r\nPOST:" + body;
}

const std::string kFixedAnswer =
    "HTTP/1.1 200 OK\r\nContent-length: 5\r\nContent-Type: text/plain\r\n"
    "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\nX-Frame-Options: DENY\r\n"
    "X-Content-Type-Options: nosniff\r\n\r\nfixed";

class BodyRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        echoCalls = 0;
        // Port 0 lets the system pick a free port, so the real one is known only from Port() after
        // this call.
        ASSERT_TRUE(server.Start("127.0.0.1", 0, RouteHandler(&kTestTable)));
        s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server.Port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    }
    void TearDown() override {
        close(s);
        server.Stop();
    }
    void Send(std::string bytes) {
        const std::string port = std::to_string(server.Port());
        // Post has already counted the body by now, so a body holding the marker would no longer
        // match its Content-Length.
        for (size_t at = bytes.find("@PORT@"); at != std::string::npos; at = bytes.find("@PORT@")) {
            bytes.replace(at, 6, port);
        }
        // With MSG_NOSIGNAL a connection the server has closed fails this check instead of ending
        // the test program by SIGPIPE.
        ASSERT_EQ(send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Reads `length` bytes, or until the server closes (then `closed`) or a
    // few seconds pass.
    std::string Read(size_t length, bool* closed) {
        std::string got;
        *closed = false;
        char chunk[4096];
        while (got.size() < length) {
            // The five seconds are for each wait, not the whole read. Running out leaves `closed`
            // false.
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) break;
            ssize_t n = recv(s, chunk, sizeof chunk, 0);
            if (n <= 0) {
                *closed = true;
                break;
            }
            // The whole chunk is kept even when it passes `length`, so surplus bytes from the
            // server show up in the comparison.
            got.append(chunk, static_cast<size_t>(n));
        }
        return got;
    }
    // Everything until the close.
    std::string UntilClosed() {
        bool closed = false;
        // The size is far above the answers expected here, so the read ends by the close or the
        // timeout.
        std::string got = Read(1 << 20, &closed);
        EXPECT_TRUE(closed) << "the connection stays open";
        return got;
    }

    HttpServer server;
    int s = -1;
};

TEST_F(BodyRoutes, PostGetsExactlyItsBodyAndTheNextRequestFollows) {
    const std::string body(kEchoLimit, 'b');
    // Both requests go out in one send. Taking one body byte too few or too many would spoil the
    // start of the GET, and the second answer would not match.
    Send(Post("/echo", body) + "GET /fixed" + kHead + "\r\n");
    bool closed = false;
    EXPECT_EQ(Read(Echoed(body).size() + kFixedAnswer.size(), &closed), Echoed(body) + kFixedAnswer);
    EXPECT_FALSE(closed);
    EXPECT_EQ(echoCalls, 1);
}

TEST_F(BodyRoutes, BodyThatComesAfterItsHeadIsWaitedFor) {
    const std::string request = Post("/echo", "{\"call\":\"Q1CALL\"}");
    const size_t head = request.find("\r\n\r\n") + 4;
    // Sends the head and 3 of the 17 body bytes, so the server holds a started but incomplete
    // body.
    Send(request.substr(0, head + 3));
    pollfd p{s, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 200), 0) << "answered before its body was whole";
    Send(request.substr(head + 3));
    bool closed = false;
    EXPECT_EQ(Read(Echoed("{\"call\":\"Q1CALL\"}").size(), &closed), Echoed("{\"call\":\"Q1CALL\"}"));
}

struct RefusedBodyCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    std::string request;
    std::string answer;  // then the close
};

class RefusedBodies : public BodyRoutes, public ::testing::WithParamInterface<RefusedBodyCase> {};

TEST_P(RefusedBodies, AnsweredThenClosedWithoutTheRouteSeeingTheBody) {
    Send(GetParam().request);
    // Comparing everything up to the close also shows that body bytes which look like a request
    // get no second answer.
    EXPECT_EQ(UntilClosed(), GetParam().answer);
    EXPECT_EQ(echoCalls, 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Routes, RefusedBodies, ::testing::Values(
    RefusedBodyCase{"OverTheLimit", Post("/echo", std::string(kEchoLimit + 1, 'b')),
                    "HTTP/1.1 400 Bad Request\r\nContent-length: 0\r\n\r\n"},
    RefusedBodyCase{"PostToARouteThatTakesNone", Post("/fixed", "x"), "HTTP/1.1 501 Not Implemented\r\n\r\n"},
    RefusedBodyCase{"PostToNoRoute", Post("/nothing", "x"), "HTTP/1.1 501 Not Implemented\r\n\r\n"},
    RefusedBodyCase{"GetToThePostRoute", "GET /echo" + kHead + "\r\n", "HTTP/1.1 404 Not found\r\n\r\n"},
    RefusedBodyCase{"ForeignHost", "POST /echo HTTP/1.1\r\nHost: evil.test:2280\r\nContent-Length: 2\r\n\r\n{}",
                    "HTTP/1.1 403 Forbidden\r\nContent-length: 0\r\nContent-Security-Policy: default-src 'self'; "
                    "frame-ancestors 'none'\r\nX-Frame-Options: DENY\r\nX-Content-Type-Options: nosniff\r\n\r\n"},
    RefusedBodyCase{"GetWithABodyToTheFixedRoute", "GET /fixed" + kHead + "Content-Length: 11\r\n\r\nGET /fixed\r\n",
                    kFixedAnswer}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

TEST(RouteBodyLimit, IsTheLimitOfThePostRouteAskedFor) {
    HttpRequest request;
    request.method = "POST";
    request.target = "/echo";
    // The limit function takes its table as an untyped, non-const pointer, hence the cast.
    void* table = const_cast<RouteTable*>(&kTestTable);
    EXPECT_EQ(RouteBodyLimit(table, request), kEchoLimit);
    request.target = "/fixed";
    EXPECT_EQ(RouteBodyLimit(table, request), 0u);
    request.method = "GET";
    request.target = "/echo";
    // The path alone is not enough: "/echo" has a limit of 1024, but a GET for it gets 0.
    EXPECT_EQ(RouteBodyLimit(table, request), 0u);
    request.method = "POST";
    request.target = "/kml";
    EXPECT_EQ(RouteBodyLimit(const_cast<RouteTable*>(&kProgramRoutes), request), 0u) << "the feed takes no body";
}

}  // namespace
}  // namespace kelvora
