// The reader of WSPRDecode.
#include "wspr_reader.h"

#include <cstdio>
#include <cstring>

#include "activity_state.h"
#include "body_cursor.h"
#include "decode_table.h"
#include "diagnostics.h"
#include "instance_table.h"
#include "message_analysis.h"
#include "square_table.h"

namespace kelvora {

namespace {

// Writes the spot's message, "call grid power" (the grid left out when
// empty), into `out`; its length, or 0 when it does not fit.
size_t SpotMessage(const char* call, bool hashed, TextSpan grid, int32_t power, char* out) {
    char powerText[16];
    const int powerLength = std::snprintf(powerText, sizeof powerText, "%d", static_cast<int>(power));
    const size_t callLength = std::strlen(call);
    const size_t length =
        callLength + (hashed ? 2 : 0) + 1 + (grid.length > 0 ? grid.length + 1 : 0) + static_cast<size_t>(powerLength);
    if (length >= kDecodeMessageCapacity) return 0;
    size_t at = 0;
    if (hashed) out[at++] = '<';
    std::memcpy(out + at, call, callLength);
    at += callLength;
    if (hashed) out[at++] = '>';
    out[at++] = ' ';
    if (grid.length > 0) {
        std::memcpy(out + at, grid.bytes, grid.length);
        at += grid.length;
        out[at++] = ' ';
    }
    std::memcpy(out + at, powerText, static_cast<size_t>(powerLength));
    return at + static_cast<size_t>(powerLength);
}

}  // namespace

void ReadWsprDecode(const uint8_t* body, size_t bodyLength) {
    BodyCursor c{body, bodyLength, 0, nullptr};
    TextSpan id{}, callText{}, gridText{};
    uint64_t hz = 0;
    if (!(c.Text("Id", &id) && c.Skip(1, "New") && c.Skip(4, "Time") && c.Skip(4, "snr") && c.Skip(8, "Delta time") &&
          c.Number64("Frequency", &hz) && c.Skip(4, "Drift") && c.Text("Callsign", &callText) &&
          c.Text("Grid", &gridText))) {
        Diagnostic("WSPRDecode dropped: body of %u bytes too short for its %s\n", static_cast<unsigned>(bodyLength),
                   c.shortField);
        return;
    }
    activity.decodeCount.fetch_add(1, std::memory_order_relaxed);

    // Off every band, Frequency is the audio offset alone: no band of its own.
    Band band = BandOf(hz);
    if (band == Band::unknown || band == Band::other) band = InstanceBand(id);

    // The call, cut at a space or zero byte as a word of a Decode would be,
    // and at the length the table keeps.
    char call[kMaxCallLength + 1];
    size_t length = 0;
    const char* p = callText.bytes;
    size_t n = callText.length;
    const bool hashed = n >= 2 && p[0] == '<' && p[n - 1] == '>';
    if (hashed) {
        ++p;
        n -= 2;
    }
    while (length < n && length < static_cast<size_t>(kMaxCallLength) && p[length] != ' ' && p[length] != '\0') {
        call[length] = p[length];
        ++length;
    }
    call[length] = '\0';
    if (length == 0 || std::strcmp(call, "...") == 0 || call[0] == '<') return;

    char grid[5] = "";
    if (gridText.length >= 4) {
        std::memcpy(grid, gridText.bytes, 4);
        grid[4] = '\0';
    }
    if (IsGrid(grid)) {
        Diagnostic("%s from %s\n", call, grid);
        activity.gridReportCount.fetch_add(1, std::memory_order_relaxed);
        ReportGrid(grid, call, band);
    } else {
        RefreshByCall(call, band);
    }

    uint32_t power = 0;
    if (!c.Number32("Power", &power)) return;
    // Time, snr and Delta time, one after the other, follow the Id (its
    // length and bytes) and New.
    HeardDecode spot{};
    const uint8_t* fixed = body + 4 + id.length + 1;
    std::memcpy(spot.time, fixed, 4);
    std::memcpy(spot.snr, fixed + 4, 4);
    std::memcpy(spot.deltaTime, fixed + 8, 8);
    const size_t messageLength = SpotMessage(call, hashed, gridText, static_cast<int32_t>(power), spot.message);
    if (messageLength == 0) return;
    spot.messageLength = static_cast<uint8_t>(messageLength);
    std::memcpy(spot.mode, "WSPR", 4);
    spot.modeLength = 4;
    KeepSpot(id, call, spot, TableTick());
}

}  // namespace kelvora
