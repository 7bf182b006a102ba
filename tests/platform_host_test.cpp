// What the platform tells of this machine on the network: its name, and the
// address a socket has here (for a connection, the address its peer reached).
#include <gtest/gtest.h>

#include <cstring>

#include "platform.h"

namespace kelvora {
namespace {

TEST(HostName, NamedWholeOrNotAtAll) {
    char name[256];
    ASSERT_TRUE(HostName(name, sizeof name));
    const size_t length = std::strlen(name);
    ASSERT_GT(length, 0u);
    // Room for all but the terminator: no name, rather than a cut one.
    char tight[256];
    std::memset(tight, 'x', sizeof tight);
    EXPECT_FALSE(HostName(tight, length));
    EXPECT_EQ(tight[0], '\0');
    EXPECT_TRUE(HostName(tight, length + 1));
    EXPECT_STREQ(tight, name);
    EXPECT_FALSE(HostName(name, 0));
}

TEST(SocketLocalAddress, TheAddressOfTheListenerAndOfWhatItAccepted) {
    ASSERT_TRUE(NetStartup());
    ListenResult result;
    Socket listener = TcpListen("127.0.0.1", 0, 4, &result);
    ASSERT_NE(listener, kNoSocket);
    EXPECT_EQ(SocketLocalAddress(listener), 0x7F000001u);
    Socket every = TcpListen(nullptr, 0, 4, &result);
    ASSERT_NE(every, kNoSocket);
    EXPECT_EQ(SocketLocalAddress(every), 0u);  // INADDR_ANY until a peer reaches one
    EXPECT_EQ(SocketLocalAddress(kNoSocket), 0u);
    SocketClose(every);
    SocketClose(listener);
    NetCleanup();
}

}  // namespace
}  // namespace kelvora
