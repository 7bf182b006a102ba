// A test-only Windows helper that looks at Kelvora's windows from outside,
// run under the same Wine server as the program. It finds a top-level dialog
// by its caption, reports what a user would see in it and sends it commands.
// Every report is one "key=value" line; window texts are written as
// hexadecimal bytes so that line breaks and spaces come through exactly.
//
//   probe dialog CAPTION WAIT_MS      the dialog, its icons, focus and controls
//   probe text CAPTION ID             the text of control ID (GetDlgItemTextA)
//   probe command CAPTION ID          WM_COMMAND ID, as a button click sends it
//   probe absent CAPTION WAIT_MS      succeeds if no such window shows up
//   probe temppath                    GetTempPathW, as UTF-8
//
// Exit codes: 0 done, 2 window or control not found, 3 usage.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The dialog manager's own window class; message boxes use it too.
const char* const kDialogClass = "#32770";

void PrintHex(const char* key, const char* text, int length) {
    std::printf("%s=", key);
    for (int i = 0; i < length; ++i) std::printf("%02x", static_cast<unsigned char>(text[i]));
    std::printf("\n");
}

void PrintWindowText(const char* key, HWND window) {
    char text[2048];
    int length = GetWindowTextA(window, text, sizeof text);
    PrintHex(key, text, length);
}

// Waits up to waitMs for a visible top-level dialog with this caption.
HWND FindDialog(const char* caption, DWORD waitMs) {
    DWORD start = GetTickCount();
    for (;;) {
        HWND window = FindWindowA(kDialogClass, caption);
        if (window && IsWindowVisible(window)) return window;
        if (GetTickCount() - start >= waitMs) return nullptr;
        Sleep(50);
    }
}

void PrintRect(const char* key, const RECT& r) {
    std::printf("%s=%ld,%ld,%ld,%ld\n", key, r.left, r.top, r.right, r.bottom);
}

// One line per child window in creation order (the order of the template).
void PrintControls(HWND dialog) {
    int index = 0;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char className[64] = "";
        GetClassNameA(child, className, sizeof className);
        char text[2048];
        int length = GetWindowTextA(child, text, sizeof text);
        RECT r;
        GetWindowRect(child, &r);
        LONG style = GetWindowLongA(child, GWL_STYLE);
        // A message box shows its icon in a static control of style SS_ICON.
        DWORD_PTR icon = 0;
        if (lstrcmpiA(className, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
            SendMessageTimeoutA(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &icon);
        }
        std::printf(
            "control=%d id=%d class=%s style=%08lX exstyle=%08lX visible=%d icon=%lu rect=%ld,%ld,%ld,%ld text=",
            index++, GetDlgCtrlID(child), className, static_cast<unsigned long>(style),
            static_cast<unsigned long>(GetWindowLongA(child, GWL_EXSTYLE)), IsWindowVisible(child) ? 1 : 0,
            static_cast<unsigned long>(icon), r.left, r.top, r.right, r.bottom);
        for (int i = 0; i < length; ++i) std::printf("%02x", static_cast<unsigned char>(text[i]));
        std::printf("\n");
    }
}

