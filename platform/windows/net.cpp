// Windows Sockets 2.2 behind the platform interface: everything but the
// shared gathered-send loop (send.cpp), for which it gives the one WSASend call.
#include "platform.h"
#include "send_batch.h"

#include <ws2tcpip.h>

#include <cstdio>

namespace kelvora {

bool NetStartup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void NetCleanup() { WSACleanup(); }

const char* NetErrorText(NetError error, char* buffer, size_t capacity) {
    if (capacity == 0) return buffer;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(error), 0, buffer, static_cast<DWORD>(capacity), nullptr);
    // The system's texts end with a full stop and a line break; the line
    // this goes into has its own.
    while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' || buffer[length - 1] == ' ' ||
                          buffer[length - 1] == '.')) {
        --length;
    }
    if (length == 0) {
        std::snprintf(buffer, capacity, "error %d", error);
    } else {
        buffer[length] = '\0';
    }
    return buffer;
}

Socket UdpOpen(NetError* error) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        if (error) *error = WSAGetLastError();
        return kNoSocket;
    }
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), 4);
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&kUdpReceiveBufferBytes), 4);
    return s;
}

bool UdpBind(Socket s, uint16_t port, NetError* error) {
    if (error) *error = 0;
    if (s == kNoSocket) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != SOCKET_ERROR) return true;
    if (error) *error = WSAGetLastError();
    return false;
}

int UdpReceive(Socket s, void* buffer, int capacity) {
    sockaddr_in from{};
    int fromLength = sizeof from;
    int n = recvfrom(s, static_cast<char*>(buffer), capacity, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    return n == SOCKET_ERROR ? -1 : n;
}

// The system's text for the Windows Sockets error `error`, with its number,
// cut to `capacity` bytes.
static void ReasonText(int error, char* reason, int capacity) {
    if (!reason || capacity <= 0) return;
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    // The system's texts end in a full stop and a line break.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.' ||
                          text[length - 1] == ' ')) {
        --length;
    }
    text[length] = '\0';
    if (length > 0) {
        std::snprintf(reason, static_cast<size_t>(capacity), "%s (error %d)", text, error);
    } else {
        std::snprintf(reason, static_cast<size_t>(capacity), "error %d", error);
    }
}

int MulticastInterfaces(uint32_t* addresses, int capacity, char* reason, int reasonCapacity) {
    // SIO_GET_INTERFACE_LIST gives every IPv4 address with its interface's
    // flags from Windows Sockets alone, under Wine as on Windows, without the
    // IP Helper library. One entry per address, so an interface with two
    // addresses is listed twice; a second join on it is only refused.
    SOCKET probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (probe == INVALID_SOCKET) {
        ReasonText(WSAGetLastError(), reason, reasonCapacity);
        return -1;
    }
    INTERFACE_INFO list[64];
    DWORD bytes = 0;
    int result = WSAIoctl(probe, SIO_GET_INTERFACE_LIST, nullptr, 0, list, sizeof list, &bytes, nullptr, nullptr);
    int error = WSAGetLastError();
    closesocket(probe);
    if (result == SOCKET_ERROR) {
        ReasonText(error, reason, reasonCapacity);
        return -1;
    }
    int count = 0;
    int listed = static_cast<int>(bytes / sizeof list[0]);
    for (int i = 0; i < listed && count < capacity; ++i) {
        u_long flags = list[i].iiFlags;
        if (!(flags & IFF_UP) || !(flags & IFF_MULTICAST) || (flags & IFF_LOOPBACK)) continue;
        if (list[i].iiAddress.Address.sa_family != AF_INET) continue;
        addresses[count++] = ntohl(list[i].iiAddress.AddressIn.sin_addr.s_addr);
    }
    return count;
}

bool UdpJoinGroup(Socket s, uint32_t group, uint32_t interfaceAddress, char* reason, int reasonCapacity) {
    // Windows Sockets names the interface by its address. IP_MULTICAST_LOOP
    // applies to the receiving side here, unlike on POSIX, and is on by
    // default, so datagrams that another program on this machine sends to the
    // group arrive without setting it.
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl(group);
    request.imr_interface.s_addr = htonl(interfaceAddress);
    if (setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&request), sizeof request) !=
        SOCKET_ERROR) {
        return true;
    }
    ReasonText(WSAGetLastError(), reason, reasonCapacity);
    return false;
}

