// The intake's multicast groups: both joined on the loopback without a line,
// and a join that fails is one line each and harms nothing else.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "multicast_groups.h"
#include "platform.h"
#include "test_support.h"

namespace kelvora {
namespace {

void SendToGroup(uint32_t group, uint16_t port, const std::string& text) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    in_addr out{};
    out.s_addr = htonl(kLoopbackAddress);
    ASSERT_EQ(setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(group);
    sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(s);
}

std::string Next(Socket s) {
    bool readable = false;
    if (SelectReadable(&s, 1, &readable, 1000) != 1) return "<nothing>";
    char buffer[256];
    int n = UdpReceive(s, buffer, sizeof buffer);
    return n < 0 ? "<failed>" : std::string(buffer, static_cast<size_t>(n));
}

class IntakeGroups : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(NetStartup());
        socket_ = UdpOpen();
        ASSERT_TRUE(UdpBind(socket_, 0));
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
    EXPECT_EQ(Next(socket_), "to 239.255.0.1");
    EXPECT_EQ(Next(socket_), "to 224.0.0.1");
    EXPECT_EQ(Next(socket_), "unicast");
}

TEST_F(IntakeGroups, AFailedJoinIsALineAndTheSocketGoesOn) {
    ASSERT_EQ(JoinIntakeGroups(socket_, GroupInterfaces::loopbackOnly), 2);
    int joined = -1;
    std::string out = test::CaptureStdout([&] { joined = JoinIntakeGroups(socket_, GroupInterfaces::loopbackOnly); });
    std::string reason = std::strerror(EADDRINUSE);
    EXPECT_EQ(out, "multicast 239.255.0.1 on 127.0.0.1: " + reason + "\n" +
                       "multicast 224.0.0.1 on 127.0.0.1: " + reason + "\n");
    EXPECT_EQ(joined, 0);
    SendToGroup(0xEFFF0001u, port_, "group");
    test::SendUdp(port_, "unicast", 7);
    EXPECT_EQ(Next(socket_), "group");
    EXPECT_EQ(Next(socket_), "unicast");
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
        std::memset(text, 'x', sizeof text);
        FormatAddress(c.address, text);
        EXPECT_STREQ(text, c.text);
    }
}

}  // namespace
}  // namespace kelvora
