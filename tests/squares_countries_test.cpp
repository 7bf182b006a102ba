// The country of a call: every rule of the Country Files' list on a small
// hand-written cty.dat, real calls on the built-in list (their entities,
// numbers and zones as the DXCC list and the CQ and ITU zone maps give
// them), the faults that stop a list, and a newer cty.dat in WSJT-X's data
// folder taking the built-in list's place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "countries.h"
#include "test_support.h"

namespace kelvora {
namespace {

// Entities under their real primary prefixes, so that the built-in list
// numbers them (Sicily and African Italy count as Italy, 248), with values
// and overrides of this file's own; "0X9" is a prefix the built-in list
// does not number.
const char kRules[] =
    "Japan:                    25:  45:  AS:   36.40:  -138.38:    -9.0:  JA:\n"
    "    JA,JE,7J,=JA1ZZZ/P(26)[44];\n"
    "United States:            05:  08:  NA:   37.60:    91.87:     5.0:  K:\n"
    "    K,W,N,K6(3)[6],W6(3)[6],=W1AW{OC},=K1XX<10.50/20.25>~-3.5~,\n"
    "    =K2XYZ/KH6,=VER20990101;\n"
    "Hawaii:                   31:  61:  OC:   21.12:   157.48:    10.0:  KH6:\n"
    "    KH6,KH7;\n"
    "Italy:                    15:  28:  EU:   42.82:   -12.58:    -1.0:  I:\n"
    "    I;\n"
    "Sicily:                   15:  28:  EU:   37.50:   -14.00:    -1.0:  *IT9:\n"
    "    IT9,IW9;\n"
    "African Italy:            33:  37:  AF:   35.67:   -12.67:    -1.0:  *IG9:\n"
    "    IG9;\n"
    "France:                   14:  27:  EU:   46.00:    -2.00:    -1.0:  F:\n"
    "    F;\n"
    "Fed. Rep. of Germany:     14:  28:  EU:   51.00:   -10.00:    -1.0:  DL:\n"
    "    DL;\n"
    "Canada:                   05:  09:  NA:   44.35:    78.75:     5.0:  VE:\n"
    "    VE,VE3(4)[4];\n"
    "Anguilla:                 08:  11:  NA:   18.23:    63.00:     4.0:  VP2E:\n"
    "    VP2E;\n"
    "Scotland:                 14:  27:  EU:   56.82:     4.18:     0.0:  GM:\n"
    "    GM,MM;\n"
    "New Land:                 10:  12:  SA:  -10.00:    50.00:     3.0:  0X9:\n"
    "    0X9;\n";

struct Placed {
    const char* call;
    const char* name;  // null: not placed
    int dxcc;
    const char* continent;
    int cqZone;
    int ituZone;
    const char* place;  // the list's own entity, when it differs from the DXCC entity (WAE)
};

void PrintTo(const Placed& c, std::ostream* os) { *os << c.call; }

std::string Describe(bool placed, const CountryInfo& info) {
    if (!placed) return "not placed";
    return std::string(info.name) + " " + std::to_string(info.dxcc) + " " + info.continent + " " +
           std::to_string(info.cqZone) + " " + std::to_string(info.ituZone) + " (" + info.place + ")";
}

std::string Expected(const Placed& c) {
    if (!c.name) return "not placed";
    return std::string(c.name) + " " + std::to_string(c.dxcc) + " " + c.continent + " " + std::to_string(c.cqZone) +
           " " + std::to_string(c.ituZone) + " (" + (c.place ? c.place : c.name) + ")";
}

class RulesTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CountryParseResult r =
            ParseCountryText(kRules, sizeof kRules - 1, kCountryNumbers, kCountryNumberCount, &table_);
        ASSERT_TRUE(r.ok) << r.line << ": " << r.why;
    }
    static void TearDownTestSuite() { FreeCountryTable(&table_); }
    static CountryTable table_;
};
CountryTable RulesTable::table_;

