// Whole pages from the system behind the platform interface.
#include "platform.h"

#include <sys/mman.h>
#include <unistd.h>

namespace kelvora {

namespace {

// On Linux a block asked for with a file is a shared mapping of a memory
// file (memfd), so that sendfile can hand its pages to a socket.
void* FileBackedPages(size_t bytes, PageFile* file) {
#if defined(__linux__)
    int fd = memfd_create("kelvora-document", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (block != MAP_FAILED) {
            *file = fd;
            return block;
        }
    }
    close(fd);
#else
    (void)bytes;
    (void)file;
#endif
    return nullptr;
}

}  // namespace

void* PageAllocate(size_t bytes, PageFile* file) {
    if (file) {
        *file = kNoPageFile;
        if (void* block = FileBackedPages(bytes, file)) return block;
    }
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void PageRelease(void* block, size_t bytes, PageFile file) {
    if (block) munmap(block, bytes);
    // Pages a socket still holds stay until it has sent them.
    if (file != kNoPageFile) close(static_cast<int>(file));
}

void ForgetReadOnlyPages(const void* data, size_t bytes) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) / page * page;
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

}  // namespace kelvora
