// The POSIX front end: start-up, a terminal main loop, shut-down.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "http_server.h"
#include "platform.h"
#include "program.h"
#include "request_handler.h"
#include "status_text.h"

namespace {

volatile sig_atomic_t quitRequested = 0;

void OnQuitSignal(int) { quitRequested = 1; }

}  // namespace

int main() {
    using namespace kelvora;
    HttpServer server;
    RequestHandler handler;
    StartOutcome outcome = StartProgram(server, handler, ProgramPorts{});
    if (outcome == StartOutcome::serverFailed) std::fprintf(stderr, "%s\n", kServerErrorText);
    if (outcome != StartOutcome::running) return ExitCodeFor(outcome);

    struct sigaction quit {};
    quit.sa_handler = OnQuitSignal;
    sigaction(SIGINT, &quit, nullptr);
    sigaction(SIGTERM, &quit, nullptr);

    bool interactive = isatty(STDIN_FILENO);
    char text[kStatusTextCapacity];
    uint32_t lastTick = TickCount() - 1000;
    while (!quitRequested) {
        uint32_t now = TickCount();
        if (now - lastTick >= 1000) {
            lastTick = now;
            StatusTick(text, sizeof text);
        }
        pollfd in{STDIN_FILENO, POLLIN, 0};
        int ready = poll(&in, interactive ? 1 : 0, 200);
        if (ready > 0) {
            char key = 0;
            ssize_t n = read(STDIN_FILENO, &key, 1);
            if (n <= 0 || key == 'q') break;
        }
    }
    StopProgram(server);
    return 0;
}
