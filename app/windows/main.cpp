// The Windows front end: start-up, the status window as the main loop,
// shut-down.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

#include "http_server.h"
#include "platform.h"
#include "program.h"
#include "routes.h"
#include "resource_ids.h"
#include "status_dialog.h"

namespace {

// The command line's arguments in UTF-8, from the wide command line: the
// C runtime's narrow argv holds the system's code page, in which a file
// dropped on the program from a folder named in another script is lost.
// Kept for the whole run (the log reader keeps the pointers).
int WideArguments(char*** out) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    *out = nullptr;
    if (!wide || count < 2) {
        if (wide) LocalFree(wide);
        return 0;
    }
    auto** arguments = static_cast<char**>(std::calloc(static_cast<size_t>(count), sizeof(char*)));
    int kept = 0;
    for (int i = 1; arguments && i < count; ++i) {
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        if (bytes <= 0) continue;
        auto* text = static_cast<char*>(std::malloc(static_cast<size_t>(bytes)));
        if (!text) continue;
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text, bytes, nullptr, nullptr);
        arguments[kept++] = text;
    }
    LocalFree(wide);
    *out = arguments;
    return kept;
}

}  // namespace

int main(int, char**, char**) {
    using namespace kelvora;
    HttpServer server;
    // The routes answer every request the server takes.
    const HttpHandler handler = RouteHandler(&kProgramRoutes);
    const ProgramPorts ports;
    StartOutcome outcome = StartProgram(server, handler, ports);
    if (outcome == StartOutcome::serverFailed) {
        MessageBoxA(nullptr, kServerErrorText, kServerErrorCaption, MB_OK | MB_ICONERROR | MB_TOPMOST);
        PrintServerFailure(server, ports);
    }
    if (outcome != StartOutcome::running) return ExitCodeFor(outcome);
    // Every argument is a log file to read besides the ones found; a file
    // dropped on kelvora.exe arrives so.
    char** files = nullptr;
    int fileCount = WideArguments(&files);
    StartLog(files, fileCount);
    // The modal dialog is the main loop; it returns once WM_CLOSE has ended it.
    DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_STATUS), nullptr, StatusDialogProc, 0);
    StopProgram(server);
    return 0;
}
