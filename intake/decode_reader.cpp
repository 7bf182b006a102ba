// The Decode reader.
#include "decode_reader.h"

#include <cstring>

#include "diagnostics.h"
#include "instance_table.h"
#include "message_analysis.h"
#include "receiver.h"
#include "square_table.h"

namespace kelvora {

DecodeTextObserver decodeTextObserver = nullptr;

namespace {

// Offsets of the Decode body after the Id string (WSJT-X NetworkMessage.hpp):
// New (1 byte) at A, Time (4) at A + 1, snr (4) at A + 5, Delta time (8, a
// double) at A + 9, Delta frequency (4) at A + 17, the Mode string's length at
// A + 21 and its bytes from A + 25; the Message string follows the Mode.
constexpr uint64_t kLengthBytes = 4;
constexpr uint64_t kModeLengthAfterId = 21;

// A string length as WSJT-X writes it (QDataStream, big-endian). 0, and every
// value with the top bit set, the null marker 0xFFFFFFFF among them, is no bytes.
uint64_t StringLength(const uint8_t* at) {
    uint32_t raw = ReadBigEndian32(&at);
    return (raw & 0x80000000u) ? 0 : raw;
}

void DropDecode(size_t bodyLength, const char* field) {
    Diagnostic("Decode dropped: body of %u bytes too short for its %s\n", static_cast<unsigned>(bodyLength), field);
}

}  // namespace

void ReadDecode(uint8_t* body, size_t bodyLength, const DatagramSource& source) {
    // Every offset is 64-bit so that no length as sent can wrap it, on 32-bit
    // Windows too; each is checked against the body before anything there is read.
    const uint64_t end = bodyLength;
    if (end < kLengthBytes) return DropDecode(bodyLength, "Id");
    const uint64_t afterId = kLengthBytes + StringLength(body);
    if (afterId > end) return DropDecode(bodyLength, "Id");

    // The Message is found through the Mode string's own length. A fixed step
    // that assumes a one-byte Mode (FT8 "~", FT4 "+") misreads the decodes of
    // peers with longer Modes: JT65 with VHF features "#*", JT4 "$*", MSHV
    // "FT8". For a one-byte Mode the Message length lies at A + 26 and its text
    // at A + 30; a five-byte Mode puts them at A + 30 and A + 34. The byte at
    // A + 13 selects no step: it is the fifth byte of Delta time, which is not
    // used, so its bytes have no effect.
    const uint64_t modeAt = afterId + kModeLengthAfterId;
    if (modeAt + kLengthBytes > end) return DropDecode(bodyLength, "Mode");
    const uint64_t messageAt = modeAt + kLengthBytes + StringLength(body + modeAt);
    if (messageAt > end) return DropDecode(bodyLength, "Mode");
    if (messageAt + kLengthBytes > end) return DropDecode(bodyLength, "Message");
    const uint64_t textAt = messageAt + kLengthBytes;
    const uint64_t textEnd = textAt + StringLength(body + messageAt);
    if (textEnd > end) return DropDecode(bodyLength, "Message");

    // What a Reply echoes, taken before the analysis cuts the text up. Low
    // confidence is the byte after the text, where the terminator goes.
    const uint64_t modeLength = messageAt - modeAt - kLengthBytes;
    const uint64_t messageLength = textEnd - textAt;
    HeardDecode heard;
    const bool keep = modeLength < kDecodeModeCapacity && messageLength < kDecodeMessageCapacity;
    if (keep) {
        const uint8_t* fixed = body + static_cast<size_t>(afterId);
        std::memcpy(heard.time, fixed + 1, 4);
        std::memcpy(heard.snr, fixed + 5, 4);
        std::memcpy(heard.deltaTime, fixed + 9, 8);
        std::memcpy(heard.deltaFrequency, fixed + 17, 4);
        heard.lowConfidence = textEnd < end ? body[static_cast<size_t>(textEnd)] : 0;
        heard.modeLength = static_cast<uint8_t>(modeLength);
        heard.messageLength = static_cast<uint8_t>(messageLength);
        std::memcpy(heard.mode, body + static_cast<size_t>(modeAt + kLengthBytes), static_cast<size_t>(modeLength));
        std::memcpy(heard.message, body + static_cast<size_t>(textAt), static_cast<size_t>(messageLength));
    }

    // The text may end with the last byte of the body: then its terminator
    // goes into body[bodyLength], the spare byte the caller provides.
    body[static_cast<size_t>(textEnd)] = 0;
    char* text = reinterpret_cast<char*>(body + static_cast<size_t>(textAt));
    if (decodeTextObserver) decodeTextObserver(text);
    // The receiver thread, which runs this, is the instance table's only
    // writer, so it reads the table without the lock (instance_table.h); the
    // band then goes into the square under the lock ReportGrid takes anyway.
    const TextSpan id{reinterpret_cast<const char*>(body + kLengthBytes), static_cast<size_t>(afterId - kLengthBytes)};
    const char* call = AnalyzeMessage(text, InstanceBand(id));
    if (call && keep) KeepDecode(id, source, call, heard, TableTick());
}

}  // namespace kelvora