class CountryRule : public RulesTable, public ::testing::WithParamInterface<Placed> {};

TEST_P(CountryRule, PlacesTheCall) {
    const Placed& c = GetParam();
    CountryInfo info{};
    const bool placed = LookupCountryIn(table_, c.call, std::strlen(c.call), &info);
    EXPECT_EQ(Describe(placed, info), Expected(c));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CountryRule,
    ::testing::Values(
        // The longest prefix, with its overrides.
        Placed{"JA1ABC", "Japan", 339, "AS", 25, 45, nullptr}, Placed{"7J1ABC", "Japan", 339, "AS", 25, 45, nullptr},
        Placed{"K1ABC", "United States", 291, "NA", 5, 8, nullptr},
        Placed{"K6ABC", "United States", 291, "NA", 3, 6, nullptr},
        Placed{"KH6ABC", "Hawaii", 110, "OC", 31, 61, nullptr}, Placed{"ja1abc", "Japan", 339, "AS", 25, 45, nullptr},
        // Whole calls before prefixes, a slash in them too, with overrides;
        // only the whole call: the same call without its /P is a prefix's.
        Placed{"JA1ZZZ/P", "Japan", 339, "AS", 26, 44, nullptr}, Placed{"JA1ZZZ", "Japan", 339, "AS", 25, 45, nullptr},
        Placed{"W1AW", "United States", 291, "OC", 5, 8, nullptr},
        Placed{"K2XYZ/KH6", "United States", 291, "NA", 5, 8, nullptr},
        // A location prefix before or after the call, the one that is not a
        // whole call, else the shorter.
        Placed{"KH6/W1ABC", "Hawaii", 110, "OC", 31, 61, nullptr},
        Placed{"W1ABC/KH6", "Hawaii", 110, "OC", 31, 61, nullptr},
        Placed{"F/DL1ABC", "France", 227, "EU", 14, 27, nullptr},
        Placed{"DL1ABC/F", "France", 227, "EU", 14, 27, nullptr}, Placed{"W1ABC/VE3", "Canada", 1, "NA", 4, 4, nullptr},
        Placed{"VP2E/W1ABC", "Anguilla", 12, "NA", 8, 11, nullptr},
        Placed{"W1ABC/VP2E", "Anguilla", 12, "NA", 8, 11, nullptr},
        // Portable, mobile, low power, alternative, rover: no change.
        Placed{"W1ABC/P", "United States", 291, "NA", 5, 8, nullptr},
        Placed{"W1ABC/M", "United States", 291, "NA", 5, 8, nullptr},
        Placed{"W1ABC/QRP", "United States", 291, "NA", 5, 8, nullptr},
        Placed{"W1ABC/A", "United States", 291, "NA", 5, 8, nullptr},
        Placed{"W1ABC/R", "United States", 291, "NA", 5, 8, nullptr},
        Placed{"KH6/W1ABC/P", "Hawaii", 110, "OC", 31, 61, nullptr},
        Placed{"JA1ZZZ/P/QRP", "Japan", 339, "AS", 26, 44, nullptr},
        // Maritime and aeronautical mobile: no entity; MM at the front is a
        // prefix (Scotland's).
        Placed{"W1ABC/MM", nullptr, 0, "", 0, 0, nullptr}, Placed{"W1ABC/AM", nullptr, 0, "", 0, 0, nullptr},
        Placed{"MM0ABC", "Scotland", 279, "EU", 14, 27, nullptr},
        // The call district: the call's digit replaced.
        Placed{"W1ABC/6", "United States", 291, "NA", 3, 6, nullptr},
        Placed{"VE1ABC/3", "Canada", 1, "NA", 4, 4, nullptr},
        Placed{"K6ABC/1", "United States", 291, "NA", 5, 8, nullptr},
        // WAE-only entities count as their DXCC entity, in their own place.
        Placed{"IT9ABC", "Italy", 248, "EU", 15, 28, "Sicily"},
        Placed{"IG9ABC", "Italy", 248, "AF", 33, 37, "African Italy"},
        Placed{"I1ABC", "Italy", 248, "EU", 15, 28, nullptr},
        // An entity the built-in list does not number.
        Placed{"0X9ABC", "New Land", 0, "SA", 10, 12, nullptr},
        // What cannot be placed says so.
        Placed{"Q1ABC", nullptr, 0, "", 0, 0, nullptr}, Placed{"", nullptr, 0, "", 0, 0, nullptr},
        Placed{"W1ABC/", nullptr, 0, "", 0, 0, nullptr}, Placed{"/W1ABC", nullptr, 0, "", 0, 0, nullptr},
        Placed{"W1 ABC", nullptr, 0, "", 0, 0, nullptr}, Placed{"<W1ABC>", nullptr, 0, "", 0, 0, nullptr},
        Placed{"KH6/W1ABC/VE3", nullptr, 0, "", 0, 0, nullptr}, Placed{"WABC/4", nullptr, 0, "", 0, 0, nullptr},
        Placed{"W1ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", nullptr, 0, "", 0, 0, nullptr}));

