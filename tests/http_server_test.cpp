// The HTTP server over real sockets on 127.0.0.1 with a port the system
// picks. Most tests answer with an echo double, so each response shows which
// request it belongs to, or with large bodies that a client can leave
// unread; the feed tests go through the real handler. Where a test needs the
// server's time-outs, the server's clock is a fake and the server has no
// thread: the test makes its passes, so that what a pass does at a given time
// is done when the test looks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "http_server.h"
#include "platform.h"
#include "routes.h"

namespace kelvora {
namespace {

constexpr int kReadTimeoutMs = 5000;

// The echo double's response: the URL, the version and the line count as the
// body, with its length, so a client can tell where it ends.
std::string Echo(const std::string& url, const std::string& version, int fieldCount) {
    std::string body = url + "|" + version + "|" + std::to_string(fieldCount);
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Large bodies: the byte at body offset i is Pattern(i).
constexpr size_t kStaticBodyCapacity = 8u << 20;
char Pattern(size_t i) { return static_cast<char>('a' + i % 251 % 26); }
const char* StaticBody() {
    static const char* body = [] {
        static char bytes[kStaticBodyCapacity];
        for (size_t i = 0; i < kStaticBodyCapacity; ++i) bytes[i] = Pattern(i);
        return bytes;
    }();
    return body;
}

std::string BigResponse(size_t length) {
    std::string body(length, 0);
    for (size_t i = 0; i < length; ++i) body[i] = Pattern(i);
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + body;
}

// The echo double, and two kinds of large bodies by URL: "/static/N" gets N
// bytes of one static buffer, "/shared/N" N bytes in a SharedBuffer of its
// own. The echo goes out of a SharedBuffer as well, so that two slots
// answered at once cannot share its bytes.
bool EchoAnswer(void*, const HttpRequest& request, Response* response) {
    const char* url = request.target;
    std::string text;
    bool large = std::strncmp(url, "/static/", 8) == 0 || std::strncmp(url, "/shared/", 8) == 0;
    if (large) {
        size_t length = std::strtoul(url + 8, nullptr, 10);
        text = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
        if (!response->AppendHead(text.data(), text.size())) return false;
        if (url[1] == 's' && url[2] == 't') {
            response->SetStaticBody(StaticBody(), length);
        } else {
            SharedBuffer* body = SharedBufferCreate(length);
            std::memcpy(body->bytes, StaticBody(), length);
            response->SetSharedBody(body);
        }
        return true;
    }
    text = Echo(url, request.version, request.fields.count);
    SharedBuffer* body = SharedBufferCreate(text.size());
    std::memcpy(body->bytes, text.data(), text.size());
    response->SetSharedBody(body);
    return true;
}

// Holds the server thread inside the answer for longer than Stop waits.
std::atomic<bool> stuckEntered{false};
bool StuckAnswer(void*, const HttpRequest&, Response*) {
    stuckEntered.store(true);
    SleepMilliseconds(3000);
    return true;
}

// The server's clock in the tests that move time on.
std::atomic<uint32_t> serverNow{5000000};
uint32_t FakeServerTick() { return serverNow.load(); }

// The server without a thread whose passes the clients of a test make while
// they wait for something to come; null when the server runs its own thread.
HttpServer* drivenServer = nullptr;

// Makes passes until one serves nothing within 20 ms: whatever the server
// can do at this time, it has done.
void Settle(HttpServer& server) {
    while (server.Pass(20) > 0) {
    }
}

// One client connection to 127.0.0.1.
class Client {
public:
    // `receiveBuffer` (SO_RCVBUF, asked before connecting; 0: the system's
    // default) small keeps most of a large response on the server's side
    // while the client does not read.
    explicit Client(uint16_t port, int receiveBuffer = 0) : driven(drivenServer) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void Send(const std::string& bytes) {
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // One response: the header through its blank line and, when it gives a
    // Content-Length, that many body bytes. "" when none came in time.
    std::string Response() {
        size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill()) return "";
        }
        size_t total = end + 4;
        size_t field = pending.find("Content-Length: ");
        if (field != std::string::npos && field < end) total += std::stoul(pending.substr(field + 16));
        while (pending.size() < total) {
            if (!Fill()) return "";
        }
        std::string response = pending.substr(0, total);
        pending.erase(0, total);
        return response;
    }

    // Everything until the server closes the connection (an orderly close or
    // a reset); `closed` tells whether it did within the time.
    std::string UntilClosed(bool* closed) {
        while (Fill()) {
        }
        *closed = peerClosed;
        std::string rest = pending;
        pending.clear();
        return rest;
    }

    // True when the server sent nothing and kept the connection open for
    // `ms` milliseconds (a driven server: once it has done all it can now).
    bool SilentFor(int ms) {
        if (driven) Settle(*driven);
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, driven ? 0 : ms) == 0;
    }

    // Waits until the server has sent something (left unread); false when
    // nothing came in time.
    bool SomethingArrived() { return Readable(); }

    // Ends the connection with a reset instead of an orderly close.
    void Reset() {
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        Close();
    }

    void Close() {
        if (fd >= 0) close(fd);
        fd = -1;
    }

