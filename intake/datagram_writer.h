// The pieces of a datagram written to WSJT-X, in QDataStream's layout
// (big-endian): shared by the Reply and Highlight Callsign writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "instance_table.h"  // kInstanceIdCapacity
#include "receiver.h"        // kWsjtxMagic

namespace kelvora {

inline uint8_t* Put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
    return at + 2;
}

inline uint8_t* Put32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
    return at + 4;
}

inline uint8_t* PutBytes(uint8_t* at, const void* bytes, size_t length) {
    if (length > 0) std::memcpy(at, bytes, length);
    return at + length;
}

// A QDataStream string of UTF-8: its length, then its bytes.
inline uint8_t* PutText(uint8_t* at, const char* text, size_t length) {
    return PutBytes(Put32(at, static_cast<uint32_t>(length)), text, length);
}

// `length`, or one less than `capacity` when it is not below it: a text cut
// as the table that kept it would have cut it.
inline size_t AtMost(size_t length, size_t capacity) { return length < capacity ? length : capacity - 1; }

// The magic, the schema (3 for an instance that sent 3, else 2), the
// message type and the instance's Id, cut at kInstanceIdCapacity.
inline uint8_t* PutHeader(uint8_t* out, uint32_t schema, uint32_t type, const char* id, size_t idLength) {
    uint8_t* at = Put32(out, kWsjtxMagic);
    at = Put32(at, schema == 3 ? 3 : 2);
    at = Put32(at, type);
    return PutText(at, id, AtMost(idLength, kInstanceIdCapacity));
}

}  // namespace kelvora
