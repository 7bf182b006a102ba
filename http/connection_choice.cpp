// The rule of connection_choice.h.
#include "connection_choice.h"

namespace kelvora {

namespace {

bool AsksNothing(const ConnectionView& c) {
    if (c.sending) return false;
    // The grace period helps only a client answered before. One never answered counts as asking
    // nothing even while its first request is still arriving.
    return !c.answered || (c.requestHeld && c.requestMs >= kRequestGraceMs);
}

// The pace to compare: nothing known yet counts as the fastest, as a reader
// that took everything at once does.
uint64_t Compared(uint64_t pace) { return pace == kPaceUnknown ? kPaceAtOnce : pace; }

}  // namespace

bool ClosesBefore(const ConnectionView& a, const ConnectionView& b) {
    const bool aNothing = AsksNothing(a);
    const bool bNothing = AsksNothing(b);
    if (aNothing != bNothing) return aNothing;
    if (!aNothing) {
        // Halved so that an eighth more cannot overflow.
        const uint64_t aPace = Compared(a.pace) / 2;
        const uint64_t bPace = Compared(b.pace) / 2;
        // Paces of 800 and 900 halve to 400 and 450; 400 + 50 is not below 450, so they tie. At
        // 902 the half is 451 and the slower goes first.
        if (aPace + aPace / 8 < bPace) return true;
        if (bPace + bPace / 8 < aPace) return false;
        if (a.sending != b.sending) return !a.sending;
        // Idle time decides only between two that are not sending; two senders fall through to the
        // time held.
        if (!a.sending && a.idleMs != b.idleMs) return a.idleMs > b.idleMs;
    }
    return a.heldMs > b.heldMs;
}

namespace {

int OthersHeld(const ConnectionView* views, int count) {
    int held = 0;
    for (int i = 0; i < count; ++i) held += views[i].open && views[i].listener != 0;
    return held;
}

bool OthersFull(const ConnectionView* views, int count) {
    // With 16 slots the others are full at 12. With kFirstListenerSlots or fewer slots this holds
    // even when they have none, and ConnectionToClose then returns -1.
    return OthersHeld(views, count) >= count - kFirstListenerSlots;
}

}  // namespace

bool NeedsRoom(const ConnectionView* views, int count, uint8_t newcomer) {
    if (newcomer != 0 && OthersFull(views, count)) return true;
    for (int i = 0; i < count; ++i) {
        if (!views[i].open) return false;
    }
    return true;
}

int ConnectionToClose(const ConnectionView* views, int count, uint8_t newcomer) {
    const bool othersOnly = newcomer != 0 && OthersFull(views, count);
    int chosen = -1;
    for (int i = 0; i < count; ++i) {
        if (!views[i].open || (othersOnly && views[i].listener == 0)) continue;
        // A full tie keeps the lower index, since ClosesBefore is false both ways.
        if (chosen < 0 || ClosesBefore(views[i], views[chosen])) chosen = i;
    }
    return chosen;
}

}  // namespace kelvora
