// Whole pages from the system behind the platform interface.
#include "platform.h"

namespace kelvora {

void* PageAllocate(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); }

void PageRelease(void* block, size_t) {
    if (block) VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace kelvora