// The values of an entry's <lat/lon> and ~offset~, the entity's elsewhere;
// cty.dat writes degrees west and hours behind UTC.
TEST_F(RulesTable, PositionAndOffset) {
    CountryInfo info{};
    ASSERT_TRUE(LookupCountryIn(table_, "K1XX", 4, &info));
    EXPECT_FLOAT_EQ(info.latitude, 10.5f);
    EXPECT_FLOAT_EQ(info.longitude, -20.25f);
    EXPECT_FLOAT_EQ(info.utcOffset, 3.5f);
    ASSERT_TRUE(LookupCountryIn(table_, "K1XY", 4, &info));
    EXPECT_FLOAT_EQ(info.latitude, 37.6f);
    EXPECT_FLOAT_EQ(info.longitude, -91.87f);
    EXPECT_FLOAT_EQ(info.utcOffset, -5.0f);
    EXPECT_STREQ(info.prefix, "K");
    ASSERT_TRUE(LookupCountryIn(table_, "IT9ABC", 6, &info));
    EXPECT_STREQ(info.prefix, "IT9");
    EXPECT_TRUE(info.wae);
    EXPECT_EQ(table_.version, 20990101u);
}

struct Broken {
    const char* what;
    const char* text;
    uint32_t line;
    const char* why;
};

void PrintTo(const Broken& b, std::ostream* os) { *os << b.what; }

class CountryFault : public ::testing::TestWithParam<Broken> {};

