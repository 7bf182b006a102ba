// The map's data document, kept between requests.
#include "squares_document.h"

#include <cstring>

#include "activity_state.h"
#include "byte_buffer.h"
#include "countries.h"
#include "decode_table.h"
#include "geojson_document.h"
#include "instance_table.h"
#include "response.h"  // kBodyLeadCapacity
#include "square_table.h"
#include "table_view.h"
#include "worked_table.h"

namespace kelvora {

static_assert(kBodyLeadCapacity >= kGeoJsonCountersCapacity, "the counters fit the body lead");

namespace {

// The squares' part as last made, shared with the sends still under way.
// Guarded by activity.lock, like the table it is made from.
BufferCache squaresCache;
uint32_t squaresSources[8];  // what squaresVersion was last counted from
uint32_t squaresVersion;     // raised whenever one of squaresSources changed
// When the part was last made, and how long after that the first of the
// decodes it shows turns a minute older ("heard" gives each call's age in
// minutes since its own decode, which moves with time alone); the count of
// such turns is a source of the part. Guarded by activity.lock.
uint32_t heardAgesFrom;
uint32_t heardAgesWait = UINT32_MAX;
uint32_t heardAgeTurns;

// How long from `now` until the first kept decode's age in whole minutes
// moves; UINT32_MAX when no decode is kept.
uint32_t NextHeardAgeTurn(uint32_t now) {
    uint32_t wait = UINT32_MAX;
    for (const DecodeInstance& r : decodeTable.instances) {
        if (!r.used) continue;
        for (int e = r.count != 0 ? r.newest : -1; e >= 0; e = r.older[e]) {
            const uint32_t left = 60000 - (now - r.decodes[e].heardAt) % 60000;
            if (left < wait) wait = left;
        }
    }
    return wait;
}

// Room that the squares' part of the table as it is cannot exceed: far more
// than a feature takes besides its calls (its bands and the log's included),
// and 13 bytes for each byte of its calls text: a call of L bytes takes L + 1
// there and at most 6L (\u00XX, the widest escape) + 3 for its quotes and
// comma + 8 for its band + 8 for what the log says of it in the document.
// A buffer of this size costs only the pages written: the rest is never
// touched, so never resident.
constexpr size_t kPartBound = 1024;
constexpr size_t kFeatureBound = 1536;
constexpr size_t kCallsTextFactor = 13;
// A call's country beside it: the number of its place, at most ",4095",
// and what it is needed for, at most ,["dxcc","dxccBand","cqZone","square",
// "squareBand"] (54 bytes); the lists' names are in kFeatureBound.
constexpr size_t kCountryBytesPerCall = 5 + 54;
// The entities' names after the features: each number at most once (and
// no more of them than calls), with a name of the country list's (at most
// 64 characters, escaped at their widest).
constexpr size_t kEntityBytes = 8 + 6 * 64;
// The places after the features, each number at most once:
// ,"4095":[1023,"NA",40,90].
constexpr size_t kPlaceBytes = 32;
// What "heard" says of one call, its texts (the call, the mode's name, the
// message and the CQ's target, a part of it) escaped at their widest and its
// numbers at their longest: ["...",4294967295,-2147483648,-1000000.5,"...",
// "...","other","...",[ and ]], (64 bytes besides the texts); then the Id of
// each instance that holds the call, at most 3 + 6 bytes a byte of it. A
// mode's name is the Decode's own text, one of the names built in, or the
// instance's Status mode.
constexpr size_t kModeNameBytes =
    kDecodeModeCapacity > kInstanceModeCapacity ? kDecodeModeCapacity : kInstanceModeCapacity;
constexpr size_t kHeardBytes = 64 + 6 * (kDecodeCallCapacity + kModeNameBytes + 2 * kDecodeMessageCapacity);

// The instances' texts at their longest, each byte escaped at its widest,
// with their names and punctuation.
constexpr size_t kInstancesBound =
    kMaxInstances *
    (160 + 6 * (kInstanceIdCapacity + kInstanceModeCapacity + 2 * kInstanceCallCapacity + 2 * kInstanceGridCapacity));

size_t SquaresBound() {
    size_t bound = kPartBound + kInstancesBound;
    size_t calls = 0;
    for (int i = 0; i < activity.squareCount; ++i) {
        bound += kFeatureBound + kCallsTextFactor * std::strlen(activity.squares[i]->calls) +
                 kCountryBytesPerCall * activity.squares[i]->callCount;
        calls += static_cast<size_t>(activity.squares[i]->callCount);
    }
    bound += 32 + (calls < static_cast<size_t>(kMaxDxcc) ? calls : kMaxDxcc) * kEntityBytes;
    bound += 32 + (calls < static_cast<size_t>(kMaxGeoJsonPlaces) ? calls : kMaxGeoJsonPlaces) * kPlaceBytes;
    // "heard" lists each call a decode is kept for once (no more of them
    // than decodes), each with the Ids of the instances holding it.
    size_t decodes = 0;
    size_t ids = 0;
    for (const DecodeInstance& r : decodeTable.instances) {
        if (!r.used) continue;
        decodes += static_cast<size_t>(r.count);
        ids += 3 + 6 * r.idLength;
    }
    bound += 16 + decodes * (kHeardBytes + ids);
    return bound;
}

// The squares' part at `now` written into a new buffer of `capacity` bytes,
// its length then set to what was written; null when it does not fit or the
// memory cannot be had.
SharedBuffer* WriteSquares(uint32_t now, size_t capacity) {
    SharedBuffer* document = SharedBufferCreate(capacity);
    if (!document) return nullptr;
    ByteBuffer write;
    write.UseBlock(document->bytes, capacity);
    if (!AppendGeoJsonSquares(now, &write)) {
        SharedBufferRelease(document);
        return nullptr;
    }
    document->length = write.length;
    return document;
}

}  // namespace

SharedBuffer* SquaresDocument() {
    LockEnter(&activity.lock);
    uint32_t now = squareTableHooks.tick();
    // The view of the table (which refills the histogram) tells of every
    // change of the squares, calls and ages in minutes; besides those the
    // map's data shows the bands of the squares and calls, the instances,
    // the decodes kept and which instances hold them, the log, which
    // instances are silent and the decodes' ages in minutes (both of which
    // come with time alone): a change of any makes a new part.
    if (now - heardAgesFrom >= heardAgesWait) {
        ++heardAgeTurns;
        heardAgesWait = UINT32_MAX;  // until the part made now says
    }
    const uint32_t sources[8] = {RefreshTableView(now), activity.bandChanges, instanceTable.changes,
                                 decodeTable.changes,   decodeTable.kept,     workedTable.changes,
                                 SilentInstances(now),  heardAgeTurns};
    if (std::memcmp(sources, squaresSources, sizeof sources) != 0) {
        std::memcpy(squaresSources, sources, sizeof sources);
        ++squaresVersion;
    }
    const uint32_t version = squaresVersion;
    SharedBuffer* document = squaresCache.Reuse(version);
    if (!document) {
        // The old part is let go first: unless a send still holds it, its
        // pages go back before the new part's are written, so that a change
        // never holds two parts of a full table at once.
        squaresCache.Keep(nullptr, 0);
        // Written once, straight into the buffer that is sent: no heap block
        // of a megabyte and a half grown and left behind for each change.
        // Should the bound ever be short, the part is measured first and
        // written into a buffer of exactly its size.
        heardAgesFrom = now;
        heardAgesWait = NextHeardAgeTurn(now);
        document = WriteSquares(now, SquaresBound());
        if (!document) {
            ByteBuffer measure;
            measure.UseBlock(nullptr, 0);
            AppendGeoJsonSquares(now, &measure);
            document = WriteSquares(now, measure.length);
        }
        if (document) squaresCache.Keep(document, version);
    }
    LockLeave(&activity.lock);
    return document;
}

size_t SquaresDocumentLead(char* out) { return FormatGeoJsonCounters(out); }

}  // namespace kelvora
