// The sockets of the platform layer: what the subsystems rely on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "test_support.h"

namespace kelvora {
namespace {

// Drives the platform layer's sockets over real loopback connections and datagrams, and checks
// return values, reported errors and the bytes that arrive. Ports are asked for as 0 and read back
// with SocketLocalPort, so a test depends on no fixed number being free. Where a call has to
// block, or a reader has to lag, it runs on a second thread, which is joined before its socket is
// closed. The stream tests share Pair, whose small send buffer makes a large send stop part way
// and resume.
class PlatformNet : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(NetStartup()); }
};

TEST_F(PlatformNet, EmptyDatagramIsZeroBytesButAWakeIsAFailure) {
    Socket s = UdpOpen();
    ASSERT_TRUE(UdpBind(s, 0));
    uint16_t port = SocketLocalPort(s);
    uint8_t buffer[64];
    // An empty datagram is a successful receive of 0 bytes, so callers must not take 0 for the end
    // of the socket; only a negative result tells of a wake.
    test::SendUdp(port, "", 0);
    EXPECT_EQ(UdpReceive(s, buffer, sizeof buffer), 0);

    // Nothing more is sent to the port, so the -1 checked below can come only from the woken
    // receive.
    std::atomic<int> result{1};
    std::thread receiver([&] { result = UdpReceive(s, buffer, sizeof buffer); });
    // Gives the receiver time to block in the call, so that the wake has a wait to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto start = std::chrono::steady_clock::now();
    SocketWake(s);
    receiver.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(result.load(), -1);
    // Closed only after the join: while the thread may still be receiving, a closed descriptor's
    // number could be given to another socket.
    SocketCloseWoken(s);
}

// A batch takes what is queued, in order, each datagram with its length
// (an empty one among them) and its sender; no more than asked, the rest
// left for the next; a datagram longer than its buffer cut to it; and a
// wake is a failure, as for one datagram.
TEST_F(PlatformNet, BatchTakesTheQueuedDatagramsInOrder) {
    Socket s = UdpOpen();
    ASSERT_TRUE(UdpBind(s, 0));
    uint16_t port = SocketLocalPort(s);
    Socket sender = UdpOpenSender();
    ASSERT_TRUE(UdpSendTo(sender, "one", 3, 0x7F000001u, port));
    ASSERT_TRUE(UdpSendTo(sender, "", 0, 0x7F000001u, port));
    ASSERT_TRUE(UdpSendTo(sender, "three", 5, 0x7F000001u, port));
    ASSERT_TRUE(UdpSendTo(sender, "four-is-cut", 11, 0x7F000001u, port));
    // Eight bytes each: "four-is-cut" has 11, so only "four-is-" is kept.
    uint8_t buffers[3][8];
    UdpDatagram batch[3];
    for (int i = 0; i < 3; ++i) {
        batch[i].bytes = buffers[i];
        batch[i].capacity = 8;
    }
    // Four datagrams wait and there is room for three, so this takes "one", the empty one and
    // "three", and leaves the fourth queued.
    int first = UdpReceiveBatch(s, batch, 3);
    EXPECT_EQ(first, 3) << "the queued datagrams taken in one receive (recvmmsg)";
    ASSERT_GE(first, 1);
    std::vector<std::string> got;
    auto take = [&](int n) {
        for (int i = 0; i < n; ++i) {
            // Built from the length, since the bytes carry no terminator and the empty datagram
            // must still count as an entry.
            got.push_back(std::string(reinterpret_cast<char*>(batch[i].bytes), static_cast<size_t>(batch[i].length)));
            EXPECT_EQ(batch[i].fromAddress, 0x7F000001u);
            EXPECT_EQ(batch[i].fromPort, SocketLocalPort(sender));
        }
    };
    take(first);
    // Copes with smaller batches too. Each round must bring at least one datagram, or the
    // assertion ends the test instead of letting it loop for ever.
    while (got.size() < 4) {
        int n = UdpReceiveBatch(s, batch, 3);
        ASSERT_GE(n, 1);
        take(n);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"one", "", "three", "four-is-"}));
    SocketClose(sender);
    // The queue is empty by now, so the -1 that follows is the wake's and not a datagram's.
    SocketWake(s);
    EXPECT_EQ(UdpReceiveBatch(s, batch, 3), -1);
    SocketCloseWoken(s);
}

TEST_F(PlatformNet, UdpPortSharedOnlyWithAddressReuse) {
    Socket first = UdpOpen();
    ASSERT_TRUE(UdpBind(first, 0));
    Socket second = UdpOpen();
    // The first socket is still open on this port. Compare the holder in
    // FailedBindsCarryTheSystemsReason, which does not ask for reuse and so keeps others out.
    EXPECT_TRUE(UdpBind(second, SocketLocalPort(first))) << "both ask for address reuse";
    SocketClose(second);
    SocketClose(first);
    EXPECT_FALSE(UdpBind(kNoSocket, 0));
}