// A fault anywhere stops the whole list, with its line; the text is read
// from an exact-size buffer, so reading past its end is caught.
TEST_P(CountryFault, StopsTheList) {
    const Broken& b = GetParam();
    const size_t n = std::strlen(b.text);
    char* text = static_cast<char*>(std::malloc(n ? n : 1));
    std::memcpy(text, b.text, n);
    CountryTable table;
    CountryParseResult r = ParseCountryText(text, n, kCountryNumbers, kCountryNumberCount, &table);
    std::free(text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.line, b.line);
    EXPECT_STREQ(r.why, b.why);
    EXPECT_EQ(table.entityCount, 0);
    EXPECT_EQ(table.prefixCount, 0u);
    CountryInfo info{};
    EXPECT_FALSE(LookupCountryIn(table, "JA1ABC", 6, &info));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CountryFault,
    ::testing::Values(Broken{"empty", "", 1, "no entity"}, Broken{"only spaces", " \r\n\t\n", 3, "no entity"},
                      Broken{"header cut", "Japan: 25: 45: AS: 36.40: -138.38: -9.0:\n  JA;\n", 1,
                             "a header without its eight fields"},
                      Broken{"header cut at the end", "Japan: 25: 45: AS", 1, "a header without its eight fields"},
                      Broken{"CQ zone 41", "Japan: 41: 45: AS: 36.40: -138.38: -9.0: JA:\n  JA;\n", 1,
                             "a CQ zone that is not 1 to 40"},
                      Broken{"ITU zone 0", "Japan: 25: 0: AS: 36.40: -138.38: -9.0: JA:\n  JA;\n", 1,
                             "an ITU zone that is not 1 to 90"},
                      Broken{"continent", "Japan: 25: 45: XX: 36.40: -138.38: -9.0: JA:\n  JA;\n", 1,
                             "a continent other than AF, AN, AS, EU, NA, OC, SA"},
                      Broken{"latitude", "Japan: 25: 45: AS: 36,40: -138.38: -9.0: JA:\n  JA;\n", 1,
                             "a latitude, longitude or UTC offset that is no number"},
                      Broken{"longitude", "Japan: 25: 45: AS: 36.40: east: -9.0: JA:\n  JA;\n", 1,
                             "a latitude, longitude or UTC offset that is no number"},
                      Broken{"second entity's entry",
                             "Japan: 25: 45: AS: 36.40: -138.38: -9.0: JA:\n  JA;\nX: 1: 1: EU: 0: 0: 0: X:\n  X,\n  "
                             "Y@Z;\n",
                             5, "an entry with characters other than A-Z, 0-9 and '/'"},
                      Broken{"override open", "Japan: 25: 45: AS: 36.40: -138.38: -9.0: JA:\n  JA(25;\n", 2,
                             "an override without its closing mark"},
                      Broken{"override zone", "Japan: 25: 45: AS: 36.40: -138.38: -9.0: JA:\n  JA[91];\n", 2,
                             "an ITU zone that is not 1 to 90"},
                      Broken{"override continent", "Japan: 25: 45: AS: 36.40: -138.38: -9.0: JA:\n  JA{ZZ};\n", 2,
                             "a continent other than AF, AN, AS, EU, NA, OC, SA"},
                      Broken{"no closing ;", "Japan: 25: 45: AS: 36.40: -138.38: -9.0: JA:\n  JA,JE\n", 3,
                             "an entity's entries without their closing ';'"},
                      Broken{"empty entry", "Japan: 25: 45: AS: 36.40: -138.38: -9.0: JA:\n  JA,,JE;\n", 2,
                             "an empty entry between two commas"},
                      Broken{"no prefix", "Japan: 25: 45: AS: 36.40: -138.38: -9.0: :\n  JA;\n", 1,
                             "a primary prefix that is empty or too long"}));

// Real calls on the built-in list.
class BuiltInCountry : public ::testing::TestWithParam<Placed> {};

TEST_P(BuiltInCountry, PlacesTheCall) {
    const Placed& c = GetParam();
    CountryInfo info{};
    const bool placed = LookupCountry(c.call, std::strlen(c.call), &info);
    if (placed && c.name && c.cqZone == 0) {  // zones not checked: they differ within the entity
        info.cqZone = 0;
        info.ituZone = 0;
    }
    EXPECT_EQ(Describe(placed, info), Expected(c));
}

