// The map's GeoJSON document of the active squares.
#include "geojson_document.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "activity_state.h"
#include "bands.h"
#include "countries.h"
#include "decode_table.h"
#include "heard_message.h"
#include "instance_table.h"
#include "square_style.h"
#include "table_view.h"
#include "text_format.h"
#include "worked_table.h"

namespace kelvora {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Bytes a square's feature takes besides its calls; reserving this much per
// square up front spares most regrowth.
constexpr size_t kFeatureEstimate = 256;

void AppendDecimal(ByteBuffer* out, uint32_t value) {
    char text[10];
    out->Append(text, static_cast<size_t>(FormatDecimal(value, text)));
}

void AppendColour(ByteBuffer* out, SquareColour colour) {
    const uint8_t bytes[3] = {colour.red, colour.green, colour.blue};
    char text[7] = {'#'};
    for (int i = 0; i < 3; ++i) {
        text[1 + 2 * i] = kHexDigits[bytes[i] >> 4];
        text[2 + 2 * i] = kHexDigits[bytes[i] & 0x0F];
    }
    out->Append(text, sizeof text);
}

// A coordinate's "%.5lf" text (FormatCorners) as a JSON number: the five
// decimals the KML document writes, without the trailing zeros ("-72",
// "42.5"), so both carry the same value. Returns the length that is left.
size_t TrimZeros(const char* text, int length) {
    while (text[length - 1] == '0') --length;
    if (text[length - 1] == '.') --length;
    return static_cast<size_t>(length);
}

// A band as its name in a JSON string ("20m"), or null when it is unknown.
void AppendBand(ByteBuffer* out, Band band) {
    if (band == Band::unknown) {
        out->Literal("null");
        return;
    }
    const char* name = BandName(band);
    out->Append('"');
    out->Append(name, std::strlen(name));
    out->Append('"');
}

// The bands of the set `bands` (BandBit each) as a JSON array in band order.
void AppendBandList(ByteBuffer* out, uint32_t bands) {
    out->Append('[');
    bool first = true;
    for (int b = 0; b < kBandCount; ++b) {
        const Band band = static_cast<Band>(b);
        if (band == Band::unknown || (bands & BandBit(band)) == 0) continue;
        if (!first) out->Append(',');
        AppendBand(out, band);
        first = false;
    }
    out->Append(']');
}

// What the log says of the square and of each listed call:
// ,"workedBands":[...],"confirmedBands":[...],"callsWorked":[...]. A call
// is "band" when the log has it on the band it was last heard on, "other"
// when only on other bands (or when the band it was heard on is not known:
// it is in the log, but not known to be on that band), null when not at all.
void AppendLogProperties(ByteBuffer* out, const SquareRecord& record, const char* const* callStart,
                         const char* const* callEnd, const int* callIndex, int listed) {
    const int square = SquareIndex(record.grid);
    out->Literal(",\"workedBands\":");
    AppendBandList(out, WorkedBands(square));
    out->Literal(",\"confirmedBands\":");
    AppendBandList(out, ConfirmedBands(square));
    out->Literal(",\"callsWorked\":[");
    for (int i = 0; i < listed; ++i) {
        if (i != 0) out->Append(',');
        uint32_t bands = CallWorkedBands(callStart[i], static_cast<size_t>(callEnd[i] - callStart[i]));
        if (bands == 0) {
            out->Literal("null");
        } else if (bands & BandBit(record.callBands[callIndex[i]])) {
            out->Literal("\"band\"");
        } else {
            out->Literal("\"other\"");
        }
    }
    out->Append(']');
}

// Appends `text` as a JSON string, quotes included (below).
void AppendJsonString(ByteBuffer* out, const char* text);

// The DXCC entities the features name, gathered while they are written for
// the "entities" table after them. Guarded by activity.lock, which the
// document's build holds throughout.
uint64_t namedEntities[kMaxDxcc / 64 + 1];

// What the document shows of a call's country.
struct CallCountry {
    uint64_t key;       // CallKey of the call; 0 for an empty slot
    uint16_t dxcc;      // as CountryInfo's
    uint8_t cqZone;     //
    uint8_t ituZone;    //
    uint8_t continent;  // Continent
    bool placed;        // LookupCountry placed it
    uint16_t place;     // its number in the places (below); kNoPlace when not placed or no room
};

// The places the calls are in, each an entity, continent and zones, have
// numbers of their own: a call's country goes into the document as its
// place's number ("callsPlace"), and the places named once after the
// features. A number keeps its place from one document to the next, so that
// a square whose calls stay reads the same (the page parses again only the
// features whose text changed) while the list of countries stays the same:
// the numbers are given in the order the places are first met, and given
// afresh only when the list in use changes or, before a document, when more
// than half of them are taken (the 2023 list has some 430 places). Guarded
// by activity.lock.
constexpr int kMaxPlaces = kMaxGeoJsonPlaces;
constexpr int kPlaceSlots = 2 * kMaxPlaces;  // open addressing, at most half full
constexpr uint16_t kNoPlace = 0xFFFF;
uint32_t placeKeys[kMaxPlaces];    // PlaceKey of each number
uint16_t placeSlots[kPlaceSlots];  // number + 1 by the key's hash; 0 for an empty slot
int placeCount;
uint64_t namedPlaces[kMaxPlaces / 64];  // the numbers the features name, for "places"

// A place packed: its entity's number (10 bits), continent (3), CQ zone (6)
// and ITU zone (7).
uint32_t PlaceKey(uint16_t dxcc, uint8_t continent, uint8_t cqZone, uint8_t ituZone) {
    return static_cast<uint32_t>(dxcc & 0x3FF) << 16 | static_cast<uint32_t>(continent & 7) << 13 |
           static_cast<uint32_t>(cqZone & 0x3F) << 7 | (ituZone & 0x7F);
}

// The number of the place `key`, given now when it has none; kNoPlace when
// every number is taken.
uint16_t PlaceNumber(uint32_t key) {
    uint32_t slot = (key * 0x9E3779B1u) >> 19;
    static_assert(kPlaceSlots == 1 << 13, "the slot is the hash's top 13 bits");
    while (placeSlots[slot] != 0) {
        if (placeKeys[placeSlots[slot] - 1] == key) return static_cast<uint16_t>(placeSlots[slot] - 1);
        slot = (slot + 1) % kPlaceSlots;
    }
    if (placeCount == kMaxPlaces) return kNoPlace;
    placeKeys[placeCount] = key;
    placeSlots[slot] = static_cast<uint16_t>(++placeCount);
    return static_cast<uint16_t>(placeCount - 1);
}

// The countries of the calls the document lists, kept from one build to the
// next: a look-up costs some 70 ns, and the document is written again whole
// whenever an age in minutes moves, with the same calls. Two ways a set, by
// the key's hash; a call's country changes only with the list in use
// (CountriesInUseVersion, kept in `countriesOf`), which empties them and the
// places. 64 KB. Guarded by activity.lock.
constexpr int kCountrySets = 2048;
CallCountry knownCountries[kCountrySets][2];
uint32_t countriesOf = ~0u;

void ForgetPlaces() {
    std::memset(knownCountries, 0, sizeof knownCountries);  // they hold the numbers
    std::memset(placeSlots, 0, sizeof placeSlots);
    placeCount = 0;
}

// Called before each document: the numbers are given afresh only between
// documents, never within one.
void StartPlaces() {
    const uint32_t version = CountriesInUseVersion();
    if (version != countriesOf || placeCount > kMaxPlaces / 2) {
        ForgetPlaces();
        countriesOf = version;
    }
    std::memset(namedPlaces, 0, sizeof namedPlaces);
}

CallCountry CountryOfCall(const char* call, size_t length) {
    const uint64_t key = CallKey(call, length);
    CallCountry* set = knownCountries[(key * 0x9E3779B97F4A7C15ull) >> 53];
    static_assert(kCountrySets == 1 << 11, "the set is the hash's top 11 bits");
    if (key != 0 && set[0].key == key) return set[0];
    if (key != 0 && set[1].key == key) {
        std::swap(set[0], set[1]);  // the newer first
        return set[0];
    }
    CountryInfo info;
    CallCountry found{key, 0, 0, 0, kNoContinent, LookupCountry(call, length, &info), kNoPlace};
    if (found.placed) {
        found.dxcc = info.dxcc;
        found.cqZone = info.cqZone;
        found.ituZone = info.ituZone;
        found.continent = ContinentOf(info.continent, 2);
        found.place = PlaceNumber(PlaceKey(found.dxcc, found.continent, found.cqZone, found.ituZone));
    }
    set[1] = set[0];
    set[0] = found;
    return found;
}

// The place of each listed call, ,"callsPlace":[0,3,null,...], null for a
// call not placed: written into a text of its own and appended at once.
void AppendPlaceList(ByteBuffer* out, const CallCountry* country, int listed) {
    char text[6 * kMaxSquareCalls + 16];  // at most ",4095" an entry, or ",null"
    char* at = text;
    std::memcpy(at, ",\"callsPlace\":[", 15);
    at += 15;
    for (int i = 0; i < listed; ++i) {
        if (i != 0) *at++ = ',';
        const uint16_t place = country[i].place;
        if (place == kNoPlace) {
            std::memcpy(at, "null", 4);
            at += 4;
        } else {
            namedPlaces[place / 64] |= uint64_t{1} << (place % 64);
            at += FormatDecimal(place, at);
        }
    }
    *at++ = ']';
    out->Append(text, static_cast<size_t>(at - text));
}

// The places the features named, by number: ,"places":{"0":[291,"NA",5,8],
// ...}, each [entity number (null when the list gives it none), continent,
// CQ zone, ITU zone], in number order; nothing when none.
void AppendPlaces(ByteBuffer* out) {
    bool first = true;
    for (int place = 0; place < placeCount; ++place) {
        if ((namedPlaces[place / 64] & (uint64_t{1} << (place % 64))) == 0) continue;
        const uint32_t key = placeKeys[place];
        if (first) {
            out->Literal(",\"places\":{\"");
        } else {
            out->Literal(",\"");
        }
        first = false;
        AppendDecimal(out, static_cast<uint32_t>(place));
        out->Literal("\":[");
        if ((key >> 16) == 0) {
            out->Literal("null");
        } else {
            AppendDecimal(out, key >> 16);
        }
        const char* continent = ContinentName(static_cast<uint8_t>((key >> 13) & 7));
        if (continent[0] == 0) {
            out->Literal(",null,");
        } else {
            const char quoted[5] = {',', '"', continent[0], continent[1], '"'};
            out->Append(quoted, 5);
            out->Append(',');
        }
        AppendDecimal(out, (key >> 7) & 0x3F);
        out->Append(',');
        AppendDecimal(out, key & 0x7F);
        out->Append(']');
    }
    if (!first) out->Append('}');
}

// The country of each listed call (countries.h) as the number of its place
// (AppendPlaceList), left out when none of the calls is placed (a list of
// nulls only, as callBands); and when `logKnown`, what each
// is needed for on the band it was last heard on, ,"callsNeeded":[[...]]:
// every kind that holds, strongest first, so that a choice of a weaker kind
// takes the stronger too: "dxcc" (its entity never worked), "dxccBand" (not
// on that band), "cqZone" (its zone never worked), "square" (the square
// never worked), "squareBand" (not on that band). The band kinds are left
// out for a call heard on no known band, the entity's for a call not placed
// (or of an entity without a number), the zone's for one not placed.
void AppendCountryProperties(ByteBuffer* out, const SquareRecord& record, const char* const* callStart,
                             const char* const* callEnd, const int* callIndex, int listed, bool logKnown) {
    CallCountry country[kMaxSquareCalls];
    bool anyPlaced = false;
    for (int i = 0; i < listed; ++i) {
        country[i] = CountryOfCall(callStart[i], static_cast<size_t>(callEnd[i] - callStart[i]));
        const uint16_t dxcc = country[i].dxcc;
        if (dxcc != 0 && dxcc <= kMaxDxcc) namedEntities[dxcc / 64] |= uint64_t{1} << (dxcc % 64);
        anyPlaced = anyPlaced || country[i].placed;
    }
    if (anyPlaced) AppendPlaceList(out, country, listed);
    if (!logKnown) return;
    const uint32_t squareWorked = WorkedBands(SquareIndex(record.grid));
    out->Literal(",\"callsNeeded\":[");
    for (int i = 0; i < listed; ++i) {
        if (i != 0) out->Append(',');
        const uint32_t bit = BandBit(record.callBands[callIndex[i]]);  // 0 for no known band
        const char* kinds[5];
        int n = 0;
        if (country[i].dxcc != 0) {
            const uint32_t worked = EntityBands(country[i].dxcc).worked;
            if (worked == 0) kinds[n++] = "dxcc";
            if (bit != 0 && (worked & bit) == 0) kinds[n++] = "dxccBand";
        }
        if (country[i].placed && CqZoneBands(country[i].cqZone).worked == 0) kinds[n++] = "cqZone";
        if (squareWorked == 0) kinds[n++] = "square";
        if (bit != 0 && (squareWorked & bit) == 0) kinds[n++] = "squareBand";
        out->Append('[');
        for (int k = 0; k < n; ++k) {
            if (k != 0) out->Append(',');
            AppendJsonString(out, kinds[k]);
        }
        out->Append(']');
    }
    out->Append(']');
}

// The names of the entities the features named, by ADIF number:
// ,"entities":{"339":"Japan",...}, in number order; nothing when none.
void AppendEntities(ByteBuffer* out) {
    bool first = true;
    for (uint32_t dxcc = 1; dxcc <= static_cast<uint32_t>(kMaxDxcc); ++dxcc) {
        if ((namedEntities[dxcc / 64] & (uint64_t{1} << (dxcc % 64))) == 0) continue;
        const char* name = DxccName(static_cast<uint16_t>(dxcc));
        if (!name) continue;
        if (first) {
            out->Literal(",\"entities\":{");
        } else {
            out->Append(',');
        }
        first = false;
        out->Append('"');
        AppendDecimal(out, dxcc);
        out->Literal("\":");
        AppendJsonString(out, name);
    }
    if (!first) out->Append('}');
}

// The log's counters: ,"log":{"files":N,"qsos":N,"skipped":N,
// "squaresWorked":N,"squaresConfirmed":N}.
void AppendLogCounters(ByteBuffer* out) {
    const WorkedLog* log = workedTable.log;
    out->Literal(",\"log\":{\"files\":");
    AppendDecimal(out, log ? log->files : 0);
    out->Literal(",\"qsos\":");
    AppendDecimal(out, CountedQsos());
    out->Literal(",\"skipped\":");
    AppendDecimal(out, (log ? log->skipped : 0) + workedTable.liveSkipped);
    out->Literal(",\"squaresWorked\":");
    AppendDecimal(out, workedTable.squaresWorked);
    out->Literal(",\"squaresConfirmed\":");
    AppendDecimal(out, workedTable.squaresConfirmed);
    out->Append('}');
}

// Appends `text` as a JSON string, quotes included.
void AppendJsonString(ByteBuffer* out, const char* text) {
    out->Append('"');
    AppendJsonText(out, text, text + std::strlen(text));
    out->Append('"');
}

// Appends the instances, the one whose Status is the newest at `now` first,
// then by age (the first of equals first, as the table holds them).
void AppendInstances(ByteBuffer* out, uint32_t now) {
    const InstanceRecord* order[kMaxInstances];
    int n = 0;
    for (int i = 0; i < instanceTable.count && i < kMaxInstances; ++i) {
        const InstanceRecord* r = &instanceTable.records[i];
        int at = n++;
        while (at > 0 && now - order[at - 1]->lastHeard > now - r->lastHeard) {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = r;
    }
    out->Literal("\"instances\":[");
    for (int i = 0; i < n; ++i) {
        const InstanceRecord& r = *order[i];
        if (i != 0) out->Append(',');
        out->Literal("{\"id\":");
        AppendJsonString(out, r.id);
        out->Literal(",\"band\":");
        AppendBand(out, r.band);
        out->Literal(",\"mode\":");
        AppendJsonString(out, r.mode);
        out->Literal(",\"call\":");
        AppendJsonString(out, r.call);
        out->Literal(",\"grid\":");
        AppendJsonString(out, r.grid);
        out->Literal(",\"dxCall\":");
        AppendJsonString(out, r.dxCall);
        out->Literal(",\"dxGrid\":");
        AppendJsonString(out, r.dxGrid);
        if (IsSilent(r.lastDatagram, now)) {
            out->Literal(",\"silent\":true}");
        } else {
            out->Literal(",\"silent\":false}");
        }
    }
    out->Append(']');
}

// A big-endian field of a kept Decode (as WSJT-X wrote it).
uint64_t BigEndian(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// A signed integer as JSON.
void AppendSigned(ByteBuffer* out, int64_t value) {
    if (value < 0) out->Append('-');
    char text[20];
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    int n = 0;
    uint64_t rest = magnitude;
    do {
        text[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    while (n > 0) out->Append(text[--n]);
}

// A Delta time in seconds with one decimal ("-0.3", "1.1", "0"), or null
// when it is no number a decoder gives (not finite, or days off).
void AppendDeltaTime(ByteBuffer* out, const uint8_t* bytes) {
    const uint64_t raw = BigEndian(bytes, 8);
    double seconds;
    std::memcpy(&seconds, &raw, sizeof seconds);
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e6) {
        out->Literal("null");
        return;
    }
    // Rounded half away from zero, as llround would, without the maths
    // library (the program needs nothing else of it): |seconds * 10| is at
    // most 1e7 here.
    const int64_t tenths = static_cast<int64_t>(seconds * 10 + (seconds < 0 ? -0.5 : 0.5));
    if (tenths < 0) out->Append('-');
    const int64_t magnitude = tenths < 0 ? -tenths : tenths;
    AppendSigned(out, magnitude / 10);
    if (magnitude % 10 != 0) {
        out->Append('.');
        out->Append(static_cast<char>('0' + magnitude % 10));
    }
}

// What the decodes (and WSPR spots) kept of each call say, once per call
// after the features: ,"heard":[["JA1ABC",age,snr,dt,mode,message,kind,cq,
// ["WSJT-X",...]],...] (geojson_document.h). The entry shown is the call's
// newest over every instance (NewestDecode), listed with that instance: the
// instances in record order, each one's calls newest first. The Ids are
// those of every instance holding a decode of it that a Reply can name
// (InstancesWithDecode: no spot).
void AppendHeardCalls(ByteBuffer* out, uint32_t now) {
    out->Literal(",\"heard\":[");
    bool first = true;
    for (const DecodeInstance& holder : decodeTable.instances) {
        if (!holder.used) continue;
        for (int e = holder.count != 0 ? holder.newest : -1; e >= 0; e = holder.older[e]) {
            const KeptDecode& kept = holder.decodes[e];
            const DecodeInstance* of = nullptr;
            const KeptDecode* newest = NewestDecode(kept.call, kept.callLength, now, &of);
            if (newest != &kept) continue;  // listed with the instance that heard it last
            const DecodeInstance* holders[kMaxInstances];
            const int n = InstancesWithDecode(kept.call, kept.callLength, holders);
            const InstanceRecord* instance = FindInstance(TextSpan{of->id, of->idLength});
            // A WSPR spot starts with its sender's call: it calls nobody.
            const char* ownCall = instance && !newest->spot ? instance->call : "";
            const HeardDecode& d = newest->decode;
            const MessageReading reading = ReadMessage(d.message, d.messageLength, ownCall, std::strlen(ownCall));
            const char* mode;
            const size_t modeLength = ModeName(d.mode, d.modeLength, instance ? instance->mode : "", &mode);
            if (!first) out->Append(',');
            first = false;
            out->Literal("[\"");
            AppendJsonText(out, kept.call, kept.call + kept.callLength);
            out->Literal("\",");
            AppendDecimal(out, AgeMinutes(newest->heardAt, now));
            out->Append(',');
            AppendSigned(out, static_cast<int32_t>(static_cast<uint32_t>(BigEndian(d.snr, 4))));
            out->Append(',');
            AppendDeltaTime(out, d.deltaTime);
            if (modeLength > 0) {
                out->Literal(",\"");
                AppendJsonText(out, mode, mode + modeLength);
                out->Literal("\",\"");
            } else {
                out->Literal(",null,\"");
            }
            AppendJsonText(out, d.message, d.message + reading.textLength);
            if (reading.kind == MessageKind::cq) {
                out->Literal("\",\"cq\",\"");
                AppendJsonText(out, reading.cqTarget, reading.cqTarget + reading.cqTargetLength);
                out->Literal("\",[");
            } else if (reading.kind == MessageKind::me) {
                out->Literal("\",\"me\",null,[");
            } else {
                out->Literal("\",\"other\",null,[");
            }
            for (int k = 0; k < n; ++k) {
                if (k != 0) out->Append(',');
                AppendJsonString(out, holders[k]->id);
            }
            out->Literal("]]");
        }
    }
    out->Append(']');
}

// Whether anything is known of the operator's log: a file read (an empty one
// says that nothing was worked) or a QSO logged live. Until then no call can
// be said to be new, so the features carry nothing of the log.
bool LogKnown() { return (workedTable.log && workedTable.log->files > 0) || workedTable.liveQsos > 0; }

// Appends the feature of `record`, `age` minutes old, with what the log says
// of it when `logKnown`; returns false, writing nothing, when its corners
// cannot be written.
bool AppendFeature(ByteBuffer* out, const SquareRecord& record, uint32_t age, bool logKnown) {
    // The ring runs counter-clockwise as RFC 7946 asks of an exterior ring:
    // SW, SE, NE, NW and back to SW. A value that is not finite has no JSON
    // number.
    static const int kRing[5] = {kSouthWest, kSouthEast, kNorthEast, kNorthWest, kSouthWest};
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(record.lon[i]) || !std::isfinite(record.lat[i])) return false;
    }
    CornerTexts corners;
    if (!FormatCorners(record, &corners)) return false;
    out->Literal("{\"type\":\"Feature\",\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[");
    for (int k = 0; k < 5; ++k) {
        const int corner = kRing[k];
        if (k != 0) out->Append(',');
        out->Append('[');
        out->Append(corners.lon[corner], TrimZeros(corners.lon[corner], corners.lonLength[corner]));
        out->Append(',');
        out->Append(corners.lat[corner], TrimZeros(corners.lat[corner], corners.latLength[corner]));
        out->Append(']');
    }
    out->Literal("]]},\"properties\":{\"grid\":\"");
    AppendJsonText(out, record.grid, record.grid + strnlen(record.grid, sizeof record.grid));
    out->Literal("\",\"calls\":[");
    // The calls text holds each call between single spaces, in the order
    // first reported; the k-th call's band is callBands[k]. An empty call
    // (two spaces in a row) is not listed, nor its band.
    const char* callStart[kMaxSquareCalls];
    const char* callEnd[kMaxSquareCalls];
    int callIndex[kMaxSquareCalls];
    int listed = 0;
    const char* p = record.calls[0] == ' ' ? record.calls + 1 : record.calls;
    for (int k = 0; *p != 0 && k < kMaxSquareCalls; ++k) {
        const char* end = p;
        while (*end != 0 && *end != ' ') ++end;
        if (end != p) {
            callStart[listed] = p;
            callEnd[listed] = end;
            callIndex[listed] = k;
            ++listed;
        }
        p = *end != 0 ? end + 1 : end;
    }
    for (int i = 0; i < listed; ++i) {
        if (i != 0) out->Append(',');
        out->Append('"');
        AppendJsonText(out, callStart[i], callEnd[i]);
        out->Append('"');
    }
    out->Append(']');
    // A list of nothing but nulls tells no more than its absence, and would
    // be a tenth of a full table's document.
    bool bandKnown = false;
    for (int i = 0; i < listed && !bandKnown; ++i) bandKnown = record.callBands[callIndex[i]] != Band::unknown;
    if (bandKnown) {
        out->Literal(",\"callBands\":[");
        for (int i = 0; i < listed; ++i) {
            if (i != 0) out->Append(',');
            AppendBand(out, record.callBands[callIndex[i]]);
        }
        out->Append(']');
    }
    out->Literal(",\"bands\":");
    AppendBandList(out, record.bands);
    if (logKnown) AppendLogProperties(out, record, callStart, callEnd, callIndex, listed);
    out->Literal(",\"age\":");
    AppendDecimal(out, age);
    out->Literal(",\"colour\":\"");
    AppendColour(out, ColourByAge(age));
    out->Literal("\",\"width\":");
    out->Append(WidthText(record.calls), 3);
    AppendCountryProperties(out, record, callStart, callEnd, callIndex, listed, logKnown);
    out->Literal("}}");
    return true;
}

}  // namespace

void AppendJsonText(ByteBuffer* out, const char* text, const char* end) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* stop = reinterpret_cast<const unsigned char*>(end);
    while (p < stop && *p != 0) {
        // A run of bytes that go out as they are, copied at once.
        const unsigned char* run = p;
        while (p < stop && *p >= 0x20 && *p < 0x7F && *p != '"' && *p != '\\') ++p;
        if (p != run) out->Append(run, static_cast<size_t>(p - run));
        if (p == stop || *p == 0) break;
        unsigned char c = *p;
        if (c == '"' || c == '\\') {
            const char escaped[2] = {'\\', static_cast<char>(c)};
            out->Append(escaped, 2);
            ++p;
        } else if (c < 0x20 || c == 0x7F) {
            const char* shortForm = c == '\b'   ? "\\b"
                                    : c == '\f' ? "\\f"
                                    : c == '\n' ? "\\n"
                                    : c == '\r' ? "\\r"
                                    : c == '\t' ? "\\t"
                                                : nullptr;
            if (shortForm) {
                out->Append(shortForm, 2);
            } else {
                const char escaped[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0x0F]};
                out->Append(escaped, 6);
            }
            ++p;
        } else {
            // A sequence that `end` cuts short counts as no sequence.
            int n = Utf8SequenceLength(p);
            if (n != 0 && n <= stop - p) {
                out->Append(p, static_cast<size_t>(n));
                p += n;
            } else {
                out->Append(kReplacement, 3);
                ++p;
            }
        }
    }
}

