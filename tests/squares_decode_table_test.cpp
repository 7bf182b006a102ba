// The decodes a Reply can echo: kept per instance and call only while a
// square holds the call, the last one of each call, its fields byte for byte,
// the instance's sender and schema, forgotten with the square, at Reset and
// at the instance's Close, and bounded in calls and in instances. WSPR spots
// beside them: the newest heard of their calls, never replied to, kept
// through a Clear.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "activity_state.h"
#include "datagram_builder.h"
#include "decode_table.h"
#include "receiver.h"
#include "square_table.h"
#include "test_support.h"

namespace kelvora {
namespace {

using test::DecodeDatagram;
using test::DecodeFields;

class DecodeTableTest : public test::TableTest {
protected:
    void Receive(const std::vector<uint8_t>& d, uint16_t port = 50000, uint32_t address = 0x7F000001u) {
        std::memcpy(intakeReceiver.datagrams[0], d.data(), d.size());
        test::CaptureStdout(
            [&] { HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>(d.size()), address, port); });
    }
    void Decode(const std::string& text, const std::string& id = "WSJT-X", int32_t snr = -12) {
        DecodeFields f;
        f.id = id;
        f.snr = snr;
        Receive(DecodeDatagram(text, f));
    }
    // The lookup's outcome, and the instance and decode it found.
    ReplyLookup Find(const std::string& call, const char* id = nullptr) {
        LockEnter(&activity.lock);
        instance = nullptr;
        kept = nullptr;
        ReplyLookup r = FindReplyDecode(call.data(), call.size(), id, id ? std::strlen(id) : 0, &instance, &kept);
        LockLeave(&activity.lock);
        return r;
    }
    int32_t Snr() const {
        const uint8_t* p = kept->decode.snr;
        return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
    }
    std::string Message() const { return std::string(kept->decode.message, kept->decode.messageLength); }

