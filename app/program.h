// Start-up and shut-down of the whole program, shared by both front ends: the
// socket library, the intake socket and thread, the lock and the HTTP server.
#pragma once

#include <cstdint>

#include "feed_address.h"
#include "fixed_text.h"
#include "multicast_groups.h"

namespace kelvora {

class HttpServer;
struct HttpHandler;

constexpr uint16_t kIntakePort = 2237;  // UDP, where WSJT-X sends

// "Can't start TCP server on port 2280... is another KELVORA already running?"
inline constexpr auto kServerError =
    Join("Can't start TCP server on port ", Decimal<kServerPort>(), "... is another KELVORA already running?");
constexpr const char* kServerErrorText = kServerError.text;
constexpr const char* kServerErrorCaption = "KELVORA Error";

struct ProgramPorts {
    uint16_t intake = kIntakePort;  // UDP, every local address; 0 lets the system pick
    const char* serverAddress = kServerAddress;
    uint16_t server = kServerPort;  // TCP; 0 lets the system pick
    // Where the intake socket joins its multicast groups; in-process tests
    // keep to the loopback, so that no join is announced beyond the machine.
    GroupInterfaces groupInterfaces = GroupInterfaces::every;
    // The folder of the settings file; null: the system's (SettingsFolder).
    const char* settingsFolder = nullptr;
    // The map for other devices (command_line.h): --listen's value (null:
    // the settings file's `listen`, none when it has none), --new-key,
    // --allow-remote-call, and the port of that listener.
    const char* listen = nullptr;
    bool newKey = false;
    bool remoteCall = false;
    uint16_t lanPort = kServerPort;
};

struct CommandLine;

// The ports and choices of a run as the command line gives them.
ProgramPorts PortsFor(const CommandLine& line);

enum class StartOutcome {
    running,        // everything is up: run the main loop, then StopProgram
    socketsFailed,  // the socket library could not start: exit code 1, nothing shown
    intakeFailed,   // the UDP port could not be bound: exit code 0, the line and its reason printed
    serverFailed,   // the HTTP server could not start: show the error box, exit code 1
};

// Brings everything up in order: sockets, the writer of the diagnostic lines
// (diagnostics.h), the country list (the built-in one, or a newer cty.dat of
// WSJT-X's: UseNewerCountryFile), the intake socket (address reuse on) and its multicast
// groups (a join that fails is only a line), the lock, the settings file
// (settings_file.h), the thread that colours the needed calls in WSJT-X
// (highlight_engine.h, on or off as the settings say), the server on
// `server` and the listeners for other devices (ChooseLan), the intake
// thread. On any failure returns at once, once the diagnostic lines
// are written; what was made before it is left to the end of the process.
StartOutcome StartProgram(HttpServer& server, const HttpHandler& handler, const ProgramPorts& ports);

// After StartOutcome::serverFailed and the error text, prints why on a line
// of its own on standard output, with the other diagnostic lines: the failed
// call, the address and port, and the system's reason ("bind
// 127.0.0.1:2280: Address already in use"). `ports` are those StartProgram
// was given.
void PrintServerFailure(const HttpServer& server, const ProgramPorts& ports);

// The listener for other devices, as StartProgram opens it: the address
// from --listen, which then goes into the settings file's `listen` ("off"
// there ends it), or else from that entry; the key from the settings file's
// `key`, made (MakeAccessKey) and written there when there is none or
// --new-key asks. When both are there StartProgram listens on the address
// and ports.lanPort besides the loopback (for 0.0.0.0 on each address of
// this machine but the loopback's as they are at start, MulticastInterfaces,
// up to kMaxListeners - 1: one listener on every address would take the
// loopback's port from it), and says on a line "other devices:
// http://<address>:2280/?key=<key>\n" (the first address that listens). The
// machine's name is taken in Host and Origin too. When none can listen, the
// failed call's line (as the server's) and the loopback alone. The address
// goes to LanAccessStart for the local page.
struct LanStart {
    bool asked = false;    // an address is chosen
    uint32_t address = 0;  // it, host order (0: every interface)
    char addressText[16] = "";
    char key[33] = "";  // the key, "" when none could be made
};
LanStart ChooseLan(const ProgramPorts& ports);

// What the status views show for other devices, two lines: "Map on other
// devices, with its key:\n" and the address while it is served (a line of
// its own, so that an 80-column terminal shows it whole), "Map on other
// devices: not served on ADDRESS:PORT" when it was asked and could not be,
// "" when it was not asked.
const char* OtherDevicesText();

// The exit code of a run that ends with `outcome` before the main loop.
int ExitCodeFor(StartOutcome outcome);

// Takes everything down after the main loop: ends the intake thread by closing
// its socket, stops the server, destroys the lock, releases the sockets, and
// gives the queued diagnostic lines up to kDiagnosticStopMs to reach standard
// output (a standard output that takes nothing does not hold the process).
void StopProgram(HttpServer& server);

// Starts reading the operator's log on a thread of its own (log_reader.h):
// the WSJT-X and JTDX logs found in the system's data folder and the `count`
// files of `named` (the command line's, which live as long as the process),
// and hands the intake the reader of the live Logged ADIF. After StartProgram
// has returned running; StopProgram ends it.
void StartLog(const char* const* named, int count);

// One tick of the main loop: drops the silent squares under the lock and hands
// the status text (at most `capacity` bytes, zero-terminated) to `text`.
void StatusTick(char* text, int capacity);

}  // namespace kelvora
