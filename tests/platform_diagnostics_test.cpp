// The diagnostic lines: their control bytes, and their queue and writer when
// standard output is a file and when it is a pipe that nobody reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics.h"
#include "platform.h"
#include "test_support.h"

namespace kelvora {
namespace {

// ---- Control bytes ------------------------------------------------------------

TEST(DiagnosticMask, EveryControlByteAndOnlyThoseBecomeAQuestionMark) {
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        ASSERT_EQ(MaskControlBytes(&c, 1), 1u);
        // C0, DEL, and a lone C1 byte (no UTF-8 sequence is one byte above ASCII).
        bool control = b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F);
        EXPECT_EQ(static_cast<unsigned char>(c), control ? '?' : b) << "byte " << b;
    }
}

// Every C1 character in UTF-8 becomes one '?', whatever follows it.
TEST(DiagnosticMask, EveryC1CharacterInUtf8BecomesOneQuestionMark) {
    for (int b = 0x80; b <= 0xBF; ++b) {
        std::string text = std::string("A\xc2") + static_cast<char>(b) + "Z";
        text.resize(MaskControlBytes(&text[0], text.size()));
        EXPECT_EQ(text, b <= 0x9F ? std::string("A?Z") : std::string("A\xc2") + static_cast<char>(b) + "Z")
            << "C2 " << std::hex << b;
    }
}

struct MaskCase {
    const char* name;
    std::string call;      // an argument as a datagram or a request gave it
    std::string expected;  // the line "%s from FN42\n" as written
};

class DiagnosticLine : public ::testing::TestWithParam<MaskCase> {};

