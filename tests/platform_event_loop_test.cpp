// The event loop over UDP sockets on 127.0.0.1: a datagram waiting makes a
// socket readable until it is received, so each test sets up what is ready
// before the pass it makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_loop.h"
#include "platform.h"
#include "test_support.h"

namespace kelvora {
namespace {

// What the callbacks saw, in order; each callback's context names it.
struct Seen {
    std::vector<std::string> calls;
    EventLoop* loop = nullptr;
    Socket forget = kNoSocket;   // unregistered by the first callback made
    Socket replace = kNoSocket;  // unregistered and registered again by it
};

struct Named {
    Seen* seen;
    const char* name;
};

void Record(void* context, Socket, uint8_t ready) {
    Named* named = static_cast<Named*>(context);
    named->seen->calls.push_back(std::string(named->name) + (ready & kSocketReadable ? "r" : "") +
                                 (ready & kSocketWritable ? "w" : ""));
    Seen& seen = *named->seen;
    if (seen.forget != kNoSocket) seen.loop->Forget(seen.forget);
    if (seen.replace != kNoSocket) {
        seen.loop->Forget(seen.replace);
        seen.loop->Watch(seen.replace, kSocketReadable, Record, named);
    }
    seen.forget = kNoSocket;
    seen.replace = kNoSocket;
}

class EventLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(NetStartup());
        for (Socket& s : sockets) {
            s = UdpOpen();
            ASSERT_TRUE(UdpBind(s, 0));
        }
        seen.loop = &loop;
    }
    void TearDown() override {
        for (Socket s : sockets) SocketClose(s);
    }
    // Leaves a datagram waiting on socket `i`.
    void MakeReadable(int i) { test::SendUdp(SocketLocalPort(sockets[i]), "x", 1); }

    Socket sockets[3];
    EventLoop loop;
    Seen seen;
    Named names[3] = {{&seen, "a"}, {&seen, "b"}, {&seen, "c"}};
};

TEST_F(EventLoopTest, PassCallsEachReadySocketOnceInRegistrationOrder) {
    for (int i : {2, 0, 1}) ASSERT_TRUE(loop.Watch(sockets[i], kSocketReadable, Record, &names[i]));
    MakeReadable(0);
    MakeReadable(2);
    EXPECT_EQ(loop.Pass(1000), 2);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"cr", "ar"}));
}

TEST_F(EventLoopTest, PassWithoutWaitingReturnsZeroWhenNothingIsReady) {
    ASSERT_TRUE(loop.Watch(sockets[0], kSocketReadable, Record, &names[0]));
    EXPECT_EQ(loop.Pass(0), 0);
    EXPECT_TRUE(seen.calls.empty());
}

TEST_F(EventLoopTest, OnlyWhatIsAskedIsReported) {
    // A bound UDP socket can always be sent on.
    ASSERT_TRUE(loop.Watch(sockets[0], kSocketReadable | kSocketWritable, Record, &names[0]));
    ASSERT_TRUE(loop.Watch(sockets[1], 0, Record, &names[1]));
    MakeReadable(1);
    EXPECT_EQ(loop.Pass(1000), 1);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"aw"}));
    loop.Ask(sockets[0], 0);
    loop.Ask(sockets[1], kSocketReadable);
    EXPECT_EQ(loop.Pass(1000), 1);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"aw", "br"}));
}

TEST_F(EventLoopTest, SocketUnregisteredDuringAPassIsNotCalledBack) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(loop.Watch(sockets[i], kSocketReadable, Record, &names[i]));
    for (int i = 0; i < 3; ++i) MakeReadable(i);
    seen.forget = sockets[1];
    EXPECT_EQ(loop.Pass(1000), 2);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"ar", "cr"}));
    EXPECT_FALSE(loop.Watches(sockets[1]));
    EXPECT_EQ(loop.count, 2);
}

// A socket closed by one callback and a new one given the same number would
// otherwise get the readiness found for the old one.
TEST_F(EventLoopTest, SocketRegisteredAgainDuringAPassWaitsForTheNextPass) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(loop.Watch(sockets[i], kSocketReadable, Record, &names[i]));
    for (int i = 0; i < 3; ++i) MakeReadable(i);
    seen.replace = sockets[2];
    EXPECT_EQ(loop.Pass(1000), 2);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"ar", "br"}));
    EXPECT_EQ(loop.Pass(1000), 3) << "its datagram is still waiting";
}

TEST_F(EventLoopTest, WatchRefusesASocketTwiceAndPastTheCapacity) {
    ASSERT_TRUE(loop.Watch(sockets[0], kSocketReadable, Record, &names[0]));
    EXPECT_FALSE(loop.Watch(sockets[0], kSocketWritable, Record, &names[1]));
    EXPECT_EQ(loop.wanted[0], kSocketReadable);
    // Numbers that name no socket: the loop only keeps them.
    for (Socket s = 100000; loop.count < kLoopCapacity; ++s) ASSERT_TRUE(loop.Watch(s, 0, Record, &names[0]));
    EXPECT_FALSE(loop.Watch(sockets[1], kSocketReadable, Record, &names[1]));
    EXPECT_FALSE(loop.Watches(sockets[1]));
}

}  // namespace
}  // namespace kelvora
