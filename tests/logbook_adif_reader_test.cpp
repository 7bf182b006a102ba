// The ADIF reader: real layouts and each kind of bad input, fed whole and
// split at every offset, each input at the very end of an exact-size heap
// buffer so that a read past it is caught by AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adif_qso.h"
#include "adif_reader.h"
#include "test_support.h"

namespace kelvora {
namespace {

// What each record came to, in order: "CALL band SQUARES Y|N" for one that
// makes a QSO (SQUARES "-" when none), "skip <why> @<offset>" for one that
// cannot; joined by "; ".
struct Collected {
    std::string text;
};

void Collect(void* context, const AdifRecord& record) {
    auto* c = static_cast<Collected*>(context);
    if (!c->text.empty()) c->text += "; ";
    LoggedQso qso;
    if (const char* why = AdifRecordToQso(record, Band::unknown, &qso)) {
        c->text += std::string("skip ") + why + " @" + std::to_string(record.start);
        return;
    }
    std::string call(record.call.bytes, record.call.length);
    c->text += call + " " + BandName(qso.band) + " ";
    for (int i = 0; i < qso.squareCount; ++i) {
        char name[5];
        SquareName(qso.squares[i], name);
        c->text += (i ? "," : "") + std::string(name);
    }
    if (qso.squareCount == 0) c->text += "-";
    c->text += qso.confirmed ? " Y" : " N";
}

// Feeds `input` in the pieces that `cuts` (ascending offsets) make.
std::string Read(const std::string& input, const std::vector<size_t>& cuts, uint64_t total) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[input.size() + 1]);
    uint8_t* at = bytes.get() + 1;  // the input ends at the buffer's end
    std::memcpy(at, input.data(), input.size());
    Collected c;
    AdifReader reader;
    AdifBegin(&reader, total, Collect, &c);
    size_t from = 0;
    for (size_t cut : cuts) {
        AdifFeed(&reader, at + from, cut - from);
        from = cut;
    }
    AdifFeed(&reader, at + from, input.size() - from);
    AdifFinish(&reader);
    return c.text;
}

struct AdifCase {
    const char* name;
    std::string input;
    std::string expected;
};

std::string WsjtxLog() {
    std::vector<uint8_t> bytes = test::ReadFileBytes(test::OwnDataDir() + "/wsjtx-more/wsjtx_log.adi");
    return std::string(bytes.begin(), bytes.end());
}

// A LoTW "QSL report" export: a free-text header, upper-case names, one
// field a line, a 6-character grid, a QSO on a corner.
const char kLotwExport[] =
    "ARRL Logbook of the World Status Report\nGenerated at 2026-12-26 10:00:00\nfor W2KAB\nQuery:\n"
    "    QSL ONLY: YES\n\n<PROGRAMID:4>LoTW\n<APP_LoTW_LASTQSL:19>2026-12-26 09:00:00\n\n<APP_LoTW_NUMREC:1>2\n\n"
    "<eoh>\n\n<APP_LoTW_OWNCALL:5>W2KAB\n<STATION_CALLSIGN:5>W2KAB\n<CALL:5>G4ZPQ\n<BAND:3>20M\n"
    "<FREQ:8>14.07550\n<MODE:3>FT8\n<APP_LoTW_MODEGROUP:4>DATA\n<QSO_DATE:8>20261225\n<TIME_ON:6>164454\n"
    "<QSL_RCVD:1>Y\n<QSLRDATE:8>20261226\n<GRIDSQUARE:6>IO91wm\n<eor>\n\n<APP_LoTW_OWNCALL:5>W2KAB\n"
    "<CALL:6>JA1ZKM\n<BAND:2>6M\n<MODE:3>FT8\n<QSL_RCVD:1>Y\n<VUCC_GRIDS:20>PM95,PM96, QM05,QM06\n<eor>\n";

// The ADIF text of WSJT-X 2.6.1's Logged ADIF for QSO 3: Latin-1, a name
// whose one byte F8 is no UTF-8, and an empty grid.
const char kLoggedAdifLatin1[] =
    "\n<adif_ver:5>3.1.0\n<programid:6>WSJT-X\n<EOH>\n<call:5>W2KXY <gridsquare:0> <mode:3>FT8 <rst_sent:3>-16 "
    "<band:3>40m <freq:8>7.075500 <name:5>S\xF8ren <EOR>";

// Binary junk, stray '<' and things that are no tags between the fields.
const char kJunk[] = "\x00\xFF<\x01junk<<call:5>Q1AAA\xFE<>\x7F< band><band:3>20m garbage<x y <eor>";

