// The POSIX front end: start-up, the terminal's status view as the main loop
// (or the bare tick without a terminal), shut-down.
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>

#include "command_line.h"
#include "http_server.h"
#include "posix/terminal_view.h"
#include "program.h"
#include "routes.h"

namespace {

// Prints what the command line asks instead of a run: the version or the
// usage on standard output, or the fault and the usage on standard error.
// Returns the exit code.
int AnswerCommandLine(const kelvora::CommandLine& line) {
    using namespace kelvora;
    if (line.action == CommandAction::showVersion) {
        std::fputs(kVersionText.text, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    static char text[kUsageTextCapacity + 512];
    if (line.action == CommandAction::showHelp) {
        FormatUsage(text, sizeof text);
        std::fputs(text, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    FormatUsageError(line, text, sizeof text);
    std::fputs(text, stderr);
    return kUsageErrorExitCode;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelvora;
    // A standard stream that was closed at start would be handed to the next
    // socket or file opened, and diagnostic lines would go there.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
    // The command line first: --version, --help and a mistyped option are
    // answered before any port is opened.
    // The files' array lives as long as the process, as the log reader needs.
    auto** files = static_cast<const char**>(std::calloc(static_cast<size_t>(argc), sizeof(char*)));
    if (!files) return 1;
    const CommandLine line = ParseCommandLine(argv + 1, argc - 1, files);
    if (line.action != CommandAction::run) {
        std::free(files);
        return AnswerCommandLine(line);
    }
    HttpServer server;
    // The routes answer every request the server takes.
    const HttpHandler handler = RouteHandler(&kProgramRoutes);
    const ProgramPorts ports = PortsFor(line);
    StartOutcome outcome = StartProgram(server, handler, ports);
    // No message box here: the error goes to standard error, its reason after
    // it to standard output with the other diagnostic lines.
    if (outcome == StartOutcome::serverFailed) {
        std::fprintf(stderr, "%s\n", kServerErrorText);
        PrintServerFailure(server, ports);
    }
    if (outcome != StartOutcome::running) {
        std::free(files);
        return ExitCodeFor(outcome);
    }
    // Every other argument is a log file to read besides the ones found.
    StartLog(files, line.fileCount);
    RunMainLoop();
    StopProgram(server);
    return 0;
}
