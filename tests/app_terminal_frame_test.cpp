// The terminal view's frame, its log of diagnostic lines and its keys, worked
// out without a terminal.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "posix/terminal_frame.h"
#include "resource_ids.h"
#include "status_text.h"
#include "worked_table.h"

namespace kelvora {
namespace {

// Checks the terminal view as plain data: ComposeFrame turns a status text, an optional log and a
// screen size into one string of bytes, which Lines splits back into visible lines. Log tests push
// bytes through AddLogBytes and read them back with NewestLogLine, counted from the newest. Key
// tests hand raw input to TerminalCommands and compare the command ids. The tests share one static
// log, cleared by EmptyLog, and the global workedTable, which a test that changes it must set back
// to zero.
const std::string kWaitingStatus =
    "KML server URL: http://127.0.0.1:2280/kml\n\nWSJT-X UDP messages: 4 / 2 / 0\n\nActive squares: 0\n"
    "Waiting for data, make sure WSJT-X is running.\n\nVersion: 1.0 (Jun 10 2021)\nFor updates visit: "
    "https://example.org/";

// Ends with a line break where the waiting text has none, so the two cover both endings a status
// can have.
const std::string kHistogramStatus =
    "KML server URL: http://127.0.0.1:2280/kml\n\nWSJT-X UDP messages: 9 / 9 / 3\n\nActive squares: 2\n"
    "<01m = 2      <02m = 0      <03m = 0      <04m = 0      \n"
    "<05m = 0      <06m = 0      <07m = 0      <08m = 0      \n"
    "<09m = 0      <10m = 0      <11m = 0      <12m = 0      \n"
    "<13m = 0      <14m = 0      <15m = 0      <16m = 0      \n";

// A null log means a frame without a log part. The string is built from the returned length, since
// the frame is not taken to be terminated.
std::string Frame(const std::string& status, const LogLines* log, int rows, int columns) {
    std::vector<char> out(kFrameCapacity);
    size_t n = ComposeFrame(status.c_str(), log, rows, columns, out.data(), out.size());
    return std::string(out.data(), n);
}

// The lines a frame shows, its control sequences taken out; checks the frame's
// shape on the way: home first, every line erased to its end, erase below last.
std::vector<std::string> Lines(const std::string& frame) {
    // The checks here are EXPECT, because GoogleTest's ASSERT can only be used in functions that
    // return void.
    EXPECT_EQ(frame.compare(0, 3, "\x1b[H"), 0) << "the frame does not start at home";
    EXPECT_GE(frame.size(), 6u);
    EXPECT_EQ(frame.compare(frame.size() - 3, 3, "\x1b[J"), 0) << "the frame does not end with erase below";
    // Takes off three bytes of cursor home in front and three of erase below at the end, hence 6
    // in all.
    std::string body = frame.substr(3, frame.size() - 6);
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        // A line break stands between lines and not after the last one, so finding none marks the
        // last line. A break after the bottom row would scroll the screen.
        size_t end = body.find("\r\n", start);
        std::string line = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_GE(line.size(), 3u);
        EXPECT_EQ(line.compare(line.size() - 3, 3, "\x1b[K"), 0) << "a line is not erased to its end";
        line.resize(line.size() - 3);
        // With the erase sequence removed, an escape byte still in the line would be a control the
        // frame should not contain.
        EXPECT_EQ(line.find('\x1b'), std::string::npos);
        lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return lines;
}

TEST(TerminalFrame, WaitingStatusThenTheKeys) {
    std::string frame = Frame(kWaitingStatus, nullptr, 24, 80);
    EXPECT_EQ(frame,
              "\x1b[H"
              "KML server URL: http://127.0.0.1:2280/kml\x1b[K\r\n"
              "\x1b[K\r\n"
              "WSJT-X UDP messages: 4 / 2 / 0\x1b[K\r\n"
              "\x1b[K\r\n"
              "Active squares: 0\x1b[K\r\n"
              "Waiting for data, make sure WSJT-X is running.\x1b[K\r\n"
              "\x1b[K\r\n"
              "Version: 1.0 (Jun 10 2021)\x1b[K\r\n"
              "For updates visit: https://example.org/\x1b[K\r\n"
              "\x1b[K\r\n"
              "Keys: r Reset   q Quit   o Open Google Earth   m Open the map\x1b[K\r\n"
              "Map in the browser: http://127.0.0.1:2280/\x1b[K\r\n"
              "Log: 0 QSOs read, 0 squares worked\x1b[K"
              "\x1b[J");
}

TEST(TerminalFrame, HistogramStatusKeepsItsLinesWhole) {
    std::vector<std::string> lines = Lines(Frame(kHistogramStatus, nullptr, 24, 80));
    ASSERT_EQ(lines.size(), 13u);  // the text's final line break makes no empty line
    EXPECT_EQ(lines[5], "<01m = 2      <02m = 0      <03m = 0      <04m = 0      ");
    EXPECT_EQ(lines[8], "<13m = 0      <14m = 0      <15m = 0      <16m = 0      ");
    EXPECT_EQ(lines[9], "");
    EXPECT_EQ(lines[10], kKeyLine);
    EXPECT_EQ(lines[11], "Map in the browser: http://127.0.0.1:2280/");
    EXPECT_EQ(lines[12], "Log: 0 QSOs read, 0 squares worked");
}

// The log's line shows the QSOs read and the squares worked as the worked
// table publishes them, its widest values whole.
TEST(TerminalFrame, LogLineShowsTheQsosAndSquaresWorked) {
    workedTable.shownQsos = 100123;
    workedTable.shownSquaresWorked = 4321;
    EXPECT_EQ(Lines(Frame(kHistogramStatus, nullptr, 24, 80))[12], "Log: 100123 QSOs read, 4321 squares worked");
    workedTable.shownQsos = 0xFFFFFFFFu;
    workedTable.shownSquaresWorked = 0xFFFFFFFFu;
    char line[kLogLineTextCapacity];
    // Two numbers of ten digits and 32 characters of fixed text make 52, so the buffer needs at
    // least 53 bytes with the terminator.
    EXPECT_EQ(FormatLogLine(line, sizeof line), 52);
    EXPECT_STREQ(line, "Log: 4294967295 QSOs read, 4294967295 squares worked");
    // Other tests expect a line with zero counts, so the global table must be put back.
    workedTable.shownQsos = 0;
    workedTable.shownSquaresWorked = 0;
}

// Returns the same static object each time, so a second call also empties the log that an earlier
// reference names. All bytes zero is the state of an empty log, with no unfinished line pending.
LogLines& EmptyLog() {
    static LogLines log;
    std::memset(&log, 0, sizeof log);
    return log;
}

void Add(LogLines& log, const std::string& text) { AddLogBytes(log, text.data(), text.size()); }

TEST(TerminalFrame, LogUnderTheKeysNewestLast) {
    LogLines& log = EmptyLog();
    // An empty log must not even add the blank line that separates it from the rest.
    EXPECT_EQ(Frame(kWaitingStatus, &log, 24, 80), Frame(kWaitingStatus, nullptr, 24, 80));
    for (int i = 1; i <= 30; ++i) Add(log, "line " + std::to_string(i) + "\n");
    std::vector<std::string> lines = Lines(Frame(kWaitingStatus, &log, 24, 80));
    // 13 lines of status, keys, the map's address and the log's line, a blank
    // line, then the 10 newest log lines.
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[10], kKeyLine);
    EXPECT_EQ(lines[11], kMapLine.text);
    EXPECT_EQ(lines[13], "");
    EXPECT_EQ(lines[14], "line 21");
    EXPECT_EQ(lines[23], "line 30");
}

// The address for other devices under the map's, each of its lines whole on
// an 80-column terminal (the key cut off would open nothing).
TEST(TerminalFrame, OtherDevicesUnderTheMapsAddress) {
    const std::string address = "http://192.168.100.200:2280/?key=0123456789abcdef0123456789abcdef";
    const std::string text = "Map on other devices, with its key:\n" + address;
    std::vector<char> out(kFrameCapacity);
    // The last argument is optional and may hold several lines. Its two lines take places 12 and
    // 13 and push the log's counts from 12 to 14.
    size_t n = ComposeFrame(kWaitingStatus.c_str(), nullptr, 24, 80, out.data(), out.size(), text.c_str());
    std::vector<std::string> lines = Lines(std::string(out.data(), n));
    ASSERT_GE(lines.size(), 15u);
    EXPECT_EQ(lines[11], kMapLine.text);
    EXPECT_EQ(lines[12], "Map on other devices, with its key:");
    // The address has 65 characters, within the 79 that an 80-column frame can use.
    EXPECT_EQ(lines[13], address);
    EXPECT_EQ(lines[14].rfind("Log: ", 0), 0u) << lines[14];
    EXPECT_EQ(Lines(Frame(kWaitingStatus, nullptr, 24, 80))[12].rfind("Log: ", 0), 0u) << "none without it";
}

// Whatever the size, the frame never has more lines than rows (so it cannot
// scroll) and no line fills the width (so the cursor never waits to wrap).
TEST(TerminalFrame, EverySizeFitsTheScreen) {
    LogLines& log = EmptyLog();
    // Lines of 200 characters are longer than the 199 usable at the widest size tried, so the cut
    // at the right edge is put to the test.
    for (int i = 0; i < 60; ++i) Add(log, std::string(200, static_cast<char>('a' + i % 26)) + "\n");
    for (int rows = 1; rows <= 70; ++rows) {
        // Tries each width up to 20, then steps of 9, which end exactly at 200.
        for (int columns = 1; columns <= 200; columns += (columns < 20 ? 1 : 9)) {
            for (const std::string* status : {&kWaitingStatus, &kHistogramStatus}) {
                std::vector<std::string> lines = Lines(Frame(*status, &log, rows, columns));
                ASSERT_LE(lines.size(), static_cast<size_t>(rows)) << rows << "x" << columns;
                // One column stays free at the right edge. A screen of one column is the
                // exception, as its usable width would otherwise be zero.
                size_t width = columns > 1 ? static_cast<size_t>(columns - 1) : 1;
                for (const std::string& line : lines) ASSERT_LE(line.size(), width) << rows << "x" << columns;
                if (rows >= 12) {
                    ASSERT_EQ(lines[10], std::string(kKeyLine).substr(0, width));
                    ASSERT_EQ(lines[11], std::string(kMapLine.text).substr(0, width));
                }
            }
        }
    }
}

TEST(TerminalFrame, SmallBufferIsNeverOverrun) {
    std::string whole = Frame(kHistogramStatus, nullptr, 24, 80);
    for (size_t capacity = 0; capacity <= whole.size(); ++capacity) {
        std::unique_ptr<char[]> out(new char[capacity + 1]);
        size_t n = ComposeFrame(kHistogramStatus.c_str(), nullptr, 24, 80, out.get(), capacity);
        // Unlike the status text, the frame gives up no byte for a terminator: a capacity of 40
        // yields 40 bytes.
        ASSERT_EQ(n, capacity);
        ASSERT_EQ(std::string(out.get(), n), whole.substr(0, capacity));
    }
}

// ---- The log -------------------------------------------------------------------

std::vector<std::string> Newest(const LogLines& log) {
    std::vector<std::string> lines;
    // Index 0 is the newest line, so counting down returns them from oldest to newest.
    for (int i = log.count - 1; i >= 0; --i) lines.push_back(NewestLogLine(log, i));
    return lines;
}

TEST(TerminalLog, SameLinesHoweverTheBytesArrive) {
    const std::string text = "K1ABC from FN42\nHandleRequest(/kml,HTTP/1.1)\n\nsq FN42 TIMEOUT!\npartial";
    for (size_t split = 0; split <= text.size(); ++split) {
        // Clearing on each round also drops the unfinished word left by the round before, which
        // would otherwise begin the next first line.
        LogLines& log = EmptyLog();
        Add(log, text.substr(0, split));
        Add(log, text.substr(split));
        // A line cut by the split must come out whole, so the log has to keep its unfinished part
        // between calls. The empty line is dropped, and the text after the last line break is not
        // listed yet.
        ASSERT_EQ(Newest(log),
                  (std::vector<std::string>{"K1ABC from FN42", "HandleRequest(/kml,HTTP/1.1)", "sq FN42 TIMEOUT!"}))
            << "split at " << split;
    }
}

// A call taken from a datagram may carry any byte: none of them reaches the
// terminal as a control.
TEST(TerminalLog, ControlBytesAreShownAsQuestionMarks) {
    LogLines& log = EmptyLog();
    const char hostile[] = "\x1b]0;owned\x07\x1b[2J\tx\x7f\x9b\xff from FN42\r\n";
    // The size less one leaves out the literal's terminator, so the log gets just the bytes
    // written above.
    Add(log, std::string(hostile, sizeof hostile - 1));
    ASSERT_EQ(log.count, 1);
    // Escape, bell, 0x7f and the two bytes above it each become one question mark, while the tab
    // becomes a space and the carriage return before the line break vanishes.
    EXPECT_STREQ(NewestLogLine(log, 0), "?]0;owned??[2J x??? from FN42");
}

TEST(TerminalLog, LongLinesAreCutAndTheRingKeepsTheNewest) {
    LogLines& log = EmptyLog();
    Add(log, std::string(500, 'x') + "\nshort\n");
    // The rest of an overlong line is thrown away and does not run on as a second entry, so two
    // lines were added.
    ASSERT_EQ(log.count, 2);
    EXPECT_EQ(std::string(NewestLogLine(log, 1)), std::string(kLogLineCapacity - 1, 'x'));
    EXPECT_STREQ(NewestLogLine(log, 0), "short");
    for (int i = 0; i < 3 * kLogLineCount; ++i) Add(log, std::to_string(i) + "\n");
    EXPECT_EQ(log.count, kLogLineCount);
    EXPECT_STREQ(NewestLogLine(log, 0), std::to_string(3 * kLogLineCount - 1).c_str());
    // After 3N numbered lines in a ring of N, the newest is 3N - 1 and the oldest one kept is 2N.
    // An index equal to the count gives null.
    EXPECT_STREQ(NewestLogLine(log, kLogLineCount - 1), std::to_string(2 * kLogLineCount).c_str());
    EXPECT_EQ(NewestLogLine(log, kLogLineCount), nullptr);
}

// ---- The keys ------------------------------------------------------------------

struct KeyCase {
    const char* name;
    // Made from a literal, so it ends at the first zero byte; the rows contain none.
    std::string input;
    std::vector<int> commands;
};

// Bytes of an escape sequence must not count as keys: the O in the F1 sequence opens nothing. In
// KeyAfterASequence the B ends the sequence, so the o behind it is a key again. The letters work
// in both cases, and the commands keep the order of typing.
const KeyCase kKeys[] = {
    {"R", "r", {IDC_RESET}},
    {"Q", "q", {IDC_QUIT}},
    {"O", "o", {IDC_OPEN_GOOGLE_EARTH}},
    {"M", "m", {IDC_OPEN_MAP}},
    {"Capitals", "RQOM", {IDC_RESET, IDC_QUIT, IDC_OPEN_GOOGLE_EARTH, IDC_OPEN_MAP}},
    {"AltMIsNoM", "\x1bm", {}},
    {"OtherKeys", "x \n\x03\x04", {}},
    {"ArrowUp", "\x1b[A", {}},
    {"F1AsSs3IsNoO", "\x1bOP", {}},
    {"F5", "\x1b[15~", {}},
    {"CtrlF1", "\x1b[1;5P", {}},
    {"AltQ", "\x1bq", {}},
    {"LoneEscape", "\x1b", {}},
    {"KeyAfterASequence", "\x1b[Bo", {IDC_OPEN_GOOGLE_EARTH}},
    {"TypedAhead", "rrq", {IDC_RESET, IDC_RESET, IDC_QUIT}},
};

class TerminalKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TerminalKeys, Commands) {
    const KeyCase& c = GetParam();
    // Eight slots are ample, since the longest expected result has four commands.
    int commands[8];
    size_t n = TerminalCommands(c.input.data(), c.input.size(), commands, 8);
    EXPECT_EQ(std::vector<int>(commands, commands + n), c.commands);
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminalKeys, ::testing::ValuesIn(kKeys),
                         [](const ::testing::TestParamInfo<KeyCase>& p) { return std::string(p.param.name); });

// Each piece is read on its own: an Escape pressed alone does not take the next key.
TEST(TerminalKeysPieces, EscapeThenQInTheNextPiece) {
    int commands[4];
    EXPECT_EQ(TerminalCommands("\x1b", 1, commands, 4), 0u);
    // An ASSERT, because the next line reads a slot that is set only when a command was found.
    ASSERT_EQ(TerminalCommands("q", 1, commands, 4), 1u);
    EXPECT_EQ(commands[0], IDC_QUIT);
}

TEST(TerminalKeysPieces, NoMoreThanCapacity) {
    int commands[2] = {0, 0};
    EXPECT_EQ(TerminalCommands("rqo", 3, commands, 1), 1u);
    // Three keys are waiting but there is room for one, so the second slot must keep its starting
    // zero.
    EXPECT_EQ(commands[1], 0);
}

}  // namespace
}  // namespace kelvora
