// The rule of connection_choice.h.
#include "connection_choice.h"

namespace kelvora {

namespace {

bool AsksNothing(const ConnectionView& c) {
    if (c.sending) return false;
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
        if (aPace + aPace / 8 < bPace) return true;
        if (bPace + bPace / 8 < aPace) return false;
        if (a.sending != b.sending) return !a.sending;
        if (!a.sending && a.idleMs != b.idleMs) return a.idleMs > b.idleMs;
    }
    return a.heldMs > b.heldMs;
}

int ConnectionToClose(const ConnectionView* views, int count) {
    int chosen = -1;
    for (int i = 0; i < count; ++i) {
        if (!views[i].open) continue;
        if (chosen < 0 || ClosesBefore(views[i], views[chosen])) chosen = i;
    }
    return chosen;
}

}  // namespace kelvora
