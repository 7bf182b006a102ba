// The Status reader, the Clear and the Close.
#include "status_reader.h"

#include <cstdio>

#include "body_cursor.h"
#include "diagnostics.h"
#include "receiver.h"
#include "square_table.h"

namespace kelvora {

namespace {
using Cursor = BodyCursor;
}  // namespace

bool WalkStatus(const uint8_t* body, size_t bodyLength, StationStatus* status, const char** shortField) {
    Cursor c{body, bodyLength, 0, nullptr};
    // Filled locally and copied out only at the end, so a failed walk leaves *status untouched.
    StationStatus s{};
    TextSpan unused{};
    // The && chain stops at the first field that does not fit, which is the one c.shortField then
    // names. Report and Tx mode are read into `unused` only to get past them, since their lengths
    // vary.
    bool complete = c.Text("Id", &s.id) && c.Number64("Dial frequency", &s.dialHz) && c.Text("Mode", &s.mode) &&
                    c.Text("DX call", &s.dxCall) && c.Text("Report", &unused) && c.Text("Tx mode", &unused) &&
                    c.Skip(1, "Tx enabled") && c.Skip(1, "Transmitting") && c.Skip(1, "Decoding") &&
                    c.Skip(4, "Rx DF") && c.Skip(4, "Tx DF") && c.Text("DE call", &s.call) &&
                    c.Text("DE grid", &s.grid);
    if (!complete) {
        *shortField = c.shortField;
        return false;
    }
    // The DX grid when it is there whole; the cursor stays inside the body
    // either way.
    if (!c.Text("DX grid", &s.dxGrid)) s.dxGrid = TextSpan{};
    *status = s;
    return true;
}

// ReceiveLoop holds the tables around the whole batch, so this takes no lock itself. The texts in
// `status` point into `body`, which must outlive the calls below.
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
    RecordStatus(status, TableTick());
    if (source.port != 0) NoteSource(status.id, source);
}

// With the Id "WSJT-X", a 10-byte body (4 of length, 6 of text) leaves no Window byte and gives
// -1, so ReadClear drops the decodes; an eleventh byte of 1 gives 1, and they stay.
bool WalkClear(const uint8_t* body, size_t bodyLength, TextSpan* id, int* window) {
    Cursor c{body, bodyLength, 0, nullptr};
    if (!c.Text("Id", id)) return false;
    uint8_t byte = 0;
    *window = c.Byte("Window", &byte) ? byte : -1;
    return true;
}

bool ClearsBandActivity(int window) { return window == -1 || window == 0 || window == 2; }

void ReadClear(const uint8_t* body, size_t bodyLength) {
    TextSpan id{};
    int window = -1;
    if (!WalkClear(body, bodyLength, &id, &window)) {
        Diagnostic("Clear dropped: body of %u bytes too short for its Id\n", static_cast<unsigned>(bodyLength));
        return;
    }
    if (ClearsBandActivity(window)) DropDecodesOf(id);
}

// HandleDatagram calls NoteHeard for the same Id before this, so the forgetting comes after the
// noting; the reverse order could leave a closed instance marked as heard.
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
