// The one WSJT-X datagram encoder of the tests, the benchmarks and the
// fuzzers. Layout from WSJT-X's NetworkMessage.hpp, written as Qt's
// QDataStream writes it: every number big-endian, a string as its 32-bit
// length and its bytes (0xFFFFFFFF for a null string), a double as the 64 bits
// of its IEEE 754 form, a bool as one byte. A message is the 12-byte header
// (magic number, schema, message type) and its body.
//
// To add a message: a Fields struct with WSJT-X's usual values and a function
// that writes the header and the fields in their order, as Decode and
// Heartbeat below do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvora::test {

constexpr uint32_t kMagic = 0xADBCCBDA;  // the first four bytes of every WSJT-X message
constexpr uint32_t kSchema = 2;          // what WSJT-X sends until a peer answers with schema 3

// Message types, NetworkMessage.hpp's Type.
constexpr uint32_t kHeartbeat = 0;
constexpr uint32_t kStatus = 1;
constexpr uint32_t kDecode = 2;
constexpr uint32_t kClear = 3;
constexpr uint32_t kClose = 6;

// The fields of one Decode besides its message text, with the values WSJT-X
// 2.6 sends for an ordinary FT8 decode.
struct DecodeFields {
    std::string id = "WSJT-X";
    bool isNew = true;
    uint32_t timeMs = 12 * 3600 * 1000;  // ms since midnight
    int32_t snr = -12;
    double deltaTime = 0.1f;         // seconds; WSJT-X keeps it as a float and sends the double it converts to
    uint32_t deltaFrequency = 1234;  // Hz
    std::string mode = "~";          // FT8
    bool lowConfidence = false;
    bool offAir = false;
    uint32_t schema = kSchema;
};

// Appends fields to `bytes`; every call returns the writer, so that a message
// is written as one chain.
struct DatagramWriter {
    std::vector<uint8_t> bytes;  // what is written so far

    DatagramWriter& U8(uint8_t value);
    DatagramWriter& Bool(bool value);
    DatagramWriter& U32(uint32_t value);
    DatagramWriter& I32(int32_t value);
    DatagramWriter& U64(uint64_t value);
    DatagramWriter& Double(double value);
    // The length, then the bytes (none for an empty text).
    DatagramWriter& String(const std::string& text);
    // The null string: the length 0xFFFFFFFF and no bytes.
    DatagramWriter& NullString();
    // Bytes as they are, with no length before them.
    DatagramWriter& Bytes(const void* data, size_t length);
    DatagramWriter& Bytes(const std::string& data);
    // The 12-byte header.
    DatagramWriter& Header(uint32_t type, uint32_t schema = kSchema, uint32_t magic = kMagic);
    // Keeps the first `length` bytes (or pads with zero bytes up to it).
    DatagramWriter& Cut(size_t length);
    // The numbers of a Decode between its Id and its Mode: New, Time, snr,
    // Delta time and Delta frequency, 21 bytes.
    DatagramWriter& DecodeNumbers(const DecodeFields& fields = DecodeFields());
};

// A whole Decode datagram carrying `message`.
std::vector<uint8_t> DecodeDatagram(const std::string& message, const DecodeFields& fields = {});

// The fields of a Heartbeat, as WSJT-X 2.6.1 sends them.
struct HeartbeatFields {
    std::string id = "WSJT-X";
    uint32_t maximumSchema = 3;
    std::string version = "2.6.1";
    std::string revision = "";
    uint32_t schema = kSchema;
};

// A whole Heartbeat datagram.
std::vector<uint8_t> HeartbeatDatagram(const HeartbeatFields& fields = {});

// A datagram that is only the header of a message of `type`: no body.
std::vector<uint8_t> HeaderDatagram(uint32_t type, uint32_t schema = kSchema, uint32_t magic = kMagic);

}  // namespace kelvora::test
