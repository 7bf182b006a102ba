// Windows Sockets 2.2 behind the platform interface.
#include "platform.h"

#include <ws2tcpip.h>

namespace kelvora {

bool NetStartup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void NetCleanup() { WSACleanup(); }

Socket UdpOpen() {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return kNoSocket;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), 4);
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&kUdpReceiveBufferBytes), 4);
    return s;
}

bool UdpBind(Socket s, uint16_t port) {
    if (s == kNoSocket) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != SOCKET_ERROR;
}

int UdpReceive(Socket s, void* buffer, int capacity) {
    sockaddr_in from{};
    int fromLength = sizeof from;
    int n = recvfrom(s, static_cast<char*>(buffer), capacity, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    return n == SOCKET_ERROR ? -1 : n;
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

void SocketWakeAndClose(Socket s) { SocketWake(s); }

void SocketClose(Socket s) {
    if (s != kNoSocket) closesocket(s);
}

Socket TcpListen(const char* text, uint16_t port, int backlog, ListenResult* result) {
    ListenResult ignored;
    if (!result) result = &ignored;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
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
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
        closesocket(s);
        *result = ListenResult::bindFailed;
        return kNoSocket;
    }
    if (listen(s, backlog) == SOCKET_ERROR) {
        closesocket(s);
        *result = ListenResult::listenFailed;
        return kNoSocket;
    }
    *result = ListenResult::ok;
    return s;
}

Socket TcpAccept(Socket listener) {
    sockaddr_in remote{};
    int length = sizeof remote;
    SOCKET s = accept(listener, reinterpret_cast<sockaddr*>(&remote), &length);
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

static bool WaitWritable(SOCKET s, uint32_t timeoutMs) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
    return select(0, nullptr, &writable, nullptr, &wait) > 0;
}

// Sends the pieces in order. While the socket would block it waits, if `wait`
// is set, until `timeoutMs` have passed since the call began; otherwise it
// returns partial at once. *sentBytes counts what the system took.
static SendProgress SendPieces(Socket s, const SendPiece* pieces, int count, bool wait, uint32_t timeoutMs,
                               size_t* sentBytes) {
    const uint32_t started = TickCount();
    *sentBytes = 0;
    constexpr int kBatch = 1024;
    WSABUF buffers[kBatch];
    int next = 0;
    size_t offset = 0;
    while (next < count) {
        DWORD n = 0;
        for (int i = next; i < count && n < kBatch; ++i) {
            size_t skip = (i == next) ? offset : 0;
            if (pieces[i].length == skip) continue;
            buffers[n].buf = const_cast<char*>(static_cast<const char*>(pieces[i].data) + skip);
            buffers[n].len = static_cast<ULONG>(pieces[i].length - skip);
            ++n;
        }
        if (n == 0) return SendProgress::complete;
        DWORD sent = 0;
        if (WSASend(s, buffers, n, &sent, 0, nullptr, nullptr) == SOCKET_ERROR) {
            if (WSAGetLastError() != WSAEWOULDBLOCK) return SendProgress::failed;
            if (!wait) return SendProgress::partial;
            uint32_t spent = TickCount() - started;
            if (spent >= timeoutMs || !WaitWritable(s, timeoutMs - spent)) return SendProgress::failed;
            continue;
        }
        *sentBytes += sent;
        size_t left = sent;
        while (next < count) {
            size_t rest = pieces[next].length - offset;
            if (left < rest) {
                offset += left;
                break;
            }
            left -= rest;
            offset = 0;
            ++next;
        }
    }
    return SendProgress::complete;
}

bool SendAll(Socket s, const SendPiece* pieces, int count, uint32_t timeoutMs) {
    size_t sent;
    return SendPieces(s, pieces, count, true, timeoutMs, &sent) == SendProgress::complete;
}

SendProgress SendNow(Socket s, const SendPiece* pieces, int count, size_t* sentBytes) {
    return SendPieces(s, pieces, count, false, 0, sentBytes);
}

int SelectReadable(const Socket* sockets, int count, bool* readable, uint32_t timeoutMs) {
    // Winsock's fd_set is an array of up to FD_SETSIZE (64) handles.
    fd_set working;
    FD_ZERO(&working);
    if (count > FD_SETSIZE) count = FD_SETSIZE;
    for (int i = 0; i < count; ++i) {
        FD_SET(sockets[i], &working);
        readable[i] = false;
    }
    timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
    int n = select(0, &working, nullptr, nullptr, &wait);
    if (n == SOCKET_ERROR) return -1;
    if (n == 0) return 0;
    int marked = 0;
    for (int i = 0; i < count; ++i) {
        if (FD_ISSET(sockets[i], &working)) {
            readable[i] = true;
            ++marked;
        }
    }
    return marked;
}

}  // namespace kelvora
