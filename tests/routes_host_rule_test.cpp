// The Host rule in isolation: which "<name>:<port>" texts name a listener,
// for the program's own and for listeners elsewhere, and the Origin form.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "host_rule.h"
#include "test_support.h"

namespace kelvora {
namespace {

// The address is a number with its first part in the highest byte: 0x7F, 0, 0, 1 is 127.0.0.1. The
// rules with two values leave the machine name at its default.
constexpr HostRule kProgram{0x7F000001u, 2280};
constexpr HostRule kOtherPort{0x7F000001u, 8080};
constexpr HostRule kOtherAddress{0x7F000002u, 2280};  // 127.0.0.2
constexpr HostRule kEveryAddress{0, 2280};
constexpr HostRule kNotListening{0x7F000001u, 0};
// A listener of the local network on 192.168.1.5, on a machine named Shack-PC.
constexpr HostRule kNetwork{0xC0A80105u, 2280, "Shack-PC"};
// A host name cannot hold a space, so even a value that repeats this name exactly, "shack
// pc:2280", must name nothing.
constexpr HostRule kNetworkOddName{0xC0A80105u, 2280, "shack pc"};

// Each row runs as a test of its own.
struct HostCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    HostRule rule;
    const char* value;
    bool named;
};

// Adds nothing to the base; it only ties HostCase to the test body and the table. It cannot be
// called HostRule, which is the type under test.
class HostRuleTest : public ::testing::TestWithParam<HostCase> {};

// The value sits at the end of a buffer of its exact size, so that reading
// past it is caught.
TEST_P(HostRuleTest, NamesTheListenerOnly) {
    const HostCase& c = GetParam();
    const size_t length = std::strlen(c.value);
    std::unique_ptr<char[]> bytes(new char[length + 1]);
    std::memcpy(bytes.get(), c.value, length);
    // With the last argument true, the case of letters does not count: LocalHost:2280 names
    // kProgram, and shack-pc:2280 names the machine given as Shack-PC. The message prints c.value
    // because no terminator was copied into the buffer.
    EXPECT_EQ(NamesListener(c.rule, bytes.get(), length, true), c.named) << c.value;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Hosts, HostRuleTest, ::testing::Values(
    HostCase{"Address", kProgram, "127.0.0.1:2280", true},
    HostCase{"Localhost", kProgram, "localhost:2280", true},
    HostCase{"LocalhostInCapitals", kProgram, "LocalHost:2280", true},
    HostCase{"OtherPortOfTheSameLength", kProgram, "127.0.0.1:2281", false},
    HostCase{"PortOneBelow", kProgram, "127.0.0.1:2279", false},
    HostCase{"LocalhostOtherPortOfTheSameLength", kProgram, "localhost:2281", false},
    HostCase{"PortWithADigitMore", kProgram, "127.0.0.1:22800", false},
    HostCase{"PortCutShort", kProgram, "127.0.0.1:228", false},
    HostCase{"PortWithALeadingZero", kProgram, "127.0.0.1:02280", false},
    HostCase{"PortWithASign", kProgram, "127.0.0.1:+2280", false},
    HostCase{"PortPastSixteenBits", kProgram, "127.0.0.1:67816", false},  // 2280 + 65536
    HostCase{"NoPort", kProgram, "127.0.0.1", false},
    HostCase{"EmptyPort", kProgram, "127.0.0.1:", false},
    HostCase{"Empty", kProgram, "", false},
    HostCase{"OnlyThePort", kProgram, ":2280", false},
    HostCase{"ZeroPaddedAddress", kProgram, "127.000.000.001:2280", false},
    HostCase{"AddressOfThreeParts", kProgram, "127.0.1:2280", false},
    HostCase{"AddressOfFiveParts", kProgram, "127.0.0.1.1:2280", false},
    HostCase{"AddressPartPast255", kProgram, "127.0.0.257:2280", false},
    HostCase{"OtherLoopbackAddress", kProgram, "127.0.0.2:2280", false},
    HostCase{"ForeignName", kProgram, "evil.example:2280", false},
    HostCase{"LocalhostWithATrailingDot", kProgram, "localhost.:2280", false},
    HostCase{"NameThatEndsLikeOurs", kProgram, "evil-localhost:2280", false},
    HostCase{"Ipv6Loopback", kProgram, "[::1]:2280", false},
    HostCase{"TwoColons", kProgram, "127.0.0.1:2280:2280", false},
    HostCase{"ListenerElsewhereItsPort", kOtherPort, "127.0.0.1:8080", true},
    HostCase{"ListenerElsewhereTheUsualPort", kOtherPort, "127.0.0.1:2280", false},
    HostCase{"ListenerElsewhereByName", kOtherPort, "localhost:8080", true},
    HostCase{"OtherAddressItsOwn", kOtherAddress, "127.0.0.2:2280", true},
    // localhost is 127.0.0.1, which a listener on 127.0.0.2 is not.
    HostCase{"OtherAddressNotLocalhost", kOtherAddress, "localhost:2280", false},
    HostCase{"OtherAddressNotTheUsualOne", kOtherAddress, "127.0.0.1:2280", false},
    HostCase{"EveryAddressAsTheLoopback", kEveryAddress, "127.0.0.1:2280", true},
    HostCase{"EveryAddressByName", kEveryAddress, "localhost:2280", true},
    HostCase{"NotListeningNamesNothing", kNotListening, "127.0.0.1:0", false},
    HostCase{"NetworkItsAddress", kNetwork, "192.168.1.5:2280", true},
    HostCase{"NetworkTheMachinesName", kNetwork, "Shack-PC:2280", true},
    HostCase{"NetworkTheNameInSmallLetters", kNetwork, "shack-pc:2280", true},
    HostCase{"NetworkTheNameAsMdnsHasIt", kNetwork, "shack-pc.local:2280", true},
    HostCase{"NetworkTheNameOtherPort", kNetwork, "shack-pc:8080", false},
    HostCase{"NetworkTheNameCut", kNetwork, "shack-p:2280", false},
    HostCase{"NetworkTheNameLonger", kNetwork, "shack-pcx:2280", false},
    HostCase{"NetworkTheNameInAnotherDomain", kNetwork, "shack-pc.evil.test:2280", false},
    HostCase{"NetworkTheNameWithAnotherEnd", kNetwork, "shack-pc.locals:2280", false},
    HostCase{"NetworkNotTheLoopback", kNetwork, "127.0.0.1:2280", false},
    HostCase{"NetworkNotLocalhost", kNetwork, "localhost:2280", false},
    HostCase{"NetworkAnotherAddress", kNetwork, "192.168.1.6:2280", false},
    HostCase{"NetworkANameThatIsNoHostNameNamesNothing", kNetworkOddName, "shack pc:2280", false}),
    [](const auto& c) { return std::string(c.param.name); });
// clang-format on

TEST(HostRule, OriginIsTheListenersAsBrowsersWriteIt) {
    // Unlike the Host value above, an origin must match to the letter. The refused rows vary the
    // case of the name or scheme, the port, the scheme itself, or add a closing slash. Browsers
    // send "null" for a page whose origin they will not tell.
    struct {
        const char* origin;
        bool ours;
    } cases[] = {
        {"http://127.0.0.1:2280", true},
        {"http://localhost:2280", true},
        {"http://LocalHost:2280", false},
        {"http://127.0.0.1:2281", false},
        {"https://127.0.0.1:2280", false},
        {"HTTP://127.0.0.1:2280", false},
        {"http://127.0.0.1:2280/", false},
        {"127.0.0.1:2280", false},
        {"http://", false},
        {"null", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsListenerOrigin(kProgram, c.origin, std::strlen(c.origin)), c.ours) << c.origin;
    }
    // A page another device was served: its address, or the machine's name
    // as a browser writes it (small letters).
    struct {
        const char* origin;
        bool ours;
    } network[] = {
        {"http://192.168.1.5:2280", true}, {"http://shack-pc:2280", true},   {"http://shack-pc.local:2280", true},
        {"http://Shack-PC:2280", false},   {"http://127.0.0.1:2280", false}, {"http://192.168.1.5:2281", false},
    };
    for (const auto& c : network) {
        EXPECT_EQ(IsListenerOrigin(kNetwork, c.origin, std::strlen(c.origin)), c.ours) << c.origin;
    }
}

// The request's Host field against the listener that took it: one that names
// it; none (a tool's request); two, or fields past the table, never.
TEST(HostRule, TheRequestsHostField) {
    struct {
        // Needs at least one line in every row, since the failure message reads lines[0].
        std::vector<std::string> lines;
        uint16_t listenPort;
        bool named;
    } cases[] = {
        {{"Host: 127.0.0.1:2280"}, 2280, true},
        {{"Host: 127.0.0.1:2280"}, 2281, false},
        {{"Host: 127.0.0.1:2281"}, 2281, true},
        {{"Accept: */*"}, 2280, true},
        {{"Host: 127.0.0.1:2280", "host: 127.0.0.1:2280"}, 2280, false},
        {{"X-Forwarded-Host: evil.example", "Host: localhost:2280"}, 2280, true},
    };
    for (const auto& c : cases) {
        test::HeaderFieldsOf fields(c.lines);
        // Made anew for each row, so that fieldsUnseen, set at the end of one pass, does not reach
        // the next. The first check relies on it starting out false.
        HttpRequest request;
        request.fields = fields.fields;
        request.listenAddress = 0x7F000001u;
        request.listenPort = c.listenPort;
        // Field names match in any case, so "Host" and "host" are two Host fields and are refused
        // though both name the listener. X-Forwarded-Host is a different field: its foreign name
        // must neither count as a second Host nor spoil the good one.
        EXPECT_EQ(NamesThisServer(request), c.named) << c.lines[0] << " at port " << c.listenPort;
        // A field that went unseen could be a second Host, so the answer must turn to no, even for
        // the four rows just accepted. This has to follow the first check, as it changes the same
        // request.
        request.fieldsUnseen = true;
        EXPECT_FALSE(NamesThisServer(request)) << "fields went unseen";
    }
}

}  // namespace
}  // namespace kelvora