size_t FormatGeoJsonCounters(char* out) {
    ByteBuffer text;
    text.UseBlock(out, kGeoJsonCountersCapacity);
    text.Literal("{\"type\":\"FeatureCollection\",\"udpMessages\":");
    AppendDecimal(&text, activity.udpMessageCount.load(std::memory_order_relaxed));
    text.Literal(",\"decodes\":");
    AppendDecimal(&text, activity.decodeCount.load(std::memory_order_relaxed));
    text.Literal(",\"gridReports\":");
    AppendDecimal(&text, activity.gridReportCount.load(std::memory_order_relaxed));
    text.Append(',');
    return text.length;
}

bool AppendGeoJsonSquares(uint32_t now, ByteBuffer* out) {
    out->ReserveAhead(512 + static_cast<size_t>(activity.squareCount) * kFeatureEstimate);
    out->Literal("\"squares\":");
    AppendDecimal(out, static_cast<uint32_t>(activity.squareCount));
    out->Literal(",\"ageColours\":[");
    for (uint32_t age = 0; age < kAgeColourCount; ++age) {
        if (age != 0) out->Append(',');
        out->Append('"');
        AppendColour(out, ColourByAge(age));
        out->Append('"');
    }
    out->Literal("],");
    AppendInstances(out, now);
    AppendLogCounters(out);
    out->Literal(",\"features\":[");
    const bool logKnown = LogKnown();
    std::memset(namedEntities, 0, sizeof namedEntities);
    StartPlaces();
    bool first = true;
    for (int i = 0; i < activity.squareCount; ++i) {
        const SquareRecord& record = *activity.squares[i];
        uint32_t age = AgeMinutes(record.lastHeard, now);
        size_t before = out->length;
        if (!first) out->Append(',');
        if (AppendFeature(out, record, age, logKnown)) {
            first = false;
        } else {
            out->length = before;  // only the comma was written
        }
    }
    out->Append(']');
    AppendHeardCalls(out, now);
    AppendPlaces(out);
    AppendEntities(out);
    out->Append('}');
    return !out->failed;
}

bool BuildGeoJson(uint32_t now, ByteBuffer* out) {
    RefreshTableView(now);
    out->Clear();
    char counters[kGeoJsonCountersCapacity];
    out->Append(counters, FormatGeoJsonCounters(counters));
    return AppendGeoJsonSquares(now, out);
}

}  // namespace kelvora
