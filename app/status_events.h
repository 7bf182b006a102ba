// The status window's table of events: what each of its events does. Both
// front ends use it, the Win32 dialog and the terminal view, so that the two
// behave alike and the decisions can be tested anywhere.
#pragma once

#include <cstdint>

namespace kelvora {

constexpr unsigned kStatusTickMs = 1000;  // the window's timer: one tick a second
constexpr unsigned kStatusTimerId = 1;

// What reaches the status window, as both front ends see it: on Windows the
// dialog's messages, in the terminal the keys and the quit signals.
enum class StatusEvent {
    opened,   // the window was made (WM_INITDIALOG)
    timer,    // a timer message, whatever the timer id (WM_TIMER)
    command,  // a control's command by its id (WM_COMMAND); the notification code is not looked at
    close,    // a request to close: Quit's own request, the close box, Alt+F4 (WM_CLOSE)
    other,    // anything else
};

enum class StatusAction {
    none,
    setUp,            // start the timer, run one tick at once, give the window its icon
    tick,             // expire the silent squares and show the status text
    reset,            // forget every square (ResetSquares)
    requestClose,     // ask the window to close (post WM_CLOSE); it ends when that arrives
    openGoogleEarth,  // write the network-link file and open it (WriteNetworkLink)
    openMap,          // open the map in the default browser (OpenMap)
    end,              // end the window, with the result 1; the main loop returns
};

struct StatusStep {
    StatusAction action;  // what the front end does now
    bool handled;         // the dialog procedure's result: TRUE when the event was handled
};

// The window's table of events: `commandId` is the control id of a command
// and is ignored for every other event. Commands other than Reset, Quit,
// Open Google Earth and the map (Escape's IDCANCEL among them) do nothing;
// Open Google Earth counts as not handled, so that the dialog manager still
// treats the click as its own. The map's command has no control in the
// dialog: the terminal view gives it for its key m.
StatusStep StatusStepFor(StatusEvent event, int commandId);

// The dialog's messages by their numbers in WinUser.h, so that the table can
// be driven with real messages on any system.
constexpr uint32_t kMessageClose = 0x0010;       // WM_CLOSE
constexpr uint32_t kMessageInitDialog = 0x0110;  // WM_INITDIALOG
constexpr uint32_t kMessageCommand = 0x0111;     // WM_COMMAND: control id in the low word of wParam
constexpr uint32_t kMessageTimer = 0x0113;       // WM_TIMER: timer id in wParam

// StatusStepFor for one dialog message: WM_COMMAND's control id is the low
// word of wParam (the notification code in the high word is not looked at);
// every other message's wParam is ignored.
StatusStep StatusStepForMessage(uint32_t message, uintptr_t wParam);

}  // namespace kelvora