// Tag bytes that end a name without ending a tag: each makes its '<' junk,
// so the "<eor>" after it ends the record; taken as a field, its value would
// swallow that "<eor>".
const char kNoNameBytes[] =
    "<call:5>Q1AAA<band:3>20m<x,y:5><eor><call:5>Q2BBB<band:3>20m<x{y:5><eor><call:5>Q3CCC<band:3>20m<x}y:5><eor>"
    "<call:5>Q4DDD<band:3>20m<x\x7Fy:5><eor><call:5>Q5EEE<band:3>20m<x "
    "y:5><eor><call:5>Q6FFF<band:3>20m<x\xC3y:5><eor>";

// The same bytes after a longer start of a name: each still makes its '<'
// junk, wherever in the name it stands.
const char kNoNameBytesFurtherIn[] =
    "<call:5>Q1AAA<band:3>20m<app_kelvora,y:5><eor><call:5>Q2BBB<band:3>20m<app_kelvora{y:5><eor>"
    "<call:5>Q3CCC<band:3>20m<app_kelvora}y:5><eor><call:5>Q4DDD<band:3>20m<app_kelvora\x7Fy:5><eor>"
    "<call:5>Q5EEE<band:3>20m<app_kelvora y:5><eor><call:5>Q6FFF<band:3>20m<app_kelvora\xC3y:5><eor>"
    "<call:5>Q7GGG<band:3>20m<app_kelvora\x01y:5><eor><call:5>Q8HHH<band:3>20m<app_kelvorax>y:5><eor>";

// Name bytes that share all but two bits with one that ends a name ('8',
// 'y', '(', '*', '.' as against ':', '<', '>', '{', '}', ','), near a
// name's start and further in: the names are whole, so each field's value
// swallows the "<eor>" in it; taken as junk, each would end a record
// without a call.
const char kNameBytesLikeNoNameBytes[] =
    "<band:3>20m<app_8y(*.:8><eor>xyz<app_kelvora_8y(*.:8><eor>xyz<app_kelvora_(((((((((:8><eor>xyz"
    "<call:5>Q1AAA<eor>";

// Records of one layout (the same fields in the same order, as a logger
// writes them), and records that differ from it at a place: a name in
// capitals, a TYPE, a longer name, a value holding "<eor>", leading zeros,
// a name that differs only in its last letter, a LENGTH that is no number.
const char kLayouts[] =
    "<call:5>Q1AAA <band:3>20m <gridsquare:4>FN42 <eor>\n<call:5>Q2BBB <band:3>40m <gridsquare:4>FN43 <eor>\n"
    "<CALL:5>Q3CCC <band:3:S>30m <gridsquare:4>FN44 <eor>\n<call:6>Q4DDDD <bandx:3>17m <band:2>6m <eor>\n"
    "<call:5>Q5EEE <band:3>15m <comment:7>x <eor> <gridsquare:4>FN45 <eor>\n"
    "<call:5>Q6FFF <band:003>12m <gridsquare:4>fn46 <eor>\n<call:5>Q8HHH <band:3>20m <gridsquarf:4>FN47 <eor>\n"
    "<call:5>Q7GGG <band:3x>10m <band:3>10m <eor>\n";

// Tags without a name ("<" then a NUL or ':'), at the start of a record and
// after a field: junk, so the "<eor>" after each ends its record.
const char kNoNameWhereNoneKnown[] =
    "<\x00"
    "5><eor><call:5>Q1AAA<eor><call:5>Q2BBB<:5><eor><band:3>20m<eor>";

