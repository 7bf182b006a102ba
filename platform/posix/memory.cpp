// Whole pages from the system behind the platform interface.
#include "platform.h"

#include <sys/mman.h>

namespace kelvora {

void* PageAllocate(size_t bytes) {
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void PageRelease(void* block, size_t bytes) {
    if (block) munmap(block, bytes);
}

}  // namespace kelvora
