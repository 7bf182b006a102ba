// The Windows front end: start-up, the status window as the main loop,
// shut-down.
#include <windows.h>

#include "http_server.h"
#include "platform.h"
#include "program.h"
#include "routes.h"
#include "resource_ids.h"
#include "status_dialog.h"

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
    // The modal dialog is the main loop; it returns once WM_CLOSE has ended it.
    DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_STATUS), nullptr, StatusDialogProc, 0);
    StopProgram(server);
    return 0;
}
