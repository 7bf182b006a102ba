// Start-up and shut-down of the whole program.
#include "program.h"

#include "activity_state.h"
#include "diagnostics.h"
#include "http_server.h"
#include "platform.h"
#include "receiver.h"
#include "request_handler.h"
#include "square_table.h"
#include "status_text.h"

namespace kelvora {

StartOutcome StartProgram(HttpServer& server, RequestHandler& handler, const ProgramPorts& ports) {
    if (!NetStartup()) return StartOutcome::socketsFailed;
    // After NetStartup, which keeps a standard output whose reader has gone
    // from raising SIGPIPE. Without the writer, lines are written at once.
    DiagnosticsStart();
    activity.udpSocket = UdpOpen();
    if (!UdpBind(activity.udpSocket, ports.intake)) {
        Diagnostic("Can't bind UDP port!\n");
        DiagnosticsStop(kDiagnosticStopMs);
        return StartOutcome::intakeFailed;
    }
    LockInit(&activity.lock);
    if (!server.Start(ports.serverAddress, ports.server, &handler)) {
        server.Stop();
        NetCleanup();
        DiagnosticsStop(kDiagnosticStopMs);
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
    // The lines still queued reach standard output before the process ends;
    // one that takes nothing for that long keeps the writer, not the process.
    DiagnosticsStop(kDiagnosticStopMs);
}

void StatusTick(char* text, int capacity) {
    LockEnter(&activity.lock);
    ExpireSquares(squareTableHooks.tick());
    UpdateStatus(text, capacity);
    LockLeave(&activity.lock);
}

}  // namespace kelvora
