// The intake thread: reads WSJT-X datagrams from its socket in batches,
// checks their 12-byte header, counts them and hands each Decode to the
// Decode reader. Message layout from WSJT-X's NetworkMessage.hpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform.h"

namespace kelvora {

constexpr int kDatagramCapacity = 65536;  // more than the largest UDP payload
constexpr int kReceiveBatch = 16;         // datagrams taken in one receive where the system can

// The intake's socket, thread and receive buffers. One static instance,
// `intakeReceiver`, lives as long as the process.
struct IntakeReceiver {
    Socket socket = kNoSocket;                            // bound to the intake port; closed at shut-down
    ThreadHandle thread = kNoThread;                      // the intake thread
    std::atomic<uint8_t> stop{0};                         // 0 while running; set to 1 once at shut-down
    uint8_t datagrams[kReceiveBatch][kDatagramCapacity];  // receive buffers, touched by the intake thread only
};

extern IntakeReceiver intakeReceiver;

constexpr uint32_t kWsjtxMagic = 0xADBCCBDA;
constexpr uint32_t kMessageTypeDecode = 2;
constexpr uint32_t kLastWsjtxType = 16;  // Annotation Info, the highest type of WSJT-X's protocol
constexpr int kHeaderBytes = 12;

// Reads four bytes at *position as an unsigned big-endian number and moves
// *position past them. The caller guarantees the four bytes are there.
uint32_t ReadBigEndian32(const uint8_t** position);

// Checks one received datagram of `length` bytes at `datagram` and, for
// a Decode, runs the Decode reader on its body; a Status, a Clear or a Close
// goes to the Status reader (status_reader.h), a WSPRDecode to the WSPR reader
// (wspr_reader.h), a QSO Logged or a Logged ADIF to the readers of logged
// QSOs (logged_reader.h). Prints the receiver's lines
// for a short datagram (0 bytes included), a wrong magic number and a schema
// other than 2 or 3; counts every valid header in udpMessageCount, and marks
// the instance its Id names heard (NoteHeard), whatever its type. `length` is
// at most kDatagramCapacity - 1, and datagram[length] is the caller's, for
// the Decode reader's terminating zero.
//
// `fromAddress` and `fromPort` (host order) are where the datagram came
// from: a Reply to its instance goes there (decode_table.h).
void HandleDatagram(uint8_t* datagram, int length, uint32_t fromAddress = 0, uint16_t fromPort = 0);

// Body of the intake thread; `argument` is unused. Receives batches
// (UdpReceiveBatch) into intakeReceiver's buffers and handles each datagram
// in the order it came, until the socket fails or is closed, or `stop` is
// set; an empty datagram is dropped like a short one. Returns 0 on every path.
uint32_t ReceiveLoop(void* argument);

}  // namespace kelvora
