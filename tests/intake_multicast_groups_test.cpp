// The intake's multicast groups: both joined on the loopback without a line,
// and a join that fails is one line each and harms nothing else.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "multicast_groups.h"
#include "platform.h"
#include "test_support.h"

namespace kelvora {
namespace {

using test::NextDatagram;
using test::SendToGroup;

// Each test gets a fresh UDP socket on a system-picked port, so group memberships never carry over
// from one test to the next. The tests join the groups through that socket, send to its port and
// read the datagrams back in sending order.
class IntakeGroups : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(NetStartup());
        socket_ = UdpOpen();
        ASSERT_TRUE(UdpBind(socket_, 0));
        // Binding to port 0 lets the system choose, so the real number must be read back before
        // anything can be sent.
        port_ = SocketLocalPort(socket_);
    }
    void TearDown() override { SocketClose(socket_); }
    Socket socket_ = kNoSocket;
    uint16_t port_ = 0;
};

TEST_F(IntakeGroups, BothGroupsJoinedOnTheLoopbackQuietly) {
    int joined = -1;
    std::string out = test::CaptureStdout([&] { joined = JoinIntakeGroups(socket_, GroupInterfaces::loopbackOnly); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(joined, 2);
    SendToGroup(0xEFFF0001u, port_, "to 239.255.0.1");
    SendToGroup(0xE0000001u, port_, "to 224.0.0.1");
    test::SendUdp(port_, "unicast", 7);
    EXPECT_EQ(NextDatagram(socket_), "to 239.255.0.1");
    EXPECT_EQ(NextDatagram(socket_), "to 224.0.0.1");
    EXPECT_EQ(NextDatagram(socket_), "unicast");
}

TEST_F(IntakeGroups, AFailedJoinIsALineAndTheSocketGoesOn) {
    // This first join must succeed: the repeat below fails only because the socket is already a
    // member of both groups.
    ASSERT_EQ(JoinIntakeGroups(socket_, GroupInterfaces::loopbackOnly), 2);
    int joined = -1;
    std::string out = test::CaptureStdout([&] { joined = JoinIntakeGroups(socket_, GroupInterfaces::loopbackOnly); });
    std::string reason = std::strerror(EADDRINUSE);
    EXPECT_EQ(out, "multicast 239.255.0.1 on 127.0.0.1: " + reason + "\n" +
                       "multicast 224.0.0.1 on 127.0.0.1: " + reason + "\n");
    // Only new joins count, so the repeat gives 0 although both memberships still stand.
    EXPECT_EQ(joined, 0);
    SendToGroup(0xEFFF0001u, port_, "group");
    test::SendUdp(port_, "unicast", 7);
    EXPECT_EQ(NextDatagram(socket_), "group");
    EXPECT_EQ(NextDatagram(socket_), "unicast");
}

TEST(IntakeGroupAddress, DottedText) {
    struct {
        uint32_t address;
        const char* text;
    } cases[] = {{0, "0.0.0.0"},
                 {0xFFFFFFFFu, "255.255.255.255"},
                 {0xEFFF0001u, "239.255.0.1"},
                 {0x0A090001u, "10.9.0.1"}};
    for (const auto& c : cases) {
        char text[16];
        // The filler leaves no stray zero byte, so a missing terminator would show in the
        // comparison.
        std::memset(text, 'x', sizeof text);
        FormatAddress(c.address, text);
        EXPECT_STREQ(text, c.text);
    }
}

}  // namespace
}  // namespace kelvora