// A failed bind says why, in the system's words, so that a port in use can be
// told from one not allowed: a port bound twice in this process.
TEST_F(PlatformNet, FailedBindsCarryTheSystemsReason) {
    ListenResult result;
    // Starts at a value the checks do not expect, so the 0 after a successful listen shows that
    // success writes the error too.
    NetError error = -1;
    Socket first = TcpListen("127.0.0.1", 0, 16, &result, &error);
    ASSERT_NE(first, kNoSocket);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(TcpListen("127.0.0.1", SocketLocalPort(first), 16, &result, &error), kNoSocket);
    EXPECT_EQ(result, ListenResult::bindFailed);
    EXPECT_EQ(error, EADDRINUSE);
    EXPECT_EQ(TcpListen("not an address", 0, 16, &result, &error), kNoSocket);
    EXPECT_EQ(result, ListenResult::badAddress);
    EXPECT_EQ(error, 0) << "no call failed, so the system gave no reason";
    SocketClose(first);

    // A UDP port held by a socket without address reuse.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    // Address and port stay zero: all local addresses, and a port the system picks.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    Socket udp = UdpOpen(&error);
    ASSERT_NE(udp, kNoSocket);
    EXPECT_FALSE(UdpBind(udp, SocketLocalPort(holder), &error));
    EXPECT_EQ(error, EADDRINUSE);
    // A failed bind leaves the socket usable: the same one now binds to a port the system picks,
    // and the old EADDRINUSE is replaced by 0.
    EXPECT_TRUE(UdpBind(udp, 0, &error));
    EXPECT_EQ(error, 0);
    SocketClose(udp);
    close(holder);
    // Failure with error 0 is possible, so callers must judge by the return value and use the
    // error only to explain it.
    EXPECT_FALSE(UdpBind(kNoSocket, 0, &error));
    EXPECT_EQ(error, 0);
}

