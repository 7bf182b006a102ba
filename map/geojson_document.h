// The map's data document, /squares.geojson: the active squares of the table
// as one RFC 7946 FeatureCollection, with the message counters, the number of
// active squares, the colour table and the WSJT-X instances beside the
// features. The page draws what it finds here and computes no colour, width
// or corner itself.
//
// Its shape, in one line:
//   {"type":"FeatureCollection","udpMessages":N,"decodes":N,"gridReports":N,
//    "squares":N,"ageColours":["#ff0000",...,"#3c3c3c"],"instances":[
//    {"id":"WSJT-X","band":"20m","mode":"FT8","call":"K1ABC","grid":"FN42",
//    "dxCall":"W9XYZ","dxGrid":"EN37","silent":false},
//    ...],"features":[{"type":"Feature","geometry":{"type":"Polygon",
//    "coordinates":[[[W,S],[E,S],[E,N],[W,N],[W,S]]]},"properties":{"grid":
//    "FN42","calls":["Q1AAA","Q2BBB"],"callBands":["20m",null],"bands":
//    ["20m"],"age":2,"colour":"#e6b800","width":1.5,"callsPlace":[0,null]}},
//    ...],"heard":[...],"places":{...},"entities":{...}}
// `ageColours` holds the colour of each age in minutes from 0, the last entry
// for that age and more; the page's legend is made from it.
// `instances` lists each WSJT-X instance as its last Status left it, the one
// whose Status is the newest first: its Id, band, mode, the operator's own
// call and grid, and the DX call and grid WSJT-X is set to work, as sent
// (texts "" when not set): a Reply WSJT-X took shows as its call in `dxCall`.
// `silent` is true while the instance has not been heard for 45 s
// (IsSilent): a Reply to it is refused.
// A band is its name as BandName writes it ("160m" ... "70cm", "other"), or
// null when it is unknown (an instance without a radio, a call heard only
// from instances that sent no Status). `calls` is a list of texts, so that a
// reader that knows nothing of bands can read it; the band of each call is in
// `callBands`, a list beside it of the same length and order, left out of a
// square none of whose calls has a known band (it would hold only nulls).
// `bands` lists the square's bands in band order
// (from 2200m up, "other" last), unknown never among them; [] when none is
// known.
// What the decodes kept of the calls say (decode_table.h, heard_message.h),
// once per call after the features, in "heard" (always there, [] when none;
// most calls of a full table have no decode kept, and a call's decode is
// the same in every square that lists it): [["JA1ABC",age,snr,dt,mode,
// message,kind,cq,ids],...], the call as `calls` writes it, then of the
// decode heard last of it over every instance: age the minutes since, snr
// in dB, dt its Delta time in seconds with one decimal (null when it is no
// number a decoder gives), mode its mode's name ("FT8", "FT4", "JT65",
// "Q65", "MSK144", "FST4", ..., the Status mode's name for an unknown mark;
// null when none is known), message its text without WSJT-X's padding and
// annotations, kind "cq", "me" (its first word is the instance's own call)
// or "other", and cq the CQ's target ("" for a plain CQ, "DX", "NA", "POTA",
// ...; null when no CQ); ids lists the instances that hold a decode of it as
// its sender, in record order: the ones a Reply can be sent to. The calls
// come instance by instance in record order, each instance's newest first,
// a call several hold under the first of them. A call not in it is its
// square's `age` old, has none of these known and cannot be called.
// From the operator's log (worked_table.h): per square `workedBands` and
// `confirmedBands`, in band order like `bands`; `callsWorked` beside `calls`:
// "band" (the call is in the log on the band it was last heard on), "other"
// (only on other bands, or heard on no known band) or null (not in the log).
// These three are left out of every feature while nothing is known of the
// log (no file read, no QSO logged live): then no call is known to be new.
// Beside the features, always, "log":{"files":N,"qsos":N,"skipped":N,
// "squaresWorked":N,"squaresConfirmed":N}, after "instances".
// Each call's country (countries.h), after a feature's "width", as the
// number of its place in `callsPlace` beside `calls` (null for a call the
// country list cannot place; the list left out of a square none of whose
// calls it can place). After "heard", "places":{"0":[291,"NA",5,8],
// ...} gives each number the features hold: [ADIF entity number (null for
// an entity the built-in list does not number), continent ("AS", "EU", ...),
// CQ zone, ITU zone]; left out when they hold none. A number means the same
// place from one document to the next while the country list in use stays
// the same: numbers are given afresh only when it changes, or when more
// than kMaxGeoJsonPlaces / 2 places have been met (a list has some 430), so
// a reader that keeps what it made of a feature's text can keep it while
// the places that text names read the same.
// While the log is known, `callsNeeded` beside `calls`: per call the kinds
// it is needed for on the band it was last heard on, every one that holds,
// strongest first, [] for none: "dxcc" (its entity never worked),
// "dxccBand" (not on that band), "cqZone" (its CQ zone never worked),
// "square" (the square never worked), "squareBand" (not on that band); no
// band kinds for a call heard on no known band, no entity or zone kinds for
// one not placed. After the places, "entities":{"339":"Japan",
// ...} names each entity number the features hold (the country list's
// names), left out when they hold none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_buffer.h"