const AdifCase kCases[] = {
    {"WsjtxLogFile", WsjtxLog(),
     "G4ZPQ 20m IO91 N; JA1ZKM 40m PM95 N; W2KXY 40m - N; G4ZTT 30m IO83 N; W2KXY 20m FN31 N"},
    {"LotwExport", kLotwExport, "G4ZPQ 20m IO91 Y; JA1ZKM 6m PM95,PM96,QM05,QM06 Y"},
    {"LoggedAdifLatin1", kLoggedAdifLatin1, "W2KXY 40m - N"},
    {"NoHeaderAnyCaseTypes", "<CALL:5:S>Q1AAA<Band:2>6M<GridSquare:4>fn42<LOTW_QSL_RCVD:1>V<EoR>", "Q1AAA 6m FN42 Y"},
    {"EqslConfirmsQslNoDoesNot",
     "<call:5>Q1AAA<band:3>20m<eqsl_qsl_rcvd:1>y<eor><call:5>Q2BBB<band:3>20m<qsl_rcvd:1>N<eor>",
     "Q1AAA 20m - Y; Q2BBB 20m - N"},
    {"FreqWhenNoBand", "<call:5>Q1AAA<freq:6>7.0745<eor><call:5>Q2BBB<freq:6>27.555<eor>",
     "Q1AAA 40m - N; Q2BBB other - N"},
    {"UnknownBandNameFallsToFreq", "<call:5>Q1AAA<band:3>11m<freq:9>14.074000<eor>", "Q1AAA 20m - N"},
    {"BandsOfOtherNames", "<call:5>Q1AAA<band:5>2190M<eor><call:5>Q2BBB<band:4>23cm<eor>",
     "Q1AAA 2200m - N; Q2BBB other - N"},
    {"GridAndVuccEachSquareOnce", "<call:5>Q1AAA<band:2>2m<gridsquare:4>FN42<vucc_grids:9>FN42,FN43<eor>",
     "Q1AAA 2m FN42,FN43 N"},
    {"GridOutsideTheFieldsIsNoSquare", "<call:5>Q1AAA<band:3>20m<gridsquare:4>SA00<eor>", "Q1AAA 20m - N"},
    {"ValueHoldingTagsIsTakenWhole", "<comment:16>a <eor> <call:3>X<call:5>Q1AAA<band:3>20m<eor>", "Q1AAA 20m - N"},
    {"LastOfATwiceGivenField", "<call:5>Q1AAA<call:5>Q2BBB<band:3>20m<eor>", "Q2BBB 20m - N"},
    {"JunkBetweenFieldsSkipped", std::string(kJunk, sizeof kJunk - 1), "Q1AAA 20m - N"},
    {"LengthNotANumber", "<call:5>Q1AAA<band:x3>20m<eor><call:5>Q2BBB<band:3>20m<eor>",
     "skip a field length that is not a number @0; Q2BBB 20m - N"},
    {"EmptyLength", "<call:>Q1AAA<band:3>20m<eor><call:5>Q2BBB<band:3>20m<eor>",
     "skip a field length that is not a number @0; Q2BBB 20m - N"},
    {"LengthThatOverflows", "<call:99999999999999999999999999>Q1AAA<band:3>20m<eor><call:5>Q2BBB<band:3>20m<eor>",
     "skip a field length that does not fit @0; Q2BBB 20m - N"},
    {"LengthAboveTheBound", "<call:5>Q1AAA<notes:65536>x<band:3>20m<eor><call:5>Q2BBB<band:3>20m<eor>",
     "skip a field length that does not fit @0; Q2BBB 20m - N"},
    {"BadType", "<call:5:S S>Q1AAA<band:3>20m<eor><call:5>Q2BBB<band:3>20m<eor>",
     "skip a field tag that is not well formed @0; Q2BBB 20m - N"},
    {"LengthPastTheEnd", "<call:5>Q1AAA<band:3>20m<eor><call:5>Q2BBB<comment:500>xx<band:3>20m<eor>",
     "Q1AAA 20m - N; skip a field that runs past the end @29"},
    {"RecordWithoutEor", "<call:5>Q1AAA<band:3>20m<eor>\n<call:5>Q2BBB<band:3>20m\n",
     "Q1AAA 20m - N; skip no <EOR> before the end @30"},
    {"CutInsideATag", "<call:5>Q1AAA<band:3>20m<eor><call:5>Q2BBB<ban",
     "Q1AAA 20m - N; skip no <EOR> before the end @29"},
    {"NoCall", "<call:0><band:3>20m<eor><call:3>   <band:3>20m<eor>", "skip no CALL @0; skip no CALL @24"},
    {"NoBand", "<call:5>Q1AAA<band:3>xyz<freq:3>abc<eor>", "skip no BAND or FREQ in a band @0"},
    {"LengthsOfEightAndNineDigits", "<call:00000005>Q1AAA<band:3>20m<eor><call:5>Q2BBB<band:000000003>20m<eor>",
     "Q1AAA 20m - N; Q2BBB 20m - N"},
    {"TypesOfEightAndNineBytes",
     "<call:5:ABCDEFGH>Q1AAA<band:3>20m<eor><call:5:ABCDEFGHI>Q2BBB<band:3>20m<eor><call:5>Q3CCC<band:3>20m<eor>",
     "Q1AAA 20m - N; skip a field tag that is not well formed @38; Q3CCC 20m - N"},
    {"LongNamesValuesSkippedByLength",
     "<app_kelvora_twenty_3_ch:5><eor><call:5>Q1AAA<app_kelvora_twenty_4_chr:5><eor><band:3>20m<eor>", "Q1AAA 20m - N"},
    {"NoNameBytesMakeJunk", kNoNameBytes,
     "Q1AAA 20m - N; Q2BBB 20m - N; Q3CCC 20m - N; Q4DDD 20m - N; Q5EEE 20m - N; Q6FFF 20m - N"},
    {"NoNameBytesFurtherInAName", kNoNameBytesFurtherIn,
     "Q1AAA 20m - N; Q2BBB 20m - N; Q3CCC 20m - N; Q4DDD 20m - N; Q5EEE 20m - N; Q6FFF 20m - N; Q7GGG 20m - N; "
     "Q8HHH 20m - N"},
    {"NameBytesLikeTheBytesThatEndNames", kNameBytesLikeNoNameBytes, "Q1AAA 20m - N"},
    {"SecondOpeningBracketBeginsTheTag",
     "<call:5>Q1AAA<band:3>20m<x<y:5><eor><call:5>Q2BBB<eor><<call:5>Q3CCC<band:2>6m<eor>",
     "Q2BBB 20m - N; Q3CCC 6m - N"},
    {"RecordsOfOneLayoutAndOthers", kLayouts,
     "Q1AAA 20m FN42 N; Q2BBB 40m FN43 N; Q3CCC 30m FN44 N; Q4DDDD 6m - N; Q5EEE 15m FN45 N; Q6FFF 12m FN46 N; "
     "Q8HHH 20m - N; skip a field length that is not a number @374"},
    {"NoNameWhereNoneKnown", std::string(kNoNameWhereNoneKnown, sizeof kNoNameWhereNoneKnown - 1),
     "skip no BAND or FREQ in a band @9; skip no BAND or FREQ in a band @27; skip no CALL @49"},
    {"HeaderOnly", "ADIF Export\n<adif_ver:5>3.1.1\n<programid:6>WSJT-X\n<eoh>\n", ""},
    {"EmptyRecordsAndEmptyInput", "<eor><EOR>\n", ""},
};

