// The command line.
#include "command_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "feed_address.h"
#include "program.h"

namespace kelvora {

namespace {

// Turns the program's arguments into a CommandLine and builds the texts that answer a request for
// help or a mistake. One table of options drives both the parser and the usage text, so a row
// added there is recognized and documented together. Parsing keeps pointers into the caller's
// arguments instead of copying them, so those strings must outlive the result. Nothing is printed
// here: a fault is recorded in the result, and the formatters write into buffers the caller owns,
// cutting the text when it doesn't fit.
struct OptionRule {
    OptionId id;
    const char* name;       // "--version"
    const char* shortName;  // "-h", or nullptr
    const char* valueName;  // the value's name in the usage ("ADDRESS"), or nullptr when it takes none
    const char* help;       // the usage's line for it
};

// One row per option, in the order of the usage.
constexpr OptionRule kOptions[] = {
    {OptionId::help, "--help", "-h", nullptr, "show this text and exit"},
    {OptionId::version, "--version", nullptr, nullptr, "show the version and exit"},
    {OptionId::listen, "--listen", nullptr, "ADDRESS",
     "serve the map to other devices on ADDRESS (this machine's\n"
     "                       address, or 0.0.0.0 for every interface) port 2280, with a\n"
     "                       key; kept until --listen off"},
    {OptionId::newKey, "--new-key", nullptr, nullptr, "make a new key for other devices (the old one stops)"},
    {OptionId::allowRemoteCall, "--allow-remote-call", nullptr, nullptr,
     "let other devices' pages call stations (Call)"},
};
// This compares counts only: a row repeated in place of another would still pass.
static_assert(sizeof kOptions / sizeof kOptions[0] == kOptionCount, "every option has a row in kOptions");

inline constexpr auto kUsageHead = Join(
    "Usage: kelvora [OPTION]... [ADIF_FILE]...\n"
    "Kelvora ",
    KELVORA_VERSION,
    ": the grid squares WSJT-X hears, as a live KML feed for Google\n"
    "Earth and as a map in the browser.\n"
    "\n"
    "It listens for WSJT-X's UDP messages on port ",
    Decimal<kIntakePort>(),
    " of every interface (WSJT-X's\n"
    "Settings, Reporting, UDP Server: 127.0.0.1, port ",
    Decimal<kIntakePort>(),
    ") and serves\n"
    "  ",
    kFeedAddress,
    "  the KML feed, for Google Earth's network link\n"
    "  ",
    kMapAddress,
    "     the map, in the browser\n"
    "\n"
    "Each ADIF_FILE is a log of QSOs (an .adi file) to read besides the WSJT-X\n"
    "and JTDX logs it finds by itself, to mark the squares worked.\n"
    "\n"
    "Options:\n");

// The row of `kOptions` named by `name` (its first `length` bytes), or nullptr.
const OptionRule* FindOption(const char* name, size_t length) {
    for (const OptionRule& option : kOptions) {
        // The length is compared first, so an abbreviation such as "--list" doesn't match
        // "--listen", and memcmp stays within both texts.
        bool isLong = std::strlen(option.name) == length && std::memcmp(option.name, name, length) == 0;
        bool isShort = option.shortName && std::strlen(option.shortName) == length &&
                       std::memcmp(option.shortName, name, length) == 0;
        if (isLong || isShort) return &option;
    }
    return nullptr;
}

// Appends the formatted text at `length`, kept below `capacity`.
__attribute__((format(printf, 4, 5))) int Append(char* buffer, int capacity, int length, const char* format, ...) {
    int room = capacity - length;
    // One byte of room holds just the terminator already there.
    if (room <= 1) return length;
    va_list arguments;
    va_start(arguments, format);
    int n = std::vsnprintf(buffer + length, static_cast<size_t>(room), format, arguments);
    va_end(arguments);
    if (n < 0) {
        buffer[length] = '\0';
        return length;
    }
    // vsnprintf returns the length the whole text would have had, so a cut one counts as room - 1.
    // With capacity 10, length 6 and 7 characters to add, room is 4 and the result 9, the
    // terminator's index.
    return length + (n < room ? n : room - 1);
}

}  // namespace

ListenValue ReadListenValue(const char* text, uint32_t* address) {
    if (std::strcmp(text, "off") == 0) return ListenValue::off;
    uint32_t value = 0;
    const char* at = text;
    for (int part = 0; part < 4; ++part) {
        int digits = 0;
        uint32_t number = 0;
        // Stopping after four digits keeps `number` from overflowing on a long run, while still
        // letting the check below see that there were too many.
        while (at[digits] >= '0' && at[digits] <= '9' && digits < 4) {
            number = number * 10 + static_cast<uint32_t>(at[digits] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || number > 255 || (digits > 1 && at[0] == '0')) return ListenValue::invalid;
        value = value << 8 | number;
        at += digits;
        if (part < 3) {
            if (*at != '.') return ListenValue::invalid;
            ++at;
        }
    }
    // Text left after the fourth number is refused too. `*address` is written only past this
    // point, so "off" and invalid input leave it as it was.
    if (*at != '\0' || value >> 24 == 127) return ListenValue::invalid;
    *address = value;
    return ListenValue::address;
}

CommandLine ParseCommandLine(const char* const* arguments, int count, const char** files) {
    CommandLine line;
    bool optionsEnded = false;
    for (int i = 0; i < count; ++i) {
        const char* argument = arguments[i];
        // An empty argument also lands here, as a file, since its first character is the
        // terminator.
        if (optionsEnded || argument[0] != '-' || argument[1] == '\0') {
            files[line.fileCount++] = argument;
            continue;
        }
        if (std::strcmp(argument, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        // The first fault stays the reported one; later arguments are still sorted into files and
        // options, but options are no longer read.
        if (line.fault) continue;
        const char* equals = std::strchr(argument, '=');
        size_t nameLength = equals ? static_cast<size_t>(equals - argument) : std::strlen(argument);
        const OptionRule* option = FindOption(argument, nameLength);
        if (!option) {
            line.fault = argument;
            line.faultReason = "unknown option";
            continue;
        }
        int id = static_cast<int>(option->id);
        if (!option->valueName) {
            if (equals) {
                line.fault = argument;
                line.faultReason = "takes no value";
                continue;
            }
        } else if (equals) {
            // "--listen=" gives an empty value, which ReadListenValue refuses because its first
            // part has no digits.
            line.values[id] = equals + 1;
        } else if (i + 1 < count) {
            // The next argument is taken whatever it looks like: in "--listen --help" the value is
            // "--help", so the listen check fails and no help is shown.
            line.values[id] = arguments[++i];
        } else {
            line.fault = argument;
            line.faultReason = "needs a value";
            continue;
        }
        uint32_t address = 0;
        // The parsed address is dropped; only the text stays in `values`.
        if (option->id == OptionId::listen && ReadListenValue(line.values[id], &address) == ListenValue::invalid) {
            line.fault = argument;
            line.faultReason = "not off, 0.0.0.0 or an IPv4 address of this machine";
            continue;
        }
        line.given[id] = true;
    }
    if (line.fault) {
        line.action = CommandAction::usageError;
    } else if (line.given[static_cast<int>(OptionId::help)]) {
        line.action = CommandAction::showHelp;
    } else if (line.given[static_cast<int>(OptionId::version)]) {
        line.action = CommandAction::showVersion;
    }
    return line;
}

int FormatUsage(char* buffer, int capacity) {
    if (capacity <= 0) return 0;
    buffer[0] = '\0';
    int length = Append(buffer, capacity, 0, "%s", kUsageHead.text);
    for (const OptionRule& option : kOptions) {
        char names[48];
        std::snprintf(names, sizeof names, "%s%s%s%s%s", option.shortName ? option.shortName : "",
                      option.shortName ? ", " : "", option.name, option.valueName ? " " : "",
                      option.valueName ? option.valueName : "");
        // Two spaces, a 20-character column and one space put the help at column 23, which the
        // continuation lines in kOptions match with their own spaces.
        length = Append(buffer, capacity, length, "  %-20s %s\n", names, option.help);
    }
    return length;
}

int FormatUsageError(const CommandLine& line, char* buffer, int capacity) {
    if (capacity <= 0) return 0;
    buffer[0] = '\0';
    int length = Append(buffer, capacity, 0, "kelvora: %s: %s\n", line.fault ? line.fault : "",
                        line.faultReason ? line.faultReason : "bad argument");
    if (length >= capacity - 1) return length;
    // The usage starts on the first text's terminator, so the two read as one string.
    return length + FormatUsage(buffer + length, capacity - length);
}

}  // namespace kelvora
