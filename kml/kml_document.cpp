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
// red, and each corner as lon,lat,altitude.
#include "kml_document.h"

#include <cstring>

#include "kml_text.h"
#include "square_style.h"
#include "table_view.h"
#include "text_format.h"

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

    CornerTexts corners;
    if (!FormatCorners(record, &corners)) return record.placemarkLength = 0;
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
    // The ring runs SW, NW, NE, SE and closes at the first corner.
    static const int kRing[5] = {kSouthWest, kNorthWest, kNorthEast, kSouthEast, kSouthWest};
    for (int k = 0; k < 5; ++k) {
        const int corner = kRing[k];
        if (k != 0) w.Literal(",0 ");
        w.Append(corners.lon[corner], static_cast<size_t>(corners.lonLength[corner]));
        w.Literal(",");
        w.Append(corners.lat[corner], static_cast<size_t>(corners.latLength[corner]));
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

// What the last build made, so that a build at the view's same version (the
// feed fetched again and again within a minute) costs nothing: the version,
// and the body length then. builtOnce false: build in full. Touched only
// under activity.lock, like the records.
bool builtOnce;
uint32_t builtVersion;
int builtLength;

}  // namespace

uint32_t DocumentVersion() { return builtVersion; }

int BuildDocument(uint32_t now) {
    const uint32_t version = RefreshTableView(now);
    if (builtOnce && version == builtVersion) return builtLength;
    int bodyLength = kKmlPrefixLength + kKmlSuffixLength;
    for (int i = 0; i < activity.squareCount; ++i) {
        SquareRecord& record = *activity.squares[i];
        // A placemark depends only on what the view watches of its record (the
        // grid and corners are fixed while the record lives), so one built
        // at the record's viewVersion is still what a build would make.
        if (record.placemarkLength == 0 || record.placemarkVersion != record.viewVersion) {
            BuildPlacemark(record, now);
            record.placemarkVersion = record.viewVersion;
        }
        bodyLength += record.placemarkLength;
    }
    builtOnce = true;
    builtVersion = version;
    builtLength = bodyLength;
    return bodyLength;
}

}  // namespace kelvora
