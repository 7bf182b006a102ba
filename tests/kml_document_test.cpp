// The KML document without a socket: its colour formatter against printf,
// placemarks by age and by calls, the escaped and cut calls text, the
// age histogram and the body length.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "activity_state.h"
#include "kml_document.h"
#include "kml_text.h"
#include "table_view.h"
#include "square_table.h"
#include "kml_golden.h"
#include "test_support.h"

namespace kelvora {
namespace {

using test::fakeNow;

// The placemark format of the feed, as printf takes it.
constexpr char kPlacemarkFormat[] =
    "<Placemark><name>%s</name><Style><LineStyle><color>%02X%02X%02X%02X</color><width>%.1lf</width>"
    "</LineStyle><PolyStyle><color>%02X%02X%02X%02X</color></PolyStyle></Style><Polygon><tessellate>1"
    "</tessellate><outerBoundaryIs><LinearRing><coordinates>%.5lf,%.5lf,0 %.5lf,%.5lf,0 %.5lf,%.5lf,0 "
    "%.5lf,%.5lf,0 %.5lf,%.5lf,0</coordinates></LinearRing></outerBoundaryIs></Polygon><description>"
    "<![CDATA[%s (%d min ago)</br>%s]]></description></Placemark>";

// The colours by age in minutes as the feed documents them: red, green, blue
// and the two texts KML gets.
struct AgeColour {
    int red, green, blue;
    const char* line;
    const char* fill;
};
constexpr AgeColour kAgeColours[] = {
    {255, 0, 0, "FF0000FF", "640000FF"},     {255, 106, 0, "FF006AFF", "64006AFF"},
    {230, 184, 0, "FF00B8E6", "6400B8E6"},   {138, 207, 0, "FF00CF8A", "6400CF8A"},
    {0, 194, 87, "FF57C200", "6457C200"},    {0, 171, 171, "FFABAB00", "64ABAB00"},
    {0, 146, 209, "FFD19200", "64D19200"},   {64, 42, 170, "FFAA2A40", "64AA2A40"},
    {100, 100, 100, "FF646464", "64646464"}, {60, 60, 60, "FF3C3C3C", "643C3C3C"},
};

// printf's placemark for a record whose calls text fits and needs no escaping.
std::string PrintfPlacemark(const SquareRecord& r, uint32_t now) {
    uint32_t age = static_cast<uint32_t>(now - r.lastHeard) / 60000;
    const AgeColour& c = kAgeColours[age < 9 ? age : 9];
    int spaces = 0;
    for (const char* p = r.calls; *p; ++p) spaces += *p == ' ';
    double width = spaces <= 2 ? 1.0 : spaces == 3 ? 1.5 : 3.0;
    std::vector<char> text(32768);  // room for 200 calls of 61 characters
    int n = std::snprintf(text.data(), text.size(), kPlacemarkFormat, r.grid, 255, c.blue, c.green, c.red, width, 100,
                          c.blue, c.green, c.red, r.lon[0], r.lat[0], r.lon[1], r.lat[1], r.lon[2], r.lat[2], r.lon[3],
                          r.lat[3], r.lon[0], r.lat[0], r.grid, static_cast<int>(age), r.calls);
    return std::string(text.data(), static_cast<size_t>(n));
}

std::string Placemark(const SquareRecord& r) {
    return std::string(r.placemark, static_cast<size_t>(r.placemarkLength));
}

// A record as the table makes it, outside the table.
struct LooseRecord {
    SquareRecord record{};
    std::string calls;