    int fd = -1;
    bool connected = false;
    HttpServer* driven;  // the server whose passes this client makes while it waits

private:
    // Whether something can be read (or the end of the stream) within the
    // time-out; a driven server is given passes meanwhile.
    bool Readable() {
        pollfd p{fd, POLLIN, 0};
        if (!driven) return poll(&p, 1, kReadTimeoutMs) == 1;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
        while (poll(&p, 1, 0) != 1) {
            if (std::chrono::steady_clock::now() > end) return false;
            driven->Pass(10);
        }
        return true;
    }

    // Reads what arrives within the time-out; false at the end of the stream,
    // on a reset or on time-out.
    bool Fill() {
        if (!Readable()) return false;
        char chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            peerClosed = true;
            return false;
        }
        pending.append(chunk, static_cast<size_t>(n));
        return true;
    }

    std::string pending;
    bool peerClosed = false;
};

// Compares without printing megabytes on a failure.
::testing::AssertionResult Same(const std::string& got, const std::string& expected) {
    if (got == expected) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    return ::testing::AssertionFailure() << got.size() << " bytes where " << expected.size()
                                         << " were expected, first difference at " << at;
}

// Expects the connection to end with exactly `expected` and then the close.
// (`line` names the caller in a failure.)
void ExpectLastBytes(Client& client, const std::string& expected, int line = __builtin_LINE()) {
    SCOPED_TRACE("expected at line " + std::to_string(line));
    bool closed = false;
    EXPECT_TRUE(Same(client.UntilClosed(&closed), expected));
    EXPECT_TRUE(closed) << "the server did not close the connection";
}

int OpenDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Large bodies go out in many pieces, as they do where the system
        // grants a smaller send buffer than the program asks for, and a
        // client that does not read leaves most of one on the server's side.
        server.clientSendBuffer = 65536;
        ASSERT_TRUE(server.Start("127.0.0.1", 0, handler));
        port = server.Port();
        ASSERT_NE(port, 0);
    }
    void TearDown() override { server.Stop(); }

    HttpServer server;
    HttpHandler handler{EchoAnswer};
    uint16_t port = 0;
};

// ---- Keeping and closing -----------------------------------------------------

struct KeepCase {
    const char* name;
    std::string request;  // for the URL /k
    std::string version;
    int fieldCount;
    bool kept;
};

class KeepAliveOverSockets : public ServerTest, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(KeepAliveOverSockets, ConnectionStaysOnlyWhenAsked) {
    const KeepCase& c = GetParam();
    Client client(port);
    client.Send(c.request);
    EXPECT_EQ(client.Response(), Echo("/k", c.version, c.fieldCount));
    if (c.kept) {
        client.Send("GET /again HTTP/1.1\r\n\r\n");
        ExpectLastBytes(client, Echo("/again", "HTTP/1.1", 0));
    } else {
        ExpectLastBytes(client, "");
    }
}

// The parser's own tests hold the whole table; over sockets one row shows the
// connection kept.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, KeepAliveOverSockets, ::testing::Values(
    KeepCase{"Middle", "GET /k HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\nAccept: */*\r\n\r\n", "HTTP/1.1", 3, true}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

struct RefusedCase {
    const char* name;
    std::string request;
};

class NotImplementedOverSockets : public ServerTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(NotImplementedOverSockets, Gets501ThenTheClose) {
    Client client(port);
    client.Send(GetParam().request);
    ExpectLastBytes(client, "HTTP/1.1 501 Not Implemented\r\n\r\n");
}

