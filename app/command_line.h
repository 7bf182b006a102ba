// The program's command line: its options and the log files it is given, as
// both front ends read them before anything is opened, and the texts of
// --version and --help.
#pragma once

#include <cstdint>

#include "fixed_text.h"
#include "kelvora_version.h"

namespace kelvora {

// Every option the program takes. An option is one row of kOptions
// (command_line.cpp) and one name here; a value, when it takes one, is in
// CommandLine::values.
enum class OptionId {
    help,     // --help, -h: the usage on standard output, exit code 0
    version,  // --version: the version on standard output, exit code 0
    // --listen ADDRESS: the map for other devices on ADDRESS (an IPv4
    // address of this machine, 0.0.0.0 for every interface) port 2280
    // besides the loopback, kept in the settings file until --listen off
    listen,
    newKey,           // --new-key: the key for other devices made anew
    allowRemoteCall,  // --allow-remote-call: other devices' pages may call a station
    count,            // the number of options, not one
};
constexpr int kOptionCount = static_cast<int>(OptionId::count);

enum class CommandAction {
    run,          // start the program with the files
    showVersion,  // print kVersionText, exit code 0
    showHelp,     // print the usage (FormatUsage), exit code 0
    usageError,   // print the fault and the usage to standard error (FormatUsageError), exit code 2
};

constexpr int kUsageErrorExitCode = 2;

struct CommandLine {
    CommandAction action = CommandAction::run;
    int fileCount = 0;                      // the files written to the caller's array, in their order
    bool given[kOptionCount] = {};          // per OptionId, whether it was on the line
    const char* values[kOptionCount] = {};  // per OptionId that takes a value: the last one given
    const char* fault = nullptr;            // usageError: the argument at fault, as given
    const char* faultReason = nullptr;      // usageError: what is wrong with it ("unknown option")
};

// Reads `count` arguments (the program's own name not among them). An
// argument that starts with "-" is an option ("--name", "--name=VALUE" or
// "--name VALUE" for one that takes a value; "-h" is --help); "--" ends the
// options, so that every argument after it is a file, and a lone "-" is a
// file. Every other argument is an ADIF log file to read, written in order to
// `files` (room for `count` pointers, owned by the caller; the pointers are
// the arguments themselves).
// The action: usageError when any argument is an unknown option, an option
// without its value, a value given to an option that takes none, or a
// --listen value ReadListenValue does not take (the first such argument is
// the fault); else showHelp when --help was given,
// else showVersion when --version was, else run. So `--version --bogus` is an
// error, as a mistyped line should be, and `--help --version` shows the help.
CommandLine ParseCommandLine(const char* const* arguments, int count, const char** files);

// What a --listen value asks for.
enum class ListenValue {
    off,      // "off": no listener for other devices (the settings file forgets the address)
    address,  // an IPv4 address in dotted decimal, 0.0.0.0 (every interface) among them
    invalid,  // anything else, the loopback's addresses among them: the loopback is served already
};

// Reads a --listen value (also the settings file's `listen`): "off", or four
// decimal numbers 0 to 255 joined by dots, no leading zero, not in
// 127.0.0.0/8; the address in host order into *address.
ListenValue ReadListenValue(const char* text, uint32_t* address);

// "Kelvora 1.0\n", what --version prints.
inline constexpr auto kVersionText = Join("Kelvora ", KELVORA_VERSION, "\n");

// The usage, what --help prints: the files the program takes, the options,
// the port it listens on and the addresses it serves. Zero-terminated in
// `buffer` (`capacity` bytes; kUsageTextCapacity hold it whole, else it is
// cut). Returns the length written.
constexpr int kUsageTextCapacity = 2048;
int FormatUsage(char* buffer, int capacity);

// For a usageError: "kelvora: --bogus: unknown option\n" (the fault and
// its reason), then the usage. As FormatUsage; kUsageTextCapacity plus the
// length of the fault hold it whole.
int FormatUsageError(const CommandLine& line, char* buffer, int capacity);

}  // namespace kelvora
