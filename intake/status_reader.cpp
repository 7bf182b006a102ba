// The Status reader and the Close.
#include "status_reader.h"

#include <cstdio>

#include "diagnostics.h"
#include "receiver.h"
#include "square_table.h"

namespace kelvora {

namespace {

// A read position in a body, every offset 64-bit and checked against the end
// before anything there is read. The first field that does not fit stops the
// walk and is named in `shortField`.
struct Cursor {
    const uint8_t* body;
    uint64_t end;
    uint64_t at;
    const char* shortField;

    bool Has(uint64_t bytes, const char* field) {
        if (end - at >= bytes) return true;  // at <= end always holds
        shortField = field;
        return false;
    }
    uint32_t Take32() {
        const uint8_t* p = body + static_cast<size_t>(at);
        at += 4;
        return ReadBigEndian32(&p);
    }
    bool Skip(uint64_t bytes, const char* field) {
        if (!Has(bytes, field)) return false;
        at += bytes;
        return true;
    }
    bool Number64(const char* field, uint64_t* value) {
        if (!Has(8, field)) return false;
        uint64_t high = Take32();
        *value = high << 32 | Take32();
        return true;
    }
    // A string as QDataStream writes a QByteArray of UTF-8: the length, then
    // the bytes. 0 and every length with the top bit set are no bytes.
    bool Text(const char* field, TextSpan* text) {
        if (!Has(4, field)) return false;
        uint32_t raw = Take32();
        uint64_t length = (raw & 0x80000000u) ? 0 : raw;
        if (!Has(length, field)) return false;
        text->bytes = reinterpret_cast<const char*>(body + static_cast<size_t>(at));
        text->length = static_cast<size_t>(length);
        at += length;
        return true;
    }
};

}  // namespace

bool WalkStatus(const uint8_t* body, size_t bodyLength, StationStatus* status, const char** shortField) {
    Cursor c{body, bodyLength, 0, nullptr};
    StationStatus s{};
    TextSpan unused{};
    bool complete = c.Text("Id", &s.id) && c.Number64("Dial frequency", &s.dialHz) && c.Text("Mode", &s.mode) &&
                    c.Text("DX call", &unused) && c.Text("Report", &unused) && c.Text("Tx mode", &unused) &&
                    c.Skip(1, "Tx enabled") && c.Skip(1, "Transmitting") && c.Skip(1, "Decoding") &&
                    c.Skip(4, "Rx DF") && c.Skip(4, "Tx DF") && c.Text("DE call", &s.call) &&
                    c.Text("DE grid", &s.grid);
    if (!complete) {
        *shortField = c.shortField;
        return false;
    }
    *status = s;
    return true;
}

void ReadStatus(const uint8_t* body, size_t bodyLength, const DatagramSource& source) {
    StationStatus status;
    const char* field = nullptr;
    if (!WalkStatus(body, bodyLength, &status, &field)) {
        Diagnostic("Status dropped: body of %u bytes too short for its %s\n", static_cast<unsigned>(bodyLength), field);
        return;
    }
    size_t unfitLength = 0;
    if (!StatusFits(status, &field, &unfitLength)) {
        Diagnostic("Status dropped: its %s of %u bytes does not fit\n", field, static_cast<unsigned>(unfitLength));
        return;
    }
    RecordStatus(status, squareTableHooks.tick());
    if (source.port != 0) NoteSource(status.id, source);
}

void ReadClose(const uint8_t* body, size_t bodyLength) {
    Cursor c{body, bodyLength, 0, nullptr};
    TextSpan id{};
    if (!c.Text("Id", &id)) {
        Diagnostic("Close dropped: body of %u bytes too short for its Id\n", static_cast<unsigned>(bodyLength));
        return;
    }
    ForgetInstance(id);
    ForgetDecodesOf(id);
}

}  // namespace kelvora
