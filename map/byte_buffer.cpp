// The growable byte buffer.
#include "byte_buffer.h"

#include <cstdint>
#include <cstdlib>

namespace kelvora {

// Manages the buffer's memory, owned or borrowed; `borrowed` decides whether it may be freed or
// grown.
ByteBuffer::~ByteBuffer() {
    if (!borrowed) std::free(data);
}

void ByteBuffer::UseBlock(char* block, size_t size) {
    if (!borrowed) std::free(data);
    borrowed = true;
    data = block;
    // When counting, SIZE_MAX lets appends pass the room check without reaching Reserve's refusal
    // to grow borrowed memory.
    capacity = block ? size : SIZE_MAX;
    Clear();
}

bool ByteBuffer::Reserve(size_t more) {
    if (failed) return false;
    if (capacity - length >= more) return true;
    if (borrowed) return !(failed = true);
    size_t needed = length + more;
    if (needed < length) return !(failed = true);  // the size itself overflows
    // Capacity 256, length 250 and 10 more need 260; half again gives 384, which wins.
    size_t grown = capacity + capacity / 2;
    size_t target = grown > needed ? grown : needed;
    if (target < 256) target = 256;
    void* block = reallocate(data, target);
    // The old block stays in `data`, still freed by the destructor.
    if (!block) return !(failed = true);
    data = static_cast<char*>(block);
    capacity = target;
    return true;
}

}  // namespace kelvora
