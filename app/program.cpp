// Start-up and shut-down of the whole program.
#include "program.h"

#include "activity_state.h"
#include "countries.h"
#include "diagnostics.h"
#include "files.h"
#include "highlight_engine.h"
#include "http_server.h"
#include "log_reader.h"
#include "logged_adif.h"
#include "logged_reader.h"
#include "platform.h"
#include "receiver.h"
#include "reply_route.h"
#include "settings_file.h"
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
        Diagnostic("%s %s:%u: %s\n", call, address, static_cast<unsigned>(port),
                   NetErrorText(error, reason, sizeof reason));
    } else {
        Diagnostic("%s %s:%u\n", call, address, static_cast<unsigned>(port));
    }
}

}  // namespace

StartOutcome StartProgram(HttpServer& server, const HttpHandler& handler, const ProgramPorts& ports) {
    if (!NetStartup()) return StartOutcome::socketsFailed;
    // After NetStartup, which keeps a standard output whose reader has gone
    // from raising SIGPIPE. Without the writer, lines are written at once.
    DiagnosticsStart();
    // The country list is read before any thread can look a call up; the
    // built-in one at once, so that the first look-up does not wait for it.
    CountriesInUse();
    char dataFolder[1024];
    if (UserDataFolder(dataFolder, sizeof dataFolder)) UseNewerCountryFile(dataFolder);
    NetError openError = 0;
    intakeReceiver.socket = UdpOpen(&openError);
    NetError bindError = 0;
    if (!UdpBind(intakeReceiver.socket, ports.intake, &bindError)) {
        Diagnostic("Can't bind UDP port!\n");
        // Whether the port is taken or not allowed, on a line of its own.
        if (intakeReceiver.socket == kNoSocket) {
            PrintNetFailure("socket", "0.0.0.0", ports.intake, openError);
        } else {
            PrintNetFailure("bind", "0.0.0.0", ports.intake, bindError);
        }
        DiagnosticsStop(kDiagnosticStopMs);
        return StartOutcome::intakeFailed;
    }
    JoinIntakeGroups(intakeReceiver.socket, ports.groupInterfaces);
    LockInit(&activity.lock);
    SettingsStart(ports.settingsFolder);
    // Before the server and the intake thread, which both reach the colouring.
    HighlightStart(HighlightSettingOn());
    ReplyStart();
    if (!server.Start(ports.serverAddress, ports.server, handler)) {
        server.Stop();
        HighlightStop();
        SettingsStop();
        NetCleanup();
        DiagnosticsStop(kDiagnosticStopMs);
        return StartOutcome::serverFailed;
    }
    intakeReceiver.thread = ThreadStart(ReceiveLoop, nullptr);
    return StartOutcome::running;
}

void PrintServerFailure(const HttpServer& server, const ProgramPorts& ports) {
    const char* address = ports.serverAddress ? ports.serverAddress : "0.0.0.0";
    if (server.listenResult == ListenResult::ok) {
        Diagnostic("the server thread could not be started\n");
    } else {
        PrintNetFailure(ListenStep(server.listenResult), address, ports.server, server.listenError);
    }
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
    StopLogReader();
    intakeReceiver.stop.store(1);
    SocketWake(intakeReceiver.socket);
    ThreadWait(intakeReceiver.thread, kWaitForever);
    ThreadClose(intakeReceiver.thread);
    SocketCloseWoken(intakeReceiver.socket);
    intakeReceiver.thread = kNoThread;
    // The server first: a POST /settings may still reach the colouring.
    server.Stop();
    HighlightStop();
    ReplyStop();
    SettingsStop();
    LockDestroy(&activity.lock);
    NetCleanup();
    // The lines still queued reach standard output before the process ends;
    // one that takes nothing for that long keeps the writer, not the process.
    DiagnosticsStop(kDiagnosticStopMs);
}

void StartLog(const char* const* named, int count) {
    loggedAdifReader = ReadLoggedAdif;
    StartLogReader(named, count);
}

void StatusTick(char* text, int capacity) {
    LockEnter(&activity.lock);
    ExpireSquares(squareTableHooks.tick());
    UpdateStatus(text, capacity);
    LockLeave(&activity.lock);
}

}  // namespace kelvora
