// Start-up and shut-down of the whole program.
#include "program.h"

#include <cstdio>
#include <cstring>

#include "activity_state.h"
#include "command_line.h"
#include "countries.h"
#include "diagnostics.h"
#include "files.h"
#include "highlight_engine.h"
#include "http_server.h"
#include "lan_access.h"
#include "log_reader.h"
#include "logged_adif.h"
#include "logged_reader.h"
#include "platform.h"
#include "receiver.h"
#include "reply_route.h"
#include "routes.h"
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

// The machine's name, which the listener for other devices also answers
// to; lives as long as the server.
char machineName[256];
char otherDevicesLine[kLanAddressCapacity + 64];

constexpr char kListenSetting[] = "listen";
constexpr char kKeySetting[] = "key";

// The listeners' addresses as text, living as long as the server; the last
// for the address shown.
char placeTexts[kMaxListeners][16];

// `address` (host order) in dotted decimal into `out` (16 bytes); returns `out`.
const char* DottedText(uint32_t address, char* out) {
    std::snprintf(out, 16, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
    return out;
}

}  // namespace

ProgramPorts PortsFor(const CommandLine& line) {
    ProgramPorts ports;
    if (line.given[static_cast<int>(OptionId::listen)]) ports.listen = line.values[static_cast<int>(OptionId::listen)];
    ports.newKey = line.given[static_cast<int>(OptionId::newKey)];
    ports.remoteCall = line.given[static_cast<int>(OptionId::allowRemoteCall)];
    return ports;
}

LanStart ChooseLan(const ProgramPorts& ports) {
    LanStart lan;
    char value[kSettingValueCapacity] = "";
    if (ports.listen) {
        // Given once, it stays: the next start without it listens there too.
        std::snprintf(value, sizeof value, "%s", ports.listen);
        ChangeSetting(kListenSetting, value);
    } else {
        SettingText(kListenSetting, value, sizeof value);
    }
    uint32_t address = 0;
    const ListenValue read = value[0] ? ReadListenValue(value, &address) : ListenValue::off;
    if (read == ListenValue::invalid) Diagnostic("settings: listen=%s is not an address, ignored\n", value);
    lan.asked = read == ListenValue::address;
    lan.address = address;
    DottedText(address, lan.addressText);
    if (!lan.asked && !ports.newKey) return lan;
    char key[kSettingValueCapacity] = "";
    const bool kept = SettingText(kKeySetting, key, sizeof key) && IsAccessKey(key, std::strlen(key));
    if (kept && !ports.newKey) {
        std::memcpy(lan.key, key, kAccessKeyLength + 1);
        return lan;
    }
    if (!MakeAccessKey(lan.key)) {
        Diagnostic("other devices: no random source, no key made\n");
        return lan;
    }
    ChangeSetting(kKeySetting, lan.key);
    if (ports.newKey) Diagnostic("other devices: a new key made\n");
    return lan;
}

const char* OtherDevicesText() { return otherDevicesLine; }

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
    const LanStart lan = ChooseLan(ports);
    const bool lanAsked = lan.asked && lan.key[0] != '\0';
    if (!HostName(machineName, sizeof machineName)) machineName[0] = '\0';
    // 0.0.0.0 is this machine's every address but the loopback's, as they
    // are at start, each a listener of its own: one on every address would
    // take the loopback's port from it.
    ListenerPlace places[kMaxListeners - 1];
    int placeCount = 0;
    uint32_t addresses[kMaxListeners - 1] = {lan.address};
    int addressCount = 1;
    if (lanAsked && lan.address == 0) {
        uint32_t interfaces[kMaxMulticastInterfaces];
        char reason[128];
        const int found = MulticastInterfaces(interfaces, kMaxMulticastInterfaces, reason, sizeof reason);
        addressCount = 0;
        for (int i = 0; i < found && addressCount < kMaxListeners - 1; ++i) addresses[addressCount++] = interfaces[i];
        if (addressCount == 0) Diagnostic("other devices: no address of this machine but the loopback's\n");
    }
    for (int i = 0; lanAsked && i < addressCount; ++i) {
        DottedText(addresses[i], placeTexts[i]);
        places[placeCount].address = placeTexts[i];
        places[placeCount].port = ports.lanPort;
        places[placeCount].name = machineName[0] ? machineName : nullptr;
        ++placeCount;
    }
    // Every listener opens before the pages are made: the local page shows
    // the address only when it is served.
    if (!server.Listen(ports.serverAddress, ports.server, handler, places, placeCount)) {
        server.Stop();
        HighlightStop();
        SettingsStop();
        NetCleanup();
        DiagnosticsStop(kDiagnosticStopMs);
        return StartOutcome::serverFailed;
    }
    char pageAddress[kLanAddressCapacity] = "";
    otherDevicesLine[0] = '\0';
    const bool lanServed = server.othersOpen > 0;
    if (lanServed) {
        // The address shown is that of the first listener that opened.
        FormatLanAddress(DottedText(server.listenerAddresses[1], placeTexts[kMaxListeners - 1]),
                         server.listenerPorts[1], lan.key, pageAddress);
        Diagnostic("other devices: %s\n", pageAddress);
        std::snprintf(otherDevicesLine, sizeof otherDevicesLine, "Map on other devices, with its key:\n%s",
                      pageAddress);
    }
    if (lanAsked && server.othersOpen < placeCount) {
        // One line per listener that did not open would say the same: the last's.
        PrintNetFailure(ListenStep(server.otherResult), lan.addressText, ports.lanPort, server.otherError);
    }
    if (lanAsked && !lanServed) {
        std::snprintf(otherDevicesLine, sizeof otherDevicesLine, "Map on other devices: not served on %s:%u",
                      lan.addressText, static_cast<unsigned>(ports.lanPort));
    }
    LanAccessStart(lanServed ? lan.key : "", ports.remoteCall, pageAddress);
    ReplyStart();
    if (!server.StartThread()) {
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
