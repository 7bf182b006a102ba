// The status window's table of events.
#include "status_events.h"

#include "resource_ids.h"

namespace kelvora {

// Only decides: nothing is carried out here and no state is kept, so equal arguments give equal
// steps. The terminal's Perform acts on the action alone and ignores the handled flag.
StatusStep StatusStepFor(StatusEvent event, int commandId) {
    switch (event) {
    case StatusEvent::opened:
        // TRUE lets the dialog manager give the focus to the first tab stop.
        return {StatusAction::setUp, true};
    case StatusEvent::timer:
        return {StatusAction::tick, true};
    case StatusEvent::command:
        switch (commandId) {
        case IDC_RESET:
            return {StatusAction::reset, true};
        case IDC_QUIT:
            // Quit takes two steps: the terminal loop notes this request, and its next pass sends
            // a close event, which gives the end action.
            return {StatusAction::requestClose, true};
        case IDC_OPEN_GOOGLE_EARTH:
            return {StatusAction::openGoogleEarth, false};
        case IDC_OPEN_MAP:
            return {StatusAction::openMap, true};
        default:
            return {StatusAction::none, false};
        }
    case StatusEvent::close:
        return {StatusAction::end, true};
    case StatusEvent::other:
        break;
    }
    return {StatusAction::none, false};
}

StatusStep StatusStepForMessage(uint32_t message, uintptr_t wParam) {
    switch (message) {
    case kMessageInitDialog:
        return StatusStepFor(StatusEvent::opened, 0);
    case kMessageTimer:
        return StatusStepFor(StatusEvent::timer, 0);
    case kMessageCommand:
        // The mask keeps the low 16 bits, so that a wParam of 0x00010005 gives the same id, 5, as
        // 0x00000005.
        return StatusStepFor(StatusEvent::command, static_cast<int>(wParam & 0xFFFF));
    case kMessageClose:
        return StatusStepFor(StatusEvent::close, 0);
    default:
        return StatusStepFor(StatusEvent::other, 0);
    }
}

}  // namespace kelvora
