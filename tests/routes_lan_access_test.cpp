// The key of the map for other devices: its form, where a request carries it
// (the query, the cookie), the decision, and that a key is made anew each
// time from the system's random source.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "lan_access.h"

namespace kelvora {
namespace {

// The program's key in the decision cases and the base of the near misses: the texts refused below
// differ from it by a digit, a letter's case or the length, so a refusal points at one rule.
constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

// A text at the very end of an exact-size heap buffer, so that a read past
// it shows under AddressSanitizer.
struct Exact {
    explicit Exact(const std::string& text) : bytes(new char[text.size() + 1]), length(text.size()) {
        // Only the text's own bytes are copied and no terminator is written, so the functions
        // under test have to stop at the length they are given.
        std::memcpy(bytes.get(), text.data(), text.size());
    }
    std::unique_ptr<char[]> bytes;
    size_t length;
};

TEST(AccessKey, MadeKeysAreKeysAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        // One char beyond the key's length, for the terminating zero that strlen and the insert
        // below rely on.
        char key[kAccessKeyLength + 1];
        // Stops the test when no key could be made, because the array starts uninitialised and is
        // read as a string next.
        ASSERT_TRUE(MakeAccessKey(key));
        EXPECT_TRUE(IsAccessKey(key, std::strlen(key))) << key;
        seen.insert(key);
    }
    // A set drops duplicates, so a size below 16 means that two calls gave the same key.
    EXPECT_EQ(seen.size(), 16u);
}

TEST(AccessKey, OnlyThirtyTwoSmallHexDigitsAreAKey) {
    EXPECT_TRUE(IsAccessKey(kKey, 32));
    // One broken rule for each text: empty, 31 digits, 33 digits, capitals, a letter past f, and a
    // blank in place of a digit.
    for (const char* text :
         {"", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
          "0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcdeg", "0123456789abcdef 123456789abcdef"}) {
        EXPECT_FALSE(IsAccessKey(text, std::strlen(text))) << text;
    }
}

TEST(AccessKey, ComparedWholeAndOnlyWithAKey) {
    EXPECT_TRUE(SameAccessKey(kKey, 32, kKey));
    // The bytes given are right but one is left out: a matching beginning is not enough.
    EXPECT_FALSE(SameAccessKey(kKey, 31, kKey));
    // This text differs in its first digit and the next one in its last, so a comparison that
    // skips either end fails here.
    EXPECT_FALSE(SameAccessKey("1123456789abcdef0123456789abcdef", 32, kKey));
    EXPECT_FALSE(SameAccessKey("0123456789abcdef0123456789abcdee", 32, kKey));
    // No key (no random source): nothing matches, the empty text least of all.
    EXPECT_FALSE(SameAccessKey("", 0, ""));
    // A well-formed key does not match an empty one either, so a run without a key refuses both
    // forms.
    EXPECT_FALSE(SameAccessKey(kKey, 32, ""));
}

// Shared by the query and the cookie tests; value is compared only where found is true.
struct FindCase {
    const char* name;
    std::string text;
    bool found;
    std::string value;
};

class QueryKeyTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(QueryKeyTest, FindsTheKeyParameter) {
    const FindCase& c = GetParam();
    Exact target(c.text);
    const char* value = nullptr;
    size_t length = 0;
    // An assertion, not an expectation: if nothing was found where something should be, value may
    // still be null and must not reach the string below.
    ASSERT_EQ(QueryAccessKey(target.bytes.get(), target.length, &value, &length), c.found);
    if (c.found) {
        // The value is a pointer and a length, not a terminated string: in "/?key=abc&a=1" the
        // text runs on after the three bytes of abc.
        EXPECT_EQ(std::string(value, length), c.value);
    }
}

// The name has to follow the ? or an & and match whole and in case, so xkey and KEY are not found.
// The first of two keys wins, and the value ends at & or #. An empty value still counts as found,
// which is what lets "/?key=" be refused as a wrong key and not as a missing one.
INSTANTIATE_TEST_SUITE_P(
    Targets, QueryKeyTest,
    ::testing::Values(FindCase{"Alone", "/?key=abc", true, "abc"}, FindCase{"OnTheFeed", "/kml?key=abc", true, "abc"},
                      FindCase{"AfterAnother", "/?a=1&key=abc", true, "abc"},
                      FindCase{"BeforeAnother", "/?key=abc&a=1", true, "abc"},
                      FindCase{"FirstOfTwo", "/?key=abc&key=def", true, "abc"}, FindCase{"Empty", "/?key=", true, ""},
                      FindCase{"FragmentLeftOut", "/?key=abc#x", true, "abc"}, FindCase{"NoQuery", "/", false, ""},
                      FindCase{"EmptyQuery", "/?", false, ""}, FindCase{"InThePath", "/key=abc", false, ""},
                      FindCase{"LongerName", "/?xkey=abc", false, ""}, FindCase{"NameAlone", "/?key", false, ""},
                      FindCase{"OtherCase", "/?KEY=abc", false, ""}),
    [](const auto& c) { return std::string(c.param.name); });

class CookieKeyTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(CookieKeyTest, FindsTheKeyCookie) {
    const FindCase& c = GetParam();
    Exact cookies(c.text);
    const char* value = nullptr;
    size_t length = 0;
    ASSERT_EQ(CookieAccessKey(cookies.bytes.get(), cookies.length, &value, &length), c.found);
    if (c.found) {
        EXPECT_EQ(std::string(value, length), c.value);
    }
}

// Cookies are parted by a semicolon with or without a blank after it, and a blank after the value
// is not part of it. Names match whole: a letter more in front or behind makes another cookie.
INSTANTIATE_TEST_SUITE_P(Cookies, CookieKeyTest,
                         ::testing::Values(FindCase{"Alone", "kelvora_key=abc", true, "abc"},
                                           FindCase{"AmongOthers", "a=1; kelvora_key=abc; b=2", true, "abc"},
                                           FindCase{"Last", "a=1; kelvora_key=abc", true, "abc"},
                                           FindCase{"NoBlank", "a=1;kelvora_key=abc", true, "abc"},
                                           FindCase{"TrailingBlank", "kelvora_key=abc ", true, "abc"},
                                           FindCase{"Empty", "", false, ""}, FindCase{"Other", "a=1; b=2", false, ""},
                                           FindCase{"LongerName", "xkelvora_key=abc", false, ""},
                                           FindCase{"Prefix", "kelvora_keys=abc", false, ""}),
                         [](const auto& c) { return std::string(c.param.name); });

struct AccessCase {
    const char* name;
    std::string target;
    const char* cookies;  // null: no Cookie header
    RemoteAccess expected;
};

class RemoteAccessTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(RemoteAccessTest, TheKeyInTheQueryOrTheCookie) {
    const AccessCase& c = GetParam();
    Exact target(c.target);
    // Keeps a request without the header (null and length 0) apart from one with cookies, and
    // holds the copy until the call has returned.
    std::unique_ptr<Exact> cookies(c.cookies ? new Exact(c.cookies) : nullptr);
    EXPECT_EQ(CheckRemoteAccess(target.bytes.get(), target.length, cookies ? cookies->bytes.get() : nullptr,
                                cookies ? cookies->length : 0, kKey),
              c.expected);
}

const std::string kQuery = std::string("/?key=") + kKey;
// At namespace scope because the cases keep only c_str() pointers into this string and the next,
// which must stay valid while the tests run.
const std::string kCookie = std::string("kelvora_key=") + kKey;
const std::string kOldCookie = "kelvora_key=ffffffffffffffffffffffffffffffff";

// A key in the query decides before the cookie is considered: a good one sets the cookie anew even
// over an old one, and a wrong one is refused although the cookie is good. The cookie alone lets a
// request in without setting it again. The answer is noKey only where neither carries a key.
INSTANTIATE_TEST_SUITE_P(
    Requests, RemoteAccessTest,
    ::testing::Values(AccessCase{"QuerySetsTheCookie", kQuery, nullptr, RemoteAccess::allowedSetCookie},
                      AccessCase{"FeedWithQuery", std::string("/kml?key=") + kKey, nullptr,
                                 RemoteAccess::allowedSetCookie},
                      AccessCase{"CookieAlone", "/squares.geojson", kCookie.c_str(), RemoteAccess::allowed},
                      AccessCase{"QueryOverAnOldCookie", kQuery, kOldCookie.c_str(), RemoteAccess::allowedSetCookie},
                      AccessCase{"WrongQueryOverAGoodCookie", "/?key=ffffffffffffffffffffffffffffffff", kCookie.c_str(),
                                 RemoteAccess::wrongKey},
                      AccessCase{"OldCookie", "/", kOldCookie.c_str(), RemoteAccess::wrongKey},
                      AccessCase{"ShortQuery", "/?key=0123", nullptr, RemoteAccess::wrongKey},
                      AccessCase{"Nothing", "/", nullptr, RemoteAccess::noKey},
                      AccessCase{"OtherCookies", "/", "a=1", RemoteAccess::noKey}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(RemoteAccess, NoKeyLetsNobodyIn) {
    const std::string target = "/?key=";
    // Query and cookie both carry an empty value, equal to the empty key, and are still refused.
    // The 12 is the length of "kelvora_key=".
    EXPECT_EQ(CheckRemoteAccess(target.data(), target.size(), "kelvora_key=", 12, ""), RemoteAccess::wrongKey);
}

TEST(TargetPath, BeforeTheQuery) {
    // The path ends before the ?, so "/kml" gives 4; without a ? it is the whole target.
    EXPECT_EQ(TargetPathLength("/kml?key=a", 10), 4u);
    EXPECT_EQ(TargetPathLength("/", 1), 1u);
    EXPECT_EQ(TargetPathLength("/?", 2), 1u);
}

}  // namespace
}  // namespace kelvora
