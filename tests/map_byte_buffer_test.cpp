// The growable byte buffer: contents kept across growth, a failed growth that
// sticks until Clear, and sizes that overflow.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "byte_buffer.h"

namespace kelvora {
namespace {

void* NoMemory(void*, size_t) { return nullptr; }

TEST(ByteBuffer, KeepsEveryByteAcrossGrowth) {
    ByteBuffer b;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        std::string piece = std::to_string(i) + ",";
        b.Append(piece.data(), piece.size());
        expected += piece;
    }
    b.Append('x');
    b.Literal("yz");
    expected += "xyz";
    ASSERT_FALSE(b.failed);
    EXPECT_EQ(std::string(b.data, b.length), expected);
    EXPECT_GE(b.capacity, b.length);
}

TEST(ByteBuffer, FailureSticksUntilClearAndKeepsWhatWasWritten) {
    ByteBuffer b;
    b.Literal("kept");
    size_t capacity = b.capacity;
    b.reallocate = NoMemory;
    b.Append(std::string(capacity, 'x').data(), capacity);  // needs more room
    EXPECT_TRUE(b.failed);
    b.Literal("!");  // would fit the room there is, but the text is incomplete already
    EXPECT_EQ(std::string(b.data, b.length), "kept");
    EXPECT_FALSE(b.Reserve(0));
    b.Clear();
    EXPECT_FALSE(b.failed);
    b.Literal("again");
    EXPECT_EQ(std::string(b.data, b.length), "again");
}

TEST(ByteBuffer, SizeThatOverflowsFails) {
    ByteBuffer b;
    b.Literal("ab");
    EXPECT_FALSE(b.Reserve(SIZE_MAX));
    EXPECT_TRUE(b.failed);
    EXPECT_EQ(std::string(b.data, b.length), "ab");
}

// Counting: the same appends, nothing written, every byte counted; then the
// caller's block of exactly that size takes them all, and one byte more
// fails without writing past it.
TEST(ByteBuffer, CountsThenWritesIntoTheCallersBlock) {
    auto appendAll = [](ByteBuffer& b) {
        b.ReserveAhead(1 << 20);
        b.Literal("{\"a\":");
        for (int i = 0; i < 300; ++i) b.Append(std::to_string(i).data(), std::to_string(i).size());
        b.Append('}');
    };
    ByteBuffer counted;
    counted.Literal("owned first");
    counted.UseBlock(nullptr, 0);
    appendAll(counted);
    EXPECT_FALSE(counted.failed);
    EXPECT_EQ(counted.data, nullptr);
    ByteBuffer reference;
    appendAll(reference);
    ASSERT_EQ(counted.length, reference.length);

    std::string block(counted.length + 1, '#');
    ByteBuffer written;
    written.UseBlock(&block[0], counted.length);
    appendAll(written);
    EXPECT_FALSE(written.failed);
    EXPECT_EQ(written.capacity, counted.length) << "a borrowed block is never grown";
    EXPECT_EQ(block, std::string(reference.data, reference.length) + "#");
    written.Append('!');
    EXPECT_TRUE(written.failed);
    EXPECT_EQ(block.back(), '#') << "nothing past the block";
}

}  // namespace
}  // namespace kelvora
