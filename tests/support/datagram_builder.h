// The one WSJT-X datagram encoder of the tests, the benchmarks and the
// fuzzers. Layout from WSJT-X's NetworkMessage.hpp, written as Qt's
// QDataStream writes it: every number big-endian, a string as its 32-bit
// length and its bytes (0xFFFFFFFF for a null string), a double as the 64 bits
// of its IEEE 754 form, a bool as one byte. A message is the 12-byte header
// (magic number, schema, message type) and its body.
//
// To add a message: a Fields struct with WSJT-X's usual values and a function
// that writes the header and the fields in their order, as Decode, Heartbeat,
// Status and Close below do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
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
constexpr uint32_t kWsprDecode = 10;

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

// A string field that may also be the null string, or carry a length other
// than its text's own (a hostile one: past the body, the top bit set). Made
// from a text it is that text's ordinary field.
struct StringField {
    std::string text;       // the bytes written after the length
    bool null = false;      // the length 0xFFFFFFFF (and `text`, normally empty, after it)
    bool ownLength = true;  // false: `length` is written in place of text.size()
    uint32_t length = 0;

    StringField(const char* t = "") : text(t) {}
    StringField(std::string t) : text(std::move(t)) {}
};

// The null string.
StringField NullField();
// `text` after the length `length`, whatever the text's own length is.
StringField FieldWithLength(uint32_t length, std::string text = "");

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
    // A string field as a test wants it: see StringField.
    DatagramWriter& Field(const StringField& field);
};

// A whole Decode datagram carrying `message`.
std::vector<uint8_t> DecodeDatagram(const std::string& message, const DecodeFields& fields = {});

// The fields of a WSPRDecode (type 10) besides its call, with the values of
// WSJT-X 2.6.1's spot of W2KXY FN31 37 (tests/data/wsjtx-more/
// wspr_1800_1_w2kxy_fn31.bin) heard live on 20 m.
struct WsprFields {
    std::string id = "WSJT-X";
    bool isNew = true;
    uint32_t timeMs = 18 * 3600 * 1000;  // ms since midnight; WSPR's periods start on even minutes
    int32_t snr = -14;
    double deltaTime = -0.0;    // seconds, as wsprd prints it: one decimal, often -0.0
    uint64_t hz = 14097040;     // the dial plus the audio offset (the offset alone from a file)
    int32_t drift = 0;          // Hz
    std::string grid = "FN31";  // empty for a compound call
    int32_t power = 37;         // dBm
    bool offAir = false;
    uint32_t schema = kSchema;
};

// A whole WSPRDecode datagram spotting `call` (as WSJT-X sends it: a hashed
// call in its brackets).
std::vector<uint8_t> WsprDatagram(const std::string& call, const WsprFields& fields = {});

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

// The fields of a Status (type 1), with the values WSJT-X 2.6.1 sends on
// 20 m FT8 with nothing to transmit (tests/data/wsjtx/wsjtx261xvfb_0061).
struct StatusFields {
    StringField id = "WSJT-X";
    uint64_t dialHz = 14074000;  // 0 when WSJT-X has no radio
    StringField mode = "FT8";
    StringField dxCall = NullField();
    StringField report = "-15";
    StringField txMode = "FT8";
    bool txEnabled = false;
    bool transmitting = false;
    bool decoding = false;
    uint32_t rxDeltaFrequency = 1500;  // Hz
    uint32_t txDeltaFrequency = 1500;  // Hz
    StringField deCall = "K1ABC";      // the operator's own call
    StringField deGrid = "FN42";       // the operator's own grid
    // The fields after the DE grid: older WSJT-X, JTDX and MSHV send fewer
    // of them; false ends the body right after the DE grid.
    bool tail = true;
    StringField dxGrid = NullField();
    bool txWatchdog = false;
    StringField subMode = NullField();
    bool fastMode = false;
    uint8_t specialOperationMode = 0;
    uint32_t frequencyTolerance = 0xFFFFFFFF;  // none
    uint32_t trPeriod = 0xFFFFFFFF;            // none
    StringField configurationName = "Default";
    StringField txMessage = NullField();
    uint32_t schema = kSchema;
};

// Where one field of a body ends: its name and the offset after it.
struct FieldEnd {
    std::string name;
    size_t offset;
};

// The Status body (no header). When `ends` is not null, it gets the end of
// each field up to the DE grid, named as the Status reader names them ("Id",
// "Dial frequency", "Mode", "DX call", "Report", "Tx mode", "Tx enabled",
// "Transmitting", "Decoding", "Rx DF", "Tx DF", "DE call", "DE grid").
std::vector<uint8_t> StatusBody(const StatusFields& fields = {}, std::vector<FieldEnd>* ends = nullptr);

// A whole Status datagram.
std::vector<uint8_t> StatusDatagram(const StatusFields& fields = {});

// A whole Close datagram (type 6): the header and the Id.
std::vector<uint8_t> CloseDatagram(const StringField& id = "WSJT-X", uint32_t schema = kSchema);

// A whole Clear datagram (type 3): the header and the Id, then the Window
// byte when `window` is 0 to 255 (only a Clear sent to WSJT-X has one; WSJT-X's
// own ends after the Id), none when it is -1.
std::vector<uint8_t> ClearDatagram(const StringField& id = "WSJT-X", int window = -1, uint32_t schema = kSchema);

// A datagram that is only the header of a message of `type`: no body.
std::vector<uint8_t> HeaderDatagram(uint32_t type, uint32_t schema = kSchema, uint32_t magic = kMagic);

}  // namespace kelvora::test
