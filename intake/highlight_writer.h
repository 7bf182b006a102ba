// The Highlight Callsign (message type 13) that asks a WSJT-X instance to
// colour a call wherever its Band Activity window shows it, or to take the
// colour off again. Layout from WSJT-X's NetworkMessage.hpp: the header
// (magic, schema, type), Id, Callsign, Background colour, Foreground colour,
// Highlight last; each colour as QDataStream writes a QColor (Qt's
// qcolor.cpp, stream version 7 and later): one byte of its model, then alpha, red,
// green, blue and a pad word, 16 bits each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode_table.h"

namespace kelvora {

constexpr uint32_t kMessageTypeHighlightCallsign = 13;

// A QColor's 11 bytes on the stream.
constexpr size_t kStreamedColourSize = 1 + 5 * 2;

// The longest Highlight Callsign the table's fields can make.
constexpr size_t kHighlightCapacity =
    12 + 4 + kInstanceIdCapacity + 4 + kDecodeCallCapacity + 2 * kStreamedColourSize + 1;

// A colour as the datagram carries it: `valid` false is Qt's invalid colour,
// which takes a highlight off.
struct HighlightColour {
    bool valid;
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

constexpr HighlightColour kNoHighlightColour = {false, 0, 0, 0};

// Writes the whole Highlight Callsign for `call` (`callLength` bytes) to the
// instance `id` (`idLength` bytes) into `out` (kHighlightCapacity bytes) and
// returns its length. The schema is 3 when `schema` is 3 and 2 otherwise, as
// for the Reply (reply_writer.h). A valid colour goes out as model 1 (RGB),
// alpha 0xffff and each 8-bit channel widened to 16 bits as Qt keeps it
// (0xab to 0xabab); an invalid one as Qt writes QColor(): model 0, alpha
// 0xffff, the rest 0. Both colours invalid take the call's highlight off in
// WSJT-X. Highlight last is false: every line with the call is coloured,
// and the lines decoded later too. An Id or call longer than the table holds
// is cut to its capacity, so the datagram is whole whatever it is given.
size_t WriteHighlight(uint32_t schema, const char* id, size_t idLength, const char* call, size_t callLength,
                      HighlightColour background, HighlightColour foreground, uint8_t* out);

}  // namespace kelvora
