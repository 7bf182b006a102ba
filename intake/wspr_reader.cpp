// The reader of WSPRDecode.
#include "wspr_reader.h"

#include <cstring>

#include "activity_state.h"
#include "body_cursor.h"
#include "diagnostics.h"
#include "instance_table.h"
#include "message_analysis.h"
#include "square_table.h"

namespace kelvora {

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
    if (n >= 2 && p[0] == '<' && p[n - 1] == '>') {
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
}

}  // namespace kelvora
