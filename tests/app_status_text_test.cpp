// The status text against golden texts in both forms, with the widest values,
// after Reset, cut at every capacity, and through the once-a-second tick.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "activity_state.h"
#include "program.h"
#include "square_table.h"
#include "status_text.h"
#include "test_support.h"
#include "worked_table.h"

namespace kelvora {
namespace {

// Compares the text built by UpdateStatus with complete expected strings. The tests write the
// shared activity state directly, add squares through ReportGrid and then read the text back
// through Status. A gridReportCount of zero selects the waiting text and any other value the
// histogram, whatever the number of squares. One test goes through StatusTick with a fake clock,
// and the last one formats the dialog's log line from the shared workedTable.
const std::string kHead0 =
    "KML server URL: http://127.0.0.1:2280/kml\n\nWSJT-X UDP messages: 0 / 0 / 0\n\nActive squares: 0\n";
// Ends just before the web address, which the tests append from kProductWebAddress.
const std::string kWaiting =
    "Waiting for data, make sure WSJT-X is running.\n\nVersion: 1.0 (Jun 10 2021)\nFor updates visit: ";

// Each use also checks that the returned length is the number of characters without the
// terminator. The return copies the local buffer into a string.
std::string Status() {
    char text[kStatusTextCapacity];
    int n = UpdateStatus(text, sizeof text);
    EXPECT_EQ(n, static_cast<int>(std::strlen(text)));
    return text;
}

// `count` distinct squares, AA00 onwards.
void AddSquares(int count) {
    // The last two digits of i become the grid's digits and the hundreds its second letter; the
    // first letter moves on after 1800 squares. So i = 999 gives AJ99 and i = 1800 would give
    // BA00.
    for (int i = 0; i < count; ++i) {
        char grid[5] = {static_cast<char>('A' + i / 1800 % 18), static_cast<char>('A' + i / 100 % 18),
                        static_cast<char>('0' + i / 10 % 10), static_cast<char>('0' + i % 10), '\0'};
        ReportGrid(grid, "Q1ABC");
    }
    // A repeated grid or a full table would leave the count short, and the expected texts would
    // then be wrong for the wrong reason.
    ASSERT_EQ(activity.squareCount, count);
}

// May be called before AddSquares, because ReportGrid leaves these three counters as they are.
void SetCounters(uint32_t udp, uint32_t decodes, uint32_t grids) {
    activity.udpMessageCount = udp;
    activity.decodeCount = decodes;
    activity.gridReportCount = grids;
}

class StatusText : public test::TableTest {};

TEST_F(StatusText, WaitingFormAtStart) { EXPECT_EQ(Status(), kHead0 + kWaiting + kProductWebAddress); }

TEST_F(StatusText, WaitingFormWhileOnlyTheMessageCountersGrow) {
    SetCounters(57, 12, 0);
    AddSquares(3);  // squares without a counted report still leave the waiting text
    EXPECT_EQ(Status(),
              "KML server URL: http://127.0.0.1:2280/kml\n\nWSJT-X UDP messages: 57 / 12 / 0\n\n"
              "Active squares: 3\n" +
                  kWaiting + kProductWebAddress);
}

TEST_F(StatusText, HistogramFormOnceAGridWasReported) {
    SetCounters(120, 97, 41);
    AddSquares(7);
    // Bin i is printed under the label of minute i + 1, so the 2 in bin 5 appears as <06m. The
    // bins add up to the seven squares, and with no tick in between they are printed as stored.
    const int32_t histogram[kHistogramBins] = {3, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    std::memcpy(activity.ageHistogram, histogram, sizeof histogram);
    EXPECT_EQ(Status(),
              "KML server URL: http://127.0.0.1:2280/kml\n\nWSJT-X UDP messages: 120 / 97 / 41\n\n"
              "Active squares: 7\n"
              "<01m = 3      <02m = 0      <03m = 1      <04m = 0      \n"
              "<05m = 0      <06m = 2      <07m = 0      <08m = 0      \n"
              "<09m = 0      <10m = 0      <11m = 0      <12m = 1      \n"
              "<13m = 0      <14m = 0      <15m = 0      <16m = 0      \n");
}

// One counted report is enough for the histogram form, even with an empty table.
TEST_F(StatusText, HistogramFormStaysWithNoActiveSquare) {
    SetCounters(1, 1, 1);
    EXPECT_EQ(Status(),
              "KML server URL: http://127.0.0.1:2280/kml\n\nWSJT-X UDP messages: 1 / 1 / 1\n\n"
              "Active squares: 0\n"
              "<01m = 0      <02m = 0      <03m = 0      <04m = 0      \n"
              "<05m = 0      <06m = 0      <07m = 0      <08m = 0      \n"
              "<09m = 0      <10m = 0      <11m = 0      <12m = 0      \n"
              "<13m = 0      <14m = 0      <15m = 0      <16m = 0      \n");
}

// The widest text: every counter past 2^31 shows as 11 characters, 1000
// squares, 1000 in every bin: 402 characters, 403 with the terminator.
const std::string kWidest =
    "KML server URL: http://127.0.0.1:2280/kml\n\n"
    "WSJT-X UDP messages: -2147483648 / -2147483648 / -2147483648\n\n"
    "Active squares: 1000\n"
    "<01m = 1000      <02m = 1000      <03m = 1000      <04m = 1000      \n"
    "<05m = 1000      <06m = 1000      <07m = 1000      <08m = 1000      \n"
    "<09m = 1000      <10m = 1000      <11m = 1000      <12m = 1000      \n"
    "<13m = 1000      <14m = 1000      <15m = 1000      <16m = 1000      \n";

// The counters are unsigned but printed as signed, so 0x80000000 gives the longest number,
// -2147483648.
void MakeWidest() {
    SetCounters(0x80000000u, 0x80000000u, 0x80000000u);
    AddSquares(kMaxSquares);
    for (int32_t& bin : activity.ageHistogram) bin = 1000;
}

TEST_F(StatusText, WidestHistogramForm) {
    MakeWidest();
    // The parts add up as 43 for the address, 62 for the messages, 21 for the squares and four
    // histogram rows of 69, which makes 402.
    ASSERT_EQ(kWidest.size(), 402u);
    EXPECT_EQ(Status(), kWidest);
}

TEST_F(StatusText, WidestWaitingForm) {
    // All bits set prints as -1, which is short; the widest value is in the second counter. The
    // zero in the third keeps the waiting form.
    SetCounters(0xFFFFFFFFu, 0x80000000u, 0);
    AddSquares(kMaxSquares);
    std::string expected =
        "KML server URL: http://127.0.0.1:2280/kml\n\nWSJT-X UDP messages: -1 / -2147483648 / 0\n\n"
        "Active squares: 1000\n" +
        kWaiting + kProductWebAddress;
    EXPECT_EQ(Status(), expected);
}

TEST_F(StatusText, AfterResetZeroSquaresAndBinsButTheCountersStay) {
    SetCounters(300, 250, 90);
    AddSquares(12);
    // Bins of 1 to 16 leave none at zero beforehand, so a bin that the reset missed would show.
    for (int i = 0; i < kHistogramBins; ++i) activity.ageHistogram[i] = i + 1;
    ResetSquares();
    EXPECT_EQ(Status(),
              "KML server URL: http://127.0.0.1:2280/kml\n\nWSJT-X UDP messages: 300 / 250 / 90\n\n"
              "Active squares: 0\n"
              "<01m = 0      <02m = 0      <03m = 0      <04m = 0      \n"
              "<05m = 0      <06m = 0      <07m = 0      <08m = 0      \n"
              "<09m = 0      <10m = 0      <11m = 0      <12m = 0      \n"
              "<13m = 0      <14m = 0      <15m = 0      <16m = 0      \n");
}

// Every capacity, in a heap buffer of exactly that size so that AddressSanitizer
// sees any byte past it: the text is the whole text's beginning, terminated.
TEST_F(StatusText, EveryCapacityKeepsInsideTheBuffer) {
    MakeWidest();
    for (int form = 0; form < 2; ++form) {
        // Clearing this one counter switches the same full table to the waiting form for the
        // second round.
        if (form == 1) activity.gridReportCount = 0;
        std::string whole = Status();
        // Runs to one byte more than an exact fit. With the 402 characters of the widest text,
        // capacity 402 still cuts one and 403 is the first to hold it whole.
        for (int capacity = 1; capacity <= static_cast<int>(whole.size()) + 2; ++capacity) {
            std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(capacity)]);
            int n = UpdateStatus(buffer.get(), capacity);
            int expected = std::min(static_cast<int>(whole.size()), capacity - 1);
            ASSERT_EQ(n, expected) << "capacity " << capacity;
            ASSERT_EQ(std::string(buffer.get()), whole.substr(0, static_cast<size_t>(expected)))
                << "capacity " << capacity;
        }
    }
    char untouched = 'x';
    // With no room at all not even a terminator may be written.
    EXPECT_EQ(UpdateStatus(&untouched, 0), 0);
    EXPECT_EQ(untouched, 'x');
}

// The tick drops the squares silent for more than 15 minutes before it builds
// the text, so the text never counts a square the same tick removed.
TEST_F(StatusText, TickExpiresBeforeItCounts) {
    activity.gridReportCount = 2;
    test::fakeNow = 5000;
    ReportGrid("FN42", "K1ABC");
    // With the timeout at 900000 ms, JO62 is reported at 850000 and the tick runs at 910000. FN42
    // is then 905000 ms old and expires, while JO62 is 60000 ms old and stays.
    test::fakeNow = 5000 + kSquareTimeoutMs - 55000;
    ReportGrid("JO62", "DL1ABC");
    test::fakeNow = 5000 + kSquareTimeoutMs + 5000;  // the tick reads the table's clock
    char text[kStatusTextCapacity];
    std::string printed = test::CaptureStdout([&] { StatusTick(text, sizeof text); });
    EXPECT_NE(std::strstr(text, "Active squares: 1\n"), nullptr) << text;
    EXPECT_EQ(printed, "sq FN42 TIMEOUT!\n");
    // Stops the test before the next line reads the first slot of a table that might be empty.
    ASSERT_EQ(activity.squareCount, 1);
    EXPECT_STREQ(activity.squares[0]->grid, "JO62");
}

// The Windows dialog's line under the status: the log's counts and the
// map's address, with no log, with the widest counts, and cut at every
// capacity inside the buffer.
TEST(DialogLogLine, TheLogsCountsAndTheMapsAddress) {
    char line[kDialogLogLineCapacity];
    const std::string empty = "Log: 0 QSOs read, 0 squares worked    Map: http://127.0.0.1:2280/";
    // Expects both counts to be zero at the start.
    EXPECT_EQ(FormatDialogLogLine(line, sizeof line), static_cast<int>(empty.size()));
    EXPECT_EQ(line, empty);
    workedTable.shownQsos = 580;
    // Unlike the status counters, these counts are printed unsigned, so the largest value keeps
    // its ten digits.
    workedTable.shownSquaresWorked = 4294967295u;
    FormatDialogLogLine(line, sizeof line);
    EXPECT_STREQ(line, "Log: 580 QSOs read, 4294967295 squares worked    Map: http://127.0.0.1:2280/");
    workedTable.shownQsos = 4294967295u;
    const std::string widest = "Log: 4294967295 QSOs read, 4294967295 squares worked    Map: http://127.0.0.1:2280/";
    EXPECT_EQ(FormatDialogLogLine(line, sizeof line), static_cast<int>(widest.size()));
    EXPECT_EQ(line, widest);
    for (int capacity = 1; capacity <= static_cast<int>(widest.size()) + 1; ++capacity) {
        auto cut = std::make_unique<char[]>(static_cast<size_t>(capacity));
        int n = FormatDialogLogLine(cut.get(), capacity);
        EXPECT_EQ(n, std::min(capacity - 1, static_cast<int>(widest.size()))) << capacity;
        EXPECT_EQ(std::string(cut.get()), widest.substr(0, static_cast<size_t>(n))) << capacity;
    }
    // The table is global and this test has no fixture to clear it, so the counts go back to zero
    // for later tests.
    workedTable.shownQsos = 0;
    workedTable.shownSquaresWorked = 0;
}

}  // namespace
}  // namespace kelvora
