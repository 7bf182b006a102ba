// The message analysis: which texts report a grid with a call, which restamp a
// call's squares and which are only counted, seen through the square table.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "activity_state.h"
#include "message_analysis.h"
#include "square_table.h"
#include "test_support.h"

namespace kelvora {
namespace {

using test::fakeNow;

SquareRecord* Square(const char* grid) { return test::FindSquare(grid); }

enum class Outcome { report, refresh, ignored };

struct AnalysisCase {
    const char* name;
    std::string text;
    Outcome outcome;
    // report: the call reported; refresh: the call restamped (empty: nothing
    // is restamped); ignored: the word a faulty analysis would take as the call.
    std::string call;
    const char* grid;  // report only
};

AnalysisCase Report(const char* name, std::string text, std::string call, const char* grid) {
    return {name, std::move(text), Outcome::report, std::move(call), grid};
}
AnalysisCase Refresh(const char* name, std::string text, std::string call) {
    return {name, std::move(text), Outcome::refresh, std::move(call), ""};
}
AnalysisCase Ignored(const char* name, std::string text, std::string tempting) {
    return {name, std::move(text), Outcome::ignored, std::move(tempting), ""};
}

constexpr uint32_t kEarlier = 1000000;
constexpr uint32_t kNow = 1060000;

class Analysis : public test::TableTest, public ::testing::WithParamInterface<AnalysisCase> {};

// Two squares were heard a minute ago: AA00 from the case's call and BB11 from
// a call no case uses. The text, in a heap block of its exact size so that any
// read past its terminator is caught, is then analysed.
TEST_P(Analysis, ReportsRefreshesOrIgnores) {
    const AnalysisCase& c = GetParam();
    fakeNow = kEarlier;
    ReportGrid("AA00", c.call.c_str());
    ReportGrid("BB11", "Q9ZZZ");
    fakeNow = kNow;

    std::unique_ptr<char[]> text(new char[c.text.size() + 1]);
    std::memcpy(text.get(), c.text.c_str(), c.text.size() + 1);
    std::string out = test::CaptureStdout([&] { AnalyzeMessage(text.get()); });

    EXPECT_EQ(activity.decodeCount.load(), 1u);
    ASSERT_NE(Square("BB11"), nullptr);
    EXPECT_EQ(Square("BB11")->lastHeard, kEarlier);
    switch (c.outcome) {
    case Outcome::report: {
        EXPECT_EQ(out, c.call + " from " + c.grid + "\n");
        EXPECT_EQ(activity.gridReportCount.load(), 1u);
        ASSERT_EQ(activity.squareCount, 3);
        SquareRecord* square = Square(c.grid);
        ASSERT_NE(square, nullptr);
        EXPECT_EQ(square->lastHeard, kNow);
        EXPECT_EQ(std::string(square->calls), " " + c.call + " ");
        EXPECT_EQ(Square("AA00")->lastHeard, kEarlier);
        break;
    }
    case Outcome::refresh:
    case Outcome::ignored: {
        bool restamped = c.outcome == Outcome::refresh && !c.call.empty();
        EXPECT_EQ(out, restamped ? "refresh AA00 by " + c.call + "\n" : "");
        EXPECT_EQ(activity.gridReportCount.load(), 0u);
        EXPECT_EQ(activity.squareCount, 2);
        EXPECT_EQ(Square("AA00")->lastHeard, restamped ? kNow : kEarlier);
        break;
    }
    }
}

std::string CaseName(const ::testing::TestParamInfo<AnalysisCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(WorkedExamples, Analysis,
                         ::testing::Values(Report("Cq", "CQ Q1AAA FN42", "Q1AAA", "FN42"),
                                           Report("Answer", "Q1AAA Q2BBB EN37", "Q2BBB", "EN37"),
                                           Refresh("Rr73IsNoGrid", "Q2BBB Q1AAA RR73", "Q1AAA"),
                                           Refresh("Report", "Q2BBB Q1AAA -11", "Q1AAA"),
                                           Report("CqDx", "CQ DX Q1AAA FN42", "Q1AAA", "FN42"),
                                           Report("ContestReply", "Q1AAA Q2BBB R EN37", "Q2BBB", "EN37"),
                                           Ignored("HashedCall", "Q2BBB <...> RR73", "<...>"),
                                           Report("HashedFirstWord", "<...> Q1AAA FN42", "Q1AAA", "FN42"),
                                           Ignored("TwoWords", "CQ Q1AAA", "CQ"),
                                           Refresh("SmallLetters", "CQ Q1AAA fn42", "Q1AAA"),
                                           Refresh("SixCharacters", "CQ Q1AAA FN42AB", "Q1AAA"),
                                           Refresh("LettersAfterR", "CQ Q1AAA ZZ99", "Q1AAA")),
                         CaseName);

// A contest reply puts a single "R" between the call and the grid; only that
// word is passed over, and only for a word before it that can be the call.
INSTANTIATE_TEST_SUITE_P(ContestReplies, Analysis,
                         ::testing::Values(Report("NaVhf", "K1ABC/R W9XYZ/R R FN42", "W9XYZ/R", "FN42"),
                                           Report("ThreeWords", "Q2BBB R EN37", "Q2BBB", "EN37"),
                                           Report("AfterAnnotations", "Q1AAA Q2BBB R EN37                  a2", "Q2BBB",
                                                  "EN37"),
                                           Refresh("NotAGrid", "Q1AAA Q2BBB R ZZ99", "Q2BBB"),
                                           Report("EmptyWordBefore", "Q1AAA  R EN37", "R", "EN37"),
                                           Ignored("HashedCallBefore", "Q1AAA <Q2BBB> R EN37", "R"),
                                           Report("DoubleRIsAWord", "Q1AAA Q2BBB RR EN37", "RR", "EN37"),
                                           Report("SmallRIsAWord", "Q1AAA Q2BBB r EN37", "r", "EN37"),
                                           Refresh("FieldDay", "W9XYZ K1ABC R 2B EMA", "2B")),
                         CaseName);

// The 18 fields of the globe run A to R in both letters.
INSTANTIATE_TEST_SUITE_P(Fields, Analysis,
                         ::testing::Values(Report("LastFieldBoth", "CQ Q1AAA RR99", "Q1AAA", "RR99"),
                                           Report("FirstThenLast", "CQ Q1AAA AR09", "Q1AAA", "AR09"),
                                           Report("LastThenFirst", "CQ Q1AAA RA90", "Q1AAA", "RA90"),
                                           Refresh("FirstLetterS", "CQ Q1AAA SA00", "Q1AAA"),
                                           Refresh("SecondLetterS", "CQ Q1AAA AS00", "Q1AAA"),
                                           Refresh("BothZ", "CQ Q1AAA ZZ99", "Q1AAA")),
                         CaseName);

std::string ManyWords() {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "W" + std::to_string(i) + " ";
    return text + "Q1AAA FN42";
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, Analysis,
                         ::testing::Values(Refresh("OneTrailingSpace", "CQ Q1AAA FN42 ", "FN42"),
                                           // The empty call is in every calls text; it restamps nothing.
                                           Refresh("TwoTrailingSpaces", "CQ Q1AAA FN42  ", ""),
                                           Report("TwoSpacesBeforeGrid", "CQ Q1AAA  FN42", "", "FN42"),
                                           Ignored("LeadingSpaceTwoWords", " Q1AAA FN42", "Q1AAA"),
                                           Report("LeadingSpaceThreeWords", " CQ Q1AAA FN42", "Q1AAA", "FN42"),
                                           Ignored("OneCharacter", "Q", "Q"), Ignored("Empty", "", "CQ"),
                                           Ignored("TwoSpaces", "  ", ""),
                                           Ignored("TabIsNoSeparator", "CQ Q1AAA\tFN42", "CQ"),
                                           Report("Rr72IsAGrid", "CQ Q1AAA RR72", "Q1AAA", "RR72"),
                                           Refresh("ThreeCharacters", "CQ Q1AAA FN4", "Q1AAA"),
                                           Refresh("ByteBeforeA", "CQ Q1AAA @N42", "Q1AAA"),
                                           Refresh("ByteAfterZ", "CQ Q1AAA F[42", "Q1AAA"),
                                           Refresh("ByteBeforeZero", "CQ Q1AAA FN/2", "Q1AAA"),
                                           Refresh("ByteAfterNine", "CQ Q1AAA FN4:", "Q1AAA"),
                                           Refresh("ByteAbove7F", "CQ Q1AAA \xC6N42", "Q1AAA"),
                                           // More words than a five-entry table holds: only the last two count.
                                           Refresh("SixSingleLetters", "A B C D E F", "E"),
                                           Report("NineWords", "CQ DX NA EU AS AF OC Q1AAA FN42", "Q1AAA", "FN42"),
                                           Report("ThreeHundredWords", ManyWords(), "Q1AAA", "FN42")),
                         CaseName);

// WSJT-X pads texts and appends decoder annotations: a-priori "a1".."a7", low
// confidence "?", Q65 "q0", JT4 "f".
INSTANTIATE_TEST_SUITE_P(DecoderAnnotations, Analysis,
                         ::testing::Values(Report("Q65", "CQ K1ABC FN42                         q0", "K1ABC", "FN42"),
                                           Report("Jt4", "CQ K1ABC FN42                        f", "K1ABC", "FN42"),
                                           Report("LowConfidenceAPriori", "CQ VE9LD FN42                       ? a1",
                                                  "VE9LD", "FN42"),
                                           Report("FiveCharacters", "CQ K1ABC FN42  a1 b2", "K1ABC", "FN42"),
                                           Refresh("AfterAReport", "K1ABC W9XYZ -07          a3", "W9XYZ"),
                                           // Not annotations, so the words stay as they are.
                                           Refresh("SixCharacters", "CQ K1ABC FN42  a1 b c", "b"),
                                           Refresh("SevenCharacters", "CQ K1ABC FN42  a1 b2 c", "b2"),
                                           Refresh("LongerToken", "CQ K1ABC FN42  abc", ""),
                                           Refresh("OneSpaceBefore", "CQ K1ABC FN42 a1", "FN42"),
                                           Refresh("TrailingSpaceAfter", "CQ K1ABC FN42  a1 ", "a1")),
                         CaseName);

}  // namespace
}  // namespace kelvora
