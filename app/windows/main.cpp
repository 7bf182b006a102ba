// The Windows front end: start-up, the status window as the main loop,
// shut-down.
#include <cstdio>

#include "http_server.h"
#include "platform.h"
#include "program.h"
#include "request_handler.h"

int main() {
    using namespace kelvora;
    HttpServer server;
    RequestHandler handler;
    StartOutcome outcome = StartProgram(server, handler, ProgramPorts{});
    if (outcome == StartOutcome::serverFailed) {
        MessageBoxA(nullptr, kServerErrorText, kServerErrorCaption, MB_OK | MB_ICONERROR | MB_TOPMOST);
    }
    if (outcome != StartOutcome::running) return ExitCodeFor(outcome);
    MessageBoxA(nullptr, "Kelvora is running. Press OK to quit.", "Kelvora", MB_OK);
    StopProgram(server);
    return 0;
}