namespace kelvora {

// Appends `text` up to `end` (or its terminator, whichever comes first; the
// text is terminated) to `out` as the contents of a JSON string, without the
// quotes: '"' and '\' are escaped, every control byte (below 0x20, and 0x7F)
// becomes \b, \f, \n, \r, \t or \u00XX, valid UTF-8 is copied, and each byte
// that begins no valid UTF-8 sequence becomes U+FFFD (EF BF BD), the next
// byte read afresh.
void AppendJsonText(ByteBuffer* out, const char* text, const char* end);

// Builds the document of the active squares and the instances at tick `now`
// into `out` (emptied first): the counters (FormatGeoJsonCounters), then the
// squares and the instances (AppendGeoJsonSquares). It looks at the table
// first (RefreshTableView), which refills activity.ageHistogram as the KML
// document's build does, so the status window follows whichever display is
// used. The caller holds activity.lock, which also guards the instance
// table. Returns true when `out` holds the whole document; false when memory
// could not be had (out->failed is set and its bytes are no document; the
// histogram is refilled anyway).
bool BuildGeoJson(uint32_t now, ByteBuffer* out);

// The document in two parts, so that the part made from the table can be kept
// while the message counters, which grow without the table changing, are
// written afresh for each request.

// The most place numbers in use at once ("places").
constexpr int kMaxGeoJsonPlaces = 4096;

// Room for the first part: {"type":"FeatureCollection","udpMessages":N,
// "decodes":N,"gridReports":N, (at most 99 bytes).
constexpr size_t kGeoJsonCountersCapacity = 128;

// Writes the first part into `out` (kGeoJsonCountersCapacity bytes) and
// returns its length. Reads only the atomic counters; needs no lock.
size_t FormatGeoJsonCounters(char* out);

// Appends the second part, "squares":N,"ageColours":[...],"instances":[...],
// "log":{...},"features":[...],"heard":[...], and "places" and "entities"
// when they hold anything, then the closing brace (the members after the
// counters, to the end of the document), to `out`. The feature of each
// square comes in table order, with the same age, colour and width as its KML
// placemark; its calls are listed whole and in the order first reported,
// their bands beside them. A record whose corners cannot be written as
// numbers (never one the table makes) is left out. The caller holds
// activity.lock, which guards the instances too; the same table, instances
// and `now` give the same bytes (while the places keep their numbers, as
// above). Returns false when `out` failed.
bool AppendGeoJsonSquares(uint32_t now, ByteBuffer* out);

}  // namespace kelvora
