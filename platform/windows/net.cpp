// Windows Sockets 2.2 behind the platform interface: what only this system
// does (its start-up, datagram receive and send, interfaces, wake-up, waits
// and sends). The calls every system shares are net.cpp's and send.cpp's,
// which take this file's small calls (net_calls.h, send_batch.h).
#include "net_calls.h"
#include "platform.h"
#include "send_batch.h"

#include <ws2tcpip.h>

namespace kelvora {

bool NetStartup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void NetCleanup() { WSACleanup(); }

bool SystemErrorText(NetError error, char* buffer, size_t capacity) {
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(error), 0, buffer, static_cast<DWORD>(capacity), nullptr);
    // The system's texts end with a full stop and a line break; the line
    // this goes into has its own.
    while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' || buffer[length - 1] == ' ' ||
                          buffer[length - 1] == '.')) {
        --length;
    }
    buffer[length] = '\0';
    return length > 0;
}

void SharePort(Socket s) {
    int one = 1;
    SetSocketOption(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

void PrepareListener(Socket) {
    // No SO_REUSEADDR: on Windows it would let a second listener take the
    // port, and a second copy of the program must fail to start instead.
}

namespace {
// SIO_UDP_CONNRESET, _WSAIOW(IOC_VENDOR, 12) in mstcpip.h, which not every
// MinGW has.
constexpr DWORD kUdpConnReset = 0x9800000Cu;
}  // namespace

void PrepareSender(Socket s) {
    // Windows reports an ICMP "port unreachable" for an earlier send (a peer
    // that has quit) as WSAECONNRESET on the socket's next call; off, so that
    // one gone peer cannot fail the sends to the others.
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(s, kUdpConnReset, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
}

int ReceiveDatagram(Socket s, void* buffer, int capacity, sockaddr_in* from, SocketLength* fromLength) {
    int n = recvfrom(s, static_cast<char*>(buffer), capacity, 0, reinterpret_cast<sockaddr*>(from), fromLength);
    return n == SOCKET_ERROR ? -1 : n;
}

int SendDatagram(Socket s, const void* bytes, int length, const sockaddr_in& to) {
    int n = sendto(s, static_cast<const char*>(bytes), length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n == SOCKET_ERROR ? -1 : n;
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

void SocketWake(Socket s) {
    // closesocket ends a recvfrom or select pending in another thread at once;
    // shutdown does not reliably wake a UDP receive here.
    if (s != kNoSocket) closesocket(s);
}

void SocketCloseWoken(Socket) {}  // SocketWake closed it already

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
