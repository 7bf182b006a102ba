// The map's data document, kept between requests.
#include "squares_document.h"

#include "activity_state.h"
#include "byte_buffer.h"
#include "geojson_document.h"
#include "kml_document.h"
#include "request_handler.h"
#include "square_table.h"

namespace kelvora {

static_assert(kBodyLeadCapacity >= kGeoJsonCountersCapacity, "the counters fit the body lead");

namespace {

// The squares' part as last made, shared with the sends still under way.
// Guarded by activity.lock, like the table it is made from.
BufferCache squaresCache;

}  // namespace

SharedBuffer* SquaresDocument() {
    LockEnter(&activity.lock);
    uint32_t now = squareTableHooks.tick();
    // The feed document's build notices every change the map's data shows
    // too (the same squares, calls and ages in minutes) and counts it in
    // DocumentVersion; it also refills the histogram. Its placemarks are
    // built again only where they changed.
    BuildDocument(now);
    uint32_t version = DocumentVersion();
    SharedBuffer* document = squaresCache.Reuse(version);
    if (!document) {
        // Measured first, then written straight into a buffer of that size:
        // the one copy of the document, and no heap block of a megabyte and
        // a half grown and left behind for each change.
        ByteBuffer measure;
        measure.UseBlock(nullptr, 0);
        AppendGeoJsonSquares(now, &measure);
        document = SharedBufferCreate(measure.length);
        if (document) {
            ByteBuffer write;
            write.UseBlock(document->bytes, document->length);
            if (AppendGeoJsonSquares(now, &write) && write.length == document->length) {
                squaresCache.Keep(document, version);
            } else {
                SharedBufferRelease(document);
                document = nullptr;
            }
        }
    }
    LockLeave(&activity.lock);
    return document;
}

size_t SquaresDocumentLead(char* out) { return FormatGeoJsonCounters(out); }

}  // namespace kelvora
