// BSD sockets behind the platform interface: what only this system does (its
// datagram receive and send, its interfaces, its wake-up, its waits and
// sends). The calls every system shares are net.cpp's and send.cpp's, which
// take this file's small calls (net_calls.h, send_batch.h).
#include "net_calls.h"
#include "platform.h"
#include "send_batch.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#if defined(__APPLE__)
#define KELVORA_SEND_FLAGS 0
#else
#define KELVORA_SEND_FLAGS MSG_NOSIGNAL
#endif

namespace kelvora {

bool NetStartup() {
    // A peer that closes while we send must not end the process. Linux gets
    // MSG_NOSIGNAL on every send; macOS gets SO_NOSIGPIPE per socket. Ignoring
    // the signal as well covers anything else that writes to a closed pipe.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

void NetCleanup() {}

namespace {

// strerror_r comes in two forms: glibc's returns the text (perhaps a static
// one), the POSIX one returns 0 and writes the text into the buffer. An
// overload for each result takes whichever the system has.
[[maybe_unused]] const char* ErrorTextOf(const char* text, char*) { return text; }
[[maybe_unused]] const char* ErrorTextOf(int result, char* buffer) { return result == 0 ? buffer : nullptr; }

}  // namespace

bool SystemErrorText(NetError error, char* buffer, size_t capacity) {
    char text[256] = "";
    const char* found = ErrorTextOf(strerror_r(error, text, sizeof text), text);
    if (!found || found[0] == '\0') {
        buffer[0] = '\0';
        return false;
    }
    std::snprintf(buffer, capacity, "%s", found);
    return true;
}

void SharePort(Socket s) {
    int one = 1;
    SetSocketOption(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#if defined(SO_REUSEPORT) && !defined(__linux__)
    // Several programs share the port, and its multicast groups, when every
    // one of them asks for it. On Linux that is SO_REUSEADDR, which the other
    // listeners beside WSJT-X set there (Qt's ShareAddress, Node's reuseAddr);
    // SO_REUSEPORT would add nothing but a share-out of unicast among sockets
    // of the same user. macOS and the BSDs let a second socket bind the same
    // address and port only with SO_REUSEPORT, which those listeners set there.
    SetSocketOption(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
#endif
}

void PrepareListener(Socket s) {
    // Here SO_REUSEADDR only lets a new listener bind while connections of an
    // earlier run linger in TIME_WAIT; a second live listener on the port is
    // still refused, which is what keeps a second copy from starting.
    int one = 1;
    SetSocketOption(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

void PrepareSender(Socket) {}  // a send to a peer that has quit fails only that send here

int ReceiveDatagram(Socket s, void* buffer, int capacity, sockaddr_in* from, SocketLength* fromLength) {
    const SocketLength room = *fromLength;
    for (;;) {
        *fromLength = room;
        ssize_t n =
            recvfrom(s, buffer, static_cast<size_t>(capacity), 0, reinterpret_cast<sockaddr*>(from), fromLength);
        // A receive woken by SocketWake returns 0 like an empty datagram,
        // but without a sender; report it as the failure it is.
        if (n == 0 && *fromLength == 0) return -1;
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return -1;
    }
}

int UdpReceiveBatch(Socket s, UdpDatagram* datagrams, int count) {
#if defined(__linux__)
    constexpr int kMost = 64;
    if (count > kMost) count = kMost;
    mmsghdr messages[kMost];
    iovec vectors[kMost];
    sockaddr_in from[kMost];
    for (int i = 0; i < count; ++i) {
        vectors[i].iov_base = datagrams[i].bytes;
        vectors[i].iov_len = static_cast<size_t>(datagrams[i].capacity);
        std::memset(&messages[i], 0, sizeof messages[i]);
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &from[i];
        messages[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    int n;
    do {
        // Blocks for the first; the rest only as far as they are queued.
        n = recvmmsg(s, messages, static_cast<unsigned>(count), MSG_WAITFORONE, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return -1;
    for (int i = 0; i < n; ++i) {
        const socklen_t fromLength = messages[i].msg_hdr.msg_namelen;
        // A receive woken by SocketWake comes as an empty datagram without
        // a sender: it ends the batch, and is the failure it is when first.
        if (messages[i].msg_len == 0 && fromLength == 0) return i > 0 ? i : -1;
        const bool v4 = fromLength >= sizeof from[i] && from[i].sin_family == AF_INET;
        datagrams[i].length = static_cast<int>(messages[i].msg_len);
        datagrams[i].fromAddress = v4 ? ntohl(from[i].sin_addr.s_addr) : 0;
        datagrams[i].fromPort = v4 ? ntohs(from[i].sin_port) : 0;
    }
    return n;
#else
    if (count < 1) return -1;
    int n =
        UdpReceiveFrom(s, datagrams[0].bytes, datagrams[0].capacity, &datagrams[0].fromAddress, &datagrams[0].fromPort);
    if (n < 0) return -1;
    datagrams[0].length = n;
    return 1;
#endif
}

int SendDatagram(Socket s, const void* bytes, int length, const sockaddr_in& to) {
    for (;;) {
        ssize_t n = sendto(s, bytes, static_cast<size_t>(length), KELVORA_SEND_FLAGS,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return -1;
    }
}

// An interface the intake's groups are joined on: up, able to receive
// multicast, and not the loopback (the caller joins that as 127.0.0.1).
static bool TakesMulticast(const ifaddrs* entry) {
    return entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET && (entry->ifa_flags & IFF_UP) &&
           (entry->ifa_flags & IFF_MULTICAST) && !(entry->ifa_flags & IFF_LOOPBACK);
}

// Linux lists every IPv4 address of an interface as an entry of its own,
// named after the interface or after the address's label ("eth0:1"); the part
// before the colon names the interface.
static bool SameInterface(const char* a, const char* b) {
    size_t lengthA = std::strcspn(a, ":");
    return lengthA == std::strcspn(b, ":") && std::strncmp(a, b, lengthA) == 0;
}

int MulticastInterfaces(uint32_t* addresses, int capacity, char* reason, int reasonCapacity) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        ReasonText(errno, reason, reasonCapacity);
        return -1;
    }
    int count = 0;
    for (const ifaddrs* entry = list; entry && count < capacity; entry = entry->ifa_next) {
        if (!TakesMulticast(entry)) continue;
        // A group is joined once per interface: a second address of the same
        // interface would only be refused as a join already made.
        bool seen = false;
        for (const ifaddrs* earlier = list; earlier != entry && !seen; earlier = earlier->ifa_next) {
            seen = TakesMulticast(earlier) && SameInterface(earlier->ifa_name, entry->ifa_name);
        }
        if (seen) continue;
        addresses[count++] = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    }
    freeifaddrs(list);
    return count;
}

void SocketWake(Socket s) {
    // On Linux close() alone leaves a recvfrom or poll in another thread
    // blocked; shutdown() wakes it (the receive returns 0 or fails).
    if (s != kNoSocket) shutdown(s, SHUT_RDWR);
}

void SocketCloseWoken(Socket s) {
    if (s != kNoSocket) close(s);
}

void TcpConfigureClient(Socket s, int sendBufferBytes, int receiveBufferBytes) {
    int flags = fcntl(s, F_GETFL, 0);
    if (flags >= 0) fcntl(s, F_SETFL, flags | O_NONBLOCK);
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sendBufferBytes, sizeof sendBufferBytes);
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    int one = 1;
    // Every response is handed over whole (SendPages joins its header to its
    // body), so the last segment of a document should leave at once, as a
    // web server's does, not wait for the client to acknowledge the rest.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
#if defined(__APPLE__)
    setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
}

int TcpReceive(Socket s, void* buffer, int capacity) {
    if (capacity <= 0) return 0;
    for (;;) {
        ssize_t n = recv(s, buffer, static_cast<size_t>(capacity), 0);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return -1;
    }
}

bool WaitWritable(Socket s, uint32_t timeoutMs) {
    pollfd p{};
    p.fd = s;
    p.events = POLLOUT;
    for (;;) {
        int n = poll(&p, 1, static_cast<int>(timeoutMs));
        if (n > 0) return (p.revents & (POLLERR | POLLNVAL)) == 0;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

SendProgress SendPages(Socket s, const SendPiece* front, int frontCount, PageFile file, size_t offset, size_t length,
                       size_t* sentBytes) {
    *sentBytes = 0;
#if defined(__linux__)
    // The front goes with MSG_MORE, so that it leaves in the same segment as
    // the first of the pages rather than alone ahead of them.
    constexpr int kMostFront = 4;
    iovec vectors[kMostFront];
    int n = 0;
    size_t frontBytes = 0;
    for (int i = 0; i < frontCount && n < kMostFront; ++i) {
        if (front[i].length == 0) continue;
        vectors[n].iov_base = const_cast<void*>(front[i].data);
        vectors[n].iov_len = front[i].length;
        frontBytes += front[i].length;
        ++n;
    }
    if (n > 0) {
        msghdr message{};
        message.msg_iov = vectors;
        message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(n);
        ssize_t sent;
        do {
            sent = sendmsg(s, &message, MSG_MORE | KELVORA_SEND_FLAGS);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? SendProgress::partial : SendProgress::failed;
        *sentBytes = static_cast<size_t>(sent);
        if (static_cast<size_t>(sent) < frontBytes) return SendProgress::partial;
    }
    // sendfile raises no SIGPIPE here: NetStartup ignores it.
    while (length > 0) {
        off_t at = static_cast<off_t>(offset);
        ssize_t sent = sendfile(s, static_cast<int>(file), &at, length);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? SendProgress::partial : SendProgress::failed;
        }
        if (sent == 0) return SendProgress::failed;  // the file is shorter than asked: never so for a block
        offset += static_cast<size_t>(sent);
        length -= static_cast<size_t>(sent);
        *sentBytes += static_cast<size_t>(sent);
    }
    return SendProgress::complete;
#else
    // PageAllocate gives no file here, so nobody asks.
    (void)s;
    (void)front;
    (void)frontCount;
    (void)file;
    (void)offset;
    return length == 0 ? SendProgress::complete : SendProgress::failed;
#endif
}

BatchResult SendBatch(Socket s, const SendPiece* pieces, int count, size_t* sentBytes) {
    // sendmsg takes at most IOV_MAX pieces; the loop sends the rest next.
    constexpr int kMost = IOV_MAX < kSendBatchPieces ? IOV_MAX : kSendBatchPieces;
    iovec vectors[kMost];
    int n = count < kMost ? count : kMost;
    for (int i = 0; i < n; ++i) {
        vectors[i].iov_base = const_cast<void*>(pieces[i].data);
        vectors[i].iov_len = pieces[i].length;
    }
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(n);
    for (;;) {
        ssize_t sent = sendmsg(s, &message, KELVORA_SEND_FLAGS);
        if (sent >= 0) {
            *sentBytes = static_cast<size_t>(sent);
            return BatchResult::sent;
        }
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? BatchResult::wouldBlock : BatchResult::failed;
    }
}

}  // namespace kelvora
