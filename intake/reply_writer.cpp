// The Reply writer.
#include "reply_writer.h"

#include <cstring>

#include "receiver.h"

namespace kelvora {

namespace {

// Shifting, not copying the integer's memory, puts the highest byte first on any host: 12 becomes
// 00 00 00 0C. The returned position lets the writes chain.
uint8_t* Put32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
    return at + 4;
}

// Zero bytes leave memcpy uncalled, since it requires valid pointers even for an empty copy.
uint8_t* PutBytes(uint8_t* at, const void* bytes, size_t length) {
    if (length > 0) std::memcpy(at, bytes, length);
    return at + length;
}

// A QDataStream string of UTF-8: its length, then its bytes.
uint8_t* PutText(uint8_t* at, const char* text, size_t length) {
    return PutBytes(Put32(at, static_cast<uint32_t>(length)), text, length);
}

// A length equal to the capacity is cut too: with capacity 64, 63 stays 63 but 64 becomes 63. The
// capacity must be at least 1, or the subtraction wraps.
size_t AtMost(size_t length, size_t capacity) { return length < capacity ? length : capacity - 1; }

}  // namespace

size_t WriteReply(uint32_t schema, const char* id, size_t idLength, const HeardDecode& decode, uint8_t* out) {
    uint8_t* at = Put32(out, kWsjtxMagic);
    at = Put32(at, schema == 3 ? 3 : 2);
    at = Put32(at, kMessageTypeReply);
    at = PutText(at, id, AtMost(idLength, kInstanceIdCapacity));
    // These four go out exactly as stored, without Put32, because they are already in the Decode's
    // byte order.
    at = PutBytes(at, decode.time, sizeof decode.time);
    at = PutBytes(at, decode.snr, sizeof decode.snr);
    at = PutBytes(at, decode.deltaTime, sizeof decode.deltaTime);
    at = PutBytes(at, decode.deltaFrequency, sizeof decode.deltaFrequency);
    at = PutText(at, decode.mode, AtMost(decode.modeLength, kDecodeModeCapacity));
    at = PutText(at, decode.message, AtMost(decode.messageLength, kDecodeMessageCapacity));
    *at++ = decode.lowConfidence;
    *at++ = 0;  // Modifiers
    return static_cast<size_t>(at - out);
}

}  // namespace kelvora
