// The whole program in one process under concurrent load, for the sanitizer
// builds above all: the real receiver thread on a UDP socket, the real HTTP
// server thread with clients fetching /kml, and the main thread's tick and
// Reset, all on the one square table, whose squares are made to expire almost
// as soon as they are heard. Every loop runs a fixed number of
// times; afterwards the counters, the diagnostic lines and the status text
// must agree with what was sent, and shut-down must end every thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "activity_state.h"
#include "datagram_builder.h"
#include "http_server.h"
#include "kml_document.h"
#include "platform.h"
#include "program.h"
#include "receiver.h"
#include "routes.h"
#include "square_table.h"
#include "status_text.h"
#include "test_support.h"

namespace kelvora {
namespace {

// ---- Datagrams -------------------------------------------------------------------

// A Decode as WSJT-X 2.6 writes it, FT8 mode "~".
std::vector<uint8_t> Decode(const std::string& message) {
    test::DecodeFields fields;
    fields.timeMs = 45015000;
    fields.snr = -7;
    fields.deltaTime = 0.2f;
    return test::DecodeDatagram(message, fields);
}

// What one datagram of the mix is and what it must do to the counters.
struct Sent {
    std::vector<uint8_t> bytes;
    bool validHeader;  // counted in udpMessageCount
    bool decode;       // counted in decodeCount
    bool gridReport;   // counted in gridReportCount, with a "from" line
};

// Datagram `i` of the mix: mostly grid reports over 400 squares (far fewer
// than the table holds, so none is turned away), a few calls each; decodes
// without a grid that refresh by call; and datagrams the receiver must turn
// away (empty, short, a wrong magic number) or only count (Heartbeat).
Sent Datagram(int i) {
    char call[16];
    std::snprintf(call, sizeof call, "Q%dX%c%c", i % 10, 'A' + i % 26, 'A' + i / 26 % 4);
    int square = i % 400;
    // Field letters A to R; the digits keep squares 324 and on apart from the first ones.
    char grid[5] = {static_cast<char>('A' + square % 18), static_cast<char>('A' + square / 18 % 18),
                    static_cast<char>('0' + square % 10), static_cast<char>('0' + square / 10 % 10), 0};
    switch (i % 10) {
    case 0:
        return {Decode(std::string("Q9ZZZ ") + call + " -12"), true, true, false};
    case 1:
        return {test::HeartbeatDatagram(), true, false, false};
    case 2:
        return {test::HeaderDatagram(test::kDecode, test::kSchema, 0xDEADBEEF), false, false, false};
    case 3:
        return {std::vector<uint8_t>(static_cast<size_t>(i / 10 % 12)), false, false, false};  // short or empty
    default:
        return {Decode(std::string("CQ ") + call + " " + grid), true, true, true};
    }
}

// ---- HTTP clients ----------------------------------------------------------------

int Connect(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    timeval wait{10, 0};  // a stuck server fails the test instead of hanging it
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(s);
        return -1;
    }
    return s;
}

size_t Count(const std::string& text, const char* needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// One client: `requests` GETs of /kml on one connection, each asking to keep
// it except the last, after which the server must close it. Sends two at once
// when `pipelined`. Returns "" when every response was whole and
// well-framed, else what was wrong.
std::string FetchDocuments(uint16_t port, int requests, bool pipelined) {
    int s = Connect(port);
    if (s < 0) return "cannot connect";
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string keep = "GET /kml HTTP/1.1\r\n" + host + "Connection: keep-alive\r\n\r\n";
    const std::string last = "GET /kml HTTP/1.1\r\n" + host + "\r\n";
    std::string pending;
    std::string error;
    int sent = 0;
    for (int r = 0; r < requests && error.empty(); ++r) {
        while (sent < requests && sent < r + (pipelined ? 2 : 1)) {
            const std::string& request = sent == requests - 1 ? last : keep;
            if (send(s, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
                error = "send failed";
            }
            ++sent;
        }
        // The header, then exactly Content-length bytes of body.
        size_t headerEnd;
        char chunk[65536];
        while ((headerEnd = pending.find("\r\n\r\n")) == std::string::npos && error.empty()) {
            ssize_t n = recv(s, chunk, sizeof chunk, 0);
            if (n <= 0)
                error = "connection ended before a header";
            else
                pending.append(chunk, static_cast<size_t>(n));
        }
        if (!error.empty()) break;
        const std::string head = pending.substr(0, headerEnd + 4);
        const char* lengthField = std::strstr(head.c_str(), "\r\nContent-length: ");
        if (head.compare(0, 17, "HTTP/1.1 200 OK\r\n") != 0 || !lengthField) {
            error = "bad header: " + head;
            break;
        }
        size_t length = std::strtoul(lengthField + 18, nullptr, 10);
        while (pending.size() < headerEnd + 4 + length && error.empty()) {
            ssize_t n = recv(s, chunk, sizeof chunk, 0);
            if (n <= 0)
                error = "connection ended inside a body";
            else
                pending.append(chunk, static_cast<size_t>(n));
        }
        if (!error.empty()) break;
        std::string body = pending.substr(headerEnd + 4, length);
        pending.erase(0, headerEnd + 4 + length);
        size_t opened = Count(body, "<Placemark>");
        if (body.compare(0, kKmlPrefixLength, kKmlPrefix) != 0 || body.size() < static_cast<size_t>(kKmlSuffixLength) ||
            body.compare(body.size() - kKmlSuffixLength, kKmlSuffixLength, kKmlSuffix) != 0 ||
            opened != Count(body, "</Placemark>") || opened > static_cast<size_t>(kMaxSquares)) {
            error = "not a whole document: " + body.substr(0, 200);
        }
    }
    if (error.empty()) {
        char byte;
        if (!pending.empty() || recv(s, &byte, 1, 0) != 0)
            error = "bytes or an open connection after the last response";
    }
    close(s);
    return error;
}

// The table's clock for the storm: every report on the receiver thread is
// stamped as if it had come 15 minutes ago, while the main thread's tick reads
// the real clock, so the tick drops each square that has had no news for a
// millisecond, all the while the receiver adds squares and the server builds
// documents from them.
std::thread::id mainThread = std::this_thread::get_id();
uint32_t NearlyExpiredTick() {
    uint32_t now = TickCount();
    return std::this_thread::get_id() == mainThread ? now : now - kSquareTimeoutMs;
}

// ---- The test ----------------------------------------------------------------------

constexpr int kDatagrams = 20000;
constexpr int kWindow = 48;  // valid datagrams in flight at most, so none is dropped
constexpr int kClients = 4;
constexpr int kRequestsPerClient = 30;
constexpr int kMaxMainPasses = 1000000;
constexpr int kResetEveryPasses = 10;

class ReliabilityConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        test::ClearActivity();
        LockDestroy(&activity.lock);
        test::MarkLockDestroyed();  // StartProgram makes the lock itself
        squareTableHooks = kDefaultSquareTableHooks;
        squareTableHooks.tick = NearlyExpiredTick;
    }
    void TearDown() override {
        test::MarkLockDestroyed();
        squareTableHooks = kDefaultSquareTableHooks;
    }
};

// Waits (bounded) until the receiver has counted `valid` datagrams.
bool WaitForCount(uint32_t valid) {
    for (int i = 0; i < 2000 && activity.udpMessageCount.load() < valid; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return activity.udpMessageCount.load() >= valid;
}

TEST_F(ReliabilityConcurrency, ReceiverServerTickAndResetShareTheTable) {
    HttpServer server;
    const HttpHandler handler = RouteHandler(&kProgramRoutes);
    ProgramPorts ports{0, "127.0.0.1", 0, GroupInterfaces::loopbackOnly};
    ASSERT_EQ(StartProgram(server, handler, ports), StartOutcome::running);
    const uint16_t intake = SocketLocalPort(intakeReceiver.socket);
    const uint16_t http = server.Port();
    ASSERT_NE(intake, 0);
    ASSERT_NE(http, 0);

    uint32_t valid = 0, decodes = 0, reports = 0, rejected = 0;
    std::atomic<int> working{0};
    std::atomic<bool> senderStuck{false};
    std::vector<std::string> clientErrors(kClients);
    int mainPasses = 0, resets = 0;
    char status[kStatusTextCapacity];
    std::string finalStatus;

    std::string out = test::CaptureStdout([&] {
        working = 1 + kClients;
        std::thread sender([&] {
            int s = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(intake);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            for (int i = 0; i < kDatagrams && !senderStuck; ++i) {
                Sent d = Datagram(i);
                // Loopback drops nothing while the receive buffer has room;
                // keeping few datagrams in flight makes sure it has.
                if (d.validHeader && !WaitForCount(valid > kWindow ? valid - kWindow : 0)) senderStuck = true;
                sendto(s, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                valid += d.validHeader;
                decodes += d.decode;
                reports += d.gridReport;
                rejected += !d.validHeader;
            }
            close(s);
            --working;
        });
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                // Connections of a few requests each, half of them pipelined.
                for (int done = 0; done < kRequestsPerClient && clientErrors[c].empty(); done += 3) {
                    clientErrors[c] = FetchDocuments(http, 3, c % 2 == 1);
                }
                --working;
            });
        }
        // The main thread: the status tick, and Reset now and then, until
        // the others are done.
        while (working.load() > 0 && mainPasses < kMaxMainPasses) {
            StatusTick(status, sizeof status);
            if (++mainPasses % kResetEveryPasses == 0) {
                ResetSquares();
                ++resets;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sender.join();
        for (std::thread& t : clients) t.join();
        // A datagram is counted as it is taken in, before its text is read:
        // wait for the other two counters too before the last snapshot.
        WaitForCount(valid);
        for (int i = 0;
             i < 2000 && (activity.decodeCount.load() < decodes || activity.gridReportCount.load() < reports); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        StatusTick(status, sizeof status);
        finalStatus = status;
    });

    ASSERT_FALSE(senderStuck.load()) << "the receiver stopped counting";
    for (int c = 0; c < kClients; ++c) EXPECT_EQ(clientErrors[c], "") << "client " << c;
    EXPECT_GT(resets, 0) << "Reset never ran beside the others";

    EXPECT_EQ(activity.udpMessageCount.load(), valid);
    EXPECT_EQ(activity.decodeCount.load(), decodes);
    EXPECT_EQ(activity.gridReportCount.load(), reports);
    EXPECT_EQ(Count(out, " from "), reports);
    EXPECT_EQ(Count(out, "HandleRequest(/kml,HTTP/1.1)\n"), size_t{kClients * kRequestsPerClient});
    EXPECT_EQ(Count(out, "got only ") + Count(out, "invalid magic: "), rejected);
    char counters[96];
    std::snprintf(counters, sizeof counters, "WSJT-X UDP messages: %u / %u / %u\n", valid, decodes, reports);
    EXPECT_NE(finalStatus.find(counters), std::string::npos) << finalStatus;

    EXPECT_GT(Count(out, " TIMEOUT!\n"), 0u) << "the tick never dropped a square";

    // The table still works after the storm: a fresh set of reports is all
    // there. The receiver reads the clock under the lock, so it is swapped
    // under the lock.
    LockEnter(&activity.lock);
    squareTableHooks = kDefaultSquareTableHooks;
    LockLeave(&activity.lock);
    ResetSquares();
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> d = Decode(std::string("CQ Q") + std::to_string(i) + "AAA JO6" + std::to_string(i));
        test::SendUdp(intake, d.data(), d.size());
    }
    ASSERT_TRUE(WaitForCount(valid + 3));
    // The count grows as a datagram is taken in, before its square is
    // reported; the last report may still be on its way.
    int squares = 0;
    for (int i = 0; i < 2000 && squares < 3; ++i) {
        LockEnter(&activity.lock);
        squares = activity.squareCount;
        LockLeave(&activity.lock);
        if (squares < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(squares, 3);

    auto started = std::chrono::steady_clock::now();
    test::CaptureStdout([&] { StopProgram(server); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << "shut-down takes about a second";
    EXPECT_EQ(server.Port(), 0);
    EXPECT_EQ(Connect(http), -1) << "the server still accepts after shut-down";
}

}  // namespace
}  // namespace kelvora
