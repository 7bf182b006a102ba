// Multicast in the platform layer: joining a group on the loopback, sharing it
// with another socket on the same port, and what a refused join reports.
// Everything stays on the loopback, on ports the system picks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform.h"
#include "test_support.h"

namespace kelvora {
namespace {

// Both addresses are numbers with the first octet in the top byte: 0xEF is 239 and 0x7F is 127.
// The interface list is read the same way when its top byte is compared with 127.
constexpr uint32_t kGroup = 0xEFFF0001u;     // 239.255.0.1
constexpr uint32_t kLoopback = 0x7F000001u;  // 127.0.0.1

using test::NextDatagram;
using test::SendToGroup;

class PlatformMulticast : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(NetStartup()); }
};

TEST_F(PlatformMulticast, TwoSocketsJoinedOnOnePortEachGetEveryDatagram) {
    Socket first = UdpOpen();
    ASSERT_TRUE(UdpBind(first, 0));
    uint16_t port = SocketLocalPort(first);
    Socket second = UdpOpen();
    ASSERT_TRUE(UdpBind(second, port));
    // Printed if a join is refused; should the join fail without giving a reason, the message
    // shows this text.
    char reason[128] = "untouched";
    ASSERT_TRUE(UdpJoinGroup(first, kGroup, kLoopback, reason, sizeof reason)) << reason;
    ASSERT_TRUE(UdpJoinGroup(second, kGroup, kLoopback, reason, sizeof reason)) << reason;

    // All three are sent before either socket is read, so both must hold their own copies:
    // draining the first takes nothing from the second.
    for (const char* text : {"one", "two", "three"}) SendToGroup(kGroup, port, text);
    for (Socket s : {first, second}) {
        EXPECT_EQ(NextDatagram(s), "one");
        EXPECT_EQ(NextDatagram(s), "two");
        EXPECT_EQ(NextDatagram(s), "three");
    }
    SocketClose(second);
    SocketClose(first);
}

struct Refusal {
    const char* name;
    uint32_t group;
    uint32_t interfaceAddress;
    bool noSocket;
    int error;  // the errno whose text is the reason
};

// Built on the fixture, so the network is started before each row as well.
class JoinRefused : public PlatformMulticast, public ::testing::WithParamInterface<Refusal> {};

TEST_P(JoinRefused, SaysWhy) {
    const Refusal& c = GetParam();
    Socket s = c.noSocket ? kNoSocket : UdpOpen();
    if (!c.noSocket) {
        ASSERT_TRUE(UdpBind(s, 0));
    }
    char reason[128];
    // With no zero byte left in the buffer, the comparison below holds only if the refused join
    // writes both the text and its terminator.
    std::memset(reason, 'x', sizeof reason);
    EXPECT_FALSE(UdpJoinGroup(s, c.group, c.interfaceAddress, reason, sizeof reason));
    EXPECT_STREQ(reason, std::strerror(c.error));
    SocketClose(s);
}

INSTANTIATE_TEST_SUITE_P(Platform, JoinRefused,
                         ::testing::Values(Refusal{"NotAGroup", kLoopback, kLoopback, false, EINVAL},
                                           Refusal{"NoSuchInterface", kGroup, 0xCB007107u /* 203.0.113.7 */, false,
                                                   ENODEV},
                                           Refusal{"NoSocket", kGroup, kLoopback, true, EBADF}),
                         [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

TEST_F(PlatformMulticast, ASecondJoinIsRefusedAndTheReasonIsCutToFit) {
    Socket s = UdpOpen();
    ASSERT_TRUE(UdpBind(s, 0));
    // Room for seven characters and the terminator, so "Address already in use" is cut to
    // "Address".
    char reason[8];
    ASSERT_TRUE(UdpJoinGroup(s, kGroup, kLoopback, reason, sizeof reason));
    std::memset(reason, 'x', sizeof reason);
    EXPECT_FALSE(UdpJoinGroup(s, kGroup, kLoopback, reason, sizeof reason));
    EXPECT_EQ(std::string(reason), std::string(std::strerror(EADDRINUSE)).substr(0, 7));
    // The first join still holds.
    SendToGroup(kGroup, SocketLocalPort(s), "still");
    EXPECT_EQ(NextDatagram(s), "still");
    SocketClose(s);
}

TEST_F(PlatformMulticast, InterfaceListLeavesOutTheLoopbackAndKeepsToItsCapacity) {
    uint32_t addresses[kMaxMulticastInterfaces];
    char reason[128];
    int count = MulticastInterfaces(addresses, kMaxMulticastInterfaces, reason, sizeof reason);
    // Zero is accepted, since a machine may have no interface but the loopback; a negative count
    // is a failure with its reason.
    ASSERT_GE(count, 0) << reason;
    for (int i = 0; i < count; ++i) {
        EXPECT_NE(addresses[i] >> 24, 127u) << i;
        for (int j = 0; j < i; ++j) EXPECT_NE(addresses[i], addresses[j]) << i << " and " << j;
    }
    // With a capacity of zero even the first slot is out of bounds, so the value must survive the
    // call.
    uint32_t sentinel = 0x12345678u;
    EXPECT_EQ(MulticastInterfaces(&sentinel, 0, reason, sizeof reason), 0);
    EXPECT_EQ(sentinel, 0x12345678u);
}

}  // namespace
}  // namespace kelvora