INSTANTIATE_TEST_SUITE_P(Calls, BuiltInCountry,
                         ::testing::Values(Placed{"JA1ABC", "Japan", 339, "AS", 25, 45, nullptr},
                                           Placed{"K1ABC", "United States of America", 291, "NA", 5, 8, nullptr},
                                           Placed{"W6ABC", "United States of America", 291, "NA", 3, 6, nullptr},
                                           Placed{"W1ABC/4", "United States of America", 291, "NA", 5, 8, nullptr},
                                           Placed{"KH6/W1ABC", "Hawaii", 110, "OC", 31, 61, nullptr},
                                           Placed{"W1ABC/KH6", "Hawaii", 110, "OC", 31, 61, nullptr},
                                           Placed{"KL7ABC", "Alaska", 6, "NA", 1, 1, nullptr},
                                           Placed{"KP4ABC", "Puerto Rico", 202, "NA", 8, 11, nullptr},
                                           Placed{"VE3ABC", "Canada", 1, "NA", 4, 4, nullptr},
                                           Placed{"VP2EE", "Anguilla", 12, "NA", 8, 11, nullptr},
                                           Placed{"4U1UN", "United Nations HQ", 289, "NA", 5, 8, nullptr},
                                           Placed{"G4ABC", "England", 223, "EU", 14, 27, nullptr},
                                           Placed{"G4ABC/M", "England", 223, "EU", 14, 27, nullptr},
                                           Placed{"DL1ABC/P", "Fed. Rep. of Germany", 230, "EU", 14, 28, nullptr},
                                           Placed{"F5ABC", "France", 227, "EU", 14, 27, nullptr},
                                           Placed{"EA4ABC", "Spain", 281, "EU", 14, 37, nullptr},
                                           Placed{"9A5GM", "Croatia", 497, "EU", 15, 28, nullptr},
                                           Placed{"UA3ABC", "European Russia", 54, "EU", 16, 29, nullptr},
                                           Placed{"UA3ABC/9", "Asiatic Russia", 15, "AS", 0, 0, nullptr},
                                           Placed{"TA1ABC", "Asiatic Turkey", 390, "EU", 20, 39, "European Turkey"},
                                           Placed{"IT9ABC", "Italy", 248, "EU", 15, 28, "Sicily"},
                                           Placed{"HL1ABC", "Republic of Korea", 137, "AS", 25, 44, nullptr},
                                           Placed{"BV2ABC", "Taiwan", 386, "AS", 24, 44, nullptr},
                                           Placed{"VK2ABC", "Australia", 150, "OC", 30, 59, nullptr},
                                           Placed{"ZL1ABC", "New Zealand", 170, "OC", 32, 60, nullptr},
                                           Placed{"ZS6ABC", "South Africa", 462, "AF", 38, 57, nullptr},
                                           Placed{"LU1ABC", "Argentina", 100, "SA", 13, 14, nullptr},
                                           Placed{"PY2ABC", "Brazil", 108, "SA", 11, 15, nullptr},
                                           Placed{"CE3ABC", "Chile", 112, "SA", 12, 14, nullptr},
                                           Placed{"K1ABC/QRP", "United States of America", 291, "NA", 5, 8, nullptr},
                                           Placed{"W1ABC/MM", nullptr, 0, "", 0, 0, nullptr},
                                           Placed{"Q1ABC", nullptr, 0, "", 0, 0, nullptr}));

// The built-in list is the one in use at the start (its version is the
// package's: PlacesEveryEntryAsThePackagesCtyDat); its entities are named by
// their ADIF numbers.
TEST(BuiltInCountries, VersionAndNames) {
    EXPECT_GE(kBuiltInCountryVersion, 20200101u);  // a VER date, read from the package's file
    EXPECT_EQ(CountriesInUse().version, kBuiltInCountryVersion);
    EXPECT_STREQ(DxccName(339), "Japan");
    EXPECT_STREQ(DxccName(248), "Italy");  // not Sicily, which is numbered 248 too
    EXPECT_STREQ(DxccName(291), "United States of America");
    EXPECT_EQ(DxccName(0), nullptr);
    EXPECT_EQ(DxccName(1000), nullptr);
    EXPECT_STREQ(ContinentName(ContinentOf("oc", 2)), "OC");
    EXPECT_EQ(ContinentOf("O", 1), kNoContinent);
}

