// The status window on Windows: the procedure of dialog template 100.
#pragma once

#include <windows.h>

namespace kelvora {

// The dialog procedure of the status window, run by the dialog manager on the
// main thread (and once by itself, from WM_INITDIALOG). WM_INITDIALOG starts
// timer 1 at 1000 ms, fills in the status text at once and gives the window
// icon 101, big and small; every WM_TIMER, whatever its id, expires the silent
// squares and shows the text, and under it the log's counts and the map's
// address (FormatDialogLogLine); the buttons Reset, Quit and Open Google Earth
// do their commands; WM_CLOSE ends the dialog with 1. Returns TRUE when the
// message was handled (Open Google Earth counts as not handled), FALSE for
// every other message and command, Escape's IDCANCEL among them.
INT_PTR CALLBACK StatusDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace kelvora
