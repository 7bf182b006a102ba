// The table's search index against a walk over the records: every square
// found at its slot through additions and removals, every square that holds
// a call among its candidates, and a table changed behind the index's back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "activity_state.h"
#include "square_index.h"
#include "square_table.h"
#include "test_support.h"

namespace kelvora {
namespace {

using test::fakeNow;

// The i-th of 1000 distinct grids.
std::string Grid(int i) {
    char grid[5] = {static_cast<char>('A' + i / 100 % 18), static_cast<char>('A' + i / 10 % 10),
                    static_cast<char>('0' + i % 10), static_cast<char>('0' + i / 200), 0};
    return grid;
}

// The slot a walk over the records finds for `grid`, or -1.
int WalkedSlot(const std::string& grid) {
    for (int i = 0; i < activity.squareCount; ++i) {
        if (std::memcmp(activity.squares[i]->grid, grid.data(), 4) == 0) return i;
    }
    return -1;
}

class SquareIndex : public test::TableTest {};

// 1000 squares fill the key table half; sweeps then remove them, the first
// four each taking the squares of one more stamp, the later ones what the
// sweeps before passed over. Each removal moves the last slot into the freed
// one and closes a probe run. After every sweep each grid is where the walk
// finds it.
TEST_F(SquareIndex, FindsEverySquareThroughRemovals) {
    const uint32_t start = fakeNow;
    for (int i = 0; i < kMaxSquares; ++i) {
        fakeNow = start + static_cast<uint32_t>((i * 7) % 4);  // four stamps, mixed over the slots
        ReportGrid(Grid(i).c_str(), "Q1AAA");
    }
    ASSERT_EQ(activity.squareCount, kMaxSquares);
    for (uint32_t sweep = 0; sweep <= 20 && activity.squareCount > 0; ++sweep) {
        LockEnter(&activity.lock);
        if (sweep != 0) {
            const uint32_t stamp = sweep < 4 ? sweep - 1 : 3;
            test::CaptureStdout([&] { ExpireSquares(start + stamp + kSquareTimeoutMs + 1); });
        }
        for (int i = 0; i < kMaxSquares; ++i) {
            const std::string grid = Grid(i);
            ASSERT_EQ(IndexFindSlot(GridKey(grid.c_str())), WalkedSlot(grid)) << grid << " sweep " << sweep;
        }
        LockLeave(&activity.lock);
    }
    EXPECT_EQ(activity.squareCount, 0);
}

// Every square whose calls text contains the query is among its candidates,
// whatever part of a call the query is; no candidate lies past the table;
// and a call that no square holds rules out nearly every slot.
TEST_F(SquareIndex, CandidatesHoldEverySquareThatHoldsTheCall) {
    std::vector<std::string> calls;
    for (int i = 0; i < kMaxSquares; ++i) {
        for (int k = 0; k < 3; ++k) {
            char call[16];
            std::snprintf(call, sizeof call, "%c%dX%03d", 'K' + (i + k) % 8, (i + k) % 10, (i * 31 + k * 7) % 997);
            ReportGrid(Grid(i).c_str(), call);
            if (i % 50 == 0) calls.push_back(call);
        }
    }
    std::vector<std::string> queries = {"Q9ZZZ", "ZZ", "X999X"};
    for (const std::string& call : calls) {
        for (size_t at = 0; at < call.size(); ++at) {
            for (size_t length = 1; at + length <= call.size(); ++length) queries.push_back(call.substr(at, length));
        }
    }
    LockEnter(&activity.lock);
    for (const std::string& query : queries) {
        uint64_t slots[kIndexSlotWords];
        IndexCallCandidates(query.c_str(), slots);
        int candidates = 0;
        for (int i = 0; i < kIndexSlotWords * 64; ++i) {
            const bool candidate = (slots[i / 64] >> (i % 64)) & 1;
            candidates += candidate;
            if (i >= activity.squareCount) {
                ASSERT_FALSE(candidate) << query << " slot " << i;
                continue;
            }
            if (std::strstr(activity.squares[i]->calls, query.c_str())) {
                ASSERT_TRUE(candidate) << query << " " << i;
            }
        }
        if (query.size() == 5 && query[0] == 'Q') {
            EXPECT_LT(candidates, 20) << query;
        }
    }
    LockLeave(&activity.lock);
}

// Records moved in the table without the index (only a fault elsewhere would
// do it) are found where they are: the index is built again.
TEST_F(SquareIndex, RebuiltWhenTheTableChangedBehindIt) {
    for (int i = 0; i < 10; ++i) ReportGrid(Grid(i).c_str(), ("Q" + std::to_string(i)).c_str());
    LockEnter(&activity.lock);
    std::swap(activity.squares[0], activity.squares[9]);
    EXPECT_EQ(IndexFindSlot(GridKey(Grid(0).c_str())), 9);
    EXPECT_EQ(IndexFindSlot(GridKey(Grid(9).c_str())), 0);
    uint64_t slots[kIndexSlotWords];
    IndexCallCandidates("Q9", slots);
    EXPECT_TRUE(slots[0] & 1);
    std::swap(activity.squares[0], activity.squares[9]);
    LockLeave(&activity.lock);
}

}  // namespace
}  // namespace kelvora
