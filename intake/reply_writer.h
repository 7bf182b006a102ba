// The Reply (message type 4) that asks a WSJT-X instance to act on one of its
// decodes as on a double-click in its Band Activity window. Layout from
// WSJT-X's NetworkMessage.hpp: the header (magic, schema, type), Id, Time,
// snr, Delta time (a double), Delta frequency, Mode, Message, Low confidence,
// Modifiers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode_table.h"

namespace kelvora {

constexpr uint32_t kMessageTypeReply = 4;

// The longest Reply the table's fields can make.
constexpr size_t kReplyCapacity =
    12 + 4 + kInstanceIdCapacity + 4 + 4 + 8 + 4 + 4 + kDecodeModeCapacity + 4 + kDecodeMessageCapacity + 1 + 1;

// Writes the whole Reply to `decode` of the instance `id` into `out`
// (kReplyCapacity bytes) and returns its length. The schema is 3 when
// `schema` is 3 and 2 otherwise: WSJT-X 2.6.1 takes both, shows a modal error
// box for any other, and a Reply of schema 3 moves it to schema 3 for every
// listener, so the instance's own schema is echoed. Time, snr, Delta time,
// Delta frequency, Mode, Message and Low confidence are the Decode's bytes;
// Modifiers is 0 (no key held, as a plain double-click). An Id or texts
// longer than the table holds are cut to its capacities, so the datagram is
// whole and well formed whatever it is given.
size_t WriteReply(uint32_t schema, const char* id, size_t idLength, const HeardDecode& decode, uint8_t* out);

}  // namespace kelvora
