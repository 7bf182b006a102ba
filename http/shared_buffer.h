// Immutable bytes shared by reference count, and a cache that keeps the last
// such buffer a maker made. A document is made once, under the lock of what it
// shows, and then sent to any number of clients at their own pace, each send
// holding a reference until it is done, with no lock held and no copy made.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform.h"

namespace kelvora {

// The count is atomic: holders are taken and dropped mostly on the server
// thread, but also by Stop on its caller's thread and by whoever calls a
// document maker (tests, the fuzzer); one locked increment per response costs
// nothing beside sending it.
struct SharedBuffer {
    std::atomic<int32_t> references;  // holders; the last release frees the buffer
    size_t length;                    // bytes at `bytes`
    char* bytes;                      // `length` bytes, in the same block, after this header
    size_t pages;                     // the block's size when it came from PageAllocate; 0 from the heap
    PageFile file;                    // the block's file for SendPages (bytes at offset `bytes - this`), or kNoPageFile
};

// From this size on a buffer takes whole pages from the system and gives them
// back when freed: a heap would keep the room of a freed document of a
// megabyte and grow again for the next.
constexpr size_t kPagedBufferBytes = 65536;

// A buffer of `length` bytes (contents undefined) with one reference, the
// caller's; null when the memory cannot be had. Its maker fills `bytes`
// before handing it on; from then on nobody writes it.
SharedBuffer* SharedBufferCreate(size_t length);

// Adds a reference for another holder and returns `buffer`. Null is passed through.
SharedBuffer* SharedBufferAcquire(SharedBuffer* buffer);

// Drops one reference; the last one frees the buffer. Null does nothing.
void SharedBufferRelease(SharedBuffer* buffer);

// The last buffer one maker made, with the version of its source at the time
// (a count the source raises whenever what the buffer shows may have
// changed), so that the buffer is made again only when the source changed.
// Not locked itself: whatever guards the source guards the cache.
struct BufferCache {
    SharedBuffer* buffer = nullptr;  // one reference, the cache's own; null until the first Keep
    uint32_t version = 0;            // the source's version when `buffer` was made

    // `buffer` with a reference for the caller when it was made at
    // `sourceVersion`; null when it is older or there is none.
    SharedBuffer* Reuse(uint32_t sourceVersion);
    // Holds `fresh` (a reference of the cache's own) in place of the buffer
    // held so far, whose reference is dropped. Null only drops it.
    void Keep(SharedBuffer* fresh, uint32_t sourceVersion);
};

}  // namespace kelvora