TEST(PlatformNetErrorText, IsTheSystemsTextCutToTheBuffer) {
    struct Case {
        NetError error;
        size_t capacity;
        std::string text;
    };
    // The capacity counts the terminator: 8 holds the seven letters of "Address" and the zero, 1
    // holds the zero alone. The wording is that of glibc in the C locale.
    const Case cases[] = {
        {EADDRINUSE, 64, "Address already in use"},
        {EACCES, 64, "Permission denied"},
        {EADDRNOTAVAIL, 64, "Cannot assign requested address"},
        {EADDRINUSE, 8, "Address"},  // cut, and still terminated
        {EADDRINUSE, 1, ""},
        {123456, 64, "Unknown error 123456"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        // Filled with a letter so that a missing terminator would show as extra text in the
        // comparison.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(NetErrorText(c.error, buffer, c.capacity), buffer);
        EXPECT_EQ(std::string(buffer), c.text) << c.error << " in " << c.capacity;
    }
    char untouched = 'x';
    NetErrorText(EACCES, &untouched, 0);
    EXPECT_EQ(untouched, 'x') << "no byte written into no room";
}

TEST_F(PlatformNet, ListenerRefusesBadAddressesAndALiveSecondListener) {
    ListenResult result;
    EXPECT_EQ(TcpListen("not an address", 0, 16, &result), kNoSocket);
    EXPECT_EQ(result, ListenResult::badAddress);
    // Well formed, but the broadcast address, which no listener can have; it is reported as a bad
    // address, not as a failed bind.
    EXPECT_EQ(TcpListen("255.255.255.255", 0, 16, &result), kNoSocket);
    EXPECT_EQ(result, ListenResult::badAddress);

    Socket first = TcpListen("127.0.0.1", 0, 16, &result);
    ASSERT_NE(first, kNoSocket);
    EXPECT_EQ(result, ListenResult::ok);
    // Refused while the first still listens, unlike two UDP sockets that both ask for reuse.
    EXPECT_EQ(TcpListen("127.0.0.1", SocketLocalPort(first), 16, &result), kNoSocket);
    EXPECT_EQ(result, ListenResult::bindFailed);
    SocketClose(first);
}

// A program started from here must not inherit the ports.
TEST_F(PlatformNet, SocketsAreClosedOnExec) {
    Socket udp = UdpOpen();
    Socket listener = TcpListen("127.0.0.1", 0, 16, nullptr);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(SocketLocalPort(listener));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The system completes the connection from the listener's backlog, so connect returns before
    // TcpAccept is called and one thread is enough.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    Socket accepted = TcpAccept(listener);
    // The accepted socket needs its own check: on Linux it does not inherit the close-on-exec flag
    // from its listener.
    for (Socket s : {udp, listener, accepted}) {
        ASSERT_NE(s, kNoSocket);
        EXPECT_TRUE(fcntl(s, F_GETFD) & FD_CLOEXEC) << s;
        SocketClose(s);
    }
    close(client);
}

TEST_F(PlatformNet, WakeEndsAWaitForReadable) {
    Socket listener = TcpListen("127.0.0.1", 0, 16, nullptr);
    ASSERT_NE(listener, kNoSocket);
    std::atomic<int> result{-2};
    std::thread waiter([&] {
        bool readable = false;
        // The 10 second limit is well past the 2 seconds allowed below, so a wait that merely
        // timed out fails the test.
        result = SelectReadable(&listener, 1, &readable, 10000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto start = std::chrono::steady_clock::now();
    SocketWake(listener);
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Any result but 0 passes, so whether a wake shows as readable or as a failure is not settled
    // here.
    EXPECT_NE(result.load(), 0) << "woken, not timed out";
    SocketCloseWoken(listener);
}

// A socket pair over loopback TCP with the server side made non-blocking and
// its send buffer small, so that a large send must wait for the reader.
struct Pair {
    // The accepted end, which the tests send from. The client end is a plain blocking socket, so
    // the readers' recv calls wait for data.
    Socket server = kNoSocket;
    Socket client = kNoSocket;
    Pair() {
        Socket listener = TcpListen("127.0.0.1", 0, 1, nullptr);
        client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(SocketLocalPort(listener));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to);
        server = TcpAccept(listener);
        // The accepted connection lives on without its listener.
        SocketClose(listener);
        TcpConfigureClient(server, 4096, 4096);
    }
    // A test that closes the client itself must set it to kNoSocket, or its number would be closed
    // a second time here.
    ~Pair() {
        SocketClose(server);
        SocketClose(client);
    }
};

TEST_F(PlatformNet, SendAllDeliversEveryPieceToASlowReader) {
    Pair pair;
    std::vector<std::string> texts;
    std::vector<SendPiece> pieces;
    std::string expected;
    // About a megabyte in pieces of 2 to 704 bytes; i = 5 gives "5xxxxx|". At 3000 pieces there
    // are more than the 1024 Linux takes in one gathered write, so SendAll must split the list as
    // well as resume inside a piece.
    for (int i = 0; i < 3000; ++i) texts.push_back(std::to_string(i) + std::string(i % 700, 'x') + "|");
    texts.insert(texts.begin() + 5, std::string());  // an empty piece changes nothing
    // Pieces point into the strings, so texts must be complete first: growing the vector could
    // move short strings and their characters with them.
    for (const std::string& t : texts) {
        pieces.push_back({t.data(), t.size()});
        expected += t;
    }
    std::string got;
    std::thread reader([&] {
        // Lets the send buffer fill before the first read, so that SendAll has to wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        char buffer[1000];  // small reads
        ssize_t n;
        while ((n = recv(pair.client, buffer, sizeof buffer, 0)) > 0) got.append(buffer, static_cast<size_t>(n));
    });
    EXPECT_TRUE(SendAll(pair.server, pieces.data(), static_cast<int>(pieces.size()), 5000));
    // Ends the stream, which makes the reader's recv return 0; without it the join would wait for
    // ever.
    shutdown(pair.server, SHUT_WR);
    reader.join();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST_F(PlatformNet, SendAllGivesUpOnAReaderThatNeverReads) {
    Pair pair;
    // 8 MiB, meant to be far more than the buffers of both ends take in while nobody reads.
    std::string big(8 << 20, 'k');
    SendPiece piece{big.data(), big.size()};
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendAll(pair.server, &piece, 1, 300));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(PlatformNet, SendNowTakesWhatFitsWithoutWaiting) {
    Pair pair;
    std::string small(100, 's');
    std::string big(8 << 20, 'b');
    SendPiece pieces[2] = {{small.data(), small.size()}, {big.data(), big.size()}};
    size_t sent = 0;
    EXPECT_EQ(SendNow(pair.server, pieces, 1, &sent), SendProgress::complete);
    EXPECT_EQ(sent, small.size());
    EXPECT_EQ(SendNow(pair.server, pieces, 2, &sent), SendProgress::partial);
    // The count is in bytes across the pieces: more than 100 means the small piece went whole and
    // part of the big one followed.
    EXPECT_GT(sent, small.size());
    EXPECT_LT(sent, small.size() + big.size());
    close(pair.client);
    pair.client = kNoSocket;
    SendProgress after = SendProgress::partial;
    // The system may still take bytes until it knows the peer is gone, so the send is tried for up
    // to about half a second.
    for (int i = 0; i < 50 && after == SendProgress::partial; ++i) {
        after = SendNow(pair.server, pieces, 2, &sent);
        SleepMilliseconds(10);
    }
    EXPECT_EQ(after, SendProgress::failed);
}

TEST_F(PlatformNet, SendAllToAClosedPeerFailsWithoutASignal) {
    Pair pair;
    close(pair.client);
    pair.client = kNoSocket;
    std::string big(1 << 20, 'k');
    SendPiece piece{big.data(), big.size()};
    bool sent = true;
    // An early send can succeed, since bytes count as sent once the system has buffered them;
    // hence the repeats.
    for (int i = 0; i < 20 && sent; ++i) sent = SendAll(pair.server, &piece, 1, 1000);
    EXPECT_FALSE(sent);  // and the process is still here: no SIGPIPE
}

// A block with a file goes out from its pages: header pieces first, then the
// block's bytes from the offset asked, every byte once and in order however
// often the send must be resumed; a peer that has gone makes it fail, with
// no signal. Where the system has no such file the block is plain memory.
TEST_F(PlatformNet, SendPagesSendsTheFrontThenTheBlockResumedUntilWhole) {
    constexpr size_t kBytes = 3 << 20;
    PageFile file = kNoPageFile;
    char* block = static_cast<char*>(PageAllocate(kBytes, &file));
    ASSERT_NE(block, nullptr);
    // The letters run a, h, o, v, c and repeat every 26 bytes, so a lost or repeated stretch
    // shifts the text, or, if a multiple of 26 long, shows in the size.
    for (size_t i = 0; i < kBytes; ++i) block[i] = static_cast<char>('a' + i * 7 % 26);
    if (file == kNoPageFile) {
        PageRelease(block, kBytes, file);
        GTEST_SKIP() << "no file behind page blocks on this system: documents are sent from memory";
    }
    const size_t offset = 100;  // the bytes sent start past a header of the block's own
    const std::string lead = "HTTP/1.1";
    // The length is that of the block after the offset: 3145728 - 100 = 3145628.
    const std::string head = " 200 OK\r\nContent-length: 3145628\r\n\r\n";
    const std::string expected = lead + head + std::string(block + offset, kBytes - offset);

    Pair pair;
    std::string got;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        char buffer[4096];
        ssize_t n;
        while ((n = recv(pair.client, buffer, sizeof buffer, 0)) > 0) got.append(buffer, static_cast<size_t>(n));
    });
    size_t sent = 0;
    int partials = 0;
    // The bound keeps a send that makes no progress from looping for ever.
    for (int i = 0; i < 20000 && sent < expected.size(); ++i) {
        // As the server resumes: what is left of the front, then of the block.
        size_t took = 0;
        SendProgress progress;
        if (sent < lead.size() + head.size()) {
            SendPiece rest[2];
            int count = 0;
            if (sent < lead.size()) rest[count++] = {lead.data() + sent, lead.size() - sent};
            // The front is 8 + 36 bytes. With 3 sent, the last 5 of lead and all of head remain;
            // with 20 sent, lead is left out and head goes on from byte 12.
            size_t intoHead = sent < lead.size() ? 0 : sent - lead.size();
            rest[count++] = {head.data() + intoHead, head.size() - intoHead};
            progress = SendPages(pair.server, rest, count, file, offset, kBytes - offset, &took);
        } else {
            // With 1044 sent, 1000 bytes of the block are out, so the send goes on from file
            // offset 1100 with 3144628 left.
            size_t intoBlock = sent - lead.size() - head.size();
            progress = SendPages(pair.server, nullptr, 0, file, offset + intoBlock, kBytes - offset - intoBlock, &took);
        }
        ASSERT_NE(progress, SendProgress::failed);
        // A partial send counts as well; leaving its bytes out would send them twice.
        sent += took;
        if (progress == SendProgress::partial) {
            ++partials;
            uint8_t wanted = kSocketWritable;
            uint8_t ready = 0;
            // Waits up to 100 ms for room instead of spinning. The result is not needed, since the
            // next round simply tries again.
            SelectReadWrite(&pair.server, &wanted, 1, &ready, 100);
        }
    }
    EXPECT_EQ(sent, expected.size());
    EXPECT_GT(partials, 0) << "the small send buffer should have made the send resume";
    shutdown(pair.server, SHUT_WR);
    reader.join();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);

    close(pair.client);
    pair.client = kNoSocket;
    SendProgress after = SendProgress::partial;
    for (int i = 0; i < 50 && after != SendProgress::failed; ++i) {
        size_t took = 0;
        after = SendPages(pair.server, nullptr, 0, file, offset, kBytes - offset, &took);
        SleepMilliseconds(10);
    }
    EXPECT_EQ(after, SendProgress::failed);  // and the process is still here: no SIGPIPE
    // Released last, since the sends above still read the block through its file.
    PageRelease(block, kBytes, file);
}

}  // namespace
}  // namespace kelvora