int Dialog(const char* caption, DWORD waitMs) {
    HWND dialog = FindDialog(caption, waitMs);
    if (!dialog) {
        std::printf("error=no dialog\n");
        return 2;
    }
    std::printf("hwnd=%lu\n", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(dialog)));
    PrintWindowText("caption", dialog);
    std::printf("style=%08lX\n", static_cast<unsigned long>(GetWindowLongA(dialog, GWL_STYLE)));
    std::printf("exstyle=%08lX\n", static_cast<unsigned long>(GetWindowLongA(dialog, GWL_EXSTYLE)));
    RECT r;
    GetWindowRect(dialog, &r);
    PrintRect("rect", r);
    RECT window = r;
    GetClientRect(dialog, &r);
    PrintRect("client", r);
    POINT origin = {0, 0};
    ClientToScreen(dialog, &origin);
    std::printf("clientorigin=%ld,%ld\n", origin.x, origin.y);
    // The close box, found as a click would: the point of the caption row that
    // the window's own hit test calls HTCLOSE, searched from the right.
    LONG row = (window.top + origin.y) / 2;
    long closeX = -1;
    for (LONG x = window.right - 1; x > window.left && closeX < 0; --x) {
        DWORD_PTR hit = 0;
        SendMessageTimeoutA(dialog, WM_NCHITTEST, 0, MAKELPARAM(x, row), SMTO_ABORTIFHUNG, 2000, &hit);
        if (hit == HTCLOSE) closeX = x;
    }
    if (closeX >= 0) {
        // Aim at the middle of the box: walk left to its other edge.
        long left = closeX;
        for (;;) {
            DWORD_PTR hit = 0;
            SendMessageTimeoutA(dialog, WM_NCHITTEST, 0, MAKELPARAM(left - 1, row), SMTO_ABORTIFHUNG, 2000, &hit);
            if (hit != HTCLOSE) break;
            --left;
        }
        std::printf("closebox=%ld,%ld\n", (left + closeX) / 2, static_cast<long>(row));
    } else {
        std::printf("closebox=none\n");
    }
    GUITHREADINFO info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    DWORD thread = GetWindowThreadProcessId(dialog, nullptr);
    if (GetGUIThreadInfo(thread, &info) && info.hwndFocus) {
        std::printf("focus=%d\n", GetDlgCtrlID(info.hwndFocus));
    } else {
        std::printf("focus=none\n");
    }
    std::printf("topmost=%d\n", (GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST) ? 1 : 0);
    PrintControls(dialog);
    return 0;
}

int Text(const char* caption, int id) {
    HWND dialog = FindDialog(caption, 0);
    if (!dialog) {
        std::printf("error=no dialog\n");
        return 2;
    }
    if (!GetDlgItem(dialog, id)) {
        std::printf("error=no control %d\n", id);
        return 2;
    }
    char text[2048];
    UINT length = GetDlgItemTextA(dialog, id, text, sizeof text);
    PrintHex("text", text, static_cast<int>(length));
    return 0;
}

int Command(const char* caption, int id) {
    HWND dialog = FindDialog(caption, 0);
    if (!dialog) {
        std::printf("error=no dialog\n");
        return 2;
    }
    // The notification code and control handle a button click sends.
    DWORD_PTR result = 0;
    LRESULT sent = SendMessageTimeoutA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                                       reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)), SMTO_NORMAL, 10000, &result);
    std::printf("sent=%d\nresult=%lu\n", sent ? 1 : 0, static_cast<unsigned long>(result));
    return sent ? 0 : 2;
}

int Absent(const char* caption, DWORD waitMs) {
    HWND window = FindDialog(caption, waitMs);
    std::printf("found=%d\n", window ? 1 : 0);
    return window ? 2 : 0;
}

int TempPath() {
    wchar_t path[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, path);
    char utf8[4 * MAX_PATH + 4];
    int n = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), utf8, sizeof utf8, nullptr, nullptr);
    PrintHex("path", utf8, n);
    return length ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Texts are reported byte for byte; no translation of line ends.
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    if (argc >= 4 && std::strcmp(argv[1], "dialog") == 0) return Dialog(argv[2], std::strtoul(argv[3], nullptr, 10));
    if (argc >= 4 && std::strcmp(argv[1], "text") == 0) return Text(argv[2], std::atoi(argv[3]));
    if (argc >= 4 && std::strcmp(argv[1], "command") == 0) return Command(argv[2], std::atoi(argv[3]));
    if (argc >= 4 && std::strcmp(argv[1], "absent") == 0) return Absent(argv[2], std::strtoul(argv[3], nullptr, 10));
    if (argc >= 2 && std::strcmp(argv[1], "temppath") == 0) return TempPath();
    std::fprintf(stderr, "usage: probe dialog|text|command|absent CAPTION ARG, or probe temppath\n");
    return 3;
}
