// The command line: options and files read apart, the action each line
// asks for, and the texts of --version, --help and a usage error.
#include "command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "feed_address.h"
#include "program.h"

namespace kelvora {
namespace {

// Runs ParseCommandLine over a table of argument lists and compares the action, the file list and
// the fault with each row. Separate tests feed ReadListenValue single values, turn parsed lines
// into the choices of a run with PortsFor, and check the version, usage and usage-error texts at
// several buffer sizes. The parser gets the arguments without a program name and writes the files
// into an array owned by the caller, which therefore needs one slot per argument.
struct LineCase {
    const char* name;
    std::vector<const char*> arguments;
    CommandAction action;
    std::vector<std::string> files;
    const char* fault;  // nullptr: none
};

// GoogleTest prints a parameter through this operator, so a failing row is reported by its name
// instead of as a dump of its bytes.
std::ostream& operator<<(std::ostream& out, const LineCase& c) { return out << c.name; }

class CommandLineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineTable, GivesTheActionTheFilesAndTheFault) {
    const LineCase& c = GetParam();
    // The files' array has exactly the room the contract gives, so that a
    // write past it is caught by the sanitizers.
    std::vector<const char*> files(c.arguments.size());
    // The row called Nothing passes a count of 0 with empty vectors, whose data() may be null, so
    // the parser must not read either array then.
    CommandLine line = ParseCommandLine(c.arguments.data(), static_cast<int>(c.arguments.size()), files.data());
    EXPECT_EQ(line.action, c.action);
    // Slots past fileCount stay null, and a std::string must not be made from a null pointer.
    // VersionAmongFiles has three slots but two files, so the copy stops after the second.
    std::vector<std::string> got(files.begin(), files.begin() + line.fileCount);
    EXPECT_EQ(got, c.files);
    if (c.fault) {
        ASSERT_NE(line.fault, nullptr);
        EXPECT_STREQ(line.fault, c.fault);
        EXPECT_NE(line.faultReason, nullptr);
    } else {
        EXPECT_EQ(line.fault, nullptr);
    }
}

using A = CommandAction;
// The rows fix an order of precedence: a usage error beats --help, --help beats --version, and
// among several faults the first is named. After -- even --version is a file. Row names become
// test names through the lambda at the end, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTable,
    ::testing::Values(
        LineCase{"Nothing", {}, A::run, {}, nullptr},
        LineCase{"FilesOnly", {"a.adi", "b.adi"}, A::run, {"a.adi", "b.adi"}, nullptr},
        LineCase{"Version", {"--version"}, A::showVersion, {}, nullptr},
        LineCase{"Help", {"--help"}, A::showHelp, {}, nullptr}, LineCase{"ShortHelp", {"-h"}, A::showHelp, {}, nullptr},
        LineCase{"HelpBeatsVersion", {"--version", "--help"}, A::showHelp, {}, nullptr},
        LineCase{"VersionAmongFiles", {"a.adi", "--version", "b.adi"}, A::showVersion, {"a.adi", "b.adi"}, nullptr},
        LineCase{"Unknown", {"--bogus"}, A::usageError, {}, "--bogus"},
        LineCase{"UnknownShort", {"-x"}, A::usageError, {}, "-x"},
        LineCase{"UnknownBeatsVersion", {"--version", "--bogus"}, A::usageError, {}, "--bogus"},
        LineCase{"FirstFaultNamed", {"--one", "--two"}, A::usageError, {}, "--one"},
        LineCase{"PrefixIsNotTheOption", {"--vers"}, A::usageError, {}, "--vers"},
        LineCase{"LongerIsNotTheOption", {"--versions"}, A::usageError, {}, "--versions"},
        LineCase{"ValueToAFlag", {"--version=2"}, A::usageError, {}, "--version=2"},
        LineCase{"SingleDashIsAFile", {"-"}, A::run, {"-"}, nullptr},
        LineCase{"DoubleDashEndsOptions", {"--", "--version", "-x.adi"}, A::run, {"--version", "-x.adi"}, nullptr},
        LineCase{"OptionBeforeDoubleDash", {"--help", "--", "--help"}, A::showHelp, {"--help"}, nullptr},
        LineCase{"PathsWithEquals", {"log=1.adi", "/tmp/x--help"}, A::run, {"log=1.adi", "/tmp/x--help"}, nullptr},
        LineCase{"ListenOnAnAddress", {"--listen", "192.168.1.5", "a.adi"}, A::run, {"a.adi"}, nullptr},
        LineCase{"ListenEverywhere", {"--listen=0.0.0.0"}, A::run, {}, nullptr},
        LineCase{"ListenOff", {"--listen", "off"}, A::run, {}, nullptr},
        LineCase{"ListenWithoutAValue", {"--listen"}, A::usageError, {}, "--listen"},
        LineCase{"ListenOnTheLoopback", {"--listen", "127.0.0.1"}, A::usageError, {}, "--listen"},
        LineCase{"ListenOnAName", {"--listen=shack-pc"}, A::usageError, {}, "--listen=shack-pc"},
        LineCase{"NewKeyAndRemoteCall", {"--new-key", "--allow-remote-call"}, A::run, {}, nullptr},
        LineCase{"NewKeyTakesNoValue", {"--new-key=1"}, A::usageError, {}, "--new-key=1"}),
    [](const ::testing::TestParamInfo<LineCase>& p) { return std::string(p.param.name); });

