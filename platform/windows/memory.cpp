// Whole pages from the system behind the platform interface.
#include "platform.h"

namespace kelvora {

// Windows sends from memory: no block has a file for SendPages.
void* PageAllocate(size_t bytes, PageFile* file) {
    if (file) *file = kNoPageFile;
    return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void PageRelease(void* block, size_t, PageFile) {
    if (block) VirtualFree(block, 0, MEM_RELEASE);
}

void ForgetReadOnlyPages(const void* data, size_t bytes) {
    // The pages are not locked, so the call "fails" with ERROR_NOT_LOCKED
    // after taking them out of the working set, which is all that is asked.
    VirtualUnlock(const_cast<void*>(data), bytes);
}

}  // namespace kelvora
