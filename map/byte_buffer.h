// A growable contiguous run of bytes on the heap, for a document that is built
// whole before it is sent. Growth that cannot get memory marks the buffer
// failed instead of throwing: every later append does nothing, and the owner
// checks `failed` once at the end.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace kelvora {

struct ByteBuffer {
    char* data = nullptr;  // malloc'd bytes, null until the first growth; owned
    size_t length = 0;     // bytes written
    size_t capacity = 0;   // bytes allocated at `data`
    bool failed = false;   // memory could not be had: `data` holds an incomplete text
    // Where growth takes its memory; tests put a failing one here.
    void* (*reallocate)(void* block, size_t bytes) = std::realloc;

    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer();

    // Makes room for `more` bytes past `length`, growing by at least half
    // again. Returns false, and marks the buffer failed, when it cannot (also
    // when it had failed before); the bytes written so far stay.
    bool Reserve(size_t more);

    // Appends `count` bytes unless the buffer has failed or cannot grow.
    void Append(const void* bytes, size_t count) {
        if (capacity - length < count && !Reserve(count)) return;
        if (failed) return;
        std::memcpy(data + length, bytes, count);
        length += count;
    }
    void Append(char c) { Append(&c, 1); }
    template <size_t N>
    void Literal(const char (&text)[N]) {
        Append(text, N - 1);
    }

    // Empties the buffer for the next document and clears `failed`; keeps the
    // memory.
    void Clear() {
        length = 0;
        failed = false;
    }
};

}  // namespace kelvora
