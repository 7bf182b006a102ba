// The status window on Windows: the dialog's messages looked up in the shared
// table of events (status_text.h) and carried out with Win32 calls.
#include "status_dialog.h"

#include <cstring>

#include "network_link.h"
#include "program.h"
#include "resource_ids.h"
#include "square_table.h"
#include "status_events.h"
#include "status_text.h"

namespace kelvora {

static_assert(kMessageClose == WM_CLOSE && kMessageInitDialog == WM_INITDIALOG && kMessageCommand == WM_COMMAND &&
                  kMessageTimer == WM_TIMER,
              "the shared table knows the dialog messages by their Win32 numbers");

INT_PTR CALLBACK StatusDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    StatusStep step = StatusStepForMessage(message, wParam);
    switch (step.action) {
    case StatusAction::none:
        break;
    case StatusAction::setUp: {
        SetTimer(window, kStatusTimerId, kStatusTickMs, nullptr);
        // The first tick fills in the text before the window is first shown.
        StatusDialogProc(window, WM_TIMER, 0, 0);
        // The address for other devices is the run's: set once.
        const char* otherDevices = OtherDevicesText();
        SetWindowTextA(GetDlgItem(window, IDC_OTHER_DEVICES),
                       otherDevices[0] ? otherDevices : "Map on other devices: off (kelvora --listen ADDRESS)");
        HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_KELVORA));
        SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
        break;
    }
    case StatusAction::tick: {
        char text[kStatusTextCapacity];
        // Takes the lock across the expiry and the text; the window call
        // below comes after the lock is released.
        StatusTick(text, sizeof text);
        SetWindowTextA(GetDlgItem(window, IDC_STATUS), text);
        // The log's counts and the map's address, as the terminal view
        // shows them; set only when they change, so the line never flickers.
        char line[kDialogLogLineCapacity];
        FormatDialogLogLine(line, sizeof line);
        char shown[kDialogLogLineCapacity] = {};
        HWND logLine = GetDlgItem(window, IDC_LOG_LINE);
        GetWindowTextA(logLine, shown, sizeof shown);
        if (std::strcmp(shown, line) != 0) SetWindowTextA(logLine, line);
        break;
    }
    case StatusAction::reset:
        ResetSquares();
        break;
    case StatusAction::requestClose:
        PostMessageA(window, WM_CLOSE, 0, 0);
        break;
    case StatusAction::openGoogleEarth:
        WriteNetworkLink();
        break;
    case StatusAction::openMap:
        OpenMap();
        break;
    case StatusAction::end:
        EndDialog(window, 1);
        break;
    }
    return step.handled ? TRUE : FALSE;
}

}  // namespace kelvora
