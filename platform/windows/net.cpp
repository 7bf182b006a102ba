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

int UdpReceiveBatch(Socket s, UdpDatagram* datagrams, int count) {
    // Windows Sockets has no call that takes several: one at a time.
    if (count < 1) return -1;
    int n =
        UdpReceiveFrom(s, datagrams[0].bytes, datagrams[0].capacity, &datagrams[0].fromAddress, &datagrams[0].fromPort);
    if (n < 0) return -1;
    datagrams[0].length = n;
    return 1;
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

}  // namespace kelvora
