// The KML feed document.
//
// A placemark is the bytes this printf format would give, written piece by
// piece (printf costs several times more, and a 1000-square document is built
// on every refresh while the table is locked):
//   <Placemark><name>%s</name><Style><LineStyle><color>%02X%02X%02X%02X</color>
//   <width>%.1lf</width></LineStyle><PolyStyle><color>%02X%02X%02X%02X</color>
//   </PolyStyle></Style><Polygon><tessellate>1</tessellate><outerBoundaryIs>
//   <LinearRing><coordinates>%.5lf,%.5lf,0 (five corners)</coordinates>
//   </LinearRing></outerBoundaryIs></Polygon><description><![CDATA[%s (%d min
//   ago)</br>%s]]></description></Placemark>
// (one line, without the breaks). KML writes colours as alpha, blue, green,
// red; the ring runs SW, NW, NE, SE and back to SW as lon,lat,altitude.
#include "kml_document.h"

#include <cstring>

#include "kml_text.h"
#include "square_style.h"

namespace kelvora {

namespace {

constexpr uint8_t kLineAlpha = 255;  // the outline is opaque
constexpr uint8_t kFillAlpha = 100;  // the fill lets the map show through

constexpr char kTail[] = "]]></description></Placemark>";
constexpr int kTailLength = sizeof kTail - 1;

// Appends into [at, limit); once a piece does not fit, nothing more is
// written and `fits` stays false.
struct Writer {
    char* at;
    char* limit;
    bool fits;

    void Append(const char* text, size_t length) {
        if (!fits || static_cast<size_t>(limit - at) < length) {
            fits = false;
            return;
        }
        std::memcpy(at, text, length);
        at += length;
    }
    template <size_t N>
    void Literal(const char (&text)[N]) {
        Append(text, N - 1);
    }
};

}  // namespace

int BuildPlacemark(SquareRecord& record, uint32_t now) {
    uint32_t age = AgeMinutes(record.lastHeard, now);
    SquareColour colour = ColourByAge(age);
    char lineColour[8];
    char fillColour[8];
    FormatColour(kLineAlpha, colour.blue, colour.green, colour.red, lineColour);
    FormatColour(kFillAlpha, colour.blue, colour.green, colour.red, fillColour);

    char corners[8][kFixed5Capacity];  // lon, lat of SW, NW, NE, SE
    size_t cornerLengths[8];
    for (int i = 0; i < 8; ++i) {
        int n = FormatFixed5(i % 2 == 0 ? record.lon[i / 2] : record.lat[i / 2], corners[i]);
        if (n < 0) return record.placemarkLength = 0;
        cornerLengths[i] = static_cast<size_t>(n);
    }
    char ageText[10];
    int ageLength = FormatDecimal(age, ageText);
    size_t gridLength = strnlen(record.grid, sizeof record.grid);

    // The tail is kept free while the rest is written, so the calls text can
    // take all the room that is left.
    char* start = record.placemark;
    char* end = start + kPlacemarkCapacity;
    Writer w{start, end - kTailLength, true};
    w.Literal("<Placemark><name>");
    w.Append(record.grid, gridLength);
    w.Literal("</name><Style><LineStyle><color>");
    w.Append(lineColour, 8);
    w.Literal("</color><width>");
    w.Append(WidthText(record.calls), 3);
    w.Literal("</width></LineStyle><PolyStyle><color>");
    w.Append(fillColour, 8);
    w.Literal(
        "</color></PolyStyle></Style><Polygon><tessellate>1</tessellate><outerBoundaryIs>"
        "<LinearRing><coordinates>");
    for (int corner = 0; corner < 5; ++corner) {
        int i = corner == 4 ? 0 : 2 * corner;  // the ring closes at the first corner
        if (corner != 0) w.Literal(",0 ");
        w.Append(corners[i], cornerLengths[i]);
        w.Literal(",");
        w.Append(corners[i + 1], cornerLengths[i + 1]);
    }
    w.Literal(",0</coordinates></LinearRing></outerBoundaryIs></Polygon><description><![CDATA[");
    w.Append(record.grid, gridLength);
    w.Literal(" (");
    w.Append(ageText, static_cast<size_t>(ageLength));
    w.Literal(" min ago)</br>");
    if (!w.fits) return record.placemarkLength = 0;
    char* at = AppendCalls(record.calls, w.at, w.limit).end;
    std::memcpy(at, kTail, kTailLength);
    at += kTailLength;
    record.placemarkLength = static_cast<int32_t>(at - start);
    return record.placemarkLength;
}

namespace {

// What each slot's placemark was last built from. A placemark depends only on
// its record's grid and corners (fixed while the record lives), its calls text
// and its age in whole minutes. While a record lives its calls text only
// changes by growing, so its length tells whether it changed; a new record
// comes zero-filled from the table (placemarkLength 0, even at the address of
// a freed one) and is always built. So a placemark whose inputs are as they
// were is not built again: its bytes would be the same. Touched only under
// activity.lock, like the records.
struct BuiltFrom {
    const SquareRecord* record;
    size_t callsLength;
    uint32_t age;
};
BuiltFrom builtFrom[kMaxSquares];
int32_t builtCount;        // squareCount at the last build
uint32_t documentVersion;  // raised by every build that changed something

// What the last build saw, so that a build with nothing changed since (the
// feed and the map fetched again and again within a minute) costs nothing:
// the table's change count, its tick, and how long after it the first
// square's age in whole minutes moves on. steadyFor 0: build in full.
uint32_t builtChanges;
uint32_t builtAt;
uint32_t steadyFor;
int builtLength;

}  // namespace

uint32_t DocumentVersion() { return documentVersion; }

int BuildDocument(uint32_t now) {
    // Every placemark and the histogram are what a full build would make:
    // no square, call or age in minutes has changed since the last one.
    if (steadyFor != 0 && builtChanges == activity.tableChanges && builtCount == activity.squareCount &&
        now - builtAt < steadyFor) {
        return builtLength;
    }
    std::memset(activity.ageHistogram, 0, sizeof activity.ageHistogram);
    uint32_t steady = 0xFFFFFFFFu;
    int bodyLength = kKmlPrefixLength + kKmlSuffixLength;
    // A square that went shows as a smaller count, or as another record at
    // its index (the last one moved into its place, or a new one); a square
    // that came, as a larger count or a record never built.
    bool changed = builtCount != activity.squareCount;
    builtCount = activity.squareCount;
    for (int i = 0; i < activity.squareCount; ++i) {
        SquareRecord& record = *activity.squares[i];
        uint32_t age = AgeMinutes(record.lastHeard, now);
        activity.ageHistogram[age < kHistogramBins - 1 ? age : kHistogramBins - 1] += 1;
        uint32_t untilNextMinute = 60000 - static_cast<uint32_t>(now - record.lastHeard) % 60000;
        if (untilNextMinute < steady) steady = untilNextMinute;
        size_t callsLength = std::strlen(record.calls);
        BuiltFrom& built = builtFrom[i];
        if (built.record != &record || record.placemarkLength == 0 || built.callsLength != callsLength ||
            built.age != age) {
            BuildPlacemark(record, now);
            built = BuiltFrom{&record, callsLength, age};
            changed = true;
        }
        bodyLength += record.placemarkLength;
    }
    if (changed) ++documentVersion;
    builtChanges = activity.tableChanges;
    builtAt = now;
    steadyFor = steady;
    builtLength = bodyLength;
    return bodyLength;
}

}  // namespace kelvora
