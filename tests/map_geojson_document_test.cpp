// The map's GeoJSON document without a socket: the escaped texts, the whole
// document of the worked examples, the ring's order, the colours, widths and
// ages against the KML document of the same table, the calls never cut, the
// bands of squares and calls, the instances, the counters and histogram, and
// memory that cannot be had.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "activity_state.h"
#include "byte_buffer.h"
#include "countries.h"
#include "datagram_builder.h"
#include "decode_table.h"
#include "geojson_document.h"
#include "instance_table.h"
#include "kml_document.h"
#include "logged_adif.h"
#include "receiver.h"
#include "text_format.h"
#include "square_table.h"
#include "datagram_builder.h"
#include "test_support.h"
#include "worked_table.h"

namespace kelvora {
namespace {

using test::fakeNow;

std::string Text(const ByteBuffer& b) { return std::string(b.data, b.length); }

std::string Placemark(const SquareRecord& r) {
    return std::string(r.placemark, static_cast<size_t>(r.placemarkLength));
}

// The text between `open` and the next `close` at or after `from`, or "<none>".
std::string Between(const std::string& text, const std::string& open, const std::string& close, size_t from = 0) {
    size_t start = text.find(open, from);
    if (start == std::string::npos) return "<none>";
    start += open.size();
    size_t end = text.find(close, start);
    return end == std::string::npos ? "<none>" : text.substr(start, end - start);
}

// The document's features, each as its own text, in document order.
std::vector<std::string> Features(const std::string& document) {
    std::vector<std::string> features;
    const std::string open = "{\"type\":\"Feature\"";
    for (size_t at = document.find(open); at != std::string::npos;) {
        size_t next = document.find(open, at + 1);
        features.push_back(document.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return features;
}

// The JSON value (an array, object or string) that opens at `at`, whole;
// "<none>" when `at` is npos or the value does not close.
std::string ValueAt(const std::string& text, size_t at) {
    if (at == std::string::npos) return "<none>";
    int depth = 0;
    bool inString = false;
    for (size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
                if (depth == 0) return text.substr(at, i + 1 - at);
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && --depth == 0) {
            return text.substr(at, i + 1 - at);
        }
    }
    return "<none>";
}

// The value of the document's member `name` written after the features
// ("heard", "places", "entities"), or "<none>".
std::string Member(const std::string& document, const std::string& name) {
    const std::string open = ",\"" + name + "\":";
    const size_t at = document.find(open);
    return at == std::string::npos ? "<none>" : ValueAt(document, at + open.size());
}

// The entry of `call` in the document's "heard", or "<none>".
std::string HeardEntry(const std::string& document, const std::string& call) {
    const std::string heard = Member(document, "heard");
    return ValueAt(heard, heard.find("[\"" + call + "\","));
}

// The places of the calls of `feature` (a feature of `document`) as the
// document's "places" gives them: "[339,\"AS\",25,45],null,..."; "<none>"
// without "callsPlace".
std::string PlacesOf(const std::string& document, const std::string& feature) {
    const std::string open = "\"callsPlace\":";
    const size_t at = feature.find(open);
    if (at == std::string::npos) return "<none>";
    const std::string numbers = ValueAt(feature, at + open.size());
    const std::string places = Member(document, "places");
    std::string out;
    size_t start = 1;
    while (start < numbers.size()) {
        size_t end = numbers.find_first_of(",]", start);
        const std::string number = numbers.substr(start, end - start);
        if (!out.empty()) out += ",";
        out += number == "null" ? number : ValueAt(places, places.find("\"" + number + "\":") + number.size() + 3);
        start = end + 1;
    }
    return out;
}

// ---- Escaping ------------------------------------------------------------

struct EscapeCase {
    const char* name;
    std::string input;
    std::string expected;
};

class JsonText : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonText, EscapesAndReplaces) {
    const EscapeCase& c = GetParam();
    // The input sits at the end of an exact-size heap buffer (with its
    // terminator), so a read past it shows under AddressSanitizer.
    std::unique_ptr<char[]> input(new char[c.input.size() + 1]);
    std::memcpy(input.get(), c.input.c_str(), c.input.size() + 1);
    ByteBuffer out;
    AppendJsonText(&out, input.get(), input.get() + c.input.size());
    EXPECT_EQ(Text(out), c.expected);
}

const std::string kFffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonText,
    ::testing::Values(EscapeCase{"Ordinary", "K1ABC/P", "K1ABC/P"},
                      EscapeCase{"Markup", "<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"},
                      EscapeCase{"QuoteAndBackslash", "a\"b\\c\"\"", "a\\\"b\\\\c\\\"\\\""},
                      EscapeCase{"ShortForms", "\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
                      EscapeCase{"OtherControls", std::string("\x01\x0B\x1B\x1F\x7F", 5),
                                 "\\u0001\\u000b\\u001b\\u001f\\u007f"},
                      EscapeCase{"PrintableAsciiUntouched", " !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~",
                                 " !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~"},
                      EscapeCase{"ValidUtf8Kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA1\xF4\x8F\xBF\xBF\xEF\xBF\xBF",
                                 "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA1\xF4\x8F\xBF\xBF\xEF\xBF\xBF"},
                      EscapeCase{"LoneContinuationBytes", "a\x80\xBF", "a" + kFffd + kFffd},
                      EscapeCase{"OverlongForms", "\xC0\xAF\xE0\x80\xAF", kFffd + kFffd + kFffd + kFffd + kFffd},
                      EscapeCase{"Surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
                      EscapeCase{"BeyondUnicode", "\xF4\x90\x80\x80\xFF", kFffd + kFffd + kFffd + kFffd + kFffd},
                      EscapeCase{"TruncatedAtTheEnd", "Q\xE2\x82", "Q" + kFffd + kFffd}, EscapeCase{"Empty", "", ""}),
    [](const auto& c) { return std::string(c.param.name); });

// `end` cuts the text where a call ends; a sequence it cuts short is no
// sequence, and a terminator before `end` stops the text too.
TEST(JsonTextEnd, StopsAtEndOrTerminator) {
    const char text[] = "AB\xC3\xA9 CD";
    ByteBuffer out;
    AppendJsonText(&out, text, text + 3);  // "AB" and the first byte of the e-acute
    EXPECT_EQ(Text(out), "AB" + kFffd);
    out.Clear();
    AppendJsonText(&out, text, text + 100);
    EXPECT_EQ(Text(out), "AB\xC3\xA9 CD");
}

// Every one- and two-byte input comes out as text a JSON string may hold
// whole: no byte below 0x20, no lone quote or backslash, and valid UTF-8.
TEST(JsonTextEnd, EveryTwoByteInputIsAValidStringBody) {
    for (int first = 1; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            const char input[3] = {static_cast<char>(first), static_cast<char>(second), 0};
            ByteBuffer out;
            AppendJsonText(&out, input, input + 2);
            std::string text = Text(out);
            for (size_t i = 0; i < text.size(); ++i) {
                auto c = static_cast<unsigned char>(text[i]);
                ASSERT_GE(c, 0x20) << first << " " << second;
                if (c == '\\') {
                    ASSERT_LT(i + 1, text.size());
                    ASSERT_NE(std::string("\"\\bfnrtu").find(text[i + 1]), std::string::npos);
                    ++i;
                } else {
                    ASSERT_NE(c, '"');
                }
                if (c >= 0x80) {
                    int n = Utf8SequenceLength(reinterpret_cast<const unsigned char*>(text.c_str()) + i);
                    ASSERT_GT(n, 0) << first << " " << second;
                    i += static_cast<size_t>(n) - 1;
                }
            }
        }
    }
}

// ---- The document over the table -------------------------------------------

class GeoJson : public test::TableTest {};

constexpr char kAgeColoursText[] =
    "\"ageColours\":[\"#ff0000\",\"#ff6a00\",\"#e6b800\",\"#8acf00\",\"#00c257\",\"#00abab\",\"#0092d1\","
    "\"#402aaa\",\"#646464\",\"#3c3c3c\"]";

TEST_F(GeoJson, WorkedExampleFn42) {
    activity.udpMessageCount = 7;
    activity.decodeCount = 5;
    activity.gridReportCount = 2;
    ReportGrid("FN42", "Q1AAA");
    ReportGrid("FN42", "Q2BBB");
    ByteBuffer out;
    ASSERT_TRUE(BuildGeoJson(fakeNow + 150000, &out));
    EXPECT_EQ(Text(out), std::string("{\"type\":\"FeatureCollection\",\"udpMessages\":7,\"decodes\":5,"
                                     "\"gridReports\":2,\"squares\":1,") +
                             kAgeColoursText +
                             ",\"instances\":[],\"log\":{\"files\":0,\"qsos\":0,\"skipped\":0,\"squaresWorked\":0,"
                             "\"squaresConfirmed\":0},\"features\":[{\"type\":\"Feature\",\"geometry\":{\"type\":"
                             "\"Polygon\",\"coordinates\":[[[-72,42],[-70,42],[-70,43],[-72,43],[-72,42]]]},"
                             "\"properties\":{\"grid\":\"FN42\",\"calls\":[\"Q1AAA\",\"Q2BBB\"],"
                             "\"bands\":[],\"age\":2,\"colour\":\"#e6b800\",\"width\":1.5}}],\"heard\":[]}");
    const int32_t histogram[kHistogramBins] = {0, 0, 1};
    EXPECT_EQ(0, std::memcmp(activity.ageHistogram, histogram, sizeof histogram));
}

TEST_F(GeoJson, EmptyTableHasNoFeaturesAndClearsTheHistogram) {
    activity.ageHistogram[4] = 3;  // left from an earlier request
    ByteBuffer out;
    ASSERT_TRUE(BuildGeoJson(fakeNow, &out));
    EXPECT_EQ(Text(out), std::string("{\"type\":\"FeatureCollection\",\"udpMessages\":0,\"decodes\":0,"
                                     "\"gridReports\":0,\"squares\":0,") +
                             kAgeColoursText +
                             ",\"instances\":[],\"log\":{\"files\":0,\"qsos\":0,\"skipped\":0,\"squaresWorked\":0,"
                             "\"squaresConfirmed\":0},\"features\":[],\"heard\":[]}");
    for (int i = 0; i < kHistogramBins; ++i) EXPECT_EQ(activity.ageHistogram[i], 0) << i;
}

// Twice the area of the ring by the shoelace formula: positive when the ring
// runs counter-clockwise (east is x, north is y).
double SignedArea(const std::vector<std::pair<double, double>>& ring) {
    double sum = 0;
    for (size_t i = 0; i + 1 < ring.size(); ++i) {
        sum += ring[i].first * ring[i + 1].second - ring[i + 1].first * ring[i].second;
    }
    return sum;
}

std::vector<std::pair<double, double>> Ring(const std::string& feature) {
    std::string text = Between(feature, "\"coordinates\":[[", "]]");
    std::vector<std::pair<double, double>> ring;
    for (size_t at = text.find('['); at != std::string::npos; at = text.find('[', at + 1)) {
        char* end = nullptr;
        double lon = std::strtod(text.c_str() + at + 1, &end);
        double lat = std::strtod(end + 1, nullptr);
        ring.push_back({lon, lat});
    }
    return ring;
}

// Each ring is closed, runs SW, SE, NE, NW, and so counter-clockwise, over
// the same corners the KML ring runs the other way round.
TEST_F(GeoJson, RingIsClosedCounterClockwiseOverTheSquaresCorners) {
    const char* grids[] = {"AA00", "FN42", "JO65", "RR99", "QF56", "IJ00", "KP90"};
    for (const char* grid : grids) ReportGrid(grid, "Q1AAA");
    ByteBuffer out;
    ASSERT_TRUE(BuildGeoJson(fakeNow, &out));
    std::vector<std::string> features = Features(Text(out));
    ASSERT_EQ(features.size(), std::size(grids));
    for (int i = 0; i < activity.squareCount; ++i) {
        const SquareRecord& r = *activity.squares[i];
        SCOPED_TRACE(r.grid);
        ASSERT_EQ(Between(features[static_cast<size_t>(i)], "\"grid\":\"", "\""), r.grid);
        std::vector<std::pair<double, double>> ring = Ring(features[static_cast<size_t>(i)]);
        ASSERT_EQ(ring.size(), 5u);
        DegreePair lon = GridLongitudes(r.grid);
        DegreePair lat = GridLatitudes(r.grid);
        const std::pair<double, double> expected[5] = {{lon.first, lat.first},
                                                       {lon.second, lat.first},
                                                       {lon.second, lat.second},
                                                       {lon.first, lat.second},
                                                       {lon.first, lat.first}};
        for (int k = 0; k < 5; ++k) EXPECT_EQ(ring[static_cast<size_t>(k)], expected[k]) << k;
        EXPECT_GT(SignedArea(ring), 0);
    }
}

// Over a table of squares at every age from 0 to 20 minutes with one to
// five calls, each feature has the age, colour and width of its placemark in
// the KML document built at the same tick, and both builds leave the same
// histogram.
TEST_F(GeoJson, AgesColoursAndWidthsAreThoseOfTheKmlDocument) {
    const uint32_t start = fakeNow;
    for (int i = 0; i < 105; ++i) {
        fakeNow = start + static_cast<uint32_t>(i) * 12000;
        char grid[5] = {static_cast<char>('A' + i % 18), static_cast<char>('A' + i / 18), '4', '2', 0};
        for (int c = 0; c <= i % 5; ++c) ReportGrid(grid, ("Q" + std::to_string(c)).c_str());
    }
    const uint32_t now = start + 105 * 12000 + 30000;
    BuildDocument(now);
    int32_t kmlHistogram[kHistogramBins];
    std::memcpy(kmlHistogram, activity.ageHistogram, sizeof kmlHistogram);
    std::memset(activity.ageHistogram, 0, sizeof activity.ageHistogram);
    ByteBuffer out;
    ASSERT_TRUE(BuildGeoJson(now, &out));
    EXPECT_EQ(0, std::memcmp(kmlHistogram, activity.ageHistogram, sizeof kmlHistogram));
    std::vector<std::string> features = Features(Text(out));
    ASSERT_EQ(static_cast<int>(features.size()), activity.squareCount);
    std::vector<bool> seenAge(21);
    for (int i = 0; i < activity.squareCount; ++i) {
        const std::string placemark = Placemark(*activity.squares[i]);
        const std::string& feature = features[static_cast<size_t>(i)];
        SCOPED_TRACE(placemark);
        EXPECT_EQ(Between(feature, "\"grid\":\"", "\""), Between(placemark, "<name>", "</name>"));
        // KML writes alpha, blue, green, red; the fill has the line's colour.
        std::string line = Between(placemark, "<LineStyle><color>", "</color>");
        std::string rgb = line.substr(6, 2) + line.substr(4, 2) + line.substr(2, 2);
        for (char& c : rgb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(Between(feature, "\"colour\":\"", "\""), "#" + rgb);
        EXPECT_EQ(Between(placemark, "<PolyStyle><color>", "</color>").substr(2), line.substr(2));
        EXPECT_EQ(Between(feature, "\"width\":", "}"), Between(placemark, "<width>", "</width>"));
        std::string age = Between(feature, "\"age\":", ",");
        EXPECT_EQ(age, Between(placemark, "<![CDATA[" + std::string(activity.squares[i]->grid) + " (", " min ago)"));
        seenAge[static_cast<size_t>(std::stoi(age))] = true;
    }
    for (size_t age = 0; age < seenAge.size(); ++age) EXPECT_TRUE(seenAge[age]) << age;
}

// The KML placemark lists as many calls as fit its 1024 bytes; the GeoJSON
// lists every call the square holds (up to its bound), in the order first
// reported.
TEST_F(GeoJson, CallsAreListedWholeInOrderOfFirstReport) {
    std::string expected = "[";
    std::string calls;  // the square's calls text: calls and the spaces between them
    for (int i = 0;; ++i) {
        std::string call = std::string(40, static_cast<char>('A' + i % 26)) + std::to_string(99 - i);
        if ((calls.empty() ? 0 : calls.size() + 1) + call.size() + 1 > kMaxCallsTextBytes) break;
        calls += (calls.empty() ? "" : " ") + call;
        ReportGrid("FN42", call.c_str());
        expected += (i ? ",\"" : "\"") + call + "\"";
    }
    ReportGrid("FN42", std::string(40, 'A').append("99").c_str());  // heard again: listed once, first place
    expected += "]";
    ByteBuffer out;
    ASSERT_TRUE(BuildGeoJson(fakeNow, &out));
    EXPECT_EQ(Between(Text(out), "\"calls\":", "]") + "]", expected);
    EXPECT_GT(calls.size(), 900u);  // longer than the placemark shows
    EXPECT_NE(Text(out).find("\"width\":3.0}"), std::string::npos);
}

// A hostile call reaches the document as a JSON string that says the same
// characters, whatever they are.
TEST_F(GeoJson, HostileCallsAreEscapedInTheDocument) {
    ReportGrid("FN42", "<img src=x onerror=alert(1)>");
    ReportGrid("FN42", "\"],\"x\":\"\\");
    ReportGrid("FN42", "\x01\xFF");
    ByteBuffer out;
    ASSERT_TRUE(BuildGeoJson(fakeNow, &out));
    EXPECT_EQ(Between(Text(out), "\"calls\":[", "],\"bands\""),
              "\"<img\",\"src=x\",\"onerror=alert(1)>\",\"\\\"],\\\"x\\\":\\\"\\\\\",\"\\u0001" + kFffd + "\"");
}

// A record whose corners cannot be written (never one the table makes) is
// left out whole, and the features around it stay a valid list.
TEST_F(GeoJson, RecordWithUnwritableCornersIsLeftOut) {
    ReportGrid("AA00", "Q1AAA");
    ReportGrid("FN42", "Q2BBB");
    ReportGrid("JO65", "Q3CCC");
    test::FindSquare("AA00")->lat[1] = 1e300;
    test::FindSquare("JO65")->lon[3] = std::numeric_limits<double>::quiet_NaN();
    ByteBuffer out;
    ASSERT_TRUE(BuildGeoJson(fakeNow, &out));
    std::string text = Text(out);
    std::vector<std::string> features = Features(text);
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(Between(features[0], "\"grid\":\"", "\""), "FN42");
    EXPECT_NE(text.find(",\"features\":[{\"type\":\"Feature\""), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 15), "}}],\"heard\":[]}");
    EXPECT_EQ(activity.ageHistogram[0], 3);  // every square still counts in the histogram
}

// ---- Bands and instances ------------------------------------------------------

TextSpan Span(const std::string& text) { return TextSpan{text.data(), text.size()}; }

void Status(const std::string& id, uint64_t dialHz, const std::string& mode, const std::string& call,
            const std::string& grid, uint32_t at, const std::string& dxCall = "", const std::string& dxGrid = "") {
    RecordStatus(StationStatus{Span(id), dialHz, Span(mode), Span(call), Span(grid), Span(dxCall), Span(dxGrid)}, at);
}

// Two instances on 20 m and 40 m feeding one square, the whole document.
TEST_F(GeoJson, WorkedExampleWithBandsAndInstances) {
    Status("WSJT-X - 20", 14074000, "FT8", "K1ABC", "FN42", fakeNow - 5000, "JA1ZKM", "PM95");
    Status("WSJT-X - 40", 7074000, "FT4", "K1ABC", "FN42ab", fakeNow - 1000);
    ReportGrid("FN42", "Q1AAA", Band::band40m);
    ReportGrid("FN42", "Q2BBB", Band::band20m);
    ReportGrid("FN42", "Q3CCC");
    ByteBuffer out;
    ASSERT_TRUE(BuildGeoJson(fakeNow, &out));
    EXPECT_EQ(Text(out), std::string("{\"type\":\"FeatureCollection\",\"udpMessages\":0,\"decodes\":0,"
                                     "\"gridReports\":0,\"squares\":1,") +
                             kAgeColoursText +
                             ",\"instances\":[{\"id\":\"WSJT-X - 40\",\"band\":\"40m\",\"mode\":\"FT4\",\"call\":"
                             "\"K1ABC\",\"grid\":\"FN42ab\",\"dxCall\":\"\",\"dxGrid\":\"\",\"silent\":false},"
                             "{\"id\":\"WSJT-X - 20\",\"band\":\"20m\",\"mode\":\"FT8\",\"call\":\"K1ABC\","
                             "\"grid\":\"FN42\",\"dxCall\":\"JA1ZKM\",\"dxGrid\":\"PM95\",\"silent\":false}],"
                             "\"log\":{\"files\":0,\"qsos\":0,"
                             "\"skipped\":0,\"squaresWorked\":0,\"squaresConfirmed\":0},\"features\":[{\"type\":"
                             "\"Feature\","
                             "\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[[-72,42],[-70,42],[-70,43],"
                             "[-72,43],[-72,42]]]},\"properties\":{\"grid\":\"FN42\",\"calls\":[\"Q1AAA\",\"Q2BBB\","
                             "\"Q3CCC\"],\"callBands\":[\"40m\",\"20m\",null],\"bands\":["
                             "\"40m\",\"20m\"],\"age\":0,\"colour\":\"#ff0000\",\"width\":3.0}}],\"heard\":[]}");
}

// Every band, reported from the top down, is listed from the bottom up with
// "other" last; each call's band stays beside its call, also where an empty
// call (not listed) sits between them.
TEST_F(GeoJson, BandsInBandOrderAndEachCallsBandBesideIt) {
    std::string calls = "[";
    std::string callBands = "[";
    std::string bands = "[";
    for (int b = kBandCount - 1; b >= 1; --b) {
        std::string call = "Q" + std::to_string(b) + "X";
        ReportGrid("JO65", call.c_str(), static_cast<Band>(b));
        if (b == 10) ReportGrid("JO65", "", Band::band2m);  // the empty call: in the text, not in the list
        calls += (calls.size() > 1 ? ",\"" : "\"") + call + "\"";
        callBands += (callBands.size() > 1 ? ",\"" : "\"") + std::string(BandName(static_cast<Band>(b))) + "\"";
    }
    for (int b = 1; b < kBandCount; ++b) {
        bands += (b > 1 ? ",\"" : "\"") + std::string(BandName(static_cast<Band>(b))) + "\"";
    }
    ASSERT_NE(std::strstr(activity.squares[0]->calls, "  "), nullptr);
    ByteBuffer out;
    ASSERT_TRUE(BuildGeoJson(fakeNow, &out));
    std::string text = Text(out);
    EXPECT_EQ(Between(text, "\"calls\":", "]") + "]", calls + "]");
    EXPECT_EQ(Between(text, "\"callBands\":", "]") + "]", callBands + "]");
    EXPECT_EQ(Between(text, "\"bands\":", "]") + "]", bands + "]");
    EXPECT_EQ(Between(text, "\"bands\":[\"", "\""), "2200m");
    EXPECT_NE(text.find("\"70cm\",\"other\"],\"age\""), std::string::npos);
}

LoggedQso Logged(const char* call, Band band, const char* grid, bool confirmed) {
    LoggedQso q{CallKey(call, std::strlen(call)), band, confirmed, 0, {}, 0};
    if (grid) q.squares[q.squareCount++] = static_cast<int16_t>(SquareIndex(grid));
    return q;
}

// What the log says beside each square and call, and its counters beside the
// features: a call logged on the band it was heard on is "band", one logged
// only elsewhere (or heard on no known band) "other", one not logged null.
TEST_F(GeoJson, TheLogsBandsAndCallsBesideTheSquares) {
    WorkedLog* log = WorkedLogCreate();
    ASSERT_NE(log, nullptr);
    WorkedLogAdd(log, Logged("Q1AAA", Band::band20m, "FN42", true));
    WorkedLogAdd(log, Logged("Q2BBB", Band::band40m, "FN42", false));
    WorkedLogAdd(log, Logged("Q4DDD", Band::band6m, nullptr, false));
    log->files = 2;
    log->qsos = 3;
    log->skipped = 1;
    InstallWorkedLog(log);
    MarkLiveQso(Logged("Q5EEE", Band::band2m, "JO65", false));
    ReportGrid("FN42", "Q1AAA", Band::band20m);
    ReportGrid("FN42", "Q2BBB", Band::band20m);
    ReportGrid("FN42", "Q3CCC", Band::band20m);
    ReportGrid("FN42", "Q4DDD");
    ReportGrid("JO65", "Q5EEE", Band::band2m);
    ByteBuffer out;
    ASSERT_TRUE(BuildGeoJson(fakeNow, &out));
    std::string text = Text(out);
    EXPECT_EQ(Between(text, "\"instances\":[],", ",\"features\""),
              "\"log\":{\"files\":2,\"qsos\":4,\"skipped\":1,\"squaresWorked\":2,\"squaresConfirmed\":1}");
    EXPECT_EQ(Between(text, "\"callBands\":[\"20m\",\"20m\",\"20m\",null],\"bands\":[\"20m\"],", ",\"age\""),
              "\"workedBands\":[\"40m\",\"20m\"],\"confirmedBands\":[\"20m\"],\"callsWorked\":[\"band\",\"other\","
              "null,\"other\"]");
    EXPECT_NE(text.find("\"workedBands\":[\"2m\"],\"confirmedBands\":[],\"callsWorked\":[\"band\"],"),
              std::string::npos);
}

// The lists that would hold nothing but nulls are left out, each on its own
// rule: `callBands` per square, while none of its calls has a known band;
// the log's three per square while nothing is known of the log. An empty
// log file read (or one QSO logged live) is knowledge: every call is then
// null, "not in the log". "heard" and the log's counters stay.
TEST_F(GeoJson, ListsOfNothingButNullsAreLeftOut) {
    struct Case {
        const char* name;
        uint32_t files;  // files read, 0: no log installed
        bool liveQso;    // a QSO logged live (another square's)
        bool logFields;  // workedBands, confirmedBands, callsWorked written
    };
    const Case cases[] = {
        {"no log", 0, false, false},
        {"an empty log file", 1, false, true},
        {"a QSO logged live, no file", 0, true, true},
    };
    for (const Case& c : cases) {
        ResetSquares();
        ResetWorkedTable();
        if (c.files != 0) {
            WorkedLog* log = WorkedLogCreate();
            ASSERT_NE(log, nullptr);
            log->files = c.files;
            InstallWorkedLog(log);
        }
        if (c.liveQso) MarkLiveQso(Logged("Q9ZZZ", Band::band6m, "JO65", false));
        ReportGrid("FN42", "Q1AAA");
        ReportGrid("FN42", "Q2BBB");
        ReportGrid("EM10", "Q3CCC");
        ReportGrid("EM10", "Q4DDD", Band::band20m);
        ByteBuffer out;
        ASSERT_TRUE(BuildGeoJson(fakeNow, &out));
        const std::string text = Text(out);
        const std::string fn42 = Between(text, "\"grid\":\"FN42\"", "}}");
        const std::string em10 = Between(text, "\"grid\":\"EM10\"", "}}");
        EXPECT_EQ(fn42.find("callBands"), std::string::npos) << c.name;
        EXPECT_NE(em10.find(",\"callBands\":[null,\"20m\"],"), std::string::npos) << c.name << ": " << em10;
        EXPECT_NE(text.find("}}],\"heard\":[]"), std::string::npos) << c.name << ": " << text;
        const char* logFields = ",\"workedBands\":[],\"confirmedBands\":[],\"callsWorked\":[null,null],\"age\"";
        EXPECT_EQ(fn42.find(logFields) != std::string::npos, c.logFields) << c.name << ": " << fn42;
        EXPECT_EQ(text.find("workedBands") != std::string::npos, c.logFields) << c.name;
        EXPECT_NE(text.find(",\"log\":{\"files\":" + std::to_string(c.files) + ","), std::string::npos) << c.name;
    }
}

// ---- Countries and what each call is needed for ----------------------------

// A datagram handled as the receiver handles it.
void Handle(const std::vector<uint8_t>& d) {
    std::memcpy(intakeReceiver.datagrams[0], d.data(), d.size());
    test::CaptureStdout([&] { HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>(d.size())); });
}

// A QSO as WSJT-X logs it (Logged ADIF): placed from its call.
void LogLive(const std::string& record) {
    test::CaptureStdout([&] { ReadLoggedAdif(record.data(), record.size(), Band::unknown); });
}

// A CQ DX from Japan heard on 20 m, with a JA worked on 40 m only (in
// another square): Japan, AS, CQ zone 25, ITU zone 45, and needed first as
// a new DXCC entity on 20 m; the square too, never worked.
TEST_F(GeoJson, WorkedExampleJapanNewOnTwentyMetres) {
    Handle(test::StatusDatagram());  // 14.074 MHz
    LogLive("<call:6>JA1XYZ <band:3>40m <gridsquare:4>PM96 <eor>");
    Handle(test::DecodeDatagram("CQ DX JA1ABC PM95"));
    ByteBuffer out;
    ASSERT_TRUE(BuildGeoJson(fakeNow, &out));
    const std::string text = Text(out);
    const std::string pm95 = Between(text, "\"grid\":\"PM95\",\"calls\":[\"JA1ABC\"],\"callBands\":[\"20m\"],", "}}");
    EXPECT_EQ(pm95.substr(0, pm95.find(",\"callsPlace\":")),
              "\"bands\":[\"20m\"],\"workedBands\":[],\"confirmedBands\":[],\"callsWorked\":[null],\"age\":0,"
              "\"colour\":\"#ff0000\",\"width\":1.0");
    EXPECT_EQ(PlacesOf(text, pm95), "[339,\"AS\",25,45]");
    EXPECT_EQ(Between(pm95, "],\"callsNeeded\":", "]]") + "]]", "[[\"dxccBand\",\"square\",\"squareBand\"]]");
    EXPECT_EQ(Member(text, "heard"),
              "[[\"JA1ABC\",0,-12,0.1,\"FT8\",\"CQ DX JA1ABC PM95\",\"cq\",\"DX\",[\"WSJT-X\"]]]");
    // The one place named, then the one entity, and the document ends.
    EXPECT_EQ(Member(text, "places"), "{" + Between(Member(text, "places"), "{", ":") + ":[339,\"AS\",25,45]}");
    const std::string end = "]},\"entities\":{\"339\":\"Japan\"}}";
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

// Each kind on its own: with a US station worked on 20 m in FN42, what the
// calls heard around it are needed for; a call that cannot be placed has
// nulls and only the square's kinds, one heard on no known band no band
// kinds; the entities named once each, in number order.
TEST_F(GeoJson, EachCallNeededForWhatItsLogLacks) {
    LogLive("<call:5>K1ABC <band:3>20m <gridsquare:4>FN42 <eor>");
    ReportGrid("FN42", "W1XYZ", Band::band20m);
    ReportGrid("FN42", "W2AAA", Band::band40m);
    ReportGrid("FN42", "W3AAA");
    ReportGrid("FN03", "VE3AAA", Band::band20m);
    ReportGrid("FN03", "Q1AAA", Band::band20m);
    ReportGrid("FN03", "VE3BBB", Band::band20m);
    ByteBuffer out;
    ASSERT_TRUE(BuildGeoJson(fakeNow, &out));
    const std::string text = Text(out);
    const std::string fn42 = Between(text, "\"grid\":\"FN42\"", "}}");
    const std::string fn03 = Between(text, "\"grid\":\"FN03\"", "}}");
    EXPECT_EQ(PlacesOf(text, fn42), "[291,\"NA\",5,8],[291,\"NA\",5,8],[291,\"NA\",5,8]");
    EXPECT_EQ(fn42.substr(fn42.find("\"callsNeeded\":") + 14), "[[],[\"dxccBand\",\"squareBand\"],[]]");
    EXPECT_EQ(PlacesOf(text, fn03), "[1,\"NA\",4,4],null,[1,\"NA\",4,4]");
    EXPECT_EQ(fn03.substr(fn03.find("\"callsNeeded\":") + 14),
              "[[\"dxcc\",\"dxccBand\",\"cqZone\",\"square\",\"squareBand\"],[\"square\",\"squareBand\"],"
              "[\"dxcc\",\"dxccBand\",\"cqZone\",\"square\",\"squareBand\"]]");
    // The two places, each named once, in number order.
    const std::string places = Member(text, "places");
    EXPECT_NE(places.find(":[291,\"NA\",5,8]"), std::string::npos) << places;
    EXPECT_NE(places.find(":[1,\"NA\",4,4]"), std::string::npos) << places;
    std::vector<int> numbers;
    for (size_t at = places.find('"'); at != std::string::npos; at = places.find('"', places.find(']', at))) {
        numbers.push_back(std::stoi(places.substr(at + 1)));
    }
    EXPECT_EQ(numbers.size(), 2u) << places;
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << places;
    EXPECT_EQ(Between(text, "\"entities\":", "}"), "{\"1\":\"Canada\",\"291\":\"United States of America\"");
}

// While nothing is known of the log no call is needed for anything, but the
// countries are there; a square none of whose calls can be placed has no
// country lists, and a document that names no entity no "entities".
TEST_F(GeoJson, CountriesWithoutALogAndListsOfNullsLeftOut) {
    ReportGrid("PM95", "JA1ABC", Band::band20m);
    ReportGrid("FN42", "Q1AAA", Band::band20m);
    ByteBuffer out;
    ASSERT_TRUE(BuildGeoJson(fakeNow, &out));
    std::string text = Text(out);
    EXPECT_EQ(text.find("callsNeeded"), std::string::npos);
    EXPECT_EQ(PlacesOf(text, Between(text, "\"grid\":\"PM95\"", "}}")), "[339,\"AS\",25,45]");
    EXPECT_EQ(PlacesOf(text, Between(text, "\"grid\":\"FN42\"", "}}")), "<none>");
    EXPECT_NE(text.find(",\"entities\":{\"339\":\"Japan\"}}"), std::string::npos);
    ResetSquares();
    ReportGrid("FN42", "Q1AAA", Band::band20m);
    ASSERT_TRUE(BuildGeoJson(fakeNow, &out));
    text = Text(out);
    EXPECT_EQ(text.find("entities"), std::string::npos);
    EXPECT_EQ(text.find("places"), std::string::npos);
    const std::string end = "}}],\"heard\":[]}";
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

// The countries kept from one build to the next follow the list in use: a
// list installed meanwhile (here one that puts JA in Europe, zone 1) is
// what the next build shows.
TEST_F(GeoJson, CountriesFollowTheListInUse) {
    ReportGrid("PM95", "JA1ABC", Band::band20m);
    ByteBuffer out;
    ASSERT_TRUE(BuildGeoJson(fakeNow, &out));
    EXPECT_EQ(PlacesOf(Text(out), Text(out)), "[339,\"AS\",25,45]");
    const char moved[] = "Japan: 1: 2: EU: 0: 0: 0: JA:\n  JA;\n";
    auto* table = static_cast<CountryTable*>(std::calloc(1, sizeof(CountryTable)));
    ASSERT_TRUE(ParseCountryText(moved, sizeof moved - 1, kCountryNumbers, kCountryNumberCount, table).ok);
    UseCountryTable(table);
    fakeNow += 60000;  // an age moves: the document is written again
    ASSERT_TRUE(BuildGeoJson(fakeNow, &out));
    UseCountryTable(nullptr);
    EXPECT_EQ(PlacesOf(Text(out), Text(out)), "[339,\"EU\",1,2]") << Text(out);
}

// A place keeps its number from one document to the next: a square whose
// calls are as they were reads the same when other squares come before it
// with places of their own, and its number still names its place.
TEST_F(GeoJson, PlacesKeepTheirNumbersFromOneDocumentToTheNext) {
    ReportGrid("PM95", "JA1ABC", Band::band20m);
    ByteBuffer out;
    ASSERT_TRUE(BuildGeoJson(fakeNow, &out));
    const std::string pm95 = Between(Text(out), "{\"type\":\"Feature\"", "}}");
    // The same square again, now after two others with places of their own.
    ResetSquares();
    ReportGrid("JO65", "OZ1ABC", Band::band20m);
    ReportGrid("FN42", "W1XYZ", Band::band20m);
    ReportGrid("PM95", "JA1ABC", Band::band20m);
    ASSERT_TRUE(BuildGeoJson(fakeNow, &out));
    const std::string text = Text(out);
    EXPECT_EQ("{\"type\":\"Feature\"" + pm95 + "}}", Features(text)[2].substr(0, pm95.size() + 19));
    EXPECT_EQ(PlacesOf(text, pm95), "[339,\"AS\",25,45]");
    EXPECT_EQ(PlacesOf(text, Between(text, "\"grid\":\"JO65\"", "}}")), "[221,\"EU\",14,18]");
    EXPECT_EQ(PlacesOf(text, Between(text, "\"grid\":\"FN42\"", "}}")), "[291,\"NA\",5,8]");
}

// A square full of calls lists a band for each of them, the last included.
TEST_F(GeoJson, AFullSquareListsABandForEveryCall) {
    for (int i = 0; i < kMaxSquareCalls; ++i) {
        ReportGrid("FN42", ("Q" + std::to_string(1000 + i)).c_str(), i % 2 ? Band::band20m : Band::unknown);
    }
    ReportGrid("FN42", "Q1099", Band::band6m);
    ByteBuffer out;
    ASSERT_TRUE(BuildGeoJson(fakeNow, &out));
    std::string callBands = Between(Text(out), "\"callBands\":[", "]");
    std::string expected;
    for (int i = 0; i < kMaxSquareCalls; ++i) {
        expected += std::string(i ? "," : "") + (i == kMaxSquareCalls - 1 ? "\"6m\"" : i % 2 ? "\"20m\"" : "null");
    }
    EXPECT_EQ(callBands, expected);
}

// The instances come newest first at the document's tick (across the wrap
// of the tick), with no band for a dial of 0 Hz, "other" off the bands, and
// every text escaped as the calls are; the oldest, its last datagram 66.5 s
// before the document's tick across the wrap, silent.
TEST_F(GeoJson, InstancesNewestFirstWithTheirTextsEscaped) {
    const uint32_t now = 1000;  // the tick has wrapped since the oldest
    Status("old", 14074000, "FT8", "K1ABC", "FN42", 0xFFFF0000u, "JA1ZKM", "PM95");
    Status("\"],\"x\":\"\\<b>", 0, "", "", "", 900);
    Status("\x01\xFF", 12345678, "Q65", "PJ4/K1ABC", "fn42ab", 990, "<b>\"", "\x02");
    ByteBuffer out;
    ASSERT_TRUE(BuildGeoJson(now, &out));
    EXPECT_EQ(Between(Text(out), "\"instances\":[", "],\"log\""),
              "{\"id\":\"\\u0001" + kFffd +
                  "\",\"band\":\"other\",\"mode\":\"Q65\",\"call\":\"PJ4/K1ABC\",\"grid\":\"fn42ab\","
                  "\"dxCall\":\"<b>\\\"\",\"dxGrid\":\"\\u0002\",\"silent\":false},"
                  "{\"id\":\"\\\"],\\\"x\\\":\\\"\\\\<b>\",\"band\":null,\"mode\":\"\",\"call\":\"\",\"grid\":\"\","
                  "\"dxCall\":\"\",\"dxGrid\":\"\",\"silent\":false},"
                  "{\"id\":\"old\",\"band\":\"20m\",\"mode\":\"FT8\",\"call\":\"K1ABC\",\"grid\":\"FN42\","
                  "\"dxCall\":\"JA1ZKM\",\"dxGrid\":\"PM95\",\"silent\":true}");
}

// ---- Memory that cannot be had -----------------------------------------------

int allocationsLeft = 0;
void* LimitedRealloc(void* block, size_t bytes) {
    if (allocationsLeft-- <= 0) return nullptr;
    return std::realloc(block, bytes);
}

// Whether growth fails at once or after the room reserved up front is
// used up (the calls here take more than the estimate), the build says so,
// and the histogram is refilled all the same; the buffer serves the next
// build once memory is there again.
TEST_F(GeoJson, MemoryFailureIsReported) {
    for (int i = 0; i < 300; ++i) {
        char grid[5] = {static_cast<char>('A' + i % 18), static_cast<char>('A' + i / 18), '0', '0', 0};
        for (int c = 0; c < 10; ++c) ReportGrid(grid, ("Q" + std::to_string(1000000000 + c * 1000 + i)).c_str());
    }
    ByteBuffer reference;
    ASSERT_TRUE(BuildGeoJson(fakeNow, &reference));
    for (int allowed = 0; allowed < 2; ++allowed) {
        ByteBuffer out;
        out.reallocate = LimitedRealloc;
        allocationsLeft = allowed;
        std::memset(activity.ageHistogram, 0, sizeof activity.ageHistogram);
        EXPECT_FALSE(BuildGeoJson(fakeNow, &out)) << allowed;
        EXPECT_TRUE(out.failed);
        EXPECT_EQ(out.capacity > 0, allowed > 0);
        EXPECT_EQ(activity.ageHistogram[0], 300);
        out.reallocate = std::realloc;
        ASSERT_TRUE(BuildGeoJson(fakeNow, &out));
        EXPECT_EQ(Text(out), Text(reference));
    }
}

// ---- What each call's last decode says ------------------------------------

class HeardCalls : public test::TableTest {
protected:
    void Receive(const std::vector<uint8_t>& d) {
        std::memcpy(intakeReceiver.datagrams[0], d.data(), d.size());
        test::CaptureStdout(
            [&] { HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>(d.size()), 0x7F000001u, 50000); });
    }
    void Status(const std::string& id, const std::string& ownCall, const std::string& mode = "FT8") {
        test::StatusFields f;
        f.id = id;
        f.deCall = ownCall;
        f.mode = mode;
        Receive(test::StatusDatagram(f));
    }
    void Decode(const std::string& text, int32_t snr = -12, double dt = 0.1f, const std::string& mode = "~",
                const std::string& id = "WSJT-X") {
        test::DecodeFields f;
        f.id = id;
        f.snr = snr;
        f.deltaTime = dt;
        f.mode = mode;
        Receive(test::DecodeDatagram(text, f));
    }
    // A document built now.
    std::string Document() {
        ByteBuffer out;
        EXPECT_TRUE(BuildGeoJson(fakeNow, &out));
        return Text(out);
    }
    // The entry of `call` in "heard" of a document built now.
    std::string Heard(const std::string& call) { return HeardEntry(Document(), call); }
};

// The worked case of the roster: a CQ DX, a call to the operator and a QSO
// of others in one square, each with its own snr, Delta time, mode, text,
// kind and CQ target, once each in "heard", the newest first.
TEST_F(HeardCalls, KindsSnrDeltaTimeModeAndMessageOfEachCall) {
    Status("WSJT-X", "K1ABC");
    Decode("CQ DX JA1ABC PM95", -7, 0.3f);
    Decode("K1ABC JA2XYZ PM95", 4, -1.25f, "+");
    Decode("JA1ABC JA3QQQ PM95                   a1", -21, 0.0, "~");
    const std::string text = Document();
    EXPECT_EQ(Between(text, "\"calls\":[", "]"), "\"JA1ABC\",\"JA2XYZ\",\"JA3QQQ\"");
    EXPECT_EQ(Member(text, "heard"),
              "[[\"JA3QQQ\",0,-21,0,\"FT8\",\"JA1ABC JA3QQQ PM95\",\"other\",null,[\"WSJT-X\"]],"
              "[\"JA2XYZ\",0,4,-1.3,\"FT4\",\"K1ABC JA2XYZ PM95\",\"me\",null,[\"WSJT-X\"]],"
              "[\"JA1ABC\",0,-7,0.3,\"FT8\",\"CQ DX JA1ABC PM95\",\"cq\",\"DX\",[\"WSJT-X\"]]]");
}

// "K1ABC 9A5GM JN75" calls the operator only where K1ABC is the instance's
// own call; each call's kind follows the Status of the instance that heard it.
TEST_F(HeardCalls, CallingMeFollowsTheInstancesOwnCall) {
    Status("WSJT-X", "K1ABC");
    Status("Other", "W9XYZ");
    Decode("K1ABC 9A5GM JN75");
    EXPECT_EQ(Heard("9A5GM"), "[\"9A5GM\",0,-12,0.1,\"FT8\",\"K1ABC 9A5GM JN75\",\"me\",null,[\"WSJT-X\"]]");
    fakeNow += 15000;
    Decode("K1ABC 9A5GM JN75", -12, 0.1f, "~", "Other");
    EXPECT_EQ(Heard("9A5GM"),
              "[\"9A5GM\",0,-12,0.1,\"FT8\",\"K1ABC 9A5GM JN75\",\"other\",null,[\"WSJT-X\",\"Other\"]]");
}

// Each call is as old as its own last decode: heard 130 s ago it is 2
// minutes old while the square, and the call heard since, are 0; a call
// reported without a decode kept is not in "heard".
TEST_F(HeardCalls, EachCallHasItsOwnAge) {
    Decode("CQ Q1AAA FN42");
    fakeNow += 130000;
    Decode("CQ Q2BBB FN42");
    ReportGrid("FN42", "Q3CCC");  // reported without a decode kept
    std::string text = Document();
    EXPECT_EQ(Between(text, "\"calls\":[", "]"), "\"Q1AAA\",\"Q2BBB\",\"Q3CCC\"");
    EXPECT_EQ(Member(text, "heard"),
              "[[\"Q2BBB\",0,-12,0.1,\"FT8\",\"CQ Q2BBB FN42\",\"cq\",\"\",[\"WSJT-X\"]],"
              "[\"Q1AAA\",2,-12,0.1,\"FT8\",\"CQ Q1AAA FN42\",\"cq\",\"\",[\"WSJT-X\"]]]");
    EXPECT_EQ(Between(text, ",\"age\":", ","), "0");
    fakeNow += 60000;
    text = Document();
    EXPECT_EQ(Between(HeardEntry(text, "Q1AAA"), "\"Q1AAA\",", ","), "3");
    EXPECT_EQ(Between(HeardEntry(text, "Q2BBB"), "\"Q2BBB\",", ","), "1");
    EXPECT_EQ(Between(text, ",\"age\":", ","), "1");
}

// Heard by two instances, a call shows the decode heard last, whichever
// instance heard it, once, with both instances to reply to.
TEST_F(HeardCalls, TheNewestDecodeOverTheInstancesIsShown) {
    Status("A", "K1ABC", "FT8");
    Status("B", "K1ABC", "FT4");
    Decode("CQ Q1AAA FN42", -3, 0.1f, "~", "A");
    fakeNow += 70000;
    Decode("Q9ZZZ Q1AAA FN42", -15, 0.1f, "+", "B");
    EXPECT_EQ(Member(Document(), "heard"),
              "[[\"Q1AAA\",0,-15,0.1,\"FT4\",\"Q9ZZZ Q1AAA FN42\",\"other\",null,[\"A\",\"B\"]]]");
    fakeNow += 10000;
    Decode("CQ POTA Q1AAA FN42", -9, 0.1f, "~", "A");
    EXPECT_EQ(Member(Document(), "heard"),
              "[[\"Q1AAA\",0,-9,0.1,\"FT8\",\"CQ POTA Q1AAA FN42\",\"cq\",\"POTA\",[\"A\",\"B\"]]]");
}

// A call that two squares hold is in "heard" once, beside both.
TEST_F(HeardCalls, ACallOfTwoSquaresIsHeardOnce) {
    Decode("CQ Q1AAA FN42");
    Decode("CQ Q1AAA FN43");
    const std::string text = Document();
    ASSERT_EQ(Features(text).size(), 2u);
    for (const std::string& f : Features(text)) EXPECT_EQ(Between(f, "\"calls\":[", "]"), "\"Q1AAA\"");
    EXPECT_EQ(Member(text, "heard"), "[[\"Q1AAA\",0,-12,0.1,\"FT8\",\"CQ Q1AAA FN43\",\"cq\",\"\",[\"WSJT-X\"]]]");
}

// A call heard only in WSPR (WSJT-X 2.6.1's spot of W2KXY FN31 37, with its
// Status in WSPR mode first) shows WSPR, its snr, Delta time and the spot
// as WSJT-X's WSPR window shows it, and no instance to reply to, beside a
// call of its square decoded in FT8 by another instance.
TEST_F(HeardCalls, AWsprSpotShowsWsprAndNoInstanceToReplyTo) {
    const std::string more = test::OwnDataDir() + "/wsjtx-more/";
    Receive(test::ReadFileBytes(more + "wspr_status_decoding_true.bin"));
    Receive(test::ReadFileBytes(more + "wspr_1800_1_w2kxy_fn31.bin"));
    Decode("CQ W2KQR FN31", -12, 0.1f, "~", "B");
    const std::string text = Document();
    EXPECT_EQ(Between(text, "\"calls\":[", "]"), "\"W2KXY\",\"W2KQR\"");
    EXPECT_EQ(HeardEntry(text, "W2KXY"), "[\"W2KXY\",0,-14,0,\"WSPR\",\"W2KXY FN31 37\",\"other\",null,[]]");
    EXPECT_EQ(HeardEntry(text, "W2KQR"), "[\"W2KQR\",0,-12,0.1,\"FT8\",\"CQ W2KQR FN31\",\"cq\",\"\",[\"B\"]]");
}

// A spot heard after another instance's Decode of the call is what "heard"
// shows, once, with that instance still to reply to.
TEST_F(HeardCalls, ASpotAfterAnotherInstancesDecodeLeavesItToReplyTo) {
    const std::string more = test::OwnDataDir() + "/wsjtx-more/";
    Decode("CQ W2KXY FN31", -12, 0.1f, "~", "B");
    fakeNow += 1000;
    Receive(test::ReadFileBytes(more + "wspr_status_decoding_true.bin"));
    Receive(test::ReadFileBytes(more + "wspr_1800_1_w2kxy_fn31.bin"));
    EXPECT_EQ(Member(Document(), "heard"), "[[\"W2KXY\",0,-14,0,\"WSPR\",\"W2KXY FN31 37\",\"other\",null,[\"B\"]]]");
}

// A spot of the operator's own call (their beacon heard by their second
// receiver) is no call to them: its message starts with the sender's call.
TEST_F(HeardCalls, AnOwnWsprSpotIsNotCallingMe) {
    Status("WSJT-X", "W2KXY", "WSPR");
    Receive(test::ReadFileBytes(test::OwnDataDir() + "/wsjtx-more/wspr_1800_1_w2kxy_fn31.bin"));
    EXPECT_EQ(Between(Heard("W2KXY"), "\"W2KXY FN31 37\",", ","), "\"other\"");
}

// A mark no decoder sends takes the name of the instance's Status mode; a
// hostile Delta time is null, a message's bytes are escaped.
TEST_F(HeardCalls, UnknownMarksHostileNumbersAndTexts) {
    Status("WSJT-X", "K1ABC", "JT9");
    Decode("Q9\"ZZ Q1AAA FN42", -12, std::numeric_limits<double>::infinity(), "?");
    EXPECT_EQ(Heard("Q1AAA"), "[\"Q1AAA\",0,-12,null,\"JT9\",\"Q9\\\"ZZ Q1AAA FN42\",\"other\",null,[\"WSJT-X\"]]");
}

}  // namespace
}  // namespace kelvora
