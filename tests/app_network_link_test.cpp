// The network-link file: its 260 bytes, the Windows path built from
// temporary directories of every length, and on POSIX the path in $TMPDIR,
// the file written over whatever was there, and the opener started directly
// and collected once it ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "network_link.h"
#include "posix/link_file.h"
#include "test_support.h"

namespace kelvora {
namespace {

// ---- The document --------------------------------------------------------------

TEST(NetworkLinkDocument, ThreePiecesOf260BytesOnOneLine) {
    // The length is passed explicitly, so a zero byte inside the document would be kept in the
    // string and show up in the comparison below.
    const std::string document(kNetworkLinkDocument, kNetworkLinkLength);
    ASSERT_EQ(document.size(), 260u);
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const std::string root = "<kml xmlns=\"http://www.opengis.net/kml/2.2\">";
    const std::string link =
        "<NetworkLink><name>KELVORA</name><Link><href>http://127.0.0.1:2280/kml</href><refreshMode>onInterval"
        "</refreshMode><refreshInterval>10</refreshInterval></Link></NetworkLink></kml>";
    // The expected pieces are measured before they are compared: 38 + 44 + 178 = 260. A slip in
    // one of these literals therefore fails here, apart from a change in the document itself.
    EXPECT_EQ(declaration.size(), 38u);
    EXPECT_EQ(root.size(), 44u);
    EXPECT_EQ(link.size(), 178u);
    EXPECT_EQ(document, declaration + root + link);
    // Printable ASCII only, which also rules out line breaks and tabs. Where char is signed, a
    // byte above 0x7F is negative and fails the lower bound; where it is unsigned, it fails the
    // upper one.
    for (char c : document) ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << "byte " << static_cast<int>(c);
}

// ---- The Windows path ------------------------------------------------------------
// Stand-ins for GetTempPathW and GetShortPathNameW with their documented
// answers; a buffer too small for the answer is scribbled over, as its
// content is then undefined.

struct FakeSystem {
    std::wstring temp;        // the temporary directory
    bool tempFails = false;   // GetTempPathW answers 0
    std::wstring shortForm;   // GetShortPathNameW's answer for `temp`
    bool shortFails = false;  // GetShortPathNameW answers 0
    std::vector<uint32_t> tempCapacities;
    std::vector<uint32_t> shortCapacities;
};
// The two fakes take no context argument, so they find their answers and log their calls here. The
// test must reset it for each case.
FakeSystem fake;

// Text that fits together with its terminator returns its length without it; otherwise the result
// is the size needed, terminator included. With capacity 244, 243 characters give 243, while 244
// characters give 245. A caller tells the two apart by comparing the result with the capacity.
uint32_t Answer(const std::wstring& text, wchar_t* buffer, uint32_t capacity) {
    if (text.size() < capacity) {
        std::wmemcpy(buffer, text.c_str(), text.size() + 1);
        return static_cast<uint32_t>(text.size());
    }
    // All of the buffer is filled and no terminator is left, so code that used the content after a
    // too-small answer would produce a visibly wrong path.
    std::wmemset(buffer, L'X', capacity);
    return static_cast<uint32_t>(text.size() + 1);
}

// The capacity is logged before the failure is decided, so a failing call still appears in the
// list: the case where it fails expects {244}.
uint32_t FakeTempPath(uint32_t capacity, wchar_t* buffer) {
    fake.tempCapacities.push_back(capacity);
    return fake.tempFails ? 0 : Answer(fake.temp, buffer, capacity);
}

// The path handed in has to be the complete long directory. A cut or scribbled buffer from an
// earlier, too small ask would differ from fake.temp here.
uint32_t FakeShortPath(const wchar_t* path, wchar_t* buffer, uint32_t capacity) {
    fake.shortCapacities.push_back(capacity);
    EXPECT_EQ(std::wstring(path), fake.temp);
    return fake.shortFails ? 0 : Answer(fake.shortForm, buffer, capacity);
}

// "C:\aaa...\" of `length` characters.
std::wstring Directory(size_t length, wchar_t end = L'\\') {
    // Three characters of drive and root, length - 4 letters and one end character: 244 gives 3 +
    // 240 + 1. The length must be at least 4, because the unsigned subtraction would wrap below
    // that.
    std::wstring d = L"C:\\" + std::wstring(length - 4, L'a');
    return d + end;
}

// One temporary directory with the answers of both fakes, the directory that must come out, and
// the exact sequence of capacities with which the temporary path is asked for.
struct PathCase {
    const char* name;
    std::wstring temp;
    bool tempFails;
    std::wstring shortForm;
    bool shortFails;
    std::wstring expectedDirectory;  // before "kelvora.kml"
    std::vector<uint32_t> tempCapacities;
};

// It ends in a separator, so the case whose short form lacks one must come out equal to it.
const std::wstring kShort = L"C:\\LONGDI~1\\";

// clang-format off
std::vector<PathCase> PathCases() {
    // The limits follow from the name's 11 characters: 260 - 11 = 249, which holds a directory of
    // 248 and a terminator, and 248 + 11 = 259 leaves one place for the path's own terminator. A
    // directory of 249 no longer fits, so it is fetched whole with capacity 250 to ask for its
    // short form. A short form of 247 can still gain a separator; one of 248 cannot, and the bare
    // name is used.
    return {
        {"TempPathFailsGivesTheCurrentDirectory", L"", true, L"", false, L"", {244}},
        {"Usual", L"C:\\users\\root\\Temp\\", false, L"", false, L"C:\\users\\root\\Temp\\", {244}},
        {"Length243FitsTheFirstAsk", Directory(243), false, L"", false, Directory(243), {244}},
        {"Length244IsAskedAgainWithRoomToTheName", Directory(244), false, L"", false, Directory(244), {244, 249}},
        {"Length248JustLeavesRoomForTheName", Directory(248), false, L"", false, Directory(248), {244, 249}},
        {"Length249TakesTheShortForm", Directory(249), false, kShort, false, kShort, {244, 249, 250}},
        {"Length249WithoutAShortFormGivesTheCurrentDirectory", Directory(249), false, L"", true, L"",
         {244, 249, 250}},
        {"LongestPathWithAShortFormTooLongGivesTheCurrentDirectory", Directory(32766), false, Directory(300),
         false, L"", {244, 249, 32767}},
        {"ShortFormGetsItsSeparator", Directory(400), false, L"C:\\LONGDI~1", false, kShort, {244, 249, 401}},
        {"ShortFormOf247GetsItsSeparator", Directory(400), false, Directory(248).substr(0, 247), false,
         Directory(248), {244, 249, 401}},
        {"ShortFormOf248WithoutRoomForASeparator", Directory(400), false, Directory(249).substr(0, 248), false,
         L"", {244, 249, 401}},
        {"ForwardSlashCountsAsSeparator", Directory(300), false, L"C:/LONGDI~1/", false, L"C:/LONGDI~1/",
         {244, 249, 301}},
        // clang-format on
    };
}

class LinkPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(LinkPath, DirectoryThenNameInside260Characters) {
    const PathCase& c = GetParam();
    // A fresh object also empties the capacity logs, which would otherwise still hold the calls of
    // the case before.
    fake = FakeSystem{};
    fake.temp = c.temp;
    fake.tempFails = c.tempFails;
    fake.shortForm = c.shortForm;
    fake.shortFails = c.shortFails;
    // Exactly 260 characters on the heap: AddressSanitizer sees any write past them.
    std::unique_ptr<wchar_t[]> storage(new wchar_t[kLinkPathCapacity]);
    // The cast gives the heap block the type of an array of kLinkPathCapacity characters, since
    // BuildLinkPath is called without a separate capacity argument.
    auto& path = *reinterpret_cast<wchar_t(*)[kLinkPathCapacity]>(storage.get());
    int length = BuildLinkPath(path, TempPathCalls<wchar_t>{FakeTempPath, FakeShortPath});
    std::wstring expected = c.expectedDirectory + L"kelvora.kml";
    // This checks the table rather than the code: an expected path of more than 259 characters
    // could not fit with its terminator.
    ASSERT_LE(expected.size(), 259u);
    EXPECT_EQ(std::wstring(path), expected);
    EXPECT_EQ(length, static_cast<int>(expected.size()));
    EXPECT_EQ(fake.tempCapacities, c.tempCapacities);
    // A short form is of use only if the name still fits behind it, so it is never asked for with
    // more than 249. The loop does not run when no short form was requested.
    for (uint32_t capacity : fake.shortCapacities) EXPECT_LE(capacity, 249u);
}

// The case's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(TempDirectories, LinkPath, ::testing::ValuesIn(PathCases()),
                         [](const ::testing::TestParamInfo<PathCase>& p) { return std::string(p.param.name); });

// ---- POSIX: the path ---------------------------------------------------------------

struct PosixPathCase {
    const char* name;
    const char* directory;
    const char* expected;
};

// An unset and an empty directory both mean /tmp. A separator is added only where one is missing,
// so the root does not give two slashes, and a relative directory stays relative.
const PosixPathCase kPosixPaths[] = {
    {"Unset", nullptr, "/tmp/kelvora.kml"},
    {"Empty", "", "/tmp/kelvora.kml"},
    {"WithoutSeparator", "/var/tmp", "/var/tmp/kelvora.kml"},
    {"WithSeparator", "/var/tmp/", "/var/tmp/kelvora.kml"},
    {"Root", "/", "/kelvora.kml"},
    {"Relative", "scratch", "scratch/kelvora.kml"},
};

class PosixLinkPath : public ::testing::TestWithParam<PosixPathCase> {};

TEST_P(PosixLinkPath, DirectorySeparatorName) {
    const PosixPathCase& c = GetParam();
    // The exact size must succeed and one byte less must fail with an empty string, not a cut
    // path. For the root that is 13 bytes, 12 characters and the terminator, against 12. Both
    // buffers are on the heap, so a sanitizer sees a write past either.
    size_t needed = std::strlen(c.expected) + 1;
    std::unique_ptr<char[]> exact(new char[needed]);
    ASSERT_TRUE(LinkPathIn(c.directory, exact.get(), needed));
    EXPECT_STREQ(exact.get(), c.expected);
    std::unique_ptr<char[]> short1(new char[needed - 1]);
    EXPECT_FALSE(LinkPathIn(c.directory, short1.get(), needed - 1));
    EXPECT_STREQ(short1.get(), "");
}

INSTANTIATE_TEST_SUITE_P(Directories, PosixLinkPath, ::testing::ValuesIn(kPosixPaths),
                         [](const ::testing::TestParamInfo<PosixPathCase>& p) { return std::string(p.param.name); });

// ---- POSIX: the file and the opener ---------------------------------------------------

std::string ReadAll(const std::string& path) {
    // A file that cannot be opened reads as an empty string, the same as an empty file; use Exists
    // where the difference matters.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// lstat does not follow a symbolic link, so a link whose target is missing still counts as
// existing.
bool Exists(const std::string& path) {
    struct stat s {};
    return lstat(path.c_str(), &s) == 0;
}

// Looks every 20 ms and returns as soon as the path exists. The steady clock keeps the limit right
// if the system time is changed meanwhile.
bool WaitFor(const std::string& path, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (Exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

const std::string kDocument(kNetworkLinkDocument, kNetworkLinkLength);

// A scratch folder as $TMPDIR, and a stand-in opener first on PATH that
// records what it was given and what it inherited.
class LinkFile : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the generated name over
        // the X characters.
        char pattern[] = "/tmp/kelvora-link-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // If the path ever went through a shell, the substitution would run and leave a file named
        // pwned, and the spaces and the semicolon would break up the argument.
        tmp = root + "/tmp dir with $(touch pwned); spaces";
        bin = root + "/bin";
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
        record = root + "/opener";
        // The script stores the number of its arguments and then each on a line of its own,
        // followed by its descriptors, streams, process group and ignored signals. The .done file
        // comes last, after the optional sleep, so once it exists the other records are complete.
        std::ofstream script(bin + "/" + kOpenerProgram);
        script << "#!/bin/sh\n"
                  "r=\"$KELVORA_OPENER_RECORD\"\n"
                  "printf '%s\\n' \"$#\" \"$@\" > \"$r.args\"\n"
                  // Read into variables first: dash points the shell's own
                  // descriptors at a command's redirect while it runs.
                  "fds=$(ls /proc/$$/fd 2>/dev/null)\n"
                  "out=$(readlink /proc/$$/fd/1 2>/dev/null)\n"
                  "err=$(readlink /proc/$$/fd/2 2>/dev/null)\n"
                  "group=$(cut -d' ' -f1,5 /proc/$$/stat 2>/dev/null)\n"
                  "ignored=$(grep SigIgn /proc/$$/status 2>/dev/null)\n"
                  "echo \"$fds\" > \"$r.fds\"; echo \"$out\" > \"$r.stdout\"; echo \"$err\" > \"$r.stderr\"\n"
                  "echo \"$group\" > \"$r.group\"; echo \"$ignored\" > \"$r.ignored\"\n"
                  "echo noise; echo noise >&2\n"
                  "sleep \"${KELVORA_OPENER_SLEEP:-0}\"\n"
                  ": > \"$r.done\"\n";
        // Closed before it can be started: the text has to be flushed, and Linux refuses to
        // execute a file that is still open for writing.
        script.close();
        ASSERT_EQ(chmod((bin + "/" + kOpenerProgram).c_str(), 0755), 0);
        SaveEnv("TMPDIR", savedTmp, hadTmp);
        SaveEnv("PATH", savedPath, hadPath);
        setenv("TMPDIR", tmp.c_str(), 1);
        // The old PATH stays behind the scratch folder, since the script itself needs tools such
        // as ls, readlink and sleep.
        setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
        // The record's path travels through the environment because the argument list is one of
        // the things being checked.
        setenv("KELVORA_OPENER_RECORD", record.c_str(), 1);
        unsetenv("KELVORA_OPENER_SLEEP");
        target = tmp + "/kelvora.kml";
    }

    void TearDown() override {
        // Whatever opener is still running is ours: wait for it, then clean up.
        while (waitpid(-1, nullptr, 0) > 0) {
        }
        // The environment is restored before the removal below: one test points PATH at a folder
        // that does not exist, and the shell would not find rm there.
        RestoreEnv("TMPDIR", savedTmp, hadTmp);
        RestoreEnv("PATH", savedPath, hadPath);
        unsetenv("KELVORA_OPENER_RECORD");
        unsetenv("KELVORA_OPENER_SLEEP");
        std::string command = "rm -rf '" + root + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // Remembers whether the variable was set at all, so that an unset one is not restored as
    // empty. The value is copied because a later setenv may invalidate the pointer from getenv.
    static void SaveEnv(const char* name, std::string& value, bool& had) {
        const char* v = std::getenv(name);
        had = v != nullptr;
        value = v ? v : "";
    }
    static void RestoreEnv(const char* name, const std::string& value, bool had) {
        if (had) {
            setenv(name, value.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    // `record` is a prefix to which the script adds .args, .fds, .done and so on; `target` is the
    // link file's expected path while TMPDIR is `tmp`.
    std::string root, tmp, bin, record, target;
    std::string savedTmp, savedPath;
    bool hadTmp = false, hadPath = false;
};

TEST_F(LinkFile, PathIsInTmpdirOrElseTmp) {
    char path[kLinkPathMax];
    NetworkLinkPath(path, sizeof path);
    EXPECT_EQ(std::string(path), target);
    unsetenv("TMPDIR");
    NetworkLinkPath(path, sizeof path);
    EXPECT_STREQ(path, "/tmp/kelvora.kml");
    // The directory alone is longer than kLinkPathMax, so no path in it can fit. The answer must
    // be the /tmp path and not a cut one.
    setenv("TMPDIR", ("/" + std::string(kLinkPathMax, 'd')).c_str(), 1);
    NetworkLinkPath(path, sizeof path);
    EXPECT_STREQ(path, "/tmp/kelvora.kml");
}

// If the old content were not cut off, 1000 - 260 = 740 x characters would remain behind the
// document. The second write goes over a file of exactly the right size.
TEST_F(LinkFile, WritesThe260BytesOverALongerFileEveryTime) {
    {
        std::ofstream old(target, std::ios::binary);
        old << std::string(1000, 'x');
    }
    ASSERT_TRUE(WriteLinkFile(target.c_str()));
    EXPECT_EQ(ReadAll(target), kDocument);
    ASSERT_TRUE(WriteLinkFile(target.c_str()));
    EXPECT_EQ(ReadAll(target), kDocument);
}

TEST_F(LinkFile, NeverWritesThroughASymbolicLink) {
    std::string victim = root + "/victim";
    {
        std::ofstream v(victim);
        v << "keep me";
    }
    ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
    EXPECT_FALSE(WriteLinkFile(target.c_str()));
    EXPECT_EQ(ReadAll(victim), "keep me");
    // symlink fails when its name already exists, so the first link has to go before the second is
    // made.
    ASSERT_EQ(unlink(target.c_str()), 0);
    std::string nowhere = root + "/nowhere";
    ASSERT_EQ(symlink(nowhere.c_str(), target.c_str()), 0);
    // Here the link points at nothing. Following it while creating the file would make the missing
    // target, so both the refusal and the target's absence are checked.
    EXPECT_FALSE(WriteLinkFile(target.c_str()));
    EXPECT_FALSE(Exists(nowhere));
}

TEST_F(LinkFile, MissingDirectoryFailsQuietly) { EXPECT_FALSE(WriteLinkFile((root + "/absent/kelvora.kml").c_str())); }

// The whole command: file, then the opener with the path as one argument
// (the folder's name would do harm in a shell), not waited for.
TEST_F(LinkFile, WriteNetworkLinkWritesThenOpensWithoutWaiting) {
    // The opener sleeps for 2 seconds and the command may take less than 1, so a command that
    // waited for it could not pass.
    setenv("KELVORA_OPENER_SLEEP", "2", 1);
    auto start = std::chrono::steady_clock::now();
    WriteNetworkLink();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_EQ(ReadAll(target), kDocument);
    ASSERT_TRUE(WaitFor(record + ".args", 10)) << "the opener did not run";
    EXPECT_FALSE(Exists(record + ".done")) << "the opener had already ended: was it waited for?";
    // The count 1 shows that the path arrived as a single argument in spite of its spaces.
    EXPECT_EQ(ReadAll(record + ".args"), "1\n" + target + "\n");
    EXPECT_FALSE(Exists(tmp + "/pwned"));
    EXPECT_FALSE(Exists("pwned"));
    ASSERT_TRUE(WaitFor(record + ".done", 10));
}

TEST_F(LinkFile, OpenerGetsNullStreamsItsOwnGroupAndDefaultSignals) {
    if (!Exists("/proc/self/fd")) GTEST_SKIP() << "no /proc here to look at the opener's descriptors";
    // A descriptor without close-on-exec, as a socket of the program has.
    int socketLike = fcntl(STDIN_FILENO, F_DUPFD, 77);
    ASSERT_GE(socketLike, 77);
    // An ignored signal stays ignored across exec, unlike one with a handler, so the opener gets
    // the default action only if it is set back while starting it.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    bool started = StartOpener(target.c_str());
    // The old action and the descriptor are put back before the first assertion that can leave the
    // test, so a failure does not carry over into later tests.
    sigaction(SIGPIPE, &previous, nullptr);
    close(socketLike);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitFor(record + ".done", 10));
    EXPECT_EQ(ReadAll(record + ".stdout"), "/dev/null\n");
    EXPECT_EQ(ReadAll(record + ".stderr"), "/dev/null\n");
    std::istringstream fds(ReadAll(record + ".fds"));
    std::string fd;
    while (fds >> fd) EXPECT_NE(fd, std::to_string(socketLike)) << "the opener inherited a descriptor";
    std::istringstream group(ReadAll(record + ".group"));
    std::string pid, pgrp;
    group >> pid >> pgrp;
    EXPECT_FALSE(pid.empty());
    // Fields 1 and 5 of the stat record are the process id and its group; they are equal only for
    // a group's leader.
    EXPECT_EQ(pid, pgrp) << "the opener is not in a process group of its own";
    std::istringstream ignored(ReadAll(record + ".ignored"));
    std::string label, mask;
    ignored >> label >> mask;
    ASSERT_FALSE(mask.empty());
    // The mask is hexadecimal with signal n at bit n - 1. On Linux SIGPIPE is 13, so the bit
    // tested is 0x1000.
    unsigned long long bits = std::stoull(mask, nullptr, 16);
    EXPECT_EQ(bits & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE is still ignored in the opener";
}

TEST_F(LinkFile, EndedOpenersAreCollected) {
    ASSERT_TRUE(StartOpener(target.c_str()));
    ASSERT_TRUE(WaitFor(record + ".done", 10));
    // Until collected, the ended opener stays a zombie child; ReapOpeners
    // collects it without blocking, and then no child is left.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    errno = 0;
    // The script creates .done just before its shell exits, so the child may still be running for
    // a moment; hence the repeated tries.
    while (std::chrono::steady_clock::now() < end) {
        ReapOpeners();
        if (waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(errno, ECHILD) << "a child is left after ReapOpeners";
}

TEST_F(LinkFile, ReapOpenersDoesNotWaitForARunningOne) {
    setenv("KELVORA_OPENER_SLEEP", "2", 1);
    ASSERT_TRUE(StartOpener(target.c_str()));
    auto start = std::chrono::steady_clock::now();
    ReapOpeners();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // With WNOHANG, 0 means that a child exists but has not ended, while -1 would mean that no
    // child is left.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), 0) << "the running opener is still there";
}

TEST_F(LinkFile, WithoutAnOpenerTheFileIsStillWritten) {
    // This folder is never created, so the search along PATH finds no opener. StartOpener has to
    // report that, and WriteNetworkLink must leave the finished file in place all the same.
    setenv("PATH", (root + "/empty").c_str(), 1);
    EXPECT_FALSE(StartOpener(target.c_str()));
    WriteNetworkLink();
    EXPECT_EQ(ReadAll(target), kDocument);
    EXPECT_FALSE(Exists(record + ".args"));
}

}  // namespace
}  // namespace kelvora