// What --listen (and the settings file's listen=) takes.
TEST(CommandLineListen, ValuesTaken) {
    struct {
        const char* text;
        ListenValue value;
        uint32_t address;
    } cases[] = {
        {"off", ListenValue::off, 0},
        {"0.0.0.0", ListenValue::address, 0},
        {"192.168.1.5", ListenValue::address, 0xC0A80105u},
        {"10.0.0.255", ListenValue::address, 0x0A0000FFu},
        {"255.255.255.255", ListenValue::address, 0xFFFFFFFFu},
        {"127.0.0.1", ListenValue::invalid, 0},
        {"127.1.2.3", ListenValue::invalid, 0},
        {"192.168.1", ListenValue::invalid, 0},
        {"192.168.1.5.6", ListenValue::invalid, 0},
        {"192.168.1.256", ListenValue::invalid, 0},
        {"192.168.01.5", ListenValue::invalid, 0},
        {"192.168.1.5:2280", ListenValue::invalid, 0},
        {" 192.168.1.5", ListenValue::invalid, 0},
        {"1000.1.1.1", ListenValue::invalid, 0},
        {"", ListenValue::invalid, 0},
        {"OFF", ListenValue::invalid, 0},
        {"localhost", ListenValue::invalid, 0},
    };
    for (const auto& c : cases) {
        uint32_t address = 12345;
        EXPECT_EQ(ReadListenValue(c.text, &address), c.value) << c.text;
        if (c.value == ListenValue::address) {
            EXPECT_EQ(address, c.address) << c.text;
        }
    }
}

// The choices of a run, as both front ends take them from the line.
TEST(CommandLineListen, PortsForTheLine) {
    // The value of --listen is an argument of its own here, so three arguments make two options
    // and no file.
    const char* arguments[] = {"--listen", "0.0.0.0", "--allow-remote-call"};
    const char* files[3];
    ProgramPorts ports = PortsFor(ParseCommandLine(arguments, 3, files));
    EXPECT_STREQ(ports.listen, "0.0.0.0");
    EXPECT_TRUE(ports.remoteCall);
    EXPECT_FALSE(ports.newKey);
    const char* other[] = {"--new-key"};
    // The same files array serves again, since one argument needs at most one slot. The choices of
    // the first line must not carry over into this result.
    ports = PortsFor(ParseCommandLine(other, 1, files));
    EXPECT_EQ(ports.listen, nullptr) << "without --listen the settings file says";
    EXPECT_TRUE(ports.newKey);
    EXPECT_FALSE(ports.remoteCall);
}

TEST(CommandLineText, VersionIsTheProjectVersionOnOneLine) {
    EXPECT_EQ(std::string(kVersionText.text), std::string("Kelvora ") + KELVORA_VERSION + "\n");
    // The version comes from CMake's project() as MAJOR.MINOR at least.
    EXPECT_NE(std::strchr(KELVORA_VERSION, '.'), nullptr);
}

TEST(CommandLineText, UsageNamesTheFilesEveryOptionThePortAndTheAddresses) {
    char text[kUsageTextCapacity];
    int length = FormatUsage(text, sizeof text);
    ASSERT_GT(length, 0);
    // A length of capacity - 1 could mean an exact fit or a cut text, so the test demands at least
    // one spare byte.
    ASSERT_LT(length, kUsageTextCapacity - 1) << "the usage fills its buffer: it may have been cut";
    std::string usage(text, static_cast<size_t>(length));
    // rfind with position 0 can match only at the very start, which makes this a starts-with test.
    EXPECT_EQ(usage.rfind("Usage: kelvora [OPTION]... [ADIF_FILE]...\n", 0), 0u) << usage;
    for (const char* part : {"--help", "-h", "--version", "ADIF_FILE", "port 2237", kFeedAddress.text, kMapAddress.text,
                             "--listen ADDRESS", "0.0.0.0", "--listen off", "--new-key", "--allow-remote-call"})
        EXPECT_NE(usage.find(part), std::string::npos) << part << " is not in\n" << usage;
    EXPECT_EQ(usage.back(), '\n');
}

TEST(CommandLineText, UsageIsCutAtTheCapacityAndStaysTerminated) {
    char full[kUsageTextCapacity];
    int whole = FormatUsage(full, sizeof full);
    // The last two sizes straddle the exact fit: a capacity of whole loses the final character to
    // the terminator, and whole + 1 holds the complete text.
    for (int capacity : {1, 2, 40, whole, whole + 1}) {
        // The x filling makes a missing terminator show, because fresh vector elements would
        // otherwise be zero already.
        std::vector<char> text(static_cast<size_t>(capacity), 'x');
        int length = FormatUsage(text.data(), capacity);
        ASSERT_LT(length, capacity);
        EXPECT_EQ(text[static_cast<size_t>(length)], '\0');
        EXPECT_EQ(std::string(text.data()), std::string(full, static_cast<size_t>(length))) << capacity;
    }
}

TEST(CommandLineText, UsageErrorNamesTheFaultThenGivesTheUsage) {
    const char* arguments[] = {"a.adi", "--bogus"};
    const char* files[2];
    CommandLine line = ParseCommandLine(arguments, 2, files);
    // The extra 100 bytes make room for the fault's line before the usage; here that line takes 33
    // characters with its line break.
    char text[kUsageTextCapacity + 100];
    int length = FormatUsageError(line, text, sizeof text);
    char usage[kUsageTextCapacity];
    FormatUsage(usage, sizeof usage);
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)),
              std::string("kelvora: --bogus: unknown option\n") + usage);
}

}  // namespace
}  // namespace kelvora
