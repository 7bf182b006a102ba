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

StartOutcome StartProgram(HttpServer& server, RequestHandler& handler, const ProgramPorts& ports) {
    if (!NetStartup()) return StartOutcome::socketsFailed;
    activity.udpSocket = UdpOpen();
    if (!UdpBind(activity.udpSocket, ports.intake)) {
        std::printf("Can't bind UDP port!\n");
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