    LooseRecord(const char* grid, std::string callsText, uint32_t lastHeard) : calls(std::move(callsText)) {
        std::strncpy(record.grid, grid, sizeof record.grid - 1);
        DegreePair lon = GridLongitudes(grid);
        DegreePair lat = GridLatitudes(grid);
        const double lats[4] = {lat.first, lat.second, lat.second, lat.first};
        const double lons[4] = {lon.first, lon.first, lon.second, lon.second};
        std::memcpy(record.lat, lats, sizeof lats);
        std::memcpy(record.lon, lons, sizeof lons);
        record.lastHeard = lastHeard;
        record.calls = calls.data();
    }
};

// " C0 C1 ... " with `count` calls of six characters.
std::string CallsText(int count) {
    std::string text = " ";
    for (int i = 0; i < count; ++i) {
        char call[16];
        std::snprintf(call, sizeof call, "Q%05d ", i);
        text += call;
    }
    return text;
}

std::string Description(const std::string& placemark) {
    size_t start = placemark.find("</br>");
    size_t end = placemark.rfind("]]></description>");
    if (start == std::string::npos || end == std::string::npos) return "<no description>";
    return placemark.substr(start + 5, end - start - 5);
}

// ---- The formatters against printf ----------------------------------------

TEST(KmlFormat, ColourMatchesPrintfForEveryByte) {
    for (int v = 0; v < 256; ++v) {
        auto b = static_cast<uint8_t>(v);
        auto other = static_cast<uint8_t>(255 - v);
        char expected[16];
        std::snprintf(expected, sizeof expected, "%02X%02X%02X%02X", b, other, b, other);
        char out[8];
        FormatColour(b, other, b, other, out);
        EXPECT_EQ(std::string(out, 8), std::string(expected)) << v;
    }
}

// Every square of letters A to Z and digits, at ages across the colour table
// and beyond it and with one to four calls, is byte for byte what printf
// writes.
TEST(KmlPlacemark, EverySquareMatchesPrintf) {
    const std::string calls[4] = {" Q1AAA ", " Q1AAA Q2BBB/P ", " Q1AAA Q2BBB Q3CCC ", CallsText(10)};
    const uint32_t now = 2000000000u;
    int k = 0;
    char grid[5] = "AA00";
    for (char a = 'A'; a <= 'Z'; ++a) {
        for (char b = 'A'; b <= 'Z'; ++b) {
            for (char d = '0'; d <= '9'; ++d) {
                for (char e = '0'; e <= '9'; ++e, ++k) {
                    grid[0] = a, grid[1] = b, grid[2] = d, grid[3] = e;
                    uint32_t ageMs = static_cast<uint32_t>(k % 19) * 60000u + static_cast<uint32_t>(k % 60000);
                    LooseRecord loose(grid, calls[k % 4], now - ageMs);
                    int length = BuildPlacemark(loose.record, now);
                    ASSERT_EQ(length, loose.record.placemarkLength);
                    ASSERT_EQ(Placemark(loose.record), PrintfPlacemark(loose.record, now)) << grid;
                }
            }
        }
    }
}

// ---- The worked example, colours and widths over the table -----------------

class KmlDocument : public test::TableTest {};

TEST_F(KmlDocument, WorkedExampleFn42) {
    fakeNow = 5000000;
    ReportGrid("FN42", "Q1AAA");
    ReportGrid("FN42", "Q2BBB");
    uint32_t now = fakeNow + 150000;
    EXPECT_EQ(BuildDocument(now), 544);
    const std::string expected = test::kFn42Placemark;
    ASSERT_EQ(expected.size(), 474u);
    EXPECT_EQ(Placemark(*activity.squares[0]), expected);
    const int32_t histogram[kHistogramBins] = {0, 0, 1};
    EXPECT_EQ(0, std::memcmp(activity.ageHistogram, histogram, sizeof histogram));
}

struct AgeCase {
    uint32_t ageMs;
    const char* line;
    const char* fill;
    const char* minutes;  // as the description shows it
    int bin;
};

class ColourByAge : public test::TableTest, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(ColourByAge, ColoursMinutesAndHistogramBin) {
    const AgeCase& c = GetParam();
    ReportGrid("JO65", "Q1AAA");
    uint32_t now = fakeNow + c.ageMs;
    BuildDocument(now);
    std::string placemark = Placemark(*activity.squares[0]);
    EXPECT_NE(placemark.find(std::string("<LineStyle><color>") + c.line + "</color>"), std::string::npos) << placemark;
    EXPECT_NE(placemark.find(std::string("<PolyStyle><color>") + c.fill + "</color>"), std::string::npos) << placemark;
    EXPECT_NE(placemark.find(std::string("JO65 (") + c.minutes + " min ago)"), std::string::npos) << placemark;
    for (int i = 0; i < kHistogramBins; ++i) EXPECT_EQ(activity.ageHistogram[i], i == c.bin ? 1 : 0) << i;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Boundaries, ColourByAge,
    ::testing::Values(AgeCase{0, "FF0000FF", "640000FF", "0", 0}, AgeCase{59999, "FF0000FF", "640000FF", "0", 0},
                      AgeCase{60000, "FF006AFF", "64006AFF", "1", 1},
                      AgeCase{150000, "FF00B8E6", "6400B8E6", "2", 2},
                      AgeCase{239999, "FF00CF8A", "6400CF8A", "3", 3},
                      AgeCase{240000, "FF57C200", "6457C200", "4", 4},
                      AgeCase{300000, "FFABAB00", "64ABAB00", "5", 5},
                      AgeCase{360000, "FFD19200", "64D19200", "6", 6},
                      AgeCase{420000, "FFAA2A40", "64AA2A40", "7", 7},
                      AgeCase{539999, "FF646464", "64646464", "8", 8},
                      AgeCase{540000, "FF3C3C3C", "643C3C3C", "9", 9},
                      AgeCase{900000, "FF3C3C3C", "643C3C3C", "15", 15},
                      // Not yet swept away: the minutes are not limited, the bin is.
                      AgeCase{1260000, "FF3C3C3C", "643C3C3C", "21", 15},
                      // The unsigned difference of two ticks: a stamp just before
                      // the wrap and a request just after it.
                      AgeCase{0xFFFFFFFFu, "FF3C3C3C", "643C3C3C", "71582", 15}),
    [](const auto& c) { return "ms" + std::to_string(c.param.ageMs); });
// clang-format on

TEST_F(KmlDocument, AgeAcrossTheTickWrap) {
    fakeNow = 0xFFFFFFFFu - 30000;
    ReportGrid("FN42", "Q1AAA");
    BuildDocument(90000);  // 120001 ms later, past the wrap
    EXPECT_NE(Placemark(*activity.squares[0]).find("(2 min ago)"), std::string::npos);
    EXPECT_EQ(activity.ageHistogram[2], 1);
}

// A build with nothing changed since the last costs nothing and gives the
// same document; each change a client could see makes it build again: an age
// in minutes moving on (at the exact millisecond), a restamp, a new call.
TEST_F(KmlDocument, BuildsAgainExactlyWhenSomethingShownChanges) {
    ReportGrid("FN42", "Q1AAA");
    fakeNow += 30000;
    ReportGrid("EN37", "Q2BBB");
    const uint32_t t = fakeNow;  // FN42 is 30 s old, EN37 just heard
    const int length = BuildDocument(t);
    const uint32_t version = DocumentVersion();
    struct Step {
        uint32_t at;
        void (*change)();
        bool rebuilt;
        const char* fn42Age;
    };
    const Step steps[] = {
        {t + 29999, nullptr, false, "(0 min ago)"},  // FN42 turns 1 minute at t + 30000
        {t + 30000, nullptr, true, "(1 min ago)"},
        {t + 30001, nullptr, false, "(1 min ago)"},
        {t + 30002, [] { RefreshByCall("Q1AAA"); }, true, "(0 min ago)"},
        {t + 30003, [] { ReportGrid("FN42", "Q3CCC"); }, true, "(0 min ago)"},
        {t + 30004, nullptr, false, "(0 min ago)"},
    };
    uint32_t lastVersion = version;
    for (const Step& step : steps) {
        fakeNow = step.at;
        if (step.change) step.change();
        BuildDocument(step.at);
        EXPECT_EQ(DocumentVersion() != lastVersion, step.rebuilt) << step.at - t;
        lastVersion = DocumentVersion();
        const SquareRecord* fn42 = test::FindSquare("FN42");
        ASSERT_NE(fn42, nullptr);
        EXPECT_NE(Placemark(*fn42).find(step.fn42Age), std::string::npos) << step.at - t;
        EXPECT_EQ(activity.ageHistogram[0] + activity.ageHistogram[1], 2) << step.at - t;
    }
    EXPECT_GT(BuildDocument(fakeNow), length);  // the third call is in
}

struct WidthCase {
    int calls;
    const char* width;
};

class WidthByCalls : public test::TableTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(WidthByCalls, CountsTheCalls) {
    for (int i = 0; i < GetParam().calls; ++i) ReportGrid("FN42", ("Q" + std::to_string(100 + i)).c_str());
    BuildDocument(fakeNow);
    EXPECT_NE(Placemark(*activity.squares[0]).find(std::string("<width>") + GetParam().width + "</width>"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Calls, WidthByCalls,
                         ::testing::Values(WidthCase{1, "1.0"}, WidthCase{2, "1.5"}, WidthCase{3, "3.0"},
                                           WidthCase{10, "3.0"}, WidthCase{200, "3.0"}),
                         [](const auto& c) { return std::to_string(c.param.calls) + "calls"; });

TEST_F(KmlDocument, EmptyTableIsPrefixAndSuffix) {
    activity.ageHistogram[3] = 7;  // left from an earlier request
    EXPECT_EQ(BuildDocument(fakeNow), 70);
    for (int i = 0; i < kHistogramBins; ++i) EXPECT_EQ(activity.ageHistogram[i], 0) << i;
    EXPECT_EQ(kKmlPrefixLength, 53);
    EXPECT_EQ(kKmlSuffixLength, 17);
    EXPECT_STREQ(kKmlPrefix, test::kKmlPrefixText);
    EXPECT_STREQ(kKmlSuffix, test::kKmlSuffixText);
}

// 1000 squares spread over sixteen minutes: the histogram is refilled (not
// added to) on every build and adds up to squareCount; the body length is
// the prefix, the suffix and every placemark.
TEST_F(KmlDocument, HistogramAndBodyLengthOverAFullTable) {
    const uint32_t start = fakeNow;
    for (int i = 0; i < kMaxSquares; ++i) {
        fakeNow = start + static_cast<uint32_t>(i) * 960;
        char grid[5] = {static_cast<char>('A' + i / 100 % 18), static_cast<char>('A' + i / 10 % 10),
                        static_cast<char>('0' + i % 10), static_cast<char>('0' + i / 200), 0};
        ReportGrid(grid, "Q1AAA");
    }
    ASSERT_EQ(activity.squareCount, kMaxSquares);
    const uint32_t now = start + kMaxSquares * 960;
    for (int round = 0; round < 2; ++round) {
        int body = BuildDocument(now);
        int sum = 0;
        int placemarks = 70;
        int expected[kHistogramBins] = {};
        for (int i = 0; i < activity.squareCount; ++i) {
            const SquareRecord& r = *activity.squares[i];
            placemarks += r.placemarkLength;
            uint32_t age = (now - r.lastHeard) / 60000;
            expected[age < 15 ? age : 15] += 1;
            ASSERT_EQ(Placemark(r), PrintfPlacemark(r, now));
        }
        for (int i = 0; i < kHistogramBins; ++i) {
            EXPECT_EQ(activity.ageHistogram[i], expected[i]) << i;
            EXPECT_GT(activity.ageHistogram[i], 0) << i;  // every minute is represented
            sum += activity.ageHistogram[i];
        }
        EXPECT_EQ(sum, activity.squareCount);
        EXPECT_EQ(body, placemarks);
    }
}

TEST_F(KmlDocument, PlacemarkLengthStartsAtZeroAndIsRebuiltEachTime) {
    ReportGrid("FN42", "Q1AAA");
    EXPECT_EQ(activity.squares[0]->placemarkLength, 0);
    BuildDocument(fakeNow);
    int first = activity.squares[0]->placemarkLength;
    ReportGrid("FN42", "Q2BBB");
    BuildDocument(fakeNow + 120000);
    EXPECT_EQ(activity.squares[0]->placemarkLength, first + 6);  // " Q2BBB"
    EXPECT_EQ(Placemark(*activity.squares[0]), PrintfPlacemark(*activity.squares[0], fakeNow + 120000));
}

// A record whose corners cannot be written in the placemark's room (the
// table never makes one) is left out rather than written past or cut.
TEST_F(KmlDocument, RecordWithUnwritableCornersIsLeftOut) {
    LooseRecord loose("FN42", " Q1AAA ", fakeNow);
    loose.record.lat[2] = 1e300;
    loose.record.placemarkLength = 99;
    EXPECT_EQ(BuildPlacemark(loose.record, fakeNow), 0);
    EXPECT_EQ(loose.record.placemarkLength, 0);
}

// ---- Long calls texts are cut, never overflow --------------------------------

// The whole placemark without its calls text takes this much for FN42 at age 2.
constexpr int kFn42Frame = 461;

TEST(KmlLongCalls, ExactlyFullPlacemarkIsKeptWhole) {
    // 79 six-character calls and one of eight: 563 bytes of calls text.
    std::string calls = CallsText(79) + "Q1234567 ";
    ASSERT_EQ(static_cast<int>(calls.size()), kPlacemarkCapacity - kFn42Frame);
    LooseRecord loose("FN42", calls, 0);
    EXPECT_EQ(BuildPlacemark(loose.record, 150000), kPlacemarkCapacity);
    EXPECT_EQ(Placemark(loose.record), PrintfPlacemark(loose.record, 150000));
}

TEST(KmlLongCalls, OneByteMoreListsTheCallsThatFitThenTheMarker) {
    std::string calls = CallsText(79) + "Q12345678 ";
    LooseRecord loose("FN42", calls, 0);
    int length = BuildPlacemark(loose.record, 150000);
    EXPECT_LE(length, kPlacemarkCapacity);
    std::string placemark = Placemark(loose.record);
    EXPECT_EQ(Description(placemark), CallsText(79) + "...");
    EXPECT_NE(placemark.find("<width>3.0</width>"), std::string::npos);
    EXPECT_EQ(placemark.substr(placemark.size() - 29), "]]></description></Placemark>");
}

// The cut texts end in whole calls: for 200 calls of every length the
// description is the longest list of whole calls that leaves room for the
// marker, and the width still counts every call.
TEST(KmlLongCalls, TwoHundredCallsOfEveryLength) {
    for (int callLength = 1; callLength <= kMaxCallLength; ++callLength) {
        std::vector<std::string> list;
        std::string calls = " ";
        for (int i = 0; i < 200; ++i) {
            std::string call(static_cast<size_t>(callLength), static_cast<char>('A' + i % 26));
            list.push_back(call);
            calls += call + " ";
        }
        LooseRecord loose("RR99", calls, 0);
        int length = BuildPlacemark(loose.record, 0);
        ASSERT_LE(length, kPlacemarkCapacity) << callLength;
        std::string placemark = Placemark(loose.record);
        std::string frame = PrintfPlacemark(loose.record, 0);
        int room = kPlacemarkCapacity - static_cast<int>(frame.size() - calls.size());
        std::string expected = calls;
        if (static_cast<int>(calls.size()) > room) {
            expected = " ";
            for (const std::string& call : list) {
                if (static_cast<int>(expected.size() + call.size() + 1 + 3) > room) break;
                expected += call + " ";
            }
            expected += "...";
        }
        EXPECT_EQ(Description(placemark), expected) << callLength;
        EXPECT_NE(placemark.find("<width>3.0</width>"), std::string::npos);
    }
}

// ---- Escaping of the calls text --------------------------------------------

struct EscapeCase {
    const char* name;
    std::string calls;
    std::string expected;
};

class CallsEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(CallsEscaping, WritesSafeHtmlText) {
    const EscapeCase& c = GetParam();
    // The output room is exactly the expected size, on the heap, so any
    // write past it shows under AddressSanitizer.
    std::unique_ptr<char[]> out(new char[c.expected.size()]);
    CallsWritten written = AppendCalls(c.calls.c_str(), out.get(), out.get() + c.expected.size());
    EXPECT_FALSE(written.cut);
    EXPECT_EQ(std::string(out.get(), static_cast<size_t>(written.end - out.get())), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CallsEscaping,
    ::testing::Values(EscapeCase{"Ordinary", " Q1AAA K1ABC/P VK2/G4XYZ 3DA0RU ", " Q1AAA K1ABC/P VK2/G4XYZ 3DA0RU "},
                      EscapeCase{"PrintableAsciiUntouched", " !\"#$%'()*+,-./09:;=?@AZ[\\]^_`az{|}~\x7F ",
                                 " !\"#$%'()*+,-./09:;=?@AZ[\\]^_`az{|}~\x7F "},
                      EscapeCase{"Ampersand", " A&B &amp; ", " A&amp;B &amp;amp; "},
                      EscapeCase{"Markup", " <script>alert(1)</script> ", " &lt;script&gt;alert(1)&lt;/script&gt; "},
                      EscapeCase{"CdataEnd", " ]]> ]]><![CDATA[ ", " ]]&gt; ]]&gt;&lt;![CDATA[ "},
                      EscapeCase{"ValidUtf8Kept", " \xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA1\xF4\x8F\xBF\xBF\xEE\x80\x80 ",
                                 " \xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA1\xF4\x8F\xBF\xBF\xEE\x80\x80 "},
                      EscapeCase{"LoneContinuationBytes", " \x80\xBF ", " ?? "},
                      EscapeCase{"OverlongForms", " \xC0\xAF\xC1\xBF\xE0\x80\xAF\xF0\x80\x80\xAF ", " ??????????? "},
                      EscapeCase{"Surrogate", " \xED\xA0\x80\xED\x9F\xBF ", " ???\xED\x9F\xBF "},
                      EscapeCase{"BeyondUnicode", " \xF4\x90\x80\x80\xF5\x80\x80\x80\xFF ", " ????????? "},
                      EscapeCase{"TruncatedSequences", " \xE2\x82 \xF0\x9F\x93 \xC3", " ?? ??? ?"},
                      EscapeCase{"XmlForbiddenCharacters",
                                 " \x01\x08\x0B\x0C\x1F\t\n\r \xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD ",
                                 " ?????\t\n\r ??\xEF\xBF\xBD "},
                      EscapeCase{"Empty", "", ""}),
    [](const auto& c) { return std::string(c.param.name); });

// Every byte 0x80 to 0xFF alone, and after every possible lead byte, comes
// out as valid UTF-8 without C0 controls: decoding the output never fails.
TEST(KmlCallsEscaping, EveryTwoByteInputGivesValidUtf8) {
    for (int first = 1; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            const char calls[3] = {static_cast<char>(first), static_cast<char>(second), 0};
            char out[16];
            CallsWritten written = AppendCalls(calls, out, out + sizeof out);
            ASSERT_FALSE(written.cut);
            std::string text(out, static_cast<size_t>(written.end - out));
            // Escaping the output again changes only its ampersands: all of
            // it is valid UTF-8 that XML allows.
            char again[64];
            std::string twice(again,
                              static_cast<size_t>(AppendCalls(text.c_str(), again, again + sizeof again).end - again));
            for (size_t at = twice.find("&amp;"); at != std::string::npos; at = twice.find("&amp;", at + 1)) {
                twice.replace(at, 5, "&");
            }
            ASSERT_EQ(twice, text) << first << " " << second;
            ASSERT_EQ(text.find_first_of("<>"), std::string::npos);
        }
    }
}

// For every room from nothing up to the whole text: nothing is written past
// it, and the text is whole, or whole calls followed by the marker.
TEST(KmlCallsEscaping, CutAtEveryRoomEndsInWholeCalls) {
    const std::string calls = " Q1AAA <x> A&B \xC3\xA9\xC3\xA9 Z ";
    const std::string whole = " Q1AAA &lt;x&gt; A&amp;B \xC3\xA9\xC3\xA9 Z ";
    // With no room for " ..." the marker stands alone.
    const std::string listed[] = {"",
                                  " ",
                                  " Q1AAA ",
                                  " Q1AAA &lt;x&gt; ",
                                  " Q1AAA &lt;x&gt; A&amp;B ",
                                  " Q1AAA &lt;x&gt; A&amp;B \xC3\xA9\xC3\xA9 ",
                                  " Q1AAA &lt;x&gt; A&amp;B \xC3\xA9\xC3\xA9 Z "};
    for (size_t room = 0; room <= whole.size() + 2; ++room) {
        std::unique_ptr<char[]> out(new char[room + 1]);
        CallsWritten written = AppendCalls(calls.c_str(), out.get(), out.get() + room);
        std::string text(out.get(), static_cast<size_t>(written.end - out.get()));
        ASSERT_LE(text.size(), room);
        if (room >= whole.size()) {
            EXPECT_FALSE(written.cut);
            EXPECT_EQ(text, whole);
            continue;
        }
        EXPECT_TRUE(written.cut) << room;
        std::string expected;  // the longest list of whole calls with room for "..."
        for (const std::string& l : listed) {
            if (l.size() + 3 <= room) expected = l + "...";
        }
        EXPECT_EQ(text, expected) << room;
    }
}

}  // namespace
}  // namespace kelvora
