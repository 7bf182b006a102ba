// The WSJT-X datagram encoder.
#include "datagram_builder.h"

#include <cstring>

namespace kelvora::test {

DatagramWriter& DatagramWriter::U8(uint8_t value) {
    bytes.push_back(value);
    return *this;
}

DatagramWriter& DatagramWriter::Bool(bool value) { return U8(value ? 1 : 0); }

// The cast keeps the low 8 bits of each shifted value, so the highest byte goes first whatever the
// host's byte order: 0x02030405 becomes 02 03 04 05. The shift has to be signed, since the loop
// ends when it drops from 0 to -8.
DatagramWriter& DatagramWriter::U32(uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
    return *this;
}

// The conversion to unsigned is modulo 2^32, so negative values go out in two's complement: -2 is
// written as FF FF FF FE.
DatagramWriter& DatagramWriter::I32(int32_t value) { return U32(static_cast<uint32_t>(value)); }

DatagramWriter& DatagramWriter::U64(uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
    return *this;
}

DatagramWriter& DatagramWriter::Double(double value) {
    uint64_t bits;
    // Copying the bits avoids reading a double through an integer pointer, which the language
    // forbids. U64 then puts them in big-endian order: 1.0 gives 3F F0 and six zero bytes.
    std::memcpy(&bits, &value, sizeof bits);
    return U64(bits);
}

// An empty text still writes its length, four zero bytes, which keeps it distinct from
// NullString's four FF bytes.
DatagramWriter& DatagramWriter::String(const std::string& text) {
    return U32(static_cast<uint32_t>(text.size())).Bytes(text);
}

DatagramWriter& DatagramWriter::NullString() { return U32(0xFFFFFFFFu); }

// `data` must not point into this writer's own `bytes`, because the insert may reallocate the
// buffer it would be reading from.
DatagramWriter& DatagramWriter::Bytes(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + length);
    return *this;
}

DatagramWriter& DatagramWriter::Bytes(const std::string& data) { return Bytes(data.data(), data.size()); }

// The parameters run opposite to the written order, so that callers can leave out the magic number
// and then the schema. Header(kClose, 3) writes the magic number, 3, then 6.
DatagramWriter& DatagramWriter::Header(uint32_t type, uint32_t schema, uint32_t magic) {
    return U32(magic).U32(schema).U32(type);
}

DatagramWriter& DatagramWriter::Cut(size_t length) {
    bytes.resize(length);
    return *this;
}

DatagramWriter& DatagramWriter::DecodeNumbers(const DecodeFields& fields) {
    return Bool(fields.isNew).U32(fields.timeMs).I32(fields.snr).Double(fields.deltaTime).U32(fields.deltaFrequency);
}

std::vector<uint8_t> DecodeDatagram(const std::string& message, const DecodeFields& fields) {
    DatagramWriter writer;
    // The fixed part takes 12 header bytes, three 4-byte lengths, 21 bytes of numbers and 2 flags,
    // 47 in all, so 64 plus the texts spares the vector any regrowth.
    writer.bytes.reserve(64 + fields.id.size() + fields.mode.size() + message.size());
    writer.Header(kDecode, fields.schema)
        .String(fields.id)
        .DecodeNumbers(fields)
        .String(fields.mode)
        .String(message)
        .Bool(fields.lowConfidence)
        .Bool(fields.offAir);
    // A member of a local is not moved implicitly on return, so without std::move the vector would
    // be copied.
    return std::move(writer.bytes);
}

std::vector<uint8_t> WsprDatagram(const std::string& call, const WsprFields& fields) {
    // The chain returns a reference to the temporary writer, so `bytes` is copied into the result
    // before the writer dies at the end of the statement.
    return DatagramWriter()
        .Header(kWsprDecode, fields.schema)
        .String(fields.id)
        .Bool(fields.isNew)
        .U32(fields.timeMs)
        .I32(fields.snr)
        .Double(fields.deltaTime)
        .U64(fields.hz)
        .I32(fields.drift)
        .String(call)
        .String(fields.grid)
        .I32(fields.power)
        .Bool(fields.offAir)
        .bytes;
}

