// The feed document and its cache, made from the square table.
#include "feed_document.h"

#include <cstring>

#include "activity_state.h"
#include "kml_document.h"
#include "square_table.h"

namespace kelvora {

namespace {

// The feed document as last made, shared with the sends still under way.
// Guarded by activity.lock, like the table it is made from.
BufferCache feedCache;

}  // namespace

SharedBuffer* FeedDocument() {
    // The lock is held from before the tick is read until the document is
    // whole, so that it is one consistent picture of the table; the sends
    // happen later, without it.
    LockEnter(&activity.lock);
    uint32_t now = squareTableHooks.tick();
    int bodyLength = BuildDocument(now);
    uint32_t version = DocumentVersion();
    SharedBuffer* document = feedCache.Reuse(version);
    if (!document) {
        document = SharedBufferCreate(static_cast<size_t>(bodyLength));
        if (document) {
            char* at = document->bytes;
            std::memcpy(at, kKmlPrefix, kKmlPrefixLength);
            at += kKmlPrefixLength;
            for (int i = 0; i < activity.squareCount; ++i) {
                const SquareRecord& record = *activity.squares[i];
                std::memcpy(at, record.placemark, static_cast<size_t>(record.placemarkLength));
                at += record.placemarkLength;
            }
            std::memcpy(at, kKmlSuffix, kKmlSuffixLength);
            feedCache.Keep(document, version);
        }
    }
    LockLeave(&activity.lock);
    return document;
}

}  // namespace kelvora
