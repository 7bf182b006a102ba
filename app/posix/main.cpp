// The POSIX front end: start-up, the terminal's status view as the main loop
// (or the bare tick without a terminal), shut-down.
#include <fcntl.h>

#include <cstdio>

#include "http_server.h"
#include "posix/terminal_view.h"
#include "program.h"
#include "routes.h"

int main(int argc, char** argv) {
    using namespace kelvora;
    // A standard stream that was closed at start would be handed to the next
    // socket or file opened, and diagnostic lines would go there.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
    HttpServer server;
    // The routes answer every request the server takes.
    const HttpHandler handler = RouteHandler(&kProgramRoutes);
    const ProgramPorts ports;
    StartOutcome outcome = StartProgram(server, handler, ports);
    // No message box here: the error goes to standard error, its reason after
    // it to standard output with the other diagnostic lines.
    if (outcome == StartOutcome::serverFailed) {
        std::fprintf(stderr, "%s\n", kServerErrorText);
        PrintServerFailure(server, ports);
    }
    if (outcome != StartOutcome::running) return ExitCodeFor(outcome);
    // Every argument is a log file to read besides the ones found.
    StartLog(argv + 1, argc - 1);
    RunMainLoop();
    StopProgram(server);
    return 0;
}
