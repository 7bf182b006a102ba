// Start-up and shut-down of the whole program.
#include "program.h"

#include <cstdio>

#include "activity_state.h"
#include "http_server.h"
#include "platform.h"
#include "receiver.h"
#include "request_handler.h"
#include "square_table.h"
#include "status_text.h"

namespace kelvora {

namespace {

// The call a ListenResult names as failed.
const char* ListenStep(ListenResult result) {
    switch (result) {
    case ListenResult::noSocket:
        return "socket";
    case ListenResult::badAddress:
        return "address";
    case ListenResult::bindFailed:
        return "bind";
    case ListenResult::listenFailed:
        return "listen";
    case ListenResult::ok:
        break;
    }
    return "";
}

// One diagnostic line: the failed call, the address it was for, and the
// system's reason when there is one.
void PrintNetFailure(const char* call, const char* address, uint16_t port, NetError error) {
    char reason[256];
    if (error != 0) {
        std::printf("%s %s:%u: %s\n", call, address, static_cast<unsigned>(port),
                    NetErrorText(error, reason, sizeof reason));
    } else {
        std::printf("%s %s:%u\n", call, address, static_cast<unsigned>(port));
    }
}

}  // namespace

StartOutcome StartProgram(HttpServer& server, RequestHandler& handler, const ProgramPorts& ports) {
    if (!NetStartup()) return StartOutcome::socketsFailed;
    NetError openError = 0;
    activity.udpSocket = UdpOpen(&openError);
    NetError bindError = 0;
    if (!UdpBind(activity.udpSocket, ports.intake, &bindError)) {
        std::printf("Can't bind UDP port!\n");
        // Whether the port is taken or not allowed, on a line of its own.
        if (activity.udpSocket == kNoSocket) {
            PrintNetFailure("socket", "0.0.0.0", ports.intake, openError);
        } else {
            PrintNetFailure("bind", "0.0.0.0", ports.intake, bindError);
        }
        std::fflush(stdout);
        return StartOutcome::intakeFailed;
    }
    JoinIntakeGroups(activity.udpSocket, ports.groupInterfaces);
    LockInit(&activity.lock);
    if (!server.Start(ports.serverAddress, ports.server, &handler)) {
        server.Stop();
        NetCleanup();
        return StartOutcome::serverFailed;
    }
    activity.receiverThread = ThreadStart(ReceiveLoop, nullptr);
    return StartOutcome::running;
}

void PrintServerFailure(const HttpServer& server, const ProgramPorts& ports) {
    const char* address = ports.serverAddress ? ports.serverAddress : "0.0.0.0";
    if (server.listenResult == ListenResult::ok) {
        std::printf("the server thread could not be started\n");
    } else {
        PrintNetFailure(ListenStep(server.listenResult), address, ports.server, server.listenError);
    }
    std::fflush(stdout);
}

int ExitCodeFor(StartOutcome outcome) {
    switch (outcome) {
    case StartOutcome::intakeFailed:
    case StartOutcome::running:
        return 0;
    case StartOutcome::socketsFailed:
    case StartOutcome::serverFailed:
        return 1;
    }
    return 1;
}

void StopProgram(HttpServer& server) {
    // The flag goes up before the socket is closed, so that the receive that
    // the close ends is taken for shut-down and not reported as a read error.
    activity.stopReceiver.store(1);
    SocketWake(activity.udpSocket);
    ThreadWait(activity.receiverThread, kWaitForever);
    ThreadClose(activity.receiverThread);
    SocketCloseWoken(activity.udpSocket);
    activity.receiverThread = kNoThread;
    server.Stop();
    LockDestroy(&activity.lock);
    NetCleanup();
    std::fflush(stdout);
}

void StatusTick(char* text, int capacity) {
    LockEnter(&activity.lock);
    ExpireSquares(squareTableHooks.tick());
    UpdateStatus(text, capacity);
    LockLeave(&activity.lock);
    // Diagnostic lines are buffered; once a second they reach whoever reads
    // standard output.
    std::fflush(stdout);
}

}  // namespace kelvora
