// The view of the table that the documents share.
#include "table_view.h"

#include <cstring>

#include "square_style.h"

namespace kelvora {

namespace {

// What the last look saw, so that a look with nothing changed since (the
// feed and the map fetched again and again within a minute) reads no record:
// the table's change count and its square count, the tick, how long after it
// the first square's age in whole minutes moves on (0: look in full), and the
// histogram it filled. Touched only under activity.lock.
uint32_t viewVersion;
uint32_t lookedChanges;
int32_t lookedCount;
uint32_t lookedAt;
uint32_t steadyFor;
int32_t lookedHistogram[kHistogramBins];

}  // namespace

uint32_t RefreshTableView(uint32_t now) {
    if (steadyFor != 0 && lookedChanges == activity.tableChanges && lookedCount == activity.squareCount &&
        now - lookedAt < steadyFor) {
        std::memcpy(activity.ageHistogram, lookedHistogram, sizeof lookedHistogram);
        return viewVersion;
    }
    // The version this look gives the squares it finds changed; 0 is never
    // one, so that a record's zero viewVersion always reads as not seen.
    const uint32_t next = viewVersion + 1 != 0 ? viewVersion + 1 : 1;
    std::memset(lookedHistogram, 0, sizeof lookedHistogram);
    uint32_t steady = 0xFFFFFFFFu;
    // A square that went shows as a smaller count; one that came (also in
    // the place, or at the address, of one that went) as a record not seen.
    // What a square shows changes only with its calls text, which only grows
    // while it lives, and its age in minutes.
    bool changed = lookedCount != activity.squareCount || viewVersion == 0;
    for (int i = 0; i < activity.squareCount; ++i) {
        SquareRecord& record = *activity.squares[i];
        uint32_t age = AgeMinutes(record.lastHeard, now);
        lookedHistogram[age < kHistogramBins - 1 ? age : kHistogramBins - 1] += 1;
        uint32_t untilNextMinute = 60000 - static_cast<uint32_t>(now - record.lastHeard) % 60000;
        if (untilNextMinute < steady) steady = untilNextMinute;
        size_t callsLength = std::strlen(record.calls);
        if (record.viewVersion == 0 || record.viewCallsLength != callsLength || record.viewAge != age) {
            record.viewVersion = next;
            record.viewCallsLength = callsLength;
            record.viewAge = age;
            changed = true;
        }
    }
    if (changed) viewVersion = next;
    lookedChanges = activity.tableChanges;
    lookedCount = activity.squareCount;
    lookedAt = now;
    steadyFor = steady;
    std::memcpy(activity.ageHistogram, lookedHistogram, sizeof lookedHistogram);
    return viewVersion;
}

bool FormatCorners(const SquareRecord& record, CornerTexts* out) {
    for (int corner = 0; corner < 4; ++corner) {
        out->lonLength[corner] = FormatFixed5(record.lon[corner], out->lon[corner]);
        out->latLength[corner] = FormatFixed5(record.lat[corner], out->lat[corner]);
        if (out->lonLength[corner] < 0 || out->latLength[corner] < 0) return false;
    }
    return true;
}

}  // namespace kelvora
