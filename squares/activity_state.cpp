// The one instance of the shared state block, zero at start, and the
// tables' lock as their functions take it.
#include "activity_state.h"

#include "square_table.h"

namespace kelvora {

ActivityState activity{};

namespace {

thread_local bool held = false;  // this thread is between HoldTables and ReleaseTables
thread_local uint32_t heldTick = 0;

}  // namespace

void HoldTables() {
    LockEnter(&activity.lock);
    heldTick = squareTableHooks.tick();
    held = true;
}

void ReleaseTables() {
    held = false;
    LockLeave(&activity.lock);
}

void TableEnter() {
    if (!held) LockEnter(&activity.lock);
}

void TableLeave() {
    if (!held) LockLeave(&activity.lock);
}

uint32_t TableTick() { return held ? heldTick : squareTableHooks.tick(); }

}  // namespace kelvora