    const DecodeInstance* instance = nullptr;
    const KeptDecode* kept = nullptr;
};

TEST_F(DecodeTableTest, KeepsTheLastDecodeOfEachCallOfAnActiveSquare) {
    Decode("CQ Q1AAA FN42", "WSJT-X", -12);
    Decode("Q9ZZZ Q1AAA -05", "WSJT-X", -7);  // no grid, but Q1AAA's square holds it
    ASSERT_EQ(Find("Q1AAA"), ReplyLookup::found);
    EXPECT_EQ(Snr(), -7);
    EXPECT_EQ(Message(), "Q9ZZZ Q1AAA -05");
    EXPECT_STREQ(instance->id, "WSJT-X");
    // A call no square holds is not kept, nor a call only contained in one.
    Decode("CQ Q2BBB RR73");
    Decode("CQ Q1AA -01");
    EXPECT_EQ(Find("Q2BBB"), ReplyLookup::noDecode);
    EXPECT_EQ(Find("Q1AA"), ReplyLookup::noDecode);
    // Only the sender: the call it answers is not the one kept.
    EXPECT_EQ(Find("Q9ZZZ"), ReplyLookup::noDecode);
}

// `kept` moves with every Decode kept, a call heard again included (what the
// map shows of it changed), `changes` only with what a Reply can name; a
// Decode not kept moves neither.
TEST_F(DecodeTableTest, EveryDecodeKeptIsCountedInKept) {
    Decode("CQ Q1AAA FN42");
    const uint32_t keptBefore = decodeTable.kept;
    const uint32_t changes = decodeTable.changes;
    Decode("Q9ZZZ Q1AAA -05");
    EXPECT_EQ(decodeTable.kept, keptBefore + 1);
    EXPECT_EQ(decodeTable.changes, changes);
    Decode("CQ Q7ZZZ");  // no square holds Q7ZZZ: not kept
    EXPECT_EQ(decodeTable.kept, keptBefore + 1);
    EXPECT_EQ(decodeTable.changes, changes);
}

TEST_F(DecodeTableTest, MessageAndFieldsAsReceivedAnnotationsIncluded) {
    DecodeFields f;
    f.timeMs = 61815000;
    f.deltaTime = -0.0;
    f.deltaFrequency = 2200;
    f.mode = "#*";
    f.lowConfidence = true;
    Receive(DecodeDatagram("CQ Q1AAA FN42  ? a1", f));
    ASSERT_EQ(Find("Q1AAA"), ReplyLookup::found);
    EXPECT_EQ(Message(), "CQ Q1AAA FN42  ? a1");
    EXPECT_EQ(std::string(kept->decode.mode, kept->decode.modeLength), "#*");
    const uint8_t time[4] = {0x03, 0xAF, 0x38, 0xD8};  // 17:10:15
    const uint8_t negativeZero[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t df[4] = {0, 0, 0x08, 0x98};
    EXPECT_EQ(0, std::memcmp(kept->decode.time, time, 4));
    EXPECT_EQ(0, std::memcmp(kept->decode.deltaTime, negativeZero, 8));
    EXPECT_EQ(0, std::memcmp(kept->decode.deltaFrequency, df, 4));
    EXPECT_EQ(kept->decode.lowConfidence, 1);
}

TEST_F(DecodeTableTest, ABodyEndingAfterTheMessageKeepsLowConfidenceZero) {
    std::vector<uint8_t> d = DecodeDatagram("CQ Q1AAA FN42");
    d.resize(d.size() - 2);  // no Low confidence, no Off air
    Receive(d);
    ASSERT_EQ(Find("Q1AAA"), ReplyLookup::found);
    EXPECT_EQ(kept->decode.lowConfidence, 0);
}

TEST_F(DecodeTableTest, WhatDoesNotFitIsNotKept) {
    Decode("CQ Q1AAA " + std::string(kDecodeMessageCapacity, 'X') + " FN42");
    EXPECT_EQ(Find("Q1AAA"), ReplyLookup::noDecode);
    const std::string longCall(kDecodeCallCapacity, 'Q');
    Decode("CQ " + longCall + " FN42");
    EXPECT_EQ(Find(longCall), ReplyLookup::noDecode);
    Decode("CQ Q2BBB FN42", std::string(kInstanceIdCapacity, 'I'));
    EXPECT_EQ(Find("Q2BBB"), ReplyLookup::noDecode);
}

TEST_F(DecodeTableTest, SourceAndSchemaFollowTheInstance) {
    DecodeFields f;
    f.schema = 3;
    Receive(DecodeDatagram("CQ Q1AAA FN42", f), 40001);
    ASSERT_EQ(Find("Q1AAA"), ReplyLookup::found);
    EXPECT_EQ(instance->source.port, 40001);
    EXPECT_EQ(instance->source.schema, 3u);
    // WSJT-X started again: its Status comes from another port first.
    test::StatusFields s;
    Receive(test::StatusDatagram(s), 40002, 0x0A000002u);
    ASSERT_EQ(Find("Q1AAA"), ReplyLookup::found);
    EXPECT_EQ(instance->source.port, 40002);
    EXPECT_EQ(instance->source.address, 0x0A000002u);
    EXPECT_EQ(instance->source.schema, 2u);
}

TEST_F(DecodeTableTest, LookupByInstance) {
    Decode("CQ Q1AAA FN42", "A");
    Decode("CQ Q1AAA FN42", "B", -3);
    Decode("CQ Q2BBB JO65", "B");
    EXPECT_EQ(Find("Q1AAA"), ReplyLookup::ambiguous);
    ASSERT_EQ(Find("Q1AAA", "B"), ReplyLookup::found);
    EXPECT_EQ(Snr(), -3);
    EXPECT_EQ(Find("Q2BBB"), ReplyLookup::found);
    EXPECT_EQ(Find("Q2BBB", "A"), ReplyLookup::noDecode);
    EXPECT_EQ(Find("Q2BBB", "C"), ReplyLookup::noInstance);
    LockEnter(&activity.lock);
    const DecodeInstance* holders[kMaxInstances];
    int n = InstancesWithDecode("Q1AAA", 5, holders);
    LockLeave(&activity.lock);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(holders[0]->id, "A");
    EXPECT_STREQ(holders[1]->id, "B");
}

TEST_F(DecodeTableTest, ForgottenWithTheLastSquareOfTheCall) {
    Decode("CQ Q1AAA FN42");
    Decode("CQ Q1AAA FN43");  // portable on a square's edge: two squares hold it
    Decode("CQ Q2BBB JO65");
    const uint32_t changes = decodeTable.changes;
    test::fakeNow += 60000;
    Decode("CQ Q1AAA FN43");
    test::fakeNow += kSquareTimeoutMs - 30000;
    LockEnter(&activity.lock);
    ExpireSquares(test::fakeNow);  // FN42 and JO65 leave (JO65, moved into FN42's slot, at the next sweep)
    ExpireSquares(test::fakeNow);
    LockLeave(&activity.lock);
    ASSERT_EQ(activity.squareCount, 1);
    EXPECT_EQ(Find("Q1AAA"), ReplyLookup::found);
    EXPECT_EQ(Find("Q2BBB"), ReplyLookup::noDecode);
    EXPECT_NE(decodeTable.changes, changes);
    ResetSquares();
    EXPECT_EQ(Find("Q1AAA"), ReplyLookup::noDecode);
}

TEST_F(DecodeTableTest, ForgottenWithTheInstancesClose) {
    Decode("CQ Q1AAA FN42", "A");
    Decode("CQ Q1AAA FN42", "B");
    Receive(test::CloseDatagram("A"));
    EXPECT_EQ(Find("Q1AAA", "A"), ReplyLookup::noInstance);
    EXPECT_EQ(Find("Q1AAA"), ReplyLookup::found);
    EXPECT_STREQ(instance->id, "B");
}

// kMaxReplyDecodes calls fill an instance; each new call then takes the
// place of the one heard the longest ago, and every other stays found (the
// index keeps every probe run whole as calls leave it).
TEST_F(DecodeTableTest, AFullInstanceForgetsTheCallsHeardLongestAgo) {
    constexpr int kNew = 100;
    std::vector<std::string> calls;
    for (int i = 0; i < kMaxReplyDecodes + kNew; ++i) {
        calls.push_back("Q" + std::to_string(i) + "X");
        const std::string grid = "FN" + std::to_string(10 + i / 50);  // 50 calls a square, below its bound
        ReportGrid(grid.c_str(), calls.back().c_str());
    }
    for (int i = 0; i < kMaxReplyDecodes; ++i) {
        test::fakeNow += 1;
        Decode("CQ " + calls[i] + " -10");
    }
    test::fakeNow += 1;
    Decode("CQ " + calls[0] + " -10");  // heard again: calls[1] is now the oldest
    for (int i = kMaxReplyDecodes; i < kMaxReplyDecodes + kNew; ++i) {
        test::fakeNow += 1;
        Decode("CQ " + calls[i] + " -10");
    }
    int found = 0;
    for (int i = 0; i < kMaxReplyDecodes + kNew; ++i) {
        const bool gone = i >= 1 && i <= kNew;
        EXPECT_EQ(Find(calls[i]), gone ? ReplyLookup::noDecode : ReplyLookup::found) << calls[i];
        found += !gone;
    }
    EXPECT_EQ(found, kMaxReplyDecodes);
}

// Calls that leave with their square make room, and the calls that stay
// keep the order they were heard in: once the instance is full again, the
// next to go are the oldest of those.
TEST_F(DecodeTableTest, TheOrderHeardSurvivesCallsLeaving) {
    std::vector<std::string> calls;
    auto grid = [](int i) { return "FN" + std::to_string(10 + i / 50); };
    for (int i = 0; i < kMaxReplyDecodes; ++i) {
        calls.push_back("Q" + std::to_string(i) + "X");
        ReportGrid(grid(i).c_str(), calls.back().c_str());
    }
    // Heard in the reverse of the order the entries were made in.
    for (int i = kMaxReplyDecodes - 1; i >= 0; --i) Decode("CQ " + calls[i] + " -10");
    // Every square but FN10 (calls 0 to 49) is heard again later.
    test::fakeNow += 600000;
    for (int i = 50; i < kMaxReplyDecodes; i += 50) ReportGrid(grid(i).c_str(), calls[i].c_str());
    test::fakeNow += kSquareTimeoutMs - 500000;
    LockEnter(&activity.lock);
    ExpireSquares(test::fakeNow);
    ExpireSquares(test::fakeNow);
    LockLeave(&activity.lock);
    ASSERT_EQ(Find(calls[0]), ReplyLookup::noDecode);
    ASSERT_EQ(Find(calls[50]), ReplyLookup::found);
    // 50 new calls fill the room; three more push out the three heard first.
    for (int i = 0; i < 53; ++i) {
        const std::string call = "R" + std::to_string(i) + "Y";
        ReportGrid(i < 25 ? "GN10" : "GN11", call.c_str());
        Decode("CQ " + call + " -10");
        EXPECT_EQ(Find(call), ReplyLookup::found) << call;
    }
    for (int i = 50; i < kMaxReplyDecodes; ++i) {
        EXPECT_EQ(Find(calls[i]), i >= kMaxReplyDecodes - 3 ? ReplyLookup::noDecode : ReplyLookup::found) << calls[i];
    }
}

// ---- WSPR spots ----------------------------------------------------------------

std::vector<uint8_t> Own(const std::string& file) { return test::ReadFileBytes(test::OwnDataDir() + "/" + file); }

// WSJT-X 2.6.1 decoding "CQ JA1ZKM PM95" in FT8, and spotting JA1ZKM PM95 23 in WSPR.
const char kJa1zkmDecode[] = "wsjtx-more/reply_src_decode_cq_ja1zkm.bin";
const char kJa1zkmSpot[] = "wsjtx-more/wspr_1800_3_ja1zkm_pm95.bin";

class SpotTableTest : public DecodeTableTest {
protected:
    // The instances InstancesWithDecode lists for `call`, by Id.
    std::vector<std::string> Replyable(const std::string& call) {
        LockEnter(&activity.lock);
        const DecodeInstance* holders[kMaxInstances];
        int n = InstancesWithDecode(call.data(), call.size(), holders);
        LockLeave(&activity.lock);
        std::vector<std::string> ids;
        for (int i = 0; i < n; ++i) ids.emplace_back(holders[i]->id);
        return ids;
    }
    // The mode of what was heard of `call` last, over every instance, and its Id.
    std::string Newest(const std::string& call, std::string* id = nullptr) {
        LockEnter(&activity.lock);
        const DecodeInstance* of = nullptr;
        const KeptDecode* d = NewestDecode(call.data(), call.size(), test::fakeNow, &of);
        std::string mode = d ? std::string(d->decode.mode, d->decode.modeLength) : "";
        if (d && id) *id = of->id;
        LockLeave(&activity.lock);
        return mode;
    }
    void Spot(const std::string& call, const std::string& id, const std::string& grid = "FN42") {
        test::WsprFields f;
        f.id = id;
        f.grid = grid;
        Receive(test::WsprDatagram(call, f));
    }
};

// A spot takes the place of its instance's Decode of the call, as what was
// heard last: the call is then one to reply to there no more, named or not,
// until a Decode of it comes again. Each turn shows in `changes`.
TEST_F(SpotTableTest, ASpotAfterTheDecodeEndsTheReplyOnThatInstance) {
    Receive(Own(kJa1zkmDecode));
    ASSERT_EQ(Find("JA1ZKM"), ReplyLookup::found);
    EXPECT_EQ(Newest("JA1ZKM"), "~");
    uint32_t changes = decodeTable.changes;
    test::fakeNow += 120000;
    Receive(Own(kJa1zkmSpot));
    EXPECT_EQ(Newest("JA1ZKM"), "WSPR");
    EXPECT_EQ(Find("JA1ZKM"), ReplyLookup::noDecode);
    EXPECT_EQ(Find("JA1ZKM", "WSJT-X"), ReplyLookup::noDecode);
    EXPECT_TRUE(Replyable("JA1ZKM").empty());
    EXPECT_NE(decodeTable.changes, changes);
    changes = decodeTable.changes;
    Receive(Own(kJa1zkmSpot));  // heard again in WSPR: nothing a Reply can name changed
    EXPECT_EQ(decodeTable.changes, changes);
    test::fakeNow += 120000;
    Receive(Own(kJa1zkmDecode));
    ASSERT_EQ(Find("JA1ZKM", "WSJT-X"), ReplyLookup::found);
    EXPECT_EQ(Message(), "CQ JA1ZKM PM95");
    EXPECT_EQ(Replyable("JA1ZKM"), std::vector<std::string>{"WSJT-X"});
    EXPECT_NE(decodeTable.changes, changes);
}

// With two instances, the one holding the call's Decode is the one replied
// to, unnamed too, while the roster shows the newer spot of the other.
TEST_F(SpotTableTest, AnotherInstancesSpotLeavesTheDecodeToReplyTo) {
    Decode("CQ Q1AAA FN42", "A");
    test::fakeNow += 1000;
    Spot("Q1AAA", "B");
    std::string id;
    EXPECT_EQ(Newest("Q1AAA", &id), "WSPR");
    EXPECT_EQ(id, "B");
    ASSERT_EQ(Find("Q1AAA"), ReplyLookup::found);
    EXPECT_STREQ(instance->id, "A");
    EXPECT_EQ(Find("Q1AAA", "B"), ReplyLookup::noDecode);
    EXPECT_EQ(Replyable("Q1AAA"), std::vector<std::string>{"A"});
    // A call heard only in WSPR: shown, never replied to.
    Spot("Q2BBB", "A", "JO65");
    EXPECT_EQ(Newest("Q2BBB"), "WSPR");
    EXPECT_EQ(Find("Q2BBB"), ReplyLookup::noDecode);
    EXPECT_EQ(Find("Q2BBB", "A"), ReplyLookup::noDecode);
    EXPECT_TRUE(Replyable("Q2BBB").empty());
}

// A spot is kept only while a square holds its call, and leaves with it.
TEST_F(SpotTableTest, ASpotLeavesWithItsSquare) {
    Spot("Q1AAA", "A");
    ASSERT_EQ(Newest("Q1AAA"), "WSPR");
    test::fakeNow += kSquareTimeoutMs + 1;
    LockEnter(&activity.lock);
    ExpireSquares(test::fakeNow);
    LockLeave(&activity.lock);
    EXPECT_EQ(Newest("Q1AAA"), "");
}

// WSJT-X's Clear of Band Activity (as it sends it on Erase in WSPR mode)
// drops the Decodes, which no Reply could name afterwards; the spots stay,
// in the order they were heard, so that a full instance still lets the
// oldest go first.
TEST_F(SpotTableTest, AClearDropsTheDecodesAndKeepsTheSpots) {
    std::vector<std::string> calls;
    for (int i = 0; i < kMaxReplyDecodes; ++i) {
        calls.push_back("Q" + std::to_string(i) + "X");
        ReportGrid(("FN" + std::to_string(10 + i / 50)).c_str(), calls.back().c_str());
    }
    // Even calls spotted, odd ones decoded, one after the other.
    for (int i = 0; i < kMaxReplyDecodes; ++i) {
        test::fakeNow += 1;
        if (i % 2 == 0) {
            Spot(calls[i], "WSJT-X", "FN" + std::to_string(10 + i / 50));
        } else {
            Decode("CQ " + calls[i] + " -10");
        }
    }
    const uint32_t changes = decodeTable.changes;
    Receive(Own("wsjtx-more/wspr_clear_after_erase.bin"));
    EXPECT_NE(decodeTable.changes, changes);
    for (int i = 0; i < kMaxReplyDecodes; ++i) {
        EXPECT_EQ(Newest(calls[i]), i % 2 == 0 ? "WSPR" : "") << calls[i];
        EXPECT_EQ(Find(calls[i], "WSJT-X"), ReplyLookup::noDecode) << calls[i];
    }
    // Half the room is free again; filling it and three more lets the three
    // spots heard first go.
    for (int i = 0; i < kMaxReplyDecodes / 2 + 3; ++i) {
        const std::string call = "R" + std::to_string(i) + "Y";
        ReportGrid(("GN" + std::to_string(10 + i / 50)).c_str(), call.c_str());
        test::fakeNow += 1;
        Decode("CQ " + call + " -10");
        ASSERT_EQ(Find(call), ReplyLookup::found) << call;
    }
    for (int i = 0; i < kMaxReplyDecodes; i += 2) {
        EXPECT_EQ(Newest(calls[i]), i < 6 ? "" : "WSPR") << calls[i];
    }
    // A Clear with nothing but spots left changes nothing.
    Receive(test::ClearDatagram("WSJT-X"));
    Receive(test::ClearDatagram("WSJT-X"));
    const uint32_t after = decodeTable.changes;
    Receive(test::ClearDatagram("WSJT-X"));
    EXPECT_EQ(decodeTable.changes, after);
}

TEST_F(DecodeTableTest, ANewInstanceBeyondTheBoundTakesTheOneHeardLongestAgo) {
    for (int i = 0; i < kMaxInstances; ++i) {
        test::fakeNow += 1;
        Decode("CQ Q1AAA FN42", "I" + std::to_string(i));
    }
    test::fakeNow += 1;
    Decode("CQ Q1AAA FN42", "I0");  // I1 is now heard the longest ago
    test::fakeNow += 1;
    Decode("CQ Q1AAA FN42", "NEW");
    EXPECT_EQ(Find("Q1AAA", "NEW"), ReplyLookup::found);
    EXPECT_EQ(Find("Q1AAA", "I1"), ReplyLookup::noInstance);
    EXPECT_EQ(Find("Q1AAA", "I0"), ReplyLookup::found);
}

}  // namespace
}  // namespace kelvora
