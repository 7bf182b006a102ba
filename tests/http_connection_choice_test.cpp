// The rule that picks the connection to close for a newcomer: a table of
// connections described by plain values, and the one the rule closes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection_choice.h"

namespace kelvora {
namespace {

constexpr uint64_t kNormal = 50u << 20;  // Google Earth or a browser over loopback
constexpr uint64_t kSlow = 256u << 10;
constexpr uint64_t kSlower = 64u << 10;
constexpr uint64_t kAtOnce = kPaceAtOnce;
constexpr uint64_t kUnknown = kPaceUnknown;

// Shorthands for the rows: what each connection is doing.
ConnectionView Sending(uint64_t pace, uint32_t heldMs) {
    ConnectionView c;
    c.open = true;
    c.sending = true;
    c.answered = true;
    c.pace = pace;
    c.heldMs = heldMs;
    return c;
}
// Kept between two requests after answers taken at `pace`, idle since.
ConnectionView Between(uint64_t pace, uint32_t idleMs, uint32_t heldMs) {
    ConnectionView c;
    c.open = true;
    c.answered = true;
    c.pace = pace;
    c.idleMs = idleMs;
    c.heldMs = heldMs;
    return c;
}
// Accepted and never answered; `requestMs` since the first byte of its
// request, or no request begun when negative.
ConnectionView Unanswered(int requestMs, uint32_t heldMs) {
    ConnectionView c;
    c.open = true;
    c.requestHeld = requestMs >= 0;
    c.requestMs = requestMs >= 0 ? static_cast<uint32_t>(requestMs) : 0;
    c.idleMs = c.requestMs;
    c.heldMs = heldMs;
    return c;
}
// Answered before, now sending its next request slowly.
ConnectionView Trickling(uint32_t requestMs, uint32_t heldMs) {
    ConnectionView c = Between(kAtOnce, 0, heldMs);
    c.requestHeld = true;
    c.requestMs = requestMs;
    return c;
}
ConnectionView Free() { return ConnectionView{}; }

struct ChoiceCase {
    const char* name;
    std::vector<ConnectionView> connections;
    int closed;  // the index chosen; -1 none
};

class ConnectionChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ConnectionChoice, ClosesTheOneTheRuleNames) {
    const ChoiceCase& c = GetParam();
    EXPECT_EQ(ConnectionToClose(c.connections.data(), static_cast<int>(c.connections.size())), c.closed);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rule, ConnectionChoice, ::testing::Values(
    ChoiceCase{"NoneOpen", {Free(), Free()}, -1},
    ChoiceCase{"FreeSlotsAreNeverChosen", {Free(), Sending(kNormal, 10), Free()}, 1},
    // A client between polls that took every answer at once is the fastest,
    // however long it has sat since: the slow reader goes.
    ChoiceCase{"PollerBetweenRequestsAfterASlowReader", {Between(kAtOnce, 9000, 60000), Sending(kSlow, 100)}, 1},
    ChoiceCase{"PollerJustAnsweredAfterASlowReader", {Between(kAtOnce, 0, 60000), Sending(kSlow, 100)}, 1},
    ChoiceCase{"PollerWithAMeasuredFastPaceAfterASlowReader", {Between(kNormal, 9000, 60000), Sending(kSlower, 100)}, 1},
    // A client between requests whose last answer went slowly is that slow.
    ChoiceCase{"SlowReaderBetweenRequestsBeforeAFasterOneSending", {Sending(kSlow, 9000), Between(kSlower, 200, 100)}, 1},
    // Asking nothing goes before any reader.
    ChoiceCase{"NeverAskedBeforeASlowReader", {Sending(kSlower, 9000), Unanswered(-1, 100)}, 1},
    ChoiceCase{"RequestAByteAtATimeBeforeASlowReader", {Sending(kSlower, 9000), Unanswered(5000, 5000)}, 1},
    ChoiceCase{"TricklingRequestAfterAnAnswerBeforeASlowReader", {Sending(kSlower, 9000), Trickling(kRequestGraceMs, 20000)}, 1},
    ChoiceCase{"RequestJustBegunAfterAnAnswerIsNoSlowOne", {Trickling(kRequestGraceMs - 1, 20000), Sending(kSlower, 9000)}, 1},
    ChoiceCase{"AmongThoseAskingNothingHeldTheLongest", {Unanswered(-1, 300), Sending(kSlow, 9000), Unanswered(200, 5000)}, 2},
    // Readers by pace, slowest first; nothing known yet counts as the fastest.
    ChoiceCase{"SlowestSender", {Sending(kSlow, 9000), Sending(kSlower, 100), Sending(kNormal, 9500)}, 1},
    ChoiceCase{"NormalReaderNeverBeforeASlowerOne", {Sending(kNormal, 60000), Sending(kSlow, 10)}, 1},
    ChoiceCase{"NonReaderBeforeASlowReader", {Sending(kSlow, 9000), Sending(0, 10)}, 1},
    ChoiceCase{"AnswerJustBegunIsNotChosen", {Sending(kUnknown, 9000), Sending(kSlow, 100)}, 1},
    ChoiceCase{"NothingKnownYetGoesLast", {Sending(kUnknown, 9000), Sending(kNormal, 10)}, 1},
    // Equal paces (within an eighth): one between requests before one
    // sending, then the idlest, then the one held the longest.
    ChoiceCase{"NearlyEqualRatesHeldTheLongest", {Sending(kSlow - kSlow / 16, 100), Sending(kSlow, 9000)}, 1},
    ChoiceCase{"EqualNonReadersHeldTheLongest", {Sending(0, 5000), Sending(0, 5500), Sending(0, 4000)}, 1},
    ChoiceCase{"EqualPaceBetweenRequestsBeforeSending", {Sending(kAtOnce, 9000), Between(kAtOnce, 10, 100)}, 1},
    ChoiceCase{"PollersIdleTheLongestFirst", {Between(kAtOnce, 2000, 9000), Between(kAtOnce, 5000, 6000),
                                              Between(kAtOnce, 1500, 9500)}, 1},
    ChoiceCase{"PollersEquallyIdleHeldTheLongest", {Between(kAtOnce, 2000, 6000), Between(kAtOnce, 2000, 9000)}, 1}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

// The first listener's (the loopback's) clients keep the last
// kFirstListenerSlots slots: another listener's newcomer finds no room once
// its kind holds the rest, and then closes one of its own kind only.
ConnectionView Of(uint8_t listener, ConnectionView c) {
    c.listener = listener;
    return c;
}

struct ReserveCase {
    const char* name;
    int loopback;      // slots held by the first listener's clients, slowest readers
    int network;       // then by another listener's, fast ones
    uint8_t newcomer;  // the listener of the connection that waits
    bool needsRoom;
    int closedListener;  // the listener of the one closed; -1 when none is to be
};

class ConnectionReserve : public ::testing::TestWithParam<ReserveCase> {};

TEST_P(ConnectionReserve, OtherListenersNeverTakeTheLastFour) {
    const ReserveCase& c = GetParam();
    std::vector<ConnectionView> views(16);
    int at = 0;
    for (int i = 0; i < c.loopback; ++i) views[at++] = Of(0, Sending(kSlower, 100));
    for (int i = 0; i < c.network; ++i) views[at++] = Of(1, Between(kAtOnce, 10, 100));
    EXPECT_EQ(NeedsRoom(views.data(), 16, c.newcomer), c.needsRoom);
    if (c.closedListener < 0) return;
    const int closed = ConnectionToClose(views.data(), 16, c.newcomer);
    ASSERT_GE(closed, 0);
    EXPECT_EQ(views[closed].listener, c.closedListener);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Reserve, ConnectionReserve, ::testing::Values(
    ReserveCase{"NetworkNewcomerWhileItsKindHoldsTwelve", 0, 12, 1, true, 1},
    ReserveCase{"NetworkNewcomerClosesItsOwnKindNotASlowerLoopbackOne", 4, 12, 1, true, 1},
    ReserveCase{"NetworkNewcomerWithRoomLeft", 3, 11, 1, false, -1},
    // The loopback above its four: any slot may go, the slowest first.
    ReserveCase{"NetworkNewcomerBesideAFullLoopback", 16, 0, 1, true, 0},
    ReserveCase{"NetworkNewcomerBesideFiveLoopbackOnes", 5, 11, 1, true, 0},
    ReserveCase{"LoopbackNewcomerTakesTheReservedSlots", 0, 12, 0, false, -1},
    ReserveCase{"LoopbackNewcomerWhenAllAreTaken", 4, 12, 0, true, 0},
    ReserveCase{"LoopbackNewcomerBesideAFullNetwork", 2, 12, 0, false, -1}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

// The order is a strict one: no connection goes before itself, and of two
// different ones exactly one goes first unless they are alike in all the
// rule looks at.
TEST(ConnectionChoiceOrder, IsIrreflexiveAndAsymmetric) {
    const std::vector<ConnectionView> all = {Sending(kSlow, 9000),   Sending(kNormal, 10),
                                             Sending(kUnknown, 50),  Between(kAtOnce, 9000, 60000),
                                             Between(kSlow, 0, 10),  Unanswered(-1, 300),
                                             Unanswered(5000, 5000), Trickling(kRequestGraceMs, 1),
                                             Sending(0, 10),         Between(kAtOnce, 10, 100),
                                             Trickling(10, 20000)};
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_FALSE(ClosesBefore(all[i], all[i])) << i;
        for (size_t j = 0; j < all.size(); ++j) {
            if (i == j) continue;
            EXPECT_FALSE(ClosesBefore(all[i], all[j]) && ClosesBefore(all[j], all[i])) << i << " " << j;
        }
    }
}

}  // namespace
}  // namespace kelvora
