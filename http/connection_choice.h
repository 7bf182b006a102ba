// Which connection to close when a newcomer waits and every slot is taken,
// and which slow reader goes when old snapshots hold too much memory: a
// function of plain values, one view per connection, so that the rule can be
// read and tested apart from the loop that applies it.
//
// The rule, first closed first:
//  1. A connection that asks nothing: one not sending that was never
//     answered (nothing is known of its client), or one whose next request
//     began kRequestGraceMs ago or more and is not complete (it comes a byte
//     at a time); the one held the longest first.
//  2. The others by the pace at which their clients took their answers,
//     slowest first (paces within an eighth of each other are equal). A
//     client that took each answer at once (Google Earth, a browser) is the
//     fastest, also while it sits between two requests; so is one whose
//     first answer has only just begun (nothing known of it yet).
//  3. Among equal paces, one not sending before one sending (it loses only
//     its place and comes back on a new connection), then the one idle the
//     longest, then the one held the longest.
//
// The first listener's (the loopback's) clients keep kFirstListenerSlots of
// the slots to themselves: the clients of other listeners (other devices of
// the network) hold at most the rest between them, so that Google Earth and
// the local page are served whatever the network does. A newcomer of another
// listener finds no room while they hold that many, even with slots free,
// and then closes one of its own kind only.
#pragma once

#include <cstdint>

namespace kelvora {

constexpr int kFirstListenerSlots = 4;            // slots only the first listener's clients can take
constexpr uint32_t kRequestGraceMs = 1000;        // a request not complete this long after its first byte asks nothing
constexpr uint64_t kPaceUnknown = UINT64_MAX;     // nothing taken in a measured time yet
constexpr uint64_t kPaceAtOnce = UINT64_MAX - 1;  // every byte taken as soon as it was handed over

// What the rule knows of one connection.
struct ConnectionView {
    bool open = false;             // a connection holds the slot; a free slot is never chosen
    bool sending = false;          // an answer is going out
    bool answered = false;         // at least one answer has gone out whole
    bool requestHeld = false;      // bytes of a request not yet complete are held (never while sending)
    uint32_t requestMs = 0;        // since the first byte of that request
    uint32_t idleMs = 0;           // since its last progress (bytes came or went, an answer done)
    uint32_t heldMs = 0;           // since it was accepted
    uint64_t pace = kPaceUnknown;  // bytes per second its client took its answers at, or the two marks above
    uint8_t listener = 0;          // the listener that accepted it (index)
};

// Whether `a` is closed before `b` by the rule above (both open).
bool ClosesBefore(const ConnectionView& a, const ConnectionView& b);

// The index of the open view in views[0, count) that the rule closes first
// to make room for a newcomer of listener `newcomer`: among them all, or,
// when the newcomer is another listener's and those hold count -
// kFirstListenerSlots, among those only; -1 when none is open.
int ConnectionToClose(const ConnectionView* views, int count, uint8_t newcomer = 0);

// Whether a newcomer of listener `newcomer` finds no slot it may take in
// views[0, count): none is free, or it is another listener's and those hold
// count - kFirstListenerSlots already.
bool NeedsRoom(const ConnectionView* views, int count, uint8_t newcomer);

}  // namespace kelvora
