// The receiver thread over a real UDP socket on a port the system picks: the
// header checks and their lines, the counters, real datagrams, and shut-down
// while it waits in its receive.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "activity_state.h"
#include "diagnostics.h"
#include "datagram_builder.h"
#include "platform.h"
#include "receiver.h"
#include "square_table.h"
#include "test_support.h"

namespace kelvora {
namespace {

using test::HeaderDatagram;

// A Decode from WSJT-X with the Id "WSJT-X", the Mode "~" and `text`.
std::vector<uint8_t> Decode(const std::string& text, uint32_t schema = test::kSchema) {
    test::DecodeFields fields;
    fields.schema = schema;
    return test::DecodeDatagram(text, fields);
}

// Waits, without a fixed sleep, until `done` holds; false after about five seconds.
template <typename F>
bool WaitUntil(F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool HasSquare(const char* grid, const char* calls) {
    LockEnter(&activity.lock);
    bool found = false;
    for (int i = 0; i < activity.squareCount; ++i) {
        if (std::strncmp(activity.squares[i]->grid, grid, 4) == 0) {
            found = std::strcmp(activity.squares[i]->calls, calls) == 0;
        }
    }
    LockLeave(&activity.lock);
    return found;
}

// The intake socket bound to a free port on every local address, and the
// receiver thread on it once StartReceiver ran. TearDown shuts it down as the
// program does: flag first, then wake, wait, close.
class Receiver : public test::TableTest {
protected:
    void SetUp() override {
        test::TableTest::SetUp();
        ASSERT_TRUE(NetStartup());
        socket_ = UdpOpen();
        ASSERT_NE(socket_, kNoSocket);
        ASSERT_TRUE(UdpBind(socket_, 0));
        port_ = SocketLocalPort(socket_);
        ASSERT_NE(port_, 0);
        intakeReceiver.socket = socket_;
    }
    void TearDown() override {
        if (thread_ != kNoThread) {
            intakeReceiver.stop.store(1);
            SocketWake(socket_);
            ThreadWait(thread_, kWaitForever);
            ThreadClose(thread_);
        }
        if (socket_ != kNoSocket) SocketCloseWoken(socket_);
        intakeReceiver.socket = kNoSocket;
        test::TableTest::TearDown();
        NetCleanup();
    }
    void StartReceiver() {
        thread_ = ThreadStart(ReceiveLoop, nullptr);
        ASSERT_NE(thread_, kNoThread);
    }
    void Send(const std::vector<uint8_t>& d) { test::SendUdp(port_, d.data(), d.size()); }
    // A valid header of type 0 (Heartbeat): counted and dropped without a
    // line. `countedBefore` is the number of datagrams with a valid header
    // sent so far; once the marker is counted after them, every datagram sent
    // before it has been handled completely (a datagram is counted before its
    // Decode is read, so its own count proves nothing).
    void SendMarkerAndWait(uint32_t countedBefore) {
        uint32_t expected = countedBefore + 1;
        Send(HeaderDatagram(test::kHeartbeat));
        ASSERT_TRUE(WaitUntil([&] { return activity.udpMessageCount.load() == expected; }));
    }

    Socket socket_ = kNoSocket;
    uint16_t port_ = 0;
    ThreadHandle thread_ = kNoThread;
};

// ---- Header checks -----------------------------------------------------------

struct HeaderCase {
    const char* name;
    std::vector<uint8_t> datagram;
    std::string line;  // what the receiver prints
    uint32_t counted;  // added to udpMessageCount
    uint32_t decodes;  // added to decodeCount
};

class ReceiverHeader : public Receiver, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(ReceiverHeader, PrintsAndCounts) {
    const HeaderCase& c = GetParam();
    StartReceiver();
    std::string out = test::CaptureStdout([&] {
        Send(c.datagram);
        SendMarkerAndWait(c.counted);
    });
    EXPECT_EQ(out, c.line);
    EXPECT_EQ(activity.udpMessageCount.load(), c.counted + 1);  // the marker too
    EXPECT_EQ(activity.decodeCount.load(), c.decodes);
}

std::vector<uint8_t> Cut(std::vector<uint8_t> d, size_t length) {
    d.resize(length);
    return d;
}

INSTANTIATE_TEST_SUITE_P(
    Intake, ReceiverHeader,
    ::testing::Values(
        HeaderCase{"ElevenBytes", Cut(HeaderDatagram(test::kHeartbeat), 11), "got only 11 bytes\n", 0, 0},
        HeaderCase{"OneByte", Cut(HeaderDatagram(test::kHeartbeat), 1), "got only 1 bytes\n", 0, 0},
        // An empty datagram is dropped like a short one; the loop goes on.
        HeaderCase{"Empty", {}, "got only 0 bytes\n", 0, 0},
        HeaderCase{"TypeZero", HeaderDatagram(test::kHeartbeat), "", 1, 0},
        // A Status (type 1) is read by the Status reader; without a body it is dropped with its line.
        HeaderCase{"TypeOne", HeaderDatagram(test::kStatus), "Status dropped: body of 0 bytes too short for its Id\n",
                   1, 0},
        HeaderCase{"TypeTen", HeaderDatagram(10), "WSPRDecode dropped: body of 0 bytes too short for its Id\n", 1, 0},
        HeaderCase{
            "ReversedMagic", {0xDA, 0xCB, 0xBC, 0xAD, 0, 0, 0, 2, 0, 0, 0, 2}, "invalid magic: DACBBCAD\n", 0, 0},
        // The first failing check decides the line.
        HeaderCase{"MagicBeforeSchema", HeaderDatagram(test::kDecode, 4, 0), "invalid magic: 00000000\n", 0, 0},
        HeaderCase{"SchemaThree", HeaderDatagram(test::kStatus, 3),
                   "Status dropped: body of 0 bytes too short for its Id\n", 1, 0},
        HeaderCase{"SchemaFour", HeaderDatagram(test::kDecode, 4), "invalid protocol: 00000004\n", 0, 0},
        HeaderCase{"SchemaOne", HeaderDatagram(test::kDecode, 1), "invalid protocol: 00000001\n", 0, 0},
        HeaderCase{"SchemaAllOnes", HeaderDatagram(test::kDecode, 0xFFFFFFFF), "invalid protocol: FFFFFFFF\n", 0, 0},
        HeaderCase{"Decode", Decode("CQ Q1AAA FN42"), "Q1AAA from FN42\n", 1, 1},
        HeaderCase{"DecodeSchemaThree", Decode("CQ Q2BBB EN37", 3), "Q2BBB from EN37\n", 1, 1},
        HeaderCase{"DecodeWithoutBody", HeaderDatagram(test::kDecode),
                   "Decode dropped: body of 0 bytes too short for its Id\n", 1, 0}),
    [](const auto& c) { return std::string(c.param.name); });

// ---- Senders, stop flag, failures ------------------------------------------------

TEST_F(Receiver, DecodeReachesTheSquareTable) {
    StartReceiver();
    test::CaptureStdout([&] {
        Send(Decode("CQ Q1AAA FN42"));
        SendMarkerAndWait(1);
    });
    EXPECT_TRUE(HasSquare("FN42", " Q1AAA "));
    EXPECT_EQ(activity.gridReportCount.load(), 1u);
}

TEST_F(Receiver, TwoSendersAreHandledAlike) {
    StartReceiver();
    std::vector<uint8_t> second = Decode("CQ Q2BBB FN42");
    test::CaptureStdout([&] {
        Send(Decode("CQ Q1AAA FN42"));  // from 127.0.0.1, port of a fresh socket
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(s, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = inet_addr("127.0.0.2");
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ssize_t n = sendto(s, second.data(), second.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        close(s);
        ASSERT_EQ(n, static_cast<ssize_t>(second.size()));
        SendMarkerAndWait(2);
    });
    EXPECT_TRUE(HasSquare("FN42", " Q1AAA Q2BBB "));
    EXPECT_EQ(activity.decodeCount.load(), 2u);
}

// Datagrams queued before the receiver looks are taken in one batch: the
// table's clock is read once for them all, so the squares they report were
// heard at the same tick, and each datagram is handled in the order sent.
std::atomic<int> clockReads{0};
uint32_t CountedTick() { return 1000000 + static_cast<uint32_t>(clockReads.fetch_add(1)); }

TEST_F(Receiver, QueuedDatagramsAreOneBatchWithOneClockRead) {
    squareTableHooks.tick = CountedTick;
    clockReads.store(0);
    const char* grids[] = {"FN42", "FN43", "FN44", "FN45"};
    std::string out = test::CaptureStdout([&] {
        for (const char* grid : grids) Send(Decode(std::string("CQ Q1AAA ") + grid));
        Send(HeaderDatagram(test::kHeartbeat));
        StartReceiver();
        ASSERT_TRUE(WaitUntil([&] { return activity.udpMessageCount.load() == 5; }));
    });
    EXPECT_EQ(out, "Q1AAA from FN42\nQ1AAA from FN43\nQ1AAA from FN44\nQ1AAA from FN45\n");
    EXPECT_EQ(clockReads.load(), 1);
    LockEnter(&activity.lock);
    ASSERT_EQ(activity.squareCount, 4);
    for (int i = 0; i < activity.squareCount; ++i) EXPECT_EQ(activity.squares[i]->lastHeard, 1000000u);
    LockLeave(&activity.lock);
}

TEST_F(Receiver, StopFlagAlreadySetReturnsWithoutReceiving) {
    std::vector<uint8_t> d = HeaderDatagram(test::kHeartbeat);
    Send(d);
    intakeReceiver.stop.store(1);
    EXPECT_EQ(ReceiveLoop(nullptr), 0u);
    EXPECT_EQ(activity.udpMessageCount.load(), 0u);
    // The datagram still waits in the socket.
    uint8_t buffer[16];
    EXPECT_EQ(recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT), static_cast<ssize_t>(d.size()));
}

TEST_F(Receiver, FailedReceiveEndsTheLoopWithTheLine) {
    intakeReceiver.socket = kNoSocket;
    uint32_t result = 1;
    std::string out = test::CaptureStdout([&] { result = ReceiveLoop(nullptr); });
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(out, "\nERR: Can't read from socket\n");
}

// Shut-down as the program does it: the flag, then the wake of the pending
// receive, and the descriptor closed only once the thread has ended, so that
// its number cannot be reused while the receive still holds it.
TEST_F(Receiver, ShutDownWhileWaitingEndsAtOnceAndSilently) {
    StartReceiver();
    SendMarkerAndWait(0);  // the thread is running and back in its receive
    std::string out = test::CaptureStdout([&] {
        intakeReceiver.stop.store(1);
        SocketWake(socket_);
        EXPECT_TRUE(ThreadWait(thread_, 2000));
    });
    ThreadClose(thread_);
    thread_ = kNoThread;
    EXPECT_EQ(out, "");
}

// ---- Text from the network in the lines -------------------------------------------

// Decode texts from a hostile sender, one after the other, and every line the
// receiver writes for them: the specified lines, with '?' for each control
// byte of the call (the grid is two capitals and two digits, or no grid).
struct HostileCase {
    const char* name;
    std::vector<std::string> texts;
    std::string lines;
};

class HostileText : public Receiver, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileText, ReachesTheLinesAsQuestionMarks) {
    const HostileCase& c = GetParam();
    StartReceiver();
    uint32_t counted = 0;
    std::string out = test::CaptureStdout([&] {
        for (const std::string& text : c.texts) {
            Send(Decode(text));
            SendMarkerAndWait(counted + 1);
            counted += 2;
        }
    });
    EXPECT_EQ(out, c.lines);
    for (char byte : out) {
        if (byte != '\n') {
            EXPECT_FALSE(IsControlByte(static_cast<unsigned char>(byte))) << int(byte);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Intake, HostileText,
    ::testing::Values(
        HostileCase{"clear_screen_and_colour", {"CQ \x1b[2J\x1b[H\x1b[31mQ1AAA FN42"}, "?[2J?[H?[31mQ1AAA from FN42\n"},
        HostileCase{"window_title", {"CQ \x1b]0;owned\x07Q1AAA FN42"}, "?]0;owned?Q1AAA from FN42\n"},
        // A CR would let the rest of the line overwrite its start on a terminal.
        HostileCase{"carriage_return_forges_the_line", {"CQ Q9ZZZ\rQ1AAA FN42"}, "Q9ZZZ?Q1AAA from FN42\n"},
        HostileCase{"line_feed_inside_a_call", {"CQ Q1\nsq FN42"}, "Q1?sq from FN42\n"},
        HostileCase{"control_bytes_and_delete", {"CQ \x01\x08\x0b\x0c\x1f\x7fQ1 FN42"}, "??????Q1 from FN42\n"},
        HostileCase{"utf8_stays", {"CQ \xc3\x9cQ1 FN42"}, "\xc3\x9cQ1 from FN42\n"},
        // Held by a square, the call comes back in the refresh line.
        HostileCase{"refresh_of_a_hostile_call",
                    {"CQ Q1\x1b[8mAAA FN42", "Q9ZZZ Q1\x1b[8mAAA RR73"},
                    "Q1?[8mAAA from FN42\nrefresh FN42 by Q1?[8mAAA\n"}),
    [](const auto& c) { return std::string(c.param.name); });

// ---- Real datagrams ------------------------------------------------------------

// Every datagram of a manifest sent over the socket: each is counted, each
// Decode analysed, and nothing else happens to the other types.
void SendEvery(uint16_t port, const std::string& dir, bool (*take)(const std::string& file)) {
    uint32_t sent = 0;
    uint32_t decodes = 0;
    for (const test::ManifestEntry& entry : test::ReadManifest(dir)) {
        if (!take(entry.file)) continue;
        std::vector<uint8_t> d = test::ReadFileBytes(dir + "/" + entry.file);
        ASSERT_FALSE(d.empty()) << entry.file;
        test::SendUdp(port, d.data(), d.size());
        ++sent;
        if (entry.type == 2 || entry.type == 10) ++decodes;  // a WSPR spot counts as a decode
        // One at a time, so that the socket's queue never overflows.
        ASSERT_TRUE(WaitUntil([&] { return activity.udpMessageCount.load() == sent; })) << entry.file;
    }
    EXPECT_GT(sent, 0u);
    // A datagram is counted before its Decode is read: one marker more.
    uint32_t marked = sent + 1;
    std::vector<uint8_t> marker = HeaderDatagram(test::kHeartbeat);
    test::SendUdp(port, marker.data(), marker.size());
    ASSERT_TRUE(WaitUntil([&] { return activity.udpMessageCount.load() == marked; }));
    EXPECT_EQ(activity.decodeCount.load(), decodes);
}

bool IsOwn(const std::string& file) { return file.rfind("wsjtx261xvfb_", 0) == 0; }

// The real captures print exactly the bytes they carry: no message text of
// them holds a control byte, and every line names a call and a grid that
// stand in that datagram's text as they are, side by side (or with a contest
// reply's "R" between them).
void ExpectOwnBytesPrinted(uint16_t port, const std::string& dir, bool (*take)(const std::string& file)) {
    uint32_t counted = activity.udpMessageCount.load();
    int reports = 0;
    for (const test::ManifestEntry& entry : test::ReadManifest(dir)) {
        if (!take(entry.file) || entry.type != 2) continue;
        for (char byte : entry.message) ASSERT_FALSE(IsControlByte(static_cast<unsigned char>(byte))) << entry.file;
        std::vector<uint8_t> d = test::ReadFileBytes(dir + "/" + entry.file);
        std::vector<uint8_t> marker = HeaderDatagram(test::kHeartbeat);
        std::string out = test::CaptureStdout([&] {
            test::SendUdp(port, d.data(), d.size());
            test::SendUdp(port, marker.data(), marker.size());
            counted += 2;
            ASSERT_TRUE(WaitUntil([&] { return activity.udpMessageCount.load() == counted; })) << entry.file;
        });
        for (size_t at = 0; at < out.size();) {
            size_t end = out.find('\n', at);
            ASSERT_NE(end, std::string::npos) << entry.file;
            std::string line = out.substr(at, end - at);
            at = end + 1;
            size_t from = line.find(" from ");
            if (line.rfind("refresh ", 0) == 0) {
                size_t by = line.find(" by ");
                ASSERT_NE(by, std::string::npos) << line;
                EXPECT_NE(entry.message.find(line.substr(by + 4)), std::string::npos) << entry.file << ": " << line;
            } else {
                ASSERT_NE(from, std::string::npos) << entry.file << ": " << line;
                // Side by side, or with a contest reply's "R" between them.
                const std::string call = line.substr(0, from);
                const std::string grid = line.substr(from + 6);
                EXPECT_TRUE(entry.message.find(call + " " + grid) != std::string::npos ||
                            entry.message.find(call + " R " + grid) != std::string::npos)
                    << entry.file << ": " << line;
                ++reports;
            }
        }
    }
    EXPECT_GT(reports, 0) << "no capture reported a grid";
}
bool IsOther(const std::string& file) { return !IsOwn(file); }

TEST_F(Receiver, EveryWsjtx261DatagramIsCountedAndEachDecodeRead) {
    StartReceiver();
    test::CaptureStdout([&] { SendEvery(port_, test::OwnDataDir() + "/wsjtx", IsOwn); });
}

TEST_F(Receiver, RealCapturesPrintTheirOwnBytes) {
    StartReceiver();
    ExpectOwnBytesPrinted(port_, test::OwnDataDir() + "/wsjtx", IsOwn);
    std::string dir = test::SharedDataDir();
    if (dir.empty()) GTEST_SKIP() << "../shared/data/wsjtx is absent: only the project's own datagrams were checked";
    ExpectOwnBytesPrinted(port_, dir, IsOther);
}

TEST_F(Receiver, EverySharedDatagramIsCountedAndEachDecodeRead) {
    std::string dir = test::SharedDataDir();
    if (dir.empty()) GTEST_SKIP() << "../shared/data/wsjtx is absent: only the project's own datagrams were sent";
    StartReceiver();
    test::CaptureStdout([&] { SendEvery(port_, dir, IsOther); });
}

}  // namespace
}  // namespace kelvora