TEST_P(DiagnosticLine, ArgumentsAreMaskedAndTheFormatKept) {
    std::string out = test::CaptureStdout([] { Diagnostic("%s from %s\n", GetParam().call.c_str(), "FN42"); });
    EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DiagnosticLine,
    ::testing::Values(MaskCase{"ordinary", "Q1AAA", "Q1AAA from FN42\n"},
                      MaskCase{"clear_screen", "\x1b[2J\x1b[HQ1AAA", "?[2J?[HQ1AAA from FN42\n"},
                      MaskCase{"window_title", "\x1b]0;owned\x07Q1AAA", "?]0;owned?Q1AAA from FN42\n"},
                      MaskCase{"carriage_return_forges", "Q1AAA\rQ9ZZZ", "Q1AAA?Q9ZZZ from FN42\n"},
                      MaskCase{"line_feed_inside", "Q1\nAAA", "Q1?AAA from FN42\n"},
                      MaskCase{"tab_and_delete", "Q1\tA\x7f", "Q1?A? from FN42\n"},
                      MaskCase{"every_c0_byte", std::string("\x01\x02\x03\x04\x05\x06\x0e\x1f"),
                               "???????? from FN42\n"},
                      // Text above ASCII stays, in UTF-8 or another encoding.
                      MaskCase{"utf8_letters_stay", "\xc3\xa9\xc4\x80\xe2\x80\x9b\xf0\x9f\x93\xbb",
                               "\xc3\xa9\xc4\x80\xe2\x80\x9b\xf0\x9f\x93\xbb from FN42\n"},
                      MaskCase{"latin1_letters_stay", "J\xe9r\xf4me\xa0", "J\xe9r\xf4me\xa0 from FN42\n"},
                      MaskCase{"no_break_space_stays",
                               "Q1\xc2\xa0"
                               "AAA",
                               "Q1\xc2\xa0"
                               "AAA from FN42\n"},
                      // C1 controls (U+009B is CSI, as ESC [) in UTF-8 and as lone bytes.
                      MaskCase{"csi_in_utf8",
                               "\xc2\x9b"
                               "2JQ1AAA",
                               "?2JQ1AAA from FN42\n"},
                      MaskCase{"first_and_last_c1", "\xc2\x80Q1\xc2\x9f", "?Q1? from FN42\n"},
                      MaskCase{"lone_csi_byte",
                               "\x9b"
                               "2J\xc3\xa9\x9b",
                               "?2J\xc3\xa9? from FN42\n"},
                      MaskCase{"lead_byte_cut_before_c1",
                               "\xe2\x9b"
                               "A",
                               "\xe2?A from FN42\n"},
                      MaskCase{"c2_at_the_end", "Q1\xc2", "Q1\xc2 from FN42\n"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(DiagnosticMask, FixedLineEndsAtBothEndsAreKept) {
    std::string out = test::CaptureStdout([] {
        Diagnostic("\nERR: Can't read from socket\n");
        Diagnostic("HandleRequest(%s,%s)\n", "/\n", "HTTP/1.1\r\n");
        Diagnostic("%s\n", "\n");
    });
    EXPECT_EQ(out,
              "\nERR: Can't read from socket\nHandleRequest(/?,HTTP/1.1?"
              "?)\n?\n");
}

TEST(DiagnosticMask, LongLineIsWrittenWholeAndMasked) {
    std::string target = "/" + std::string(9000, 'x') + "\x1b";
    std::string out = test::CaptureStdout([&] { Diagnostic("HandleRequest(%s,%s)\n", target.c_str(), "HTTP/1.1"); });
    EXPECT_EQ(out, "HandleRequest(/" + std::string(9000, 'x') + "?,HTTP/1.1)\n");
}

// ---- The queue and its writer ---------------------------------------------------

// Standard output pointed at `fd` while the test runs, then put back; the
// writer of the lines is stopped (and must stop) before it is put back.
class DiagnosticWriter : public ::testing::Test {
protected:
    void Redirect(int fd) {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        ASSERT_GE(saved_, 0);
        ASSERT_GE(dup2(fd, STDOUT_FILENO), 0);
    }
    // Standard output to a new file made from the mkstemp template `path`.
    void RedirectToNewFile(char* path) {
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        Redirect(fd);
        close(fd);
    }
    void TearDown() override {
        if (saved_ < 0) return;
        EXPECT_TRUE(DiagnosticsStop(5000));
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    int saved_ = -1;
};

std::string ReadWhole(const char* path) {
    std::string text;
    FILE* f = std::fopen(path, "rb");
    if (!f) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// The text of line `i` (the format adds its line end) and the line as written.
std::string NumberedText(int i) { return "line " + std::to_string(100000 + i) + " from FN42"; }
std::string NumberedLine(int i) { return NumberedText(i) + "\n"; }

TEST_F(DiagnosticWriter, ToAFileEveryLineArrivesInOrderFromEveryThread) {
    char path[] = "/tmp/kelvora_diagnostics_XXXXXX";
    ASSERT_NO_FATAL_FAILURE(RedirectToNewFile(path));
    ASSERT_TRUE(DiagnosticsStart());
    // Four threads of 5000 lines each: about twice what the queue holds,
    // taken by a file. Each thread waits for the writer after every 1000 of
    // its lines, so that at most 4 x 1000 lines of 25 bytes (100 KB) are ever
    // queued: however late the writer thread is scheduled, no line finds the
    // queue full, and every one must arrive.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 5000; ++i) {
                Diagnostic("t%d %s\n", t, NumberedText(i).c_str());
                if (i % 1000 == 999) {
                    EXPECT_TRUE(DiagnosticsFlush(5000));
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(DiagnosticsStop(5000));
    std::string text = ReadWhole(path);
    unlink(path);
    int next[4] = {0, 0, 0, 0};
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(at, end + 1 - at);
        int t = line[1] - '0';
        ASSERT_TRUE(t >= 0 && t < 4) << line;
        ASSERT_EQ(line, "t" + std::to_string(t) + " " + NumberedLine(next[t])) << "nothing lost, nothing reordered";
        ++next[t];
        at = end + 1;
    }
    for (int n : next) EXPECT_EQ(n, 5000);
}

// Each time the writer empties the queue, the next lines start again at the
// ring's start. Lines of many lengths, flushed after one, two or three of
// them, for more than twice the ring's bytes: each flush is told its lines
// went out, and every line arrives whole and in order.
TEST_F(DiagnosticWriter, LinesFlushedOneBatchAtATimeArriveWholeAcrossTheRing) {
    char path[] = "/tmp/kelvora_diagnostics_XXXXXX";
    ASSERT_NO_FATAL_FAILURE(RedirectToNewFile(path));
    ASSERT_TRUE(DiagnosticsStart());
    std::string expected;
    for (int i = 0; expected.size() < 2 * kDiagnosticQueueBytes + 1000; ++i) {
        std::string text = NumberedText(i) + std::string(static_cast<size_t>(i * 37 % 900), 'x');
        Diagnostic("%s\n", text.c_str());
        expected += text + "\n";
        if (i % 3 != 1) {
            ASSERT_TRUE(DiagnosticsFlush(5000)) << "line " << i;
        }
    }
    ASSERT_TRUE(DiagnosticsStop(5000));
    std::string text = ReadWhole(path);
    unlink(path);
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected) << "the first difference at byte "
                                  << std::mismatch(text.begin(), text.end(), expected.begin(), expected.end()).first -
                                         text.begin();
}

// A pipe whose reader stopped: lines that find the queue full are dropped
// and counted, nobody waits, and once the pipe is read again the count
// stands exactly where the lines went missing.
TEST_F(DiagnosticWriter, StalledPipeDropsLinesAndCountsThemWhereTheyWentMissing) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    Redirect(ends[1]);
    close(ends[1]);
    ASSERT_TRUE(DiagnosticsStart());
    constexpr int kLines = 40000;  // 22 bytes each: more than twice the queue and the pipe
    for (int i = 0; i < kLines; ++i) Diagnostic("%s\n", NumberedText(i).c_str());

    // Quit while the writer still waits on the pipe: it is left waiting, and
    // lines written after it do not wait either.
    EXPECT_FALSE(DiagnosticsStop(100));
    Diagnostic("%s\n", NumberedText(kLines).c_str());
    EXPECT_FALSE(DiagnosticsStart()) << "the stuck writer still holds standard output";

    std::string text;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(ends[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        reading = false;
    });
    // Output moves: the writer hands over the rest and ends; lines are
    // written at once again and a new writer can start.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool restarted = false;
    while (!(restarted = DiagnosticsStart()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(restarted);
    Diagnostic("%s\n", NumberedText(kLines + 1).c_str());
    ASSERT_TRUE(DiagnosticsStop(5000));
    dup2(saved_, STDOUT_FILENO);  // the last writing end of the pipe
    close(saved_);
    saved_ = -1;
    reader.join();
    close(ends[0]);

    // The lines in order; wherever some went missing, one line counts
    // exactly those (more than one such place when the writer got some room
    // in between), and nothing else is lost.
    int next = 0;
    unsigned droppedInAll = 0;
    int notes = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "a line cut short";
        std::string line = text.substr(at, end + 1 - at);
        at = end + 1;
        unsigned dropped = 0;
        if (std::sscanf(line.c_str(), kDroppedLinesFormat, &dropped) == 1) {
            ASSERT_EQ(line, "... " + std::to_string(dropped) + " diagnostic lines dropped\n");
            ASSERT_GT(dropped, 0u);
            next += static_cast<int>(dropped);
            droppedInAll += dropped;
            ++notes;
            continue;
        }
        ASSERT_EQ(line, NumberedLine(next)) << "after " << notes << " counts of dropped lines";
        ++next;
    }
    EXPECT_EQ(next, kLines + 2) << "every line is either written or counted";
    EXPECT_GT(notes, 0) << "the stall dropped nothing";
    EXPECT_GT(droppedInAll, 0u);
    EXPECT_EQ(text.substr(text.size() - NumberedLine(kLines + 1).size()), NumberedLine(kLines + 1)) << "the line after "
                                                                                                       "the restart "
                                                                                                       "comes last";
}

}  // namespace
}  // namespace kelvora
