// A growable contiguous run of bytes on the heap, for a document that is built
// whole before it is sent. Growth that cannot get memory marks the buffer
// failed instead of throwing: every later append does nothing, and the owner
// checks `failed` once at the end. The same appends can also only count the
// bytes, or write into a block of the caller's that is never grown (UseBlock),
// so that a document can be measured and then written where it will stay.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace kelvora {

struct ByteBuffer {
    char* data = nullptr;   // malloc'd bytes, null until the first growth; owned unless `borrowed`
    size_t length = 0;      // bytes written (or only counted, with `data` null and `borrowed`)
    size_t capacity = 0;    // bytes allocated at `data`
    bool failed = false;    // memory could not be had: `data` holds an incomplete text
    bool borrowed = false;  // `data` is the caller's block (or null: counting), never grown or freed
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

    // Grows ahead for `more` bytes past `length` when the buffer owns its
    // memory, so that a document whose size is about known grows once;
    // a borrowed block is left as it is. Failing to grow marks it failed.
    void ReserveAhead(size_t more) {
        if (!borrowed) Reserve(more);
    }

    // Makes every later write go into the `size` bytes at `block`, which stay
    // the caller's: an append past them marks the buffer failed. With a null
    // block nothing is written and `length` only counts the bytes appended.
    // Empties the buffer first and frees the memory it owned.
    void UseBlock(char* block, size_t size);

    // Appends `count` bytes unless the buffer has failed or cannot grow.
    void Append(const void* bytes, size_t count) {
        if (capacity - length < count && !Reserve(count)) return;
        if (failed) return;
        if (data) std::memcpy(data + length, bytes, count);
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
