// The thin operating-system layer: sockets, threads, the one kind of lock and
// the millisecond tick. Every subsystem calls this interface only; the same
// file names under platform/posix and platform/windows implement it, and the
// build picks the folder, so no code outside this layer and the two front ends
// asks which system it runs on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform_types.h"  // Socket, kNoSocket, Lock, Event, ThreadHandle, kNoThread

namespace kelvora {

// ---- Networking -----------------------------------------------------------

// Why a socket call failed, as the system numbers it: errno on POSIX,
// WSAGetLastError() on Windows. 0 means no reason is known.
using NetError = int;

// The system's own text for `error` ("Address already in use", "Permission
// denied"), without a line break, in `buffer` (`capacity` bytes,
// zero-terminated whenever capacity > 0; a longer text is cut). Returns
// `buffer`. The one place where each system's error numbers become text.
const char* NetErrorText(NetError error, char* buffer, size_t capacity);

// Starts the socket library (Windows Sockets 2.2; on POSIX it also makes sure
// a peer that closes early can never raise SIGPIPE). Returns false when the
// library cannot be started. Each successful call is matched by NetCleanup.
bool NetStartup();
void NetCleanup();

// A UDP socket with address reuse and a receive queue of
// kUdpReceiveBufferBytes asked for (the results of those options are not
// examined; the system may grant less). WSJT-X sends a whole period's decodes
// at once, and a small default queue would drop the end of such a burst while
// the intake thread waits for the lock. Returns kNoSocket when no socket can
// be made, with the system's reason in *error when `error` is given.
constexpr int kUdpReceiveBufferBytes = 4 << 20;
Socket UdpOpen(NetError* error = nullptr);

// Binds a UDP socket to `port` on every local address (port 0: the system
// picks one). False on failure, also for kNoSocket; when `error` is given it
// receives the system's reason (0 for kNoSocket, which no call was made for).
bool UdpBind(Socket socket, uint16_t port, NetError* error = nullptr);

// The interfaces a multicast group can be joined on, besides the loopback:
// for each interface that is up and can receive multicast and is not the
// loopback, its first IPv4 address, in host order, each interface once on
// POSIX (Windows Sockets lists one entry per address, so there an interface
// with two addresses comes twice, and its second join is refused).
// Writes at most `capacity` addresses and returns how many; an interface past
// that is left out. Returns -1 when the system cannot list its interfaces,
// with its reason in `reason` (zero-terminated, cut to `reasonCapacity` bytes).
constexpr int kMaxMulticastInterfaces = 32;
int MulticastInterfaces(uint32_t* addresses, int capacity, char* reason, int reasonCapacity);

// Joins the IPv4 multicast group `group` on the interface whose IPv4 address
// is `interfaceAddress` (both in host order; the loopback is 127.0.0.1), so
// that datagrams sent to the group and the socket's port on that interface
// reach the socket as well as those sent to its own addresses. Another socket
// bound to the same port with address reuse that joins the group gets every
// such datagram too. True when joined; false, with the system's reason in
// `reason` (zero-terminated, cut to `reasonCapacity` bytes), when the system
// refuses: no such interface, not a group address, already joined there, or
// kNoSocket.
bool UdpJoinGroup(Socket socket, uint32_t group, uint32_t interfaceAddress, char* reason, int reasonCapacity);

// One blocking receive of one whole datagram into `buffer`. Returns the number
// of bytes received (0 for an empty datagram) or -1 when the receive failed,
// which is also what a receive pending while another thread calls SocketWake
// on the socket returns, at once.
int UdpReceive(Socket socket, void* buffer, int capacity);

// UdpReceive that also gives the sender's IPv4 address and port (host order;
// 0 and 0 when the sender is not IPv4).
int UdpReceiveFrom(Socket socket, void* buffer, int capacity, uint32_t* fromAddress, uint16_t* fromPort);

// One datagram of a batch (UdpReceiveBatch): the caller's buffer, and what
// came into it.
struct UdpDatagram {
    uint8_t* bytes = nullptr;  // where it goes; the caller's
    int capacity = 0;          // room at `bytes`; a longer datagram is cut to it
    int length = 0;            // bytes received (0 for an empty datagram)
    uint32_t fromAddress = 0;  // the sender's IPv4 address and port, host order; 0 when not IPv4
    uint16_t fromPort = 0;
};

// Waits for one datagram as UdpReceiveFrom does, and takes with it those
// already queued behind it, up to `count` in all, where the system takes
// several in one call (recvmmsg on Linux); elsewhere the one. Returns the
// number received, 1 to `count`, their lengths and senders in datagrams[i];
// or -1 when the receive failed or was woken by SocketWake, as UdpReceive.
int UdpReceiveBatch(Socket socket, UdpDatagram* datagrams, int count);

// A UDP socket that only sends (the system gives it a port at its first
// send); an ICMP "port unreachable" for an earlier send fails no later call
// on it. kNoSocket when none can be made. UdpSendTo sends `length` bytes as
// one datagram to `address`:`port` (host order); true when the system took
// them whole.
Socket UdpOpenSender();
bool UdpSendTo(Socket socket, const void* bytes, int length, uint32_t address, uint16_t port);

// The local port a socket is bound to, in host order; 0 when unknown. When
// `address` is given it receives the local IPv4 address, host order (0 for
// every local address, and when unknown).
uint16_t SocketLocalPort(Socket socket, uint32_t* address = nullptr);

// The IPv4 address, host order, that a bound or connected socket has on this
// machine: for a connection accepted on a listener of every address, the
// address the peer reached. 0 when the system cannot tell.
uint32_t SocketLocalAddress(Socket socket);

// This machine's name as the system knows it (gethostname), zero-terminated
// in `out` (`capacity` bytes). False, with `out` empty, when the system has
// none or it does not fit: a cut name would name another machine.
bool HostName(char* out, size_t capacity);

// Wakes whatever another thread has pending on the socket: a receive returns
// a failure (or 0 bytes), a wait in SelectReadable returns, and every later
// use fails. The socket may already be closed by this (Windows closes it,
// which is what wakes a receive there); SocketCloseWoken releases what is left
// once no other thread uses the socket any more. Closing the descriptor only
// then keeps its number from being reused while another thread still holds it.
void SocketWake(Socket socket);
void SocketCloseWoken(Socket socket);

// Closes a socket. kNoSocket is ignored.
void SocketClose(Socket socket);

// Outcome of TcpListen, for callers that want to tell failures apart.
enum class ListenResult { ok, noSocket, badAddress, bindFailed, listenFailed };

// A TCP listener on `address` (dotted IPv4 text, converted as inet_addr does;
// null for every local address) and `port` (0: the system picks one) with the
// given backlog. The listener never shares its port with another live
// listener, so a second copy of a server on the same port fails to bind. On
// failure returns kNoSocket with the reason in *result, and no socket is left
// open. "255.255.255.255" converts to the error marker and so fails as
// badAddress, as inet_addr has it. When `error` is given it receives the
// system's reason for a failed socket, bind or listen (0 otherwise).
Socket TcpListen(const char* address, uint16_t port, int backlog, ListenResult* result, NetError* error = nullptr);

// Accepts one connection. Returns kNoSocket when accept fails. When
// `peerAddress` is given it receives the peer's IPv4 address in host byte
// order (0 when accept failed).
Socket TcpAccept(Socket listener, uint32_t* peerAddress = nullptr);

// Makes an accepted socket non-blocking and asks for the given buffer sizes
// (results ignored; the system may grant less). Sends on it never raise SIGPIPE.
void TcpConfigureClient(Socket socket, int sendBufferBytes, int receiveBufferBytes);

// One receive from a connected socket. Returns the bytes read, 0 when the peer
// has closed the connection (and when `capacity` is 0), -1 on error.
int TcpReceive(Socket socket, void* buffer, int capacity);

// A piece of a gathered send. The bytes stay owned by the caller.
struct SendPiece {
    const void* data;
    size_t length;
};

// Sends every byte of the pieces, in order, on a (possibly non-blocking)
// connected socket. A short send or "would block" waits until the socket is
// writable again; the whole call gives up once `timeoutMs` have passed since
// it began, so a client that reads a trickle cannot hold the caller for long.
// Returns true when every byte was handed to the system, false when the peer
// is gone, an error occurred or the time ran out.
bool SendAll(Socket socket, const SendPiece* pieces, int count, uint32_t timeoutMs);

enum class SendProgress { complete, partial, failed };

// Hands the system as much of the pieces, in order, as it takes at once,
// without waiting; *sentBytes tells how much. complete: every byte taken;
// partial: the socket would block before the end; failed: the peer is gone
// or an error occurred.
SendProgress SendNow(Socket socket, const SendPiece* pieces, int count, size_t* sentBytes);

// Waits at most `timeoutMs` until at least one of `count` sockets is readable
// (or has been closed by its peer). Sets readable[i] for each readable one.
// Returns the number marked, 0 on time-out, -1 on error.
int SelectReadable(const Socket* sockets, int count, bool* readable, uint32_t timeoutMs);

// What a wait asks of one socket, and what it found: a bit set.
constexpr uint8_t kSocketReadable = 1;  // bytes to read, a connection to accept, or the peer has closed
constexpr uint8_t kSocketWritable = 2;  // room to send, or an error the next send reports

// Waits at most `timeoutMs` until at least one of `count` sockets is ready for
// something `wanted[i]` asks of it (kSocketReadable, kSocketWritable or both;
// 0 asks nothing). Sets ready[i] to what socket i is ready for, within what it
// asked; a socket whose peer has gone or that has failed is marked for what it
// asked, and the receive or send that follows reports the failure.
// Returns the number of sockets marked, 0 on time-out (also when nothing was
// asked of any socket: it then only waits), -1 on error.
int SelectReadWrite(const Socket* sockets, const uint8_t* wanted, int count, uint8_t* ready, uint32_t timeoutMs);

// ---- Threads ---------------------------------------------------------------

using ThreadEntry = uint32_t (*)(void* argument);

// Starts a thread that runs entry(argument) at once. kNoThread on failure.
ThreadHandle ThreadStart(ThreadEntry entry, void* argument);

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// Waits until the thread has ended, at most `timeoutMs` (kWaitForever: no
// limit), measured on a clock that setting the date does not move. True when
// it has ended.
bool ThreadWait(ThreadHandle thread, uint32_t timeoutMs);

// Ends a thread that did not end by itself. Last resort before the process
// ends: whatever the thread held stays held.
void ThreadTerminate(ThreadHandle thread);

// Releases the handle. The thread must have ended or been terminated.
void ThreadClose(ThreadHandle thread);

// Sleeps the calling thread for about `ms` milliseconds.
void SleepMilliseconds(uint32_t ms);

// ---- Memory ----------------------------------------------------------------

// The file behind a block of PageAllocate's that sends take pages from.
using PageFile = intptr_t;
constexpr PageFile kNoPageFile = -1;

// A block of `bytes` taken straight from the system in whole pages (mmap,
// VirtualAlloc), zero-filled; null when it cannot be had. PageRelease gives
// it back to the system at once, whatever else the process holds, so that
// large buffers made and dropped again and again (documents of about a
// megabyte) do not leave the heap fragmented and the footprint grown.
// `bytes` must be the size it was made with.
//
// Given `file`, the block is also made sendable without a copy where the
// system allows it: on Linux it is a mapping of a memory file, and *file the
// file, from which SendPages hands the socket the pages themselves, as a web
// server sends a static file. Elsewhere, or when that fails, *file is
// kNoPageFile and the block is plain memory. PageRelease takes the same file.
void* PageAllocate(size_t bytes, PageFile* file = nullptr);
void PageRelease(void* block, size_t bytes, PageFile file = kNoPageFile);

// Tells the system that the program's read-only data at `data` (`bytes`
// long: a table built into the program, read once at the start) is not
// needed again: the whole pages inside it leave the process's resident
// memory (madvise MADV_DONTNEED; VirtualUnlock, which takes pages that are
// not locked out of the working set), to be read again from the program's
// file should they be touched. What they hold is unchanged.
void ForgetReadOnlyPages(const void* data, size_t bytes);

// Hands the socket as much as it takes at once, without waiting, of the
// `frontCount` pieces at `front` (a few small ones, such as a response's
// header; none is fine) and then the `length` bytes at `offset` in the block
// of `file` (`offset` counted from the block's start), the front joined to
// what follows in one stream as one gathered send would join it; *sentBytes
// tells how much of it all. Results as SendNow's.
SendProgress SendPages(Socket socket, const SendPiece* front, int frontCount, PageFile file, size_t offset,
                       size_t length, size_t* sentBytes);

// ---- The lock --------------------------------------------------------------

// Plain mutual exclusion, not recursive. These cannot sensibly fail: a call
// that fails all the same (a lock destroyed while held, or never made) ends
// the process at once rather than go on without mutual exclusion.
void LockInit(Lock* lock);
void LockEnter(Lock* lock);
void LockLeave(Lock* lock);
void LockDestroy(Lock* lock);

// ---- Wake-up events ----------------------------------------------------------

// An event that one thread raises and another waits for, to wake a thread
// that sleeps until there is work. A wait takes the event (it resets
// itself); raising it again before a wait takes it is the same as raising it
// once. These cannot sensibly fail.
void EventInit(Event* event);
void EventRaise(Event* event);
// Waits until the event is raised, at most `timeoutMs` (kWaitForever: no
// limit). True when it was raised (and is now taken), false on time-out.
bool EventWait(Event* event, uint32_t timeoutMs);
void EventDestroy(Event* event);

// ---- Standard output -------------------------------------------------------

// Hands bytes to the process's standard output as it stands (a file, a pipe,
// a terminal; on Windows the standard output handle), bypassing the C
// runtime's streams, so that no stream lock is held while it waits. Waits for
// as long as the output takes nothing: a pipe whose reader stopped reading
// keeps the caller here, so only a thread that may wait for ever calls it.
// On Windows each line end goes out as CR LF, as the C runtime's text mode
// writes it. Returns the number of bytes taken, 1 to `length` (at most
// INT_MAX), or -1 when the output takes nothing, now or later: it is closed or
// missing, its reader has gone (which raises no SIGPIPE once NetStartup has
// run), or it failed.
int StandardOutputWrite(const void* bytes, size_t length);

// ---- Random bytes (random.cpp) -----------------------------------------------

// Fills `length` bytes at `out` from the system's cryptographic source
// (getrandom or /dev/urandom; BCryptGenRandom). False when it cannot.
bool SystemRandom(void* out, size_t length);

// ---- Time --------------------------------------------------------------------

// Milliseconds since some fixed moment (system start on Windows), unsigned
// 32-bit, wrapping after about 49.7 days. Only differences are meaningful.
uint32_t TickCount();

}  // namespace kelvora
