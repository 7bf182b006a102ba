// Datagrams with their peer on BSD sockets: the receive that tells who sent,
// and the socket and send that answer a peer.
#include "platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#if defined(__APPLE__)
#define KELVORA_SEND_FLAGS 0
#else
#define KELVORA_SEND_FLAGS MSG_NOSIGNAL
#endif

namespace kelvora {

int UdpReceiveFrom(Socket s, void* buffer, int capacity, uint32_t* fromAddress, uint16_t* fromPort) {
    sockaddr_in from{};
    socklen_t fromLength;
    for (;;) {
        fromLength = sizeof from;
        ssize_t n =
            recvfrom(s, buffer, static_cast<size_t>(capacity), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // A receive woken by SocketWake returns 0 like an empty datagram,
        // but without a sender; report it as the failure it is.
        if (n == 0 && fromLength == 0) return -1;
        if (n >= 0) {
            bool v4 = fromLength >= sizeof from && from.sin_family == AF_INET;
            *fromAddress = v4 ? ntohl(from.sin_addr.s_addr) : 0;
            *fromPort = v4 ? ntohs(from.sin_port) : 0;
            return static_cast<int>(n);
        }
        if (errno != EINTR) return -1;
    }
}

Socket UdpOpenSender() {
    int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s < 0) return kNoSocket;
    fcntl(s, F_SETFD, fcntl(s, F_GETFD, 0) | FD_CLOEXEC);  // no program started from here inherits it
    return s;
}

bool UdpSendTo(Socket s, const void* bytes, int length, uint32_t address, uint16_t port) {
    if (s == kNoSocket || length < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    for (;;) {
        ssize_t n = sendto(s, bytes, static_cast<size_t>(length), KELVORA_SEND_FLAGS,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n >= 0) return n == length;
        if (errno != EINTR) return false;
    }
}

}  // namespace kelvora
