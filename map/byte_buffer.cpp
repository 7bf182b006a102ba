// The growable byte buffer.
#include "byte_buffer.h"

#include <cstdlib>

namespace kelvora {

ByteBuffer::~ByteBuffer() { std::free(data); }

bool ByteBuffer::Reserve(size_t more) {
    if (failed) return false;
    if (capacity - length >= more) return true;
    size_t needed = length + more;
    if (needed < length) return !(failed = true);  // the size itself overflows
    size_t grown = capacity + capacity / 2;
    size_t target = grown > needed ? grown : needed;
    if (target < 256) target = 256;
    void* block = reallocate(data, target);
    if (!block) return !(failed = true);
    data = static_cast<char*>(block);
    capacity = target;
    return true;
}

}  // namespace kelvora
