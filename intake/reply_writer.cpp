// The Reply writer.
#include "reply_writer.h"

#include "datagram_writer.h"
#include "receiver.h"

namespace kelvora {

// Each Put call returns the position just past what it wrote, so the order of the calls is the
// order on the wire.
size_t WriteReply(uint32_t schema, const char* id, size_t idLength, const HeardDecode& decode, uint8_t* out) {
    uint8_t* at = PutHeader(out, schema, kMessageTypeReply, id, idLength);
    at = PutBytes(at, decode.time, sizeof decode.time);
    at = PutBytes(at, decode.snr, sizeof decode.snr);
    at = PutBytes(at, decode.deltaTime, sizeof decode.deltaTime);
    at = PutBytes(at, decode.deltaFrequency, sizeof decode.deltaFrequency);
    // The stored length is capped before use, so an oversized one cannot push the Reply past
    // kReplyCapacity.
    at = PutText(at, decode.mode, AtMost(decode.modeLength, kDecodeModeCapacity));
    at = PutText(at, decode.message, AtMost(decode.messageLength, kDecodeMessageCapacity));
    *at++ = decode.lowConfidence;
    *at++ = 0;  // Modifiers
    return static_cast<size_t>(at - out);
}

}  // namespace kelvora
