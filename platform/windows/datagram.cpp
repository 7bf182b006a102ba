// Datagrams with their peer on Windows Sockets: the receive that tells who
// sent, and the socket and send that answer a peer.
#include "platform.h"

#include <ws2tcpip.h>

namespace kelvora {

namespace {
// SIO_UDP_CONNRESET, _WSAIOW(IOC_VENDOR, 12) in mstcpip.h, which not every
// MinGW has.
constexpr DWORD kUdpConnReset = 0x9800000Cu;
}  // namespace

int UdpReceiveFrom(Socket s, void* buffer, int capacity, uint32_t* fromAddress, uint16_t* fromPort) {
    sockaddr_in from{};
    int fromLength = sizeof from;
    int n = recvfrom(s, static_cast<char*>(buffer), capacity, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n == SOCKET_ERROR) return -1;
    bool v4 = fromLength >= static_cast<int>(sizeof from) && from.sin_family == AF_INET;
    *fromAddress = v4 ? ntohl(from.sin_addr.s_addr) : 0;
    *fromPort = v4 ? ntohs(from.sin_port) : 0;
    return n;
}

Socket UdpOpenSender() {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return kNoSocket;
    // Windows reports an ICMP "port unreachable" for an earlier send (a peer
    // that has quit) as WSAECONNRESET on the socket's next call; off, so that
    // one gone peer cannot fail the sends to the others.
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(s, kUdpConnReset, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    return s;
}

bool UdpSendTo(Socket s, const void* bytes, int length, uint32_t address, uint16_t port) {
    if (s == kNoSocket || length < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    int n = sendto(s, static_cast<const char*>(bytes), length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n == length;
}

}  // namespace kelvora
