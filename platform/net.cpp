// The socket calls every system shares, written once over the small calls in
// which the systems differ (each system's net_system.h and net.cpp): the
// error texts, the UDP socket with its bind, its multicast join and its
// local port, the datagrams with their peer, and the TCP listener with its
// accept.
#include <cstdio>
#include <cstring>

#include "net_calls.h"
#include "platform.h"

namespace kelvora {

const char* NetErrorText(NetError error, char* buffer, size_t capacity) {
    if (capacity == 0) return buffer;
    char text[256];
    if (SystemErrorText(error, text, sizeof text)) {
        std::snprintf(buffer, capacity, "%s", text);
    } else {
        std::snprintf(buffer, capacity, "error %d", error);
    }
    return buffer;
}

void ReasonText(NetError error, char* reason, int capacity) {
    if (!reason || capacity <= 0) return;
    const size_t room = static_cast<size_t>(capacity);
    char text[256];
    if (!SystemErrorText(error, text, sizeof text)) {
        std::snprintf(reason, room, "error %d", error);
    } else if (kReasonNamesTheNumber) {
        std::snprintf(reason, room, "%s (error %d)", text, error);
    } else {
        std::snprintf(reason, room, "%s", text);
    }
}

Socket UdpOpen(NetError* error) {
    Socket s = AdoptSocket(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (s == kNoSocket) {
        if (error) *error = LastNetError();
        return kNoSocket;
    }
    SharePort(s);
    SetSocketOption(s, SOL_SOCKET, SO_RCVBUF, &kUdpReceiveBufferBytes, sizeof kUdpReceiveBufferBytes);
    return s;
}

bool UdpBind(Socket s, uint16_t port, NetError* error) {
    if (error) *error = 0;
    if (s == kNoSocket) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
    if (error) *error = LastNetError();
    return false;
}

bool UdpJoinGroup(Socket s, uint32_t group, uint32_t interfaceAddress, char* reason, int reasonCapacity) {
    // The interface is named by its address (ip_mreq), which every system
    // takes. Nothing else is set on the receiving side. On POSIX
    // IP_MULTICAST_LOOP and IP_MULTICAST_IF govern what this socket sends,
    // and a sender on this machine loops its own datagrams back by default;
    // on Windows IP_MULTICAST_LOOP applies to the receiving side and is on by
    // default. Either way datagrams that another program on this machine
    // sends to the group arrive without it.
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl(group);
    request.imr_interface.s_addr = htonl(interfaceAddress);
    if (SetSocketOption(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request)) return true;
    ReasonText(LastNetError(), reason, reasonCapacity);
    return false;
}

uint16_t SocketLocalPort(Socket s, uint32_t* localAddress) {
    sockaddr_in address{};
    SocketLength length = sizeof address;
    if (localAddress) *localAddress = 0;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (localAddress) *localAddress = ntohl(address.sin_addr.s_addr);
    return ntohs(address.sin_port);
}

uint32_t SocketLocalAddress(Socket s) {
    sockaddr_in address{};
    SocketLength length = sizeof address;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) return 0;
    return ntohl(address.sin_addr.s_addr);
}

bool HostName(char* out, size_t capacity) {
    if (capacity == 0) return false;
    // Windows Sockets takes the room as an int, POSIX as a size_t; a name is
    // far below either's limit.
    if (gethostname(out, static_cast<int>(capacity)) != 0 || std::memchr(out, '\0', capacity) == nullptr) {
        out[0] = '\0';
        return false;
    }
    return out[0] != '\0';
}

int UdpReceive(Socket s, void* buffer, int capacity) {
    sockaddr_in from{};
    SocketLength fromLength = sizeof from;
    return ReceiveDatagram(s, buffer, capacity, &from, &fromLength);
}

int UdpReceiveFrom(Socket s, void* buffer, int capacity, uint32_t* fromAddress, uint16_t* fromPort) {
    sockaddr_in from{};
    SocketLength fromLength = sizeof from;
    int n = ReceiveDatagram(s, buffer, capacity, &from, &fromLength);
    if (n < 0) return -1;
    bool v4 = fromLength >= static_cast<SocketLength>(sizeof from) && from.sin_family == AF_INET;
    *fromAddress = v4 ? ntohl(from.sin_addr.s_addr) : 0;
    *fromPort = v4 ? ntohs(from.sin_port) : 0;
    return n;
}

Socket UdpOpenSender() {
    Socket s = AdoptSocket(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (s == kNoSocket) return kNoSocket;
    PrepareSender(s);
    return s;
}

bool UdpSendTo(Socket s, const void* bytes, int length, uint32_t address, uint16_t port) {
    if (s == kNoSocket || length < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    return SendDatagram(s, bytes, length, to) == length;
}

void SocketClose(Socket s) {
    if (s != kNoSocket) CloseSocketNow(s);
}

Socket TcpListen(const char* text, uint16_t port, int backlog, ListenResult* result, NetError* error) {
    ListenResult ignoredResult;
    NetError ignoredError;
    if (!result) result = &ignoredResult;
    if (!error) error = &ignoredError;
    *error = 0;
    Socket s = AdoptSocket(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (s == kNoSocket) {
        *error = LastNetError();
        *result = ListenResult::noSocket;
        return kNoSocket;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = text ? inet_addr(text) : htonl(INADDR_ANY);
    if (address.sin_addr.s_addr == INADDR_NONE) {
        CloseSocketNow(s);
        *result = ListenResult::badAddress;
        return kNoSocket;
    }
    PrepareListener(s);
    // The reason is taken before the close, which may set its own.
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *error = LastNetError();
        CloseSocketNow(s);
        *result = ListenResult::bindFailed;
        return kNoSocket;
    }
    if (listen(s, backlog) != 0) {
        *error = LastNetError();
        CloseSocketNow(s);
        *result = ListenResult::listenFailed;
        return kNoSocket;
    }
    *result = ListenResult::ok;
    return s;
}

Socket TcpAccept(Socket listener, uint32_t* peerAddress) {
    sockaddr_in remote{};
    SocketLength length = sizeof remote;
    Socket s = AdoptSocket(accept(listener, reinterpret_cast<sockaddr*>(&remote), &length));
    if (peerAddress) *peerAddress = s == kNoSocket ? 0 : ntohl(remote.sin_addr.s_addr);
    return s;
}

}  // namespace kelvora