class AdifCases : public ::testing::TestWithParam<AdifCase> {};

// Each input alone and followed by spaces (so that its last tag is not at
// the very end of the input, where a reader may look past it), whole and
// cut at every offset and a byte at a time: a reader that keeps a tag's
// name, LENGTH or TYPE wrongly across pieces, or takes the bytes of one
// piece for another's, reads some cut otherwise than the whole.
TEST_P(AdifCases, WholeAndSplitAtEveryOffset) {
    const AdifCase& c = GetParam();
    for (const std::string& input : {c.input, c.input + std::string(160, ' ')}) {
        EXPECT_EQ(Read(input, {}, input.size()), c.expected);
        for (size_t cut = 1; cut < input.size(); ++cut) {
            ASSERT_EQ(Read(input, {cut}, input.size()), c.expected) << "split at " << cut;
        }
        std::vector<size_t> everyByte;
        for (size_t cut = 1; cut < input.size(); ++cut) everyByte.push_back(cut);
        EXPECT_EQ(Read(input, everyByte, input.size()), c.expected) << "a byte at a time";
    }
}

INSTANTIATE_TEST_SUITE_P(Adif, AdifCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AdifCase>& test) { return test.param.name; });

// Without the input's size, a length past the end is only found there: the
// record is still skipped, and the reading never goes past the input.
TEST(AdifReader, LengthPastTheEndOfAnInputOfUnknownSize) {
    EXPECT_EQ(Read("<call:5>Q1AAA<band:3>20m<eor><call:5>Q2BBB<comment:500>xx<band:3>20m<eor>", {}, 0),
              "Q1AAA 20m - N; skip a field that runs past the end @29");
}

// A long value is read to its end and only its first bytes kept.
TEST(AdifReader, LongValuesKeepTheirFirstBytes) {
    std::string call(300, 'Q');
    std::string input = "<call:300>" + call + "<band:3>20m<eor>";
    Collected c;
    AdifReader reader;
    AdifBegin(
        &reader, input.size(),
        [](void* context, const AdifRecord& record) {
            static_cast<Collected*>(context)->text = std::string(record.call.bytes, record.call.length);
        },
        &c);
    AdifFeed(&reader, reinterpret_cast<const uint8_t*>(input.data()), input.size());
    AdifFinish(&reader);
    EXPECT_EQ(c.text, std::string(63, 'Q'));
}

}  // namespace
}  // namespace kelvora
