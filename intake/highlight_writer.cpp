// The Highlight Callsign writer.
#include "highlight_writer.h"

#include <cstring>

#include "receiver.h"

namespace kelvora {

namespace {

uint8_t* Put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
    return at + 2;
}

uint8_t* Put32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
    return at + 4;
}

// A QDataStream string of UTF-8: its length, then its bytes.
uint8_t* PutText(uint8_t* at, const char* text, size_t length) {
    at = Put32(at, static_cast<uint32_t>(length));
    if (length > 0) std::memcpy(at, text, length);
    return at + length;
}

// Qt keeps each channel in 16 bits, an 8-bit one times 0x101.
uint16_t Wide(uint8_t channel) { return static_cast<uint16_t>(channel * 0x101); }

uint8_t* PutColour(uint8_t* at, HighlightColour colour) {
    *at++ = colour.valid ? 1 : 0;  // QColor::Rgb, or QColor::Invalid
    at = Put16(at, 0xFFFF);        // alpha: opaque, and what QColor() holds too
    at = Put16(at, colour.valid ? Wide(colour.red) : 0);
    at = Put16(at, colour.valid ? Wide(colour.green) : 0);
    at = Put16(at, colour.valid ? Wide(colour.blue) : 0);
    return Put16(at, 0);  // pad
}

size_t AtMost(size_t length, size_t capacity) { return length < capacity ? length : capacity - 1; }

}  // namespace

size_t WriteHighlight(uint32_t schema, const char* id, size_t idLength, const char* call, size_t callLength,
                      HighlightColour background, HighlightColour foreground, uint8_t* out) {
    uint8_t* at = Put32(out, kWsjtxMagic);
    at = Put32(at, schema == 3 ? 3 : 2);
    at = Put32(at, kMessageTypeHighlightCallsign);
    at = PutText(at, id, AtMost(idLength, kInstanceIdCapacity));
    at = PutText(at, call, AtMost(callLength, kDecodeCallCapacity));
    at = PutColour(at, background);
    at = PutColour(at, foreground);
    *at++ = 0;  // Highlight last
    return static_cast<size_t>(at - out);
}

}  // namespace kelvora
