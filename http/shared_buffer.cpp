// Reference-counted immutable buffers and the cache of the last one made.
#include "shared_buffer.h"

#include <cstdlib>
#include <new>

#include "platform.h"

namespace kelvora {

SharedBuffer* SharedBufferCreate(size_t length) {
    if (length > SIZE_MAX - sizeof(SharedBuffer)) return nullptr;
    // The header and the bytes in one block: one allocation per document.
    size_t size = sizeof(SharedBuffer) + length;
    size_t pages = length >= kPagedBufferBytes ? size : 0;
    PageFile file = kNoPageFile;
    void* block = pages != 0 ? PageAllocate(size, &file) : std::malloc(size);
    if (!block) return nullptr;
    auto* buffer = new (block) SharedBuffer;
    buffer->references.store(1, std::memory_order_relaxed);
    buffer->length = length;
    buffer->bytes = static_cast<char*>(block) + sizeof(SharedBuffer);
    buffer->pages = pages;
    buffer->file = file;
    return buffer;
}

SharedBuffer* SharedBufferAcquire(SharedBuffer* buffer) {
    // A new holder gets its reference from one that already has one, so the
    // count cannot reach 0 meanwhile; no ordering is needed.
    if (buffer) buffer->references.fetch_add(1, std::memory_order_relaxed);
    return buffer;
}

void SharedBufferRelease(SharedBuffer* buffer) {
    if (!buffer) return;
    // Every holder's reads of the bytes happen before the free.
    if (buffer->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    size_t pages = buffer->pages;
    PageFile file = buffer->file;
    buffer->~SharedBuffer();
    if (pages != 0) {
        PageRelease(buffer, pages, file);
    } else {
        std::free(buffer);
    }
}

SharedBuffer* BufferCache::Reuse(uint32_t sourceVersion) {
    if (!buffer || version != sourceVersion) return nullptr;
    return SharedBufferAcquire(buffer);
}

void BufferCache::Keep(SharedBuffer* fresh, uint32_t sourceVersion) {
    SharedBufferAcquire(fresh);
    SharedBufferRelease(buffer);
    buffer = fresh;
    version = sourceVersion;
}

}  // namespace kelvora
