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

}  // namespace
}  // namespace kelvora
