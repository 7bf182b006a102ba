// Start-up and shut-down of the whole program in one process, on ports the
// system picks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "activity_state.h"
#include "receiver.h"
#include "datagram_builder.h"
#include "http_server.h"
#include "platform.h"
#include "program.h"
#include "routes.h"
#include "test_support.h"

namespace kelvora {
namespace {

// A UDP socket bound to a free loopback port without address reuse.
int HoldUdpPort(uint16_t* port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    *port = ntohs(a.sin_port);
    return s;
}

class ProgramLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        test::MarkLockDestroyed();  // StartProgram makes the lock itself
        intakeReceiver.stop = 0;
        activity.udpMessageCount = 0;
    }
    void TearDown() override { test::MarkLockDestroyed(); }
};

TEST_F(ProgramLifecycle, RunsAndShutsDownAtOnceWhileTheIntakeWaits) {
    HttpServer server;
    const HttpHandler handler = RouteHandler(&kProgramRoutes);
    ProgramPorts ports{0, "127.0.0.1", 0, GroupInterfaces::loopbackOnly};
    ASSERT_EQ(StartProgram(server, handler, ports), StartOutcome::running);
    uint16_t intake = SocketLocalPort(intakeReceiver.socket);
    ASSERT_NE(intake, 0);
    EXPECT_NE(server.Port(), 0);

    std::vector<uint8_t> heartbeat = test::HeartbeatDatagram();
    test::SendUdp(intake, heartbeat.data(), heartbeat.size());
    for (int i = 0; i < 200 && activity.udpMessageCount.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(activity.udpMessageCount.load(), 1u);

    // The receiver is blocked in its receive now; shut-down must wake it.
    std::string out;
    auto start = std::chrono::steady_clock::now();
    out = test::CaptureStdout([&] { StopProgram(server); });
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(out.find("ERR"), std::string::npos) << out;
    EXPECT_EQ(server.Port(), 0);
}

TEST_F(ProgramLifecycle, IntakePortHeldWithoutReuseEndsWithCodeZero) {
    uint16_t port = 0;
    int holder = HoldUdpPort(&port);
    HttpServer server;
    const HttpHandler handler = RouteHandler(&kProgramRoutes);
    StartOutcome outcome;
    ProgramPorts ports{port, "127.0.0.1", 0, GroupInterfaces::loopbackOnly};
    std::string out = test::CaptureStdout([&] { outcome = StartProgram(server, handler, ports); });
    close(holder);
    SocketClose(intakeReceiver.socket);
    EXPECT_EQ(outcome, StartOutcome::intakeFailed);
    EXPECT_EQ(ExitCodeFor(outcome), 0);
    // The specified line, then why, so that a port in use can be told from
    // one not allowed.
    EXPECT_EQ(out, "Can't bind UDP port!\nbind 0.0.0.0:" + std::to_string(port) + ": Address already in use\n");
    EXPECT_EQ(server.Port(), 0) << "nothing after the bind is started";
}

TEST_F(ProgramLifecycle, ServerPortTakenEndsWithCodeOne) {
    HttpServer first;
    const HttpHandler handler = RouteHandler(&kProgramRoutes);
    ASSERT_TRUE(first.Start("127.0.0.1", 0, handler));
    HttpServer second;
    const ProgramPorts ports{0, "127.0.0.1", first.Port(), GroupInterfaces::loopbackOnly};
    StartOutcome outcome = StartProgram(second, handler, ports);
    SocketClose(intakeReceiver.socket);
    LockDestroy(&activity.lock);
    EXPECT_EQ(outcome, StartOutcome::serverFailed);
    EXPECT_EQ(ExitCodeFor(outcome), 1);
    EXPECT_EQ(intakeReceiver.thread, kNoThread) << "the intake thread is not started";
    EXPECT_EQ(test::CaptureStdout([&] { PrintServerFailure(second, ports); }),
              "bind 127.0.0.1:" + std::to_string(first.Port()) + ": Address already in use\n");
    first.Stop();
}

// Why the server did not start, for each way its listener can fail that a
// test can bring about, and for the thread.
TEST_F(ProgramLifecycle, ServerFailureReasonNamesTheCallAndTheSystemsText) {
    const HttpHandler handler = RouteHandler(&kProgramRoutes);
    HttpServer taken;
    ASSERT_TRUE(taken.Start("127.0.0.1", 0, handler));
    struct Case {
        const char* name;
        ProgramPorts ports;
        std::string line;
    };
    const std::string port = std::to_string(taken.Port());
    const Case cases[] = {
        {"port in use", {0, "127.0.0.1", taken.Port()}, "bind 127.0.0.1:" + port + ": Address already in use\n"},
        // 192.0.2.1 (TEST-NET-1) is no address of this machine.
        {"foreign address", {0, "192.0.2.1", 0}, "bind 192.0.2.1:0: Cannot assign requested address\n"},
        {"bad address", {0, "not an address", 2280}, "address not an address:2280\n"},
    };
    for (const Case& c : cases) {
        HttpServer server;
        EXPECT_FALSE(server.Start(c.ports.serverAddress, c.ports.server, handler)) << c.name;
        EXPECT_EQ(test::CaptureStdout([&] { PrintServerFailure(server, c.ports); }), c.line) << c.name;
    }
    HttpServer threadless;
    threadless.listenResult = ListenResult::ok;  // as Start leaves it when only the thread failed
    EXPECT_EQ(test::CaptureStdout([&] { PrintServerFailure(threadless, ProgramPorts{}); }),
              "the server thread could not be started\n");
    taken.Stop();
}

}  // namespace
}  // namespace kelvora