std::vector<uint8_t> HeartbeatDatagram(const HeartbeatFields& fields) {
    return DatagramWriter()
        .Header(kHeartbeat, fields.schema)
        .String(fields.id)
        .U32(fields.maximumSchema)
        .String(fields.version)
        .String(fields.revision)
        .bytes;
}

DatagramWriter& DatagramWriter::Field(const StringField& field) {
    // Null is tested first and wins over a replaced length. The text follows in each case, so the
    // length and the bytes may disagree on purpose: length 0x7FFFFFFF with "ab" gives 7F FF FF FF
    // 61 62.
    uint32_t length = field.null        ? 0xFFFFFFFFu
                      : field.ownLength ? static_cast<uint32_t>(field.text.size())
                                        : field.length;
    return U32(length).Bytes(field.text);
}

StringField NullField() {
    StringField field;
    field.null = true;
    return field;
}

StringField FieldWithLength(uint32_t length, std::string text) {
    StringField field(std::move(text));
    // Field ignores `length` while `ownLength` is true, so both members have to be set together.
    field.ownLength = false;
    field.length = length;
    return field;
}

std::vector<uint8_t> StatusBody(const StatusFields& f, std::vector<FieldEnd>* ends) {
    DatagramWriter w;
    // Offsets count from the start of the body, so 12 must be added to find the same place in a
    // whole datagram. With the default Id the first end is 4 + 6 = 10 and the dial frequency ends
    // at 18.
    auto end = [&](const char* name) {
        if (ends) ends->push_back(FieldEnd{name, w.bytes.size()});
    };
    // The comma operator finishes the write before end() reads the size; the other order would
    // record where the field starts.
    w.Field(f.id), end("Id");
    w.U64(f.dialHz), end("Dial frequency");
    w.Field(f.mode), end("Mode");
    w.Field(f.dxCall), end("DX call");
    w.Field(f.report), end("Report");
    w.Field(f.txMode), end("Tx mode");
    w.Bool(f.txEnabled), end("Tx enabled");
    w.Bool(f.transmitting), end("Transmitting");
    w.Bool(f.decoding), end("Decoding");
    w.U32(f.rxDeltaFrequency), end("Rx DF");
    w.U32(f.txDeltaFrequency), end("Tx DF");
    w.Field(f.deCall), end("DE call");
    w.Field(f.deGrid), end("DE grid");
    // These fields record no ends, so `ends` has the same 13 entries with or without them, and its
    // last offset equals the body size only when `tail` is false.
    if (f.tail) {
        w.Field(f.dxGrid).Bool(f.txWatchdog).Field(f.subMode).Bool(f.fastMode).U8(f.specialOperationMode);
        w.U32(f.frequencyTolerance).U32(f.trPeriod).Field(f.configurationName).Field(f.txMessage);
    }
    return std::move(w.bytes);
}

std::vector<uint8_t> StatusDatagram(const StatusFields& fields) {
    std::vector<uint8_t> body = StatusBody(fields);
    return DatagramWriter().Header(kStatus, fields.schema).Bytes(body.data(), body.size()).bytes;
}

std::vector<uint8_t> CloseDatagram(const StringField& id, uint32_t schema) {
    return DatagramWriter().Header(kClose, schema).Field(id).bytes;
}

std::vector<uint8_t> ClearDatagram(const StringField& id, int window, uint32_t schema) {
    DatagramWriter writer;
    writer.Header(kClear, schema).Field(id);
    // An int leaves room for a negative "no window" beside window 0, which does write a byte. Only
    // the low 8 bits are kept, so 256 would be written as 0.
    if (window >= 0) writer.U8(static_cast<uint8_t>(window));
    return writer.bytes;
}

std::vector<uint8_t> HeaderDatagram(uint32_t type, uint32_t schema, uint32_t magic) {
    return DatagramWriter().Header(type, schema, magic).bytes;
}

}  // namespace kelvora::test
