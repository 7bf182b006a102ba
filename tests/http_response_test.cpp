// A response's three pieces, and the shared buffers and cache its bodies come
// from: what goes out from any point on, who holds a buffer, when a cached
// one is handed out again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "response.h"
#include "shared_buffer.h"

namespace kelvora {
namespace {

// Checks a response by joining the pieces it offers and comparing them with the matching tail of
// the whole text, and checks shared buffers by reading their reference count after each step. The
// count is the thread through the later tests: creating a buffer, acquiring it or getting it from
// the cache gives the test a reference, which it must either hand to a response or release itself.
std::string Text(const SendPiece* pieces, int count) {
    std::string all;
    for (int i = 0; i < count; ++i) all.append(static_cast<const char*>(pieces[i].data), pieces[i].length);
    return all;
}

// The caller owns the one reference the new buffer starts with.
SharedBuffer* BufferOf(const std::string& text) {
    SharedBuffer* buffer = SharedBufferCreate(text.size());
    std::memcpy(buffer->bytes, text.data(), text.size());
    return buffer;
}

// "HTTP/1.1" lead, " 200 OK\r\n\r\n" head, "<body>" body: 8 + 11 + 6 bytes.
struct SkipCase {
    const char* name;
    size_t skip;
    int pieces;
};

class ResponsePieces : public ::testing::TestWithParam<SkipCase> {};

TEST_P(ResponsePieces, AreTheRestFromAnyByteOn) {
    const char lead[] = "HTTP/1.1";
    const std::string whole = std::string(lead) + " 200 OK\r\n\r\n<body>";
    Response response;
    response.SetLead(lead, 8);
    ASSERT_TRUE(response.AppendHead(" 200 OK\r\n\r\n", 11));
    // The response takes over the reference from BufferOf, so the test releases nothing.
    response.SetSharedBody(BufferOf("<body>"));
    ASSERT_EQ(response.Length(), whole.size());
    SendPiece pieces[3];
    // A skip of 10 passes the 8 lead bytes and 2 of the head, leaving 9 head bytes and the 6 of
    // the body: two pieces, 15 bytes.
    int count = response.Pieces(GetParam().skip, pieces);
    EXPECT_EQ(count, GetParam().pieces);
    // With a skip of 25, substr starts exactly at the end, which is allowed and gives an empty
    // string, matching zero pieces.
    EXPECT_EQ(Text(pieces, count), whole.substr(GetParam().skip));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Skips, ResponsePieces, ::testing::Values(
    SkipCase{"Whole", 0, 3},
    SkipCase{"InsideTheLead", 3, 3},
    SkipCase{"AtTheEndOfTheLead", 8, 2},
    SkipCase{"InsideTheHead", 10, 2},
    SkipCase{"AtTheBody", 19, 1},
    SkipCase{"LastByte", 24, 1},
    SkipCase{"AllSent", 25, 0}),
    [](const auto& c) { return std::string(c.param.name); });
// clang-format on

TEST(Response, EmptyPiecesAreLeftOutAndAFullHeadIsRefused) {
    Response response;
    EXPECT_EQ(response.Length(), 0u);
    SendPiece pieces[3];
    EXPECT_EQ(response.Pieces(0, pieces), 0);
    static const char kBody[] = "static";
    response.SetStaticBody(kBody, 6);
    EXPECT_EQ(response.Pieces(0, pieces), 1);
    EXPECT_EQ(pieces[0].data, kBody) << "static bytes go out where they are";

    // Leaves one byte free. The refused "xy" must not be written in part, or the single "x" after
    // it would no longer fit.
    std::string fits(kResponseHeadCapacity - 1, 'h');
    EXPECT_TRUE(response.AppendHead(fits.data(), fits.size()));
    EXPECT_FALSE(response.AppendHead("xy", 2));
    EXPECT_TRUE(response.AppendHead("x", 1));
    EXPECT_EQ(response.headLength, static_cast<size_t>(kResponseHeadCapacity));
    response.Release();
    EXPECT_EQ(response.Length(), 0u);
}

TEST(SharedBuffer, LastHolderFreesItAndResponsesHoldTheirOwnReference) {
    // Small and paged buffers alike; AddressSanitizer shows a use after the
    // free or a buffer left over.
    for (size_t length : {size_t{0}, size_t{10}, kPagedBufferBytes - 1, kPagedBufferBytes, size_t{3} << 20}) {
        SharedBuffer* buffer = SharedBufferCreate(length);
        ASSERT_NE(buffer, nullptr) << length;
        EXPECT_EQ(buffer->length, length);
        std::memset(buffer->bytes, 'x', length);
        {
            Response a;
            Response b;
            a.SetSharedBody(SharedBufferAcquire(buffer));
            b.SetSharedBody(SharedBufferAcquire(buffer));
            // One reference from the creation and one for each response.
            EXPECT_EQ(buffer->references.load(), 3);
            a.SetStaticBody("s", 1);  // drops a's reference
            EXPECT_EQ(buffer->references.load(), 2);
        }
        // The end of the scope destroyed b, which gave back its reference; a had already dropped
        // its own.
        EXPECT_EQ(buffer->references.load(), 1);
        if (length > 0) {
            EXPECT_EQ(buffer->bytes[length - 1], 'x') << "still there for the last holder";
        }
        SharedBufferRelease(buffer);
    }
    SharedBufferRelease(nullptr);
    EXPECT_EQ(SharedBufferAcquire(nullptr), nullptr);
}

TEST(BufferCache, HandsOutTheSameBufferOnlyForTheSameVersion) {
    BufferCache cache;
    EXPECT_EQ(cache.Reuse(0), nullptr) << "nothing kept yet";
    SharedBuffer* first = BufferOf("first");
    // Keep adds a reference for the cache and leaves the maker's in place, so the test still has
    // to release first.
    cache.Keep(first, 7);
    SharedBuffer* again = cache.Reuse(7);
    EXPECT_EQ(again, first);
    // A miss adds no reference, so the count below stays at 3.
    EXPECT_EQ(cache.Reuse(8), nullptr);
    EXPECT_EQ(first->references.load(), 3) << "the maker's, the cache's and the one handed out";

    SharedBuffer* second = BufferOf("second");
    cache.Keep(second, 8);
    EXPECT_EQ(first->references.load(), 2) << "the cache dropped its own";
    EXPECT_EQ(cache.Reuse(7), nullptr);
    SharedBuffer* third = cache.Reuse(8);
    EXPECT_EQ(third, second);
    SharedBufferRelease(first);
    SharedBufferRelease(again);
    // Takes second from 3 references to 2, and the next release to 1, the cache's own.
    SharedBufferRelease(second);
    SharedBufferRelease(third);
    cache.Keep(nullptr, 0);  // drops the last reference
    // Asks for the very version just passed to Keep: with no buffer kept, a matching number still
    // gives null.
    EXPECT_EQ(cache.Reuse(0), nullptr);
}

}  // namespace
}  // namespace kelvora
