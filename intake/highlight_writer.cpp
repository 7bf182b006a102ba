// The Highlight Callsign writer.
#include "highlight_writer.h"

#include "datagram_writer.h"
#include "receiver.h"

namespace kelvora {

namespace {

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

}  // namespace

size_t WriteHighlight(uint32_t schema, const char* id, size_t idLength, const char* call, size_t callLength,
                      HighlightColour background, HighlightColour foreground, uint8_t* out) {
    uint8_t* at = PutHeader(out, schema, kMessageTypeHighlightCallsign, id, idLength);
    at = PutText(at, call, AtMost(callLength, kDecodeCallCapacity));
    at = PutColour(at, background);
    at = PutColour(at, foreground);
    *at++ = 0;  // Highlight last
    return static_cast<size_t>(at - out);
}

}  // namespace kelvora