// The built-in list is made from the package's cty.csv; the same package's
// cty.dat, read as a newer file would be, places every one of its own
// entries as the built-in list does: what the build made of the CSV is the
// list itself, overrides, whole calls and WAE entities included.
TEST(BuiltInCountries, PlacesEveryEntryAsThePackagesCtyDat) {
    std::ifstream in(KELVORA_CTY_DAT, std::ios::binary);
    if (!in) GTEST_SKIP() << KELVORA_CTY_DAT << " is not there: the comparison is skipped";
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CountryTable dat;
    CountryParseResult r = ParseCountryText(text.data(), text.size(), kCountryNumbers, kCountryNumberCount, &dat);
    ASSERT_TRUE(r.ok) << r.line << ": " << r.why;
    const CountryTable& builtIn = CountriesInUse();
    EXPECT_EQ(dat.version, builtIn.version);
    EXPECT_EQ(dat.entityCount, builtIn.entityCount);
    EXPECT_EQ(dat.exactCount, builtIn.exactCount);
    EXPECT_EQ(dat.prefixCount, builtIn.prefixCount);
    int compared = 0, differing = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find_first_of(",;\n", at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        const bool header = word.find(':') != std::string::npos;
        at = end + 1;
        if (header) continue;
        word.erase(0, word.find_first_not_of(" \t\r"));
        if (!word.empty() && word[0] == '=') word.erase(0, 1);
        word = word.substr(0, word.find_first_of("([<{~ \r"));
        if (word.empty()) continue;
        CountryInfo a{}, b{};
        const bool placedA = LookupCountryIn(dat, word.data(), word.size(), &a);
        const bool placedB = LookupCountryIn(builtIn, word.data(), word.size(), &b);
        ++compared;
        const bool same =
            placedA == placedB &&
            (!placedA || (a.dxcc == b.dxcc && std::string(a.continent) == b.continent && a.cqZone == b.cqZone &&
                          a.ituZone == b.ituZone && std::string(a.place) == b.place && a.latitude == b.latitude &&
                          a.longitude == b.longitude && a.utcOffset == b.utcOffset));
        if (!same && ++differing <= 5)
            ADD_FAILURE() << word << ": " << Describe(placedA, a) << " against " << Describe(placedB, b);
    }
    EXPECT_GT(compared, 26000);
    EXPECT_EQ(differing, 0);
    FreeCountryTable(&dat);
}

// A cty.dat in WSJT-X's data folder, or those of its other instances, taken
// only when its version entry is later than the built-in list's.
class CountryFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelvora-cty-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        UseCountryTable(nullptr);
        std::string command = "rm -rf '" + root_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    void Write(const std::string& folder, const std::string& text) {
        mkdir((root_ + "/" + folder).c_str(), 0700);
        std::ofstream(root_ + "/" + folder + "/cty.dat", std::ios::binary) << text;
    }
    // What UseNewerCountryFile did, its lines, and JA1ZZZ/P's CQ zone after.
    std::string Use(CountryFileOutcome* outcome) {
        std::string lines = test::CaptureStdout([&] { *outcome = UseNewerCountryFile(root_.c_str()); });
        CountryInfo info{};
        EXPECT_TRUE(LookupCountry("JA1ZZZ/P", 8, &info));
        zone_ = info.cqZone;
        return lines;
    }
    std::string root_;
    int zone_ = 0;
};

const std::string kBuiltIn = "VER" + std::to_string(kBuiltInCountryVersion);

std::string WithVersion(const std::string& version, int zone) {
    return "Japan: 25: 45: AS: 36.40: -138.38: -9.0: JA:\n  JA,=JA1ZZZ/P(" + std::to_string(zone) + "),=" + version +
           ";\n";
}