// The parser's own tests hold the whole table; over sockets one row shows the
// 501 going out before the close.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, NotImplementedOverSockets, ::testing::Values(
    RefusedCase{"Head", "HEAD /kml HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

TEST_F(ServerTest, EmptyUrlIsHandedOn) {
    Client client(port);
    client.Send("GET  HTTP/1.1\r\n\r\n");
    ExpectLastBytes(client, Echo("", "HTTP/1.1", 0));
}

TEST_F(ServerTest, RealHandlerAnswersOtherTargetsWith404) {
    HttpServer real;
    ASSERT_TRUE(real.Start("127.0.0.1", 0, RouteHandler(&kProgramRoutes)));
    Client client(real.Port());
    client.Send("GET /x HTTP/1.0\r\n\r\n");
    ExpectLastBytes(client, "HTTP/1.0 404 Not found\r\n\r\n");
    real.Stop();
}

// ---- Requests in pieces and back to back ---------------------------------------

TEST_F(ServerTest, RequestInTwoPiecesSplitAtEveryOffset) {
    const std::string request = "GET /piece HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
    Client client(port);
    for (size_t cut = 1; cut < request.size(); ++cut) {
        client.Send(request.substr(0, cut));
        client.Send(request.substr(cut));
        ASSERT_EQ(client.Response(), Echo("/piece", "HTTP/1.1", 2)) << "cut at " << cut;
    }
}

TEST_F(ServerTest, RequestByteByByte) {
    const std::string request = "GET /bytes HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
    Client client(port);
    for (char byte : request) client.Send(std::string(1, byte));
    EXPECT_EQ(client.Response(), Echo("/bytes", "HTTP/1.1", 1));
}

TEST_F(ServerTest, BareLfRequestNeverCompletes) {
    // Had the bare LFs ended the first request, it would have had an answer of
    // its own; instead everything up to the first CR LF CR LF is one request line.
    Client client(port);
    client.Send("GET /lf HTTP/1.1\nConnection: keep-alive\n\n");
    client.Send("GET /next HTTP/1.1\r\n\r\n");
    ExpectLastBytes(client, Echo("/lf", "HTTP/1.1\nConnection: keep-alive\n\nGET /next HTTP/1.1", 0));
}

TEST_F(ServerTest, TwoPipelinedRequestsGetTwoResponsesInOrder) {
    Client client(port);
    client.Send("GET /1 HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /2 HTTP/1.1\r\n\r\n");
    ExpectLastBytes(client, Echo("/1", "HTTP/1.1", 1) + Echo("/2", "HTTP/1.1", 0));
}

TEST_F(ServerTest, ThreePipelinedRequestsGetThreeResponsesInOrder) {
    Client client(port);
    client.Send(
        "GET /1 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
        "GET /2 HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\n\r\n"
        "GET /3 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(client.Response(), Echo("/1", "HTTP/1.1", 1));
    EXPECT_EQ(client.Response(), Echo("/2", "HTTP/1.1", 2));
    EXPECT_EQ(client.Response(), Echo("/3", "HTTP/1.1", 1));
    EXPECT_TRUE(client.SilentFor(100)) << "the last request asked to keep the connection";
}

TEST_F(ServerTest, PipelinedRequestsAfterOneThatClosesAreDropped) {
    Client client(port);
    client.Send("GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    ExpectLastBytes(client, Echo("/1", "HTTP/1.1", 0));
}

TEST_F(ServerTest, RestOfABufferWaitsForTheNextPiece) {
    Client client(port);
    client.Send("GET /1 HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /2 HT");
    EXPECT_EQ(client.Response(), Echo("/1", "HTTP/1.1", 1));
    client.Send("TP/1.1\r\n\r\n");
    ExpectLastBytes(client, Echo("/2", "HTTP/1.1", 0));
}

// ---- The slot buffer's limit -----------------------------------------------------

// "GET /big HTTP/1.1\r\nX: aaa...\r\n\r\n" of exactly `total` bytes.
std::string RequestOfSize(size_t total) {
    std::string head = "GET /big HTTP/1.1\r\nX: ";
    return head + std::string(total - head.size() - 4, 'a') + "\r\n\r\n";
}

TEST_F(ServerTest, RequestFillingTheWholeBufferIsServed) {
    Client client(port);
    client.Send(RequestOfSize(kSlotBufferBytes));
    ExpectLastBytes(client, Echo("/big", "HTTP/1.1", 1));
}

TEST_F(ServerTest, FullBufferWithoutBlankLineIsReleasedWithoutResponse) {
    // The buffer fills with the first 8192 bytes; the byte after them makes
    // the connection readable again, and the slot is released.
    Client client(port);
    client.Send(RequestOfSize(kSlotBufferBytes + 1));
    ExpectLastBytes(client, "");
    Client next(port);
    next.Send("GET /next HTTP/1.1\r\n\r\n");
    ExpectLastBytes(next, Echo("/next", "HTTP/1.1", 0));
}

TEST_F(ServerTest, NewConnectionInAReleasedSlotStartsWithAnEmptyBuffer) {
    // The first peer leaves half a request and ends its side; once the server
    // has closed in turn, slot 0 is free again and is the one taken next.
    Client first(port);
    first.Send("GET /left-over HT");
    shutdown(first.fd, SHUT_WR);
    ExpectLastBytes(first, "");
    Client second(port);
    second.Send("GET /fresh HTTP/1.1\r\n\r\n");
    ExpectLastBytes(second, Echo("/fresh", "HTTP/1.1", 0));
}

// ---- Slots -------------------------------------------------------------------------

// The tests below run on the fake clock, with the server's passes made by
// the test: time passes only when a test says so, so a slow build never
// closes a slot that a test means to keep, and a pass at the new time has
// been made when Advance returns.
class TimedServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        serverNow.store(5000000);
        server.tick = FakeServerTick;
        server.clientSendBuffer = 65536;
        server.handler = handler;
        ASSERT_TRUE(server.AddListener("127.0.0.1", 0));
        port = server.Port();
        drivenServer = &server;
    }
    void TearDown() override {
        drivenServer = nullptr;
        server.Stop();
    }
    // Moves the server's clock on and makes a pass at the new time.
    void Advance(uint32_t ms) {
        serverNow.fetch_add(ms);
        server.Pass(0);
    }

    HttpServer server;
    HttpHandler handler{EchoAnswer};
    uint16_t port = 0;
};

// A client kept after one answered request.
std::unique_ptr<Client> KeptClient(uint16_t port, const std::string& name) {
    auto client = std::make_unique<Client>(port);
    client->Send("GET /" + name + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(client->Response(), Echo("/" + name, "HTTP/1.1", 1));
    return client;
}

// While every slot is held by a connection that asks nothing, or sends its
// request slowly, the next connection takes the place of the one that has
// been idle the longest: by the time since its last byte came or its last
// response went.
TEST_F(TimedServerTest, FullServerClosesTheSlotIdleTheLongestForTheNextClient) {
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < kSlotCount; ++i) {
        held.push_back(KeptClient(port, "held"));
        Advance(1000);
    }
    // The first has been idle longest, but an answer and the start of its
    // next request make it the most recent; the second is now the idlest.
    // (The answer also tells that the server has read those bytes.) A
    // request begun less than kRequestGraceMs ago is not yet a slow one.
    held[0]->Send("GET /again HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /slow");
    ASSERT_EQ(held[0]->Response(), Echo("/again", "HTTP/1.1", 1));
    Advance(kRequestGraceMs - 1);

    // The newcomer is kept, so that the next one again finds every slot taken.
    std::unique_ptr<Client> next = KeptClient(port, "next");
    ExpectLastBytes(*held[1], "");
    Client after(port);
    after.Send("GET /after HTTP/1.1\r\n\r\n");
    ExpectLastBytes(after, Echo("/after", "HTTP/1.1", 0));
    ExpectLastBytes(*held[2], "");

    held[0]->Send(" HTTP/1.1\r\n\r\n");
    ExpectLastBytes(*held[0], Echo("/slow", "HTTP/1.1", 0));
    for (int i = 3; i < kSlotCount; ++i) {
        held[i]->Send("GET /still HTTP/1.1\r\n\r\n");
        ExpectLastBytes(*held[i], Echo("/still", "HTTP/1.1", 0));
    }
}

// With all 16 sending to clients that do not read, the 17th still gets a
// slot at once: on the fake clock no rate is known, so the slot held the
// longest is closed, and the others get their whole bodies.
TEST_F(TimedServerTest, SeventeenthConnectionGetsASlotWhileEverySlotIsSending) {
    constexpr size_t kBody = 4u << 20;
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < kSlotCount; ++i) {
        held.push_back(std::make_unique<Client>(port, 4096));
        held.back()->Send("GET /static/" + std::to_string(kBody) + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
        ASSERT_TRUE(held.back()->SomethingArrived()) << "client " << i;
        Advance(1);  // each held a little less long than the one before
    }
    Client waiting(port);
    ASSERT_TRUE(waiting.connected) << "the listen queue takes it";
    waiting.Send("GET /waiting HTTP/1.1\r\n\r\n");
    ExpectLastBytes(waiting, Echo("/waiting", "HTTP/1.1", 0));

    bool closed = false;
    EXPECT_LT(held[0]->UntilClosed(&closed).size(), BigResponse(kBody).size());
    EXPECT_TRUE(closed) << "the slot held the longest made room";
    for (int i = 1; i < kSlotCount; ++i) {
        ASSERT_TRUE(Same(held[i]->Response(), BigResponse(kBody))) << "client " << i;
    }
}

// One client that takes its response slowly, or not at all, delays no other:
// they are answered while most of its response still waits on the server's
// side, and it still gets every byte once it reads.
TEST_F(TimedServerTest, SlowReaderDoesNotDelayOtherClients) {
    constexpr size_t kBody = 6u << 20;
    Client slow(port, 4096);
    slow.Send("GET /shared/" + std::to_string(kBody) + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    ASSERT_TRUE(slow.SomethingArrived());
    for (int i = 0; i < 3; ++i) {
        Client other(port);
        other.Send("GET /other HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
        EXPECT_EQ(other.Response(), Echo("/other", "HTTP/1.1", 1)) << "client " << i;
        other.Send("GET /static/300000 HTTP/1.1\r\n\r\n");
        ExpectLastBytes(other, BigResponse(300000));
    }
    EXPECT_TRUE(Same(slow.Response(), BigResponse(kBody)));
}

// A response that does not go out at once holds back the next request sent
// with it, which is answered after the last byte of the first.
TEST_F(TimedServerTest, PipelinedRequestWaitsForALargeResponseBeforeIt) {
    constexpr size_t kBody = 3u << 20;
    Client client(port, 4096);
    client.Send("GET /static/" + std::to_string(kBody) +
                " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                "GET /second HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /third HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(client.SomethingArrived());
    EXPECT_TRUE(Same(client.Response(), BigResponse(kBody)));
    ExpectLastBytes(client, Echo("/second", "HTTP/1.1", 1) + Echo("/third", "HTTP/1.1", 0));
}

// Connections that make no progress are closed on time by the server's
// clock: a request not complete 10 s after its first byte (however it grows
// meanwhile), a connection that asks nothing for 30 s.
TEST_F(TimedServerTest, SlotsThatMakeNoProgressAreFreed) {
    // Each answer below also tells that the server has taken in what came
    // before it: `silent` is accepted before `kept`, and the start of the
    // slow request is in the buffer once the answer before it has gone.
    Client silent(port);  // never sends a byte
    std::unique_ptr<Client> kept = KeptClient(port, "kept");
    Client slow(port);
    slow.Send("GET /first HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /slow HTTP/1.1\r\n");
    ASSERT_EQ(slow.Response(), Echo("/first", "HTTP/1.1", 1));
    Advance(6000);
    slow.Send("Host: a\r\n");  // it grows, but its time runs from its first byte
    Advance(kRequestTimeoutMs - 6000 - 1);
    EXPECT_TRUE(slow.SilentFor(1500)) << "closed before its 10 s";
    Advance(1);
    ExpectLastBytes(slow, "");

    Advance(kIdleTimeoutMs - kRequestTimeoutMs - 1);
    EXPECT_TRUE(silent.SilentFor(1500)) << "closed before its 30 s";
    EXPECT_TRUE(kept->SilentFor(0));
    Advance(1);
    ExpectLastBytes(silent, "");
    ExpectLastBytes(*kept, "");

    // A kept connection's idle time runs from its last response.
    std::unique_ptr<Client> again = KeptClient(port, "again");
    Advance(kIdleTimeoutMs - 1000);
    again->Send("GET /more HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(again->Response(), Echo("/more", "HTTP/1.1", 1));
    Advance(kIdleTimeoutMs - 1000);
    EXPECT_TRUE(again->SilentFor(1500));
    Advance(1000);
    ExpectLastBytes(*again, "");
}

// A client that takes nothing of its response for 5 s is closed; one that
// takes a little now and then is not.
TEST_F(TimedServerTest, ClientThatStopsReadingIsClosedAfterFiveSeconds) {
    constexpr size_t kBody = 4u << 20;
    Client stalled(port, 4096);
    stalled.Send("GET /static/" + std::to_string(kBody) + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    ASSERT_TRUE(stalled.SomethingArrived());
    // The system may go on moving what it holds towards the client for a
    // moment, and the server sends a little more each time; once nothing
    // more goes, the client is stalled.
    Settle(server);
    Advance(kSendStallMs - 1);
    Settle(server);
    EXPECT_TRUE(server.slots[0].Open()) << "closed before its 5 s";
    Advance(1);
    EXPECT_FALSE(server.slots[0].Open()) << "still open after 5 s without progress";
    bool closed = false;
    std::string got = stalled.UntilClosed(&closed);
    EXPECT_TRUE(closed) << "still open after 5 s without progress";
    EXPECT_LT(got.size(), kBody) << "the whole body went out after all";
    Client next(port);
    next.Send("GET /next HTTP/1.1\r\n\r\n");
    ExpectLastBytes(next, Echo("/next", "HTTP/1.1", 0));
}

// A slow reader keeps the snapshot it was given alive while newer ones are
// made for the others; the slots together hold at most kHeldBodyBytes of
// them, and the ones sending the oldest are closed to stay within it.
TEST_F(TimedServerTest, SlotsHoldABoundedAmountOfSharedBodies) {
    constexpr size_t kBody = kHeldBodyBytes / 2 - 1000;  // two fit, three do not
    std::vector<std::unique_ptr<Client>> readers;
    for (int i = 0; i < 3; ++i) {
        readers.push_back(std::make_unique<Client>(port, 4096));
        readers.back()->Send("GET /shared/" + std::to_string(kBody) + " HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(readers.back()->SomethingArrived()) << "reader " << i;
    }
    bool closed = false;
    std::string first = readers[0]->UntilClosed(&closed);
    EXPECT_TRUE(closed);
    EXPECT_LT(first.size(), BigResponse(kBody).size()) << "the oldest body went out whole";
    ExpectLastBytes(*readers[1], BigResponse(kBody));
    ExpectLastBytes(*readers[2], BigResponse(kBody));
}

TEST_F(ServerTest, PeersThatCloseEarlyFreeTheirSlots) {
    // More early closers than there are slots, in three ways.
    for (int i = 0; i < kSlotCount + 4; ++i) {
        Client client(port);
        switch (i % 3) {
        case 0:
            break;  // closes without sending anything
        case 1:
            client.Send("GET /half HTTP/1.1\r\n");
            break;
        case 2:
            client.Send("GET /gone HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
            client.Reset();  // gone before the response
            break;
        }
    }
    // Then every slot is served at once.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kSlotCount; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        clients.back()->Send("GET /after HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    }
    for (int i = 0; i < kSlotCount; ++i) {
        EXPECT_EQ(clients[i]->Response(), Echo("/after", "HTTP/1.1", 1)) << "client " << i;
    }
}

// ---- Start and Stop ------------------------------------------------------------------

TEST_F(ServerTest, StopWithinASecondWhileClientsAreConnected) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        if (i < 3) {
            clients.back()->Send("GET /idle HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
            ASSERT_EQ(clients.back()->Response(), Echo("/idle", "HTTP/1.1", 1));
        } else {
            clients.back()->Send("GET /half");
        }
    }
    auto start = std::chrono::steady_clock::now();
    server.Stop();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_EQ(server.Port(), 0);
    for (auto& client : clients) ExpectLastBytes(*client, "");
    // The port is free again.
    ASSERT_TRUE(server.Start("127.0.0.1", port, handler));
    Client again(port);
    again.Send("GET /again HTTP/1.1\r\n\r\n");
    ExpectLastBytes(again, Echo("/again", "HTTP/1.1", 0));
}

// The sanitizers do not follow a thread that is ended from outside (its
// stack is unwound by cancellation behind their back), so this last resort
// is tested in the plain build only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST_F(ServerTest, StopEndsAThreadThatDoesNotEndByItself) {
    if (kSanitized) GTEST_SKIP() << "a thread ended from outside confuses the sanitizers; run in the plain build";
    server.Stop();
    ASSERT_TRUE(server.Start("127.0.0.1", 0, HttpHandler{StuckAnswer}));
    Client client(server.Port());
    client.Send("GET /stuck HTTP/1.1\r\n\r\n");
    for (int i = 0; i < 500 && !stuckEntered.load(); ++i) SleepMilliseconds(10);
    ASSERT_TRUE(stuckEntered.load());
    auto start = std::chrono::steady_clock::now();
    server.Stop();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(900)) << "Stop did not wait for the thread";
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    ExpectLastBytes(client, "");
}

TEST_F(ServerTest, StopOnAnIdleServerDoesNothing) {
    HttpServer idle;
    idle.Stop();
    EXPECT_EQ(idle.Port(), 0);
    server.Stop();
    server.Stop();
    EXPECT_EQ(server.Port(), 0);
    EXPECT_EQ(server.thread, kNoThread);
}

TEST_F(ServerTest, StartOnATakenPortFails) {
    HttpServer second;
    int before = OpenDescriptors();
    EXPECT_FALSE(second.Start("127.0.0.1", port, handler));
    EXPECT_EQ(OpenDescriptors(), before) << "a socket was left open";
    EXPECT_EQ(second.Port(), 0);
    EXPECT_EQ(second.handler.answer, handler.answer) << "stored before anything can fail";
    second.Stop();
    // The first still serves.
    Client client(port);
    client.Send("GET /first HTTP/1.1\r\n\r\n");
    ExpectLastBytes(client, Echo("/first", "HTTP/1.1", 0));
}

TEST_F(ServerTest, StartOnTextThatIsNoAddressFails) {
    HttpServer other;
    for (const char* text : {"not an address", "", "127.0.0.1.5", "255.255.255.255"}) {
        int before = OpenDescriptors();
        EXPECT_FALSE(other.Start(text, 0, handler)) << text;
        EXPECT_EQ(OpenDescriptors(), before) << text;
        EXPECT_EQ(other.Port(), 0) << text;
    }
}

TEST_F(ServerTest, StartWithNullAddressListensOnEveryLocalAddress) {
    HttpServer any;
    ASSERT_TRUE(any.Start(nullptr, 0, handler));
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(any.listeners[0], reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_ANY));
    Client client(any.Port());
    client.Send("GET /any HTTP/1.1\r\n\r\n");
    ExpectLastBytes(client, Echo("/any", "HTTP/1.1", 0));
    any.Stop();
}

TEST_F(ServerTest, StartOnARunningServerStopsItFirst) {
    Client old(port);
    old.Send("GET /old HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    ASSERT_EQ(old.Response(), Echo("/old", "HTTP/1.1", 1));
    ASSERT_TRUE(server.Start("127.0.0.1", 0, handler));
    ExpectLastBytes(old, "");
    uint16_t newPort = server.Port();
    ASSERT_NE(newPort, 0);
    Client fresh(newPort);
    fresh.Send("GET /new HTTP/1.1\r\n\r\n");
    ExpectLastBytes(fresh, Echo("/new", "HTTP/1.1", 0));
    if (newPort != port) {
        Client refused(port);
        EXPECT_FALSE(refused.connected) << "the old listener is still open";
    }
}

// ---- Clients that poll beside a slow reader -----------------------------------------

// Fifteen clients that take every answer at once and poll every 10 s between
// requests on their kept connections, as Google Earth and a browser do, and
// one slow reader hold the 16 slots: a newcomer closes the slow reader,
// whenever between two polls it comes, and the pollers go on being answered
// on their own connections.
struct NewcomerCase {
    const char* name;
    uint32_t afterPollMs;  // when the newcomer comes, counted from the pollers' last poll
    size_t pollBytes;      // the body each poll is answered with
};

class NewcomerAmongPollers : public TimedServerTest, public ::testing::WithParamInterface<NewcomerCase> {};

constexpr uint32_t kPollEveryMs = 10000;
constexpr uint32_t kStepMs = 500;
constexpr size_t kSlowReadPerStep = 16384;  // 32 KiB a second
constexpr size_t kSlowBody = 4u << 20;      // more than it takes in the whole test

TEST_P(NewcomerAmongPollers, ClosesTheSlowReader) {
    const NewcomerCase& c = GetParam();
    const std::string poll =
        "GET /static/" + std::to_string(c.pollBytes) + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
    std::vector<std::unique_ptr<Client>> pollers;
    for (int i = 0; i < kSlotCount - 1; ++i) pollers.push_back(std::make_unique<Client>(port));
    Client slow(port, 4096);
    slow.Send("GET /static/" + std::to_string(kSlowBody) + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    ASSERT_TRUE(slow.SomethingArrived());
    size_t slowTook = 0;
    for (uint32_t t = 0; t <= 2 * kPollEveryMs + c.afterPollMs; t += kStepMs) {
        if (t % kPollEveryMs == 0) {
            for (auto& poller : pollers) {
                poller->Send(poll);
                ASSERT_TRUE(Same(poller->Response(), BigResponse(c.pollBytes))) << "at " << t << " ms";
            }
        }
        char chunk[kSlowReadPerStep];
        ssize_t n = recv(slow.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) slowTook += static_cast<size_t>(n);
        Advance(kStepMs);
        Settle(server);
    }
    ASSERT_EQ(server.FreeSlot(), -1) << "the pollers and the slow reader hold every slot";

    Client newcomer(port);
    newcomer.Send("GET /new HTTP/1.1\r\n\r\n");
    ExpectLastBytes(newcomer, Echo("/new", "HTTP/1.1", 0));
    bool closed = false;
    EXPECT_LT(slowTook + slow.UntilClosed(&closed).size(), kSlowBody);
    EXPECT_TRUE(closed) << "the slow reader was not the one closed";
    for (size_t i = 0; i < pollers.size(); ++i) {
        pollers[i]->Send(poll);
        EXPECT_TRUE(Same(pollers[i]->Response(), BigResponse(c.pollBytes))) << "poller " << i;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Moments, NewcomerAmongPollers, ::testing::Values(
    NewcomerCase{"RightAfterTheirPoll", 0, 300000},
    NewcomerCase{"WhileTheirAnswersAreRecent", 2000, 300000},
    NewcomerCase{"OnceTheirAnswersAreOlderThanThePaceWindow", 5000, 300000},
    NewcomerCase{"JustBeforeTheirNextPoll", 9500, 300000},
    NewcomerCase{"SmallAnswersTakenInOneSend", 5000, 2000}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

// ---- More than one listener ---------------------------------------------------------

// Connections of a second listener take slots as the first's do, and their
// slots know which listener they came from and its address and port.
TEST_F(TimedServerTest, SecondListenerIsServedByTheSameLoop) {
    ASSERT_TRUE(server.AddListener("127.0.0.1", 0));
    const uint16_t second = SocketLocalPort(server.listeners[1]);
    ASSERT_NE(second, 0);
    for (int more = 2; more < kMaxListeners; ++more) ASSERT_TRUE(server.AddListener("127.0.0.1", 0));
    EXPECT_FALSE(server.AddListener("127.0.0.1", 0)) << "more than kMaxListeners";
    std::unique_ptr<Client> first = KeptClient(port, "first");
    std::unique_ptr<Client> other = KeptClient(second, "second");
    EXPECT_EQ(server.slots[0].listener, 0);
    EXPECT_EQ(server.slots[1].listener, 1);
    EXPECT_EQ(server.slots[0].connection.handler.listenPort, port) << "its requests are checked against its own port";
    EXPECT_EQ(server.slots[1].connection.handler.listenPort, second);
    server.Stop();
    EXPECT_EQ(server.Port(), 0);
    ExpectLastBytes(*first, "");
    ExpectLastBytes(*other, "");
}

// ---- The loop's steps, driven on the test's thread ------------------------------------

class AcceptTest : public ::testing::Test {
protected:
    void TearDown() override { server.Stop(); }  // closes the listener and every slot's socket

    // Puts a placeholder socket into `slot`.
    void Occupy(int slot) {
        server.slots[slot].socket = UdpOpen();
        server.loop.Watch(server.slots[slot].socket, kSocketReadable, nullptr, nullptr);
    }

    HttpServer server;
    HttpHandler handler{EchoAnswer};
};

TEST_F(AcceptTest, NewConnectionTakesTheLowestFreeSlotWithACountOfZero) {
    server.handler = handler;
    ASSERT_TRUE(server.AddListener("127.0.0.1", 0));
    Occupy(0);
    Occupy(2);
    server.slots[1].received = 77;  // left over from the slot's previous connection
    Client client(server.Port());
    ASSERT_TRUE(client.connected);
    server.AcceptOne(0);
    ASSERT_NE(server.slots[1].socket, kNoSocket);
    EXPECT_EQ(server.slots[1].connection.socket, server.slots[1].socket);
    EXPECT_EQ(server.slots[1].connection.handler.answer, handler.answer);
    EXPECT_EQ(server.slots[1].connection.closed, 0);
    EXPECT_EQ(server.slots[1].connection.keepAlive, 0);
    EXPECT_EQ(server.slots[1].received, 0);
    ASSERT_EQ(server.loop.count, 4);
    EXPECT_EQ(server.loop.sockets[3], server.slots[1].socket) << "registered in accept order";
    EXPECT_EQ(server.loop.wanted[3], kSocketReadable);
    EXPECT_EQ(server.slots[3].socket, kNoSocket);
}

TEST_F(AcceptTest, NothingIsAcceptedWhileEverySlotIsTaken) {
    ASSERT_TRUE(server.AddListener("127.0.0.1", 0));
    for (int slot = 0; slot < kSlotCount; ++slot) Occupy(slot);
    Client client(server.Port());
    server.AcceptOne(0);  // would block in accept if it tried
    EXPECT_EQ(server.loop.count, 1 + kSlotCount);
    server.ReleaseSlot(9);
    EXPECT_EQ(server.FreeSlot(), 9);
    EXPECT_FALSE(server.loop.Watches(kNoSocket));
    server.AcceptOne(0);
    EXPECT_NE(server.slots[9].socket, kNoSocket);
    EXPECT_EQ(server.loop.count, 1 + kSlotCount);
}

TEST_F(AcceptTest, FailedAcceptLeavesTheSlotFreeAndTheLoopAlone) {
    // accept on a datagram socket fails at once.
    server.listeners[0] = UdpOpen();
    server.listenerCount = 1;
    Occupy(0);
    server.AcceptOne(0);
    EXPECT_EQ(server.FreeSlot(), 1);
    EXPECT_FALSE(server.slots[1].Open());
    EXPECT_EQ(server.loop.count, 1);
}

// ---- Making room ------------------------------------------------------------------

// One slot's state for making room.
struct SlotState {
    bool sending;
    uint64_t bytesPerSecond;  // over the last 4 s of sending
    uint32_t heldMs;          // since it was accepted
};

constexpr uint32_t kRoomNow = 9000000;
constexpr uint64_t kNormal = 50u << 20;  // Google Earth or a browser over loopback
constexpr uint64_t kSlow = 256u << 10;

// Puts `state` into a slot of `server` with a placeholder socket, at tick
// kRoomNow.
void Occupy(HttpServer& server, int slot, const SlotState& state) {
    HttpSlot& s = server.slots[slot];
    if (s.Open()) SocketClose(s.socket);
    s.Reset(UdpOpen(), HttpHandler{EchoAnswer}, 0, kRoomNow - state.heldMs);
    s.answered = true;
    // Four seconds of sending at that pace, counted at kRoomNow.
    s.sending = true;
    s.busyMark = kRoomNow - 4000;
    s.CountSent(kRoomNow, state.bytesPerSecond * 4);
    s.sending = state.sending;
}

// The slot's pace as the rule is given it: measured while sending, at once,
// and kept from the last answer while the client sits between requests.
TEST(SlotPace, MeasuredKeptBetweenRequestsAndAtOnce) {
    HttpSlot slot;
    slot.Reset(kNoSocket, HttpHandler{}, 0, kRoomNow);
    EXPECT_EQ(slot.Pace(kRoomNow), kPaceUnknown) << "nothing sent yet";
    slot.sending = true;
    slot.CountSent(kRoomNow + 2000, 100000);  // 100000 bytes over 2 s of sending
    EXPECT_EQ(slot.Pace(kRoomNow + 2000), 50000u);
    EXPECT_EQ(slot.Pace(kRoomNow + 4000), 25000u) << "taking nothing more for 2 s halves it";
    slot.CountSent(kRoomNow + 4000, 0);  // the rest of the answer, as its last send counts it
    slot.sending = false;
    slot.lastPace = slot.Pace(kRoomNow + 4000);
    EXPECT_EQ(slot.Pace(kRoomNow + 30000), 25000u) << "between requests, the last answer's pace";
    slot.CountSent(kRoomNow + 31000, 0);  // as the next answer begins
    slot.sending = true;
    slot.CountSent(kRoomNow + 31000, 5000);  // taken in the same tick it was handed over
    slot.sending = false;
    EXPECT_EQ(slot.Pace(kRoomNow + 31000), kPaceAtOnce);
}

// The slot chosen is closed at once, unless its client takes what is left of
// its response within kEvictGraceMs: then it is closed once that has gone,
// and no other is chosen meanwhile.
TEST(MakeRoom, ClosesAtOnceOrAtTheEndOfAResponseThatEndsSoon) {
    HttpServer server;
    server.tick = [] { return kRoomNow; };
    for (int slot = 0; slot < kSlotCount; ++slot) Occupy(server, slot, {true, kNormal, 100});
    // The slowest takes 256 KiB a second, with 50 KiB of its response left.
    Occupy(server, 3, {true, kSlow, 9000});
    server.slots[3].connection.response.SetStaticBody(StaticBody(), 50u << 10);
    EXPECT_EQ(server.SlotToClose(kRoomNow), 3);
    server.MakeRoom(kRoomNow);
    EXPECT_TRUE(server.slots[3].Open()) << "closed before its response, which ends soon, has gone";
    EXPECT_TRUE(server.slots[3].evicting);
    EXPECT_TRUE(server.ClosingOne());
    server.MakeRoom(kRoomNow);
    int open = 0;
    for (const HttpSlot& slot : server.slots) open += slot.Open() ? 1 : 0;
    EXPECT_EQ(open, kSlotCount) << "a second slot chosen while one is being closed";
    server.ExpireSlots(kRoomNow + kEvictGraceMs);
    EXPECT_FALSE(server.slots[3].Open()) << "not closed once its time was up";

    // With 1 MiB left at that pace, at once.
    Occupy(server, 3, {true, kSlow, 9000});
    server.slots[3].connection.response.SetStaticBody(StaticBody(), 1u << 20);
    server.MakeRoom(kRoomNow);
    EXPECT_FALSE(server.slots[3].Open());
    for (HttpSlot& slot : server.slots) {
        if (slot.Open()) SocketClose(slot.socket);
    }
}

}  // namespace
}  // namespace kelvora