uint16_t SocketLocalPort(Socket s) {
    sockaddr_in address{};
    int length = sizeof address;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

void SocketWake(Socket s) {
    // closesocket ends a recvfrom or select pending in another thread at once;
    // shutdown does not reliably wake a UDP receive here.
    if (s != kNoSocket) closesocket(s);
}

void SocketCloseWoken(Socket) {}  // SocketWake closed it already

void SocketClose(Socket s) {
    if (s != kNoSocket) closesocket(s);
}

Socket TcpListen(const char* text, uint16_t port, int backlog, ListenResult* result, NetError* error) {
    ListenResult ignoredResult;
    NetError ignoredError;
    if (!result) result = &ignoredResult;
    if (!error) error = &ignoredError;
    *error = 0;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        *error = WSAGetLastError();
        *result = ListenResult::noSocket;
        return kNoSocket;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = text ? inet_addr(text) : htonl(INADDR_ANY);
    if (address.sin_addr.s_addr == INADDR_NONE) {
        closesocket(s);
        *result = ListenResult::badAddress;
        return kNoSocket;
    }
    // No SO_REUSEADDR: on Windows it would let a second listener take the
    // port, and a second copy of the program must fail to start instead.
    // The reason is taken before closesocket(), which may set its own.
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
        *error = WSAGetLastError();
        closesocket(s);
        *result = ListenResult::bindFailed;
        return kNoSocket;
    }
    if (listen(s, backlog) == SOCKET_ERROR) {
        *error = WSAGetLastError();
        closesocket(s);
        *result = ListenResult::listenFailed;
        return kNoSocket;
    }
    *result = ListenResult::ok;
    return s;
}

Socket TcpAccept(Socket listener, uint32_t* peerAddress) {
    sockaddr_in remote{};
    int length = sizeof remote;
    SOCKET s = accept(listener, reinterpret_cast<sockaddr*>(&remote), &length);
    if (peerAddress) *peerAddress = s == INVALID_SOCKET ? 0 : ntohl(remote.sin_addr.s_addr);
    return s == INVALID_SOCKET ? kNoSocket : s;
}

void TcpConfigureClient(Socket s, int sendBufferBytes, int receiveBufferBytes) {
    u_long one = 1;
    ioctlsocket(s, FIONBIO, &one);
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBufferBytes), 4);
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBufferBytes), 4);
}

int TcpReceive(Socket s, void* buffer, int capacity) {
    if (capacity <= 0) return 0;
    int n = recv(s, static_cast<char*>(buffer), capacity, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

bool WaitWritable(Socket s, uint32_t timeoutMs) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
    return select(0, nullptr, &writable, nullptr, &wait) > 0;
}

SendProgress SendPages(Socket, const SendPiece*, int, PageFile, size_t, size_t length, size_t* sentBytes) {
    // PageAllocate gives no file here, so nobody asks.
    *sentBytes = 0;
    return length == 0 ? SendProgress::complete : SendProgress::failed;
}

BatchResult SendBatch(Socket s, const SendPiece* pieces, int count, size_t* sentBytes) {
    WSABUF buffers[kSendBatchPieces];
    for (int i = 0; i < count; ++i) {
        buffers[i].buf = const_cast<char*>(static_cast<const char*>(pieces[i].data));
        buffers[i].len = static_cast<ULONG>(pieces[i].length);
    }
    DWORD sent = 0;
    if (WSASend(s, buffers, static_cast<DWORD>(count), &sent, 0, nullptr, nullptr) == SOCKET_ERROR) {
        return WSAGetLastError() == WSAEWOULDBLOCK ? BatchResult::wouldBlock : BatchResult::failed;
    }
    *sentBytes = sent;
    return BatchResult::sent;
}

int SelectReadWrite(const Socket* sockets, const uint8_t* wanted, int count, uint8_t* ready, uint32_t timeoutMs) {
    // Winsock's fd_set is an array of up to FD_SETSIZE (64) handles.
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    if (count > FD_SETSIZE) count = FD_SETSIZE;
    int asked = 0;
    for (int i = 0; i < count; ++i) {
        ready[i] = 0;
        if (wanted[i] & kSocketReadable) FD_SET(sockets[i], &readable);
        if (wanted[i] & kSocketWritable) FD_SET(sockets[i], &writable);
        asked += wanted[i] != 0;
    }
    // select fails with sets that are all empty; nothing asked only waits.
    if (asked == 0) {
        Sleep(timeoutMs);
        return 0;
    }
    timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
    // A connection reset or closed by its peer shows as readable (the receive
    // then fails or reads 0) and, with a send pending, as writable (the send
    // fails): the caller finds out either way.
    int n = select(0, &readable, &writable, nullptr, &wait);
    if (n == SOCKET_ERROR) return -1;
    if (n == 0) return 0;
    int marked = 0;
    for (int i = 0; i < count; ++i) {
        if ((wanted[i] & kSocketReadable) && FD_ISSET(sockets[i], &readable)) ready[i] |= kSocketReadable;
        if ((wanted[i] & kSocketWritable) && FD_ISSET(sockets[i], &writable)) ready[i] |= kSocketWritable;
        if (ready[i] != 0) ++marked;
    }
    return marked;
}

}  // namespace kelvora