TEST_F(CountryFile, NewerTakesThePlaceOfTheBuiltIn) {
    Write("WSJT-X", kRules);
    CountryFileOutcome outcome;
    std::string lines = Use(&outcome);
    EXPECT_EQ(outcome, CountryFileOutcome::taken);
    EXPECT_EQ(lines, "country list: " + root_ + "/WSJT-X/cty.dat (VER20990101) in use, newer than the built-in " +
                         kBuiltIn + "\n");
    EXPECT_EQ(zone_, 26);
    EXPECT_EQ(CountriesInUse().version, 20990101u);
    EXPECT_STREQ(DxccName(248), "Italy");
    EXPECT_EQ(DxccName(291) != nullptr, true);
    CountryInfo info{};
    EXPECT_FALSE(LookupCountry("ZS6ABC", 6, &info));  // the file's entities only
    UseCountryTable(nullptr);
    ASSERT_TRUE(LookupCountry("ZS6ABC", 6, &info));
    EXPECT_STREQ(info.name, "South Africa");
}

TEST_F(CountryFile, NewestOfTheInstancesFolders) {
    Write("WSJT-X", WithVersion("VER20240101", 30));
    Write("WSJT-X - IC7300", WithVersion("VER20250101", 31));
    Write("WSJT-X - FT991", WithVersion("VER20250101", 32));  // as new, but later in name order
    Write("JTDX", WithVersion("VER20990101", 33));            // not WSJT-X's
    CountryFileOutcome outcome;
    std::string lines = Use(&outcome);
    EXPECT_EQ(outcome, CountryFileOutcome::taken);
    EXPECT_EQ(zone_, 32) << lines;
}

struct NotTaken {
    const char* what;
    const char* text;  // null: no file
    CountryFileOutcome outcome;
    const char* line;  // after the path
};

void PrintTo(const NotTaken& n, std::ostream* os) { *os << n.what; }

class CountryFileKept : public CountryFile, public ::testing::WithParamInterface<NotTaken> {};

TEST_P(CountryFileKept, BuiltInStays) {
    const NotTaken& n = GetParam();
    if (n.text) Write("WSJT-X", n.text);
    CountryFileOutcome outcome;
    std::string lines = Use(&outcome);
    EXPECT_EQ(outcome, n.outcome);
    EXPECT_EQ(lines, n.text ? "country list: " + root_ + "/WSJT-X/cty.dat" + n.line : std::string());
    EXPECT_EQ(CountriesInUse().version, kBuiltInCountryVersion);
    CountryInfo info{};
    ASSERT_TRUE(LookupCountry("JA1ZZZ/P", 8, &info));
    EXPECT_EQ(info.cqZone, 25);
}

// The versions around the built-in one, whichever the package's is.
const std::string kOlderVersion = "VER" + std::to_string(kBuiltInCountryVersion - 1);
const std::string kOlder = WithVersion(kOlderVersion, 26);
const std::string kSame = WithVersion(kBuiltIn, 26);
const std::string kNoVersion = WithVersion("VERSION", 26);
const std::string kOlderLine = " (" + kOlderVersion + ") not newer than the built-in " + kBuiltIn + ": not used\n";
const std::string kSameLine = " (" + kBuiltIn + ") not newer than the built-in " + kBuiltIn + ": not used\n";
const std::string kNoVersionLine = " (VER0) not newer than the built-in " + kBuiltIn + ": not used\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, CountryFileKept,
    ::testing::Values(NotTaken{"none", nullptr, CountryFileOutcome::builtIn, ""},
                      NotTaken{"older", kOlder.c_str(), CountryFileOutcome::notNewer, kOlderLine.c_str()},
                      NotTaken{"same", kSame.c_str(), CountryFileOutcome::notNewer, kSameLine.c_str()},
                      NotTaken{"no version", kNoVersion.c_str(), CountryFileOutcome::notNewer, kNoVersionLine.c_str()},
                      NotTaken{"broken", "Japan: 25: 45: AS: 36.40: -138.38: -9.0: JA:\n  JA,=VER20990101\n",
                               CountryFileOutcome::unusable,
                               " not read: line 3: an entity's entries without their closing "
                               "';'\n"}));

}  // namespace
}  // namespace kelvora
