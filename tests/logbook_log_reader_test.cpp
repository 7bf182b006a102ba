// The log reader on real files in a temporary folder: the WSJT-X and JTDX
// folders it finds, the command line's files, each kind of file it will not
// read (said once), a file changed or replaced (also while read), the line
// for no log found, and the live QSOs kept across a new reading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "activity_state.h"
#include "countries.h"
#include "log_reader.h"
#include "logged_adif.h"
#include "logged_reader.h"
#include "receiver.h"
#include "test_support.h"
#include "worked_table.h"

namespace kelvora {
namespace {

void Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void Append(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

const std::string kHeader = "ADIF Export\n<adif_ver:5>3.1.1\n<programid:6>WSJT-X\n<eoh>\n";

std::string Record(const std::string& call, const std::string& band, const std::string& grid,
                   const std::string& more = "") {
    return "<call:" + std::to_string(call.size()) + ">" + call + " <gridsquare:" + std::to_string(grid.size()) + ">" +
           grid + " <band:" + std::to_string(band.size()) + ">" + band + " " + more + "<eor>\n";
}

class LogReaderTest : public test::TableTest {
protected:
    void SetUp() override {
        test::TableTest::SetUp();
        char pattern[] = "/tmp/kelvora-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        data_ = root_ + "/data";
        mkdir(data_.c_str(), 0700);
    }
    void TearDown() override {
        LogReaderFree(&reader_);
        std::string command = "rm -rf '" + root_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        test::TableTest::TearDown();
    }
    std::string Folder(const std::string& name) {
        std::string path = data_ + "/" + name;
        mkdir(path.c_str(), 0700);
        return path;
    }
    void Init(const std::vector<std::string>& named) {
        named_ = named;
        pointers_.clear();
        for (const std::string& n : named_) pointers_.push_back(n.c_str());
        LogReaderInit(&reader_, data_.c_str(), pointers_.data(), static_cast<int>(pointers_.size()));
    }
    // One look; returns its lines.
    std::string Check(bool* installed = nullptr) {
        bool done = false;
        std::string out = test::CaptureStdout([&] { done = CheckLogs(&reader_); });
        if (installed) *installed = done;
        return out;
    }
    std::string Counters() {
        LockEnter(&activity.lock);
        const WorkedLog* log = workedTable.log;
        std::string text = log ? std::to_string(log->files) + " files, " + std::to_string(log->qsos) + " qsos, " +
                                     std::to_string(log->skipped) + " skipped, " +
                                     std::to_string(workedTable.squaresWorked) + " worked, " +
                                     std::to_string(workedTable.squaresConfirmed) + " confirmed"
                               : "none";
        LockLeave(&activity.lock);
        return text;
    }
    uint32_t Worked(const char* grid) {
        LockEnter(&activity.lock);
        uint32_t bands = WorkedBands(SquareIndex(grid));
        LockLeave(&activity.lock);
        return bands;
    }

    std::string root_, data_;
    std::vector<std::string> named_;
    std::vector<const char*> pointers_;
    LogReader reader_{};
};

// The WSJT-X folder, a rig's, JTDX's rig folder, and the command line's
// LoTW export; a folder of another name is not looked in; a JTDX folder
// without a log is only named in the list.
TEST_F(LogReaderTest, FindsEveryWsjtxAndJtdxFolderAndTheNamedFiles) {
    Write(Folder("WSJT-X") + "/wsjtx_log.adi", kHeader + Record("Q1AAA", "20m", "FN42"));
    Write(Folder("WSJT-X - IC7300") + "/wsjtx_log.adi", kHeader + Record("Q2BBB", "40m", "JO65"));
    Write(Folder("JTDX - FT991") + "/wsjtx_log.adi", Record("Q3CCC", "6m", "PM95"));
    Folder("JTDX");
    Write(Folder("WSJT-X2") + "/wsjtx_log.adi", Record("Q9ZZZ", "20m", "AA00"));
    Write(root_ + "/lotw.adi", "<eoh>" + Record("Q1AAA", "20M", "FN42", "<QSL_RCVD:1>Y"));
    Init({root_ + "/lotw.adi"});

    char found[kMaxLogFiles][kLogPathCapacity];
    char lookedIn[kLogPathCapacity];
    ASSERT_EQ(FindLogFiles(data_.c_str(), found, kMaxLogFiles, lookedIn, sizeof lookedIn), 3);
    EXPECT_EQ(std::string(found[0]), data_ + "/WSJT-X/wsjtx_log.adi");
    EXPECT_EQ(std::string(found[1]), data_ + "/WSJT-X - IC7300/wsjtx_log.adi");
    EXPECT_EQ(std::string(found[2]), data_ + "/JTDX - FT991/wsjtx_log.adi");
    EXPECT_EQ(std::string(lookedIn),
              data_ + "/WSJT-X, " + data_ + "/WSJT-X - IC7300, " + data_ + "/JTDX, " + data_ + "/JTDX - FT991");

    bool installed = false;
    std::string out = Check(&installed);
    EXPECT_TRUE(installed);
    EXPECT_EQ(out, "log " + data_ + "/WSJT-X/wsjtx_log.adi: 1 QSOs, 0 skipped\nlog " + data_ +
                       "/WSJT-X - IC7300/wsjtx_log.adi: 1 QSOs, 0 skipped\nlog " + data_ +
                       "/JTDX - FT991/wsjtx_log.adi: 1 QSOs, 0 skipped\nlog " + root_ +
                       "/lotw.adi: 1 QSOs, 0 skipped\n");
    EXPECT_EQ(Counters(), "4 files, 4 qsos, 0 skipped, 3 worked, 1 confirmed");
    EXPECT_EQ(Worked("AA00"), 0u);

    // Nothing changed: nothing read, nothing said.
    EXPECT_EQ(Check(&installed), "");
    EXPECT_FALSE(installed);
}

// What is not a file to read is said once, named, and never opened for
// long: a FIFO (which a blocking open would wait on for ever), a folder, a
// missing file; the readable one beside them is read.
TEST_F(LogReaderTest, WhatIsNotAFileIsSaidOnceAndNeverWaitedOn) {
    std::string fifo = root_ + "/fifo", folder = root_ + "/folder", missing = root_ + "/missing.adi";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    mkdir(folder.c_str(), 0700);
    Write(root_ + "/good.adi", Record("Q1AAA", "20m", "FN42"));
    Folder("WSJT-X");
    Init({fifo, folder, missing, root_ + "/good.adi"});
    std::string out = Check();
    EXPECT_EQ(out, "no WSJT-X or JTDX log found; looked in " + data_ + "/WSJT-X, " + data_ + "/JTDX\nlog " + fifo +
                       ": not a plain file (a FIFO, device or socket): not read\nlog " + folder +
                       ": a folder, not a file: not read\nlog " + missing + ": no such file\nlog " + root_ +
                       "/good.adi: 1 QSOs, 0 skipped\n");
    EXPECT_EQ(Counters(), "1 files, 1 qsos, 0 skipped, 1 worked, 0 confirmed");
    EXPECT_EQ(Check(), "");
    // The missing file appears: read at the next look.
    Write(missing, Record("Q2BBB", "40m", "JO65"));
    EXPECT_EQ(Check(), "log " + missing + ": 1 QSOs, 0 skipped\nlog " + root_ + "/good.adi: 1 QSOs, 0 skipped\n");
    EXPECT_EQ(Counters(), "2 files, 2 qsos, 0 skipped, 2 worked, 0 confirmed");
}

// A log that grows (WSJT-X appends each QSO) or is replaced by another file
// of the same size is read again; the broken records are counted, the first
// few named with their byte.
TEST_F(LogReaderTest, ChangedOrReplacedFilesAreReadAgain) {
    std::string log = Folder("WSJT-X") + "/wsjtx_log.adi";
    Write(log, kHeader + Record("Q1AAA", "20m", "FN42") + "<call:5>Q2BBB<band:x>20m<eor>\n");
    Init({});
    EXPECT_EQ(Check(), "log " + log + ": record at byte 107 skipped: a field length that is not a number\nlog " + log +
                           ": 1 QSOs, 1 skipped\n");
    EXPECT_EQ(Counters(), "1 files, 1 qsos, 1 skipped, 1 worked, 0 confirmed");
    Append(log, Record("Q3CCC", "40m", "FN42"));
    EXPECT_EQ(Check(), "log " + log + ": 1 QSOs added, 0 skipped\n");
    EXPECT_EQ(Counters(), "1 files, 2 qsos, 1 skipped, 1 worked, 0 confirmed");
    EXPECT_EQ(Worked("FN42"), BandBit(Band::band20m) | BandBit(Band::band40m));

    // Same size, same time, another file (renamed over it).
    struct stat before;
    ASSERT_EQ(stat(log.c_str(), &before), 0);
    std::string replacement =
        kHeader + Record("Q1AAA", "20m", "JO65") + "<call:5>Q2BBB<band:x>20m<eor>\n" + Record("Q3CCC", "40m", "JO65");
    ASSERT_EQ(replacement.size(), static_cast<size_t>(before.st_size));
    Write(log + ".new", replacement);
    timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, (log + ".new").c_str(), times, 0), 0);
    ASSERT_EQ(std::rename((log + ".new").c_str(), log.c_str()), 0);
    Check();
    EXPECT_EQ(Worked("FN42"), 0u);
    EXPECT_EQ(Worked("JO65"), BandBit(Band::band20m) | BandBit(Band::band40m));
}

// Binary junk holds no record, and says so; of many broken records the
// first few are named, the rest counted.
TEST_F(LogReaderTest, JunkAndManyBrokenRecordsHaveTheirLines) {
    std::string junk = root_ + "/junk.bin", broken = root_ + "/broken.adi";
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>((i * 7919) % 251);
    Write(junk, bytes);
    std::string records;
    for (int i = 0; i < 5; ++i) records += "<call:5>Q" + std::to_string(1000 + i) + "<band:x>20m<eor>";
    Write(broken, records);
    Folder("WSJT-X");
    Init({junk, broken});
    std::string out = Check();
    EXPECT_NE(out.find("log " + junk + ": no ADIF records in 1000 bytes\n"), std::string::npos) << out;
    for (int at : {0, 29, 58}) {
        EXPECT_NE(out.find("log " + broken + ": record at byte " + std::to_string(at) +
                           " skipped: a field length that is not a number\n"),
                  std::string::npos)
            << out;
    }
    EXPECT_EQ(out.find("record at byte 87"), std::string::npos) << out;
    EXPECT_NE(out.find("log " + broken + ": 2 more skipped records not listed\nlog " + broken +
                       ": 0 QSOs, 5 skipped\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(Counters(), "2 files, 0 qsos, 5 skipped, 0 worked, 0 confirmed");
}

struct Replacer {
    std::string path;
    int left;  // replacements still to make
};

// A file replaced while it is read is read again at once, with its line; one
// that never stops changing is taken as last read, and read again at the
// next look.
TEST_F(LogReaderTest, AFileReplacedWhileReadIsReadAgain) {
    std::string log = Folder("WSJT-X") + "/wsjtx_log.adi";
    Write(log, Record("Q1AAA", "20m", "FN42"));
    Init({});
    Replacer replacer{log, 1};
    reader_.afterReadContext = &replacer;
    reader_.afterRead = [](void* context, const char* path) {
        auto* r = static_cast<Replacer*>(context);
        if (r->left <= 0 || r->path != path) return;
        --r->left;
        Write(r->path + ".new", Record("Q2BBB", "40m", "JO65") + Record("Q3CCC", "40m", "JO66"));
        std::rename((r->path + ".new").c_str(), r->path.c_str());
    };
    std::string out = Check();
    EXPECT_EQ(out, "log " + log + ": 1 QSOs, 0 skipped\nlog " + log + ": changed while read; read again\nlog " + log +
                       ": 2 QSOs, 0 skipped\n");
    EXPECT_EQ(Counters(), "1 files, 2 qsos, 0 skipped, 2 worked, 0 confirmed");
    EXPECT_EQ(Worked("FN42"), 0u);

    replacer.left = 100;
    out = Check();  // nothing changed since: not read
    EXPECT_EQ(out, "");
    Write(log, Record("Q4DDD", "20m", "IO91"));
    out = Check();
    EXPECT_NE(out.find("changed while read\n"), std::string::npos) << out;
    reader_.afterRead = nullptr;
    EXPECT_NE(Check().find(": 2 QSOs, 0 skipped\n"), std::string::npos);
}

// A log that only grew at its end has only that end read into the
// installed log; one whose end is cut inside a record, or whose old end
// changed, is read whole.
TEST_F(LogReaderTest, AGrownLogHasOnlyItsNewEndRead) {
    std::string log = Folder("WSJT-X") + "/wsjtx_log.adi";
    std::string first = kHeader + Record("Q1AAA", "20m", "FN42");
    Write(log, first);
    Init({});
    Check();
    const std::string broken = "<call:5>Q2BBB<band:x>20m<eor>\n";
    Append(log, broken + Record("Q3CCC", "40m", "JO65"));
    EXPECT_EQ(Check(), "log " + log + ": record at byte " + std::to_string(first.size()) +
                           " skipped: a field length that is not a number\nlog " + log + ": 1 QSOs added, 1 skipped\n");
    EXPECT_EQ(Counters(), "1 files, 2 qsos, 1 skipped, 2 worked, 0 confirmed");

    // Cut inside a record (as if read while WSJT-X wrote it): read whole.
    Append(log, "<call:5>Q4DDD <band:3>20m");
    EXPECT_EQ(Check(), "log " + log + ": record at byte " + std::to_string(first.size()) +
                           " skipped: a field length that is not a number\nlog " + log + ": record at byte " +
                           std::to_string(first.size() + broken.size() + 51) +
                           " skipped: no <EOR> before the end\nlog " + log + ": 2 QSOs, 2 skipped\n");
    // Its end written: read whole again, as the last read ended inside a record.
    Append(log, " <gridsquare:4>PM95 <eor>\n");
    EXPECT_NE(Check().find(": 3 QSOs, 1 skipped\n"), std::string::npos);
    EXPECT_EQ(Counters(), "1 files, 3 qsos, 1 skipped, 3 worked, 0 confirmed");

    // Its old end changed as it grew (the same file written anew): read whole.
    std::string rewritten = kHeader + Record("Q1AAA", "20m", "IO91") + Record("Q5EEE", "6m", "IO91") +
                            Record("Q6FFF", "6m", "IO92") + Record("Q7GGG", "6m", "IO93");
    {
        std::ofstream out(log, std::ios::binary | std::ios::in | std::ios::out);
        out << rewritten;
    }
    EXPECT_NE(Check().find(": 4 QSOs, 0 skipped\n"), std::string::npos);
    EXPECT_EQ(Worked("FN42"), 0u);
}

// No log in the data folder: one line naming the folders looked in, once.
TEST_F(LogReaderTest, NoLogFoundIsSaidOnce) {
    Folder("WSJT-X - K3");
    Init({});
    bool installed = false;
    EXPECT_EQ(Check(&installed), "no WSJT-X or JTDX log found; looked in " + data_ + "/WSJT-X, " + data_ +
                                     "/WSJT-X - K3, " + data_ + "/JTDX\n");
    EXPECT_TRUE(installed);  // an empty log, for the counters
    EXPECT_EQ(Counters(), "0 files, 0 qsos, 0 skipped, 0 worked, 0 confirmed");
    EXPECT_EQ(Check(), "");

    // No data folder at all (none of the variables that name one is set).
    LogReaderFree(&reader_);
    LogReaderInit(&reader_, "", nullptr, 0);
    EXPECT_EQ(Check(),
              "no WSJT-X or JTDX log found: no data folder is known (no HOME, XDG_DATA_HOME or LOCALAPPDATA)\n");
    EXPECT_EQ(Check(), "");
}

// A QSO WSJT-X reports live is kept when the files are read again before
// WSJT-X wrote it into its log.
TEST_F(LogReaderTest, LiveQsosSurviveANewReading) {
    std::string log = Folder("WSJT-X") + "/wsjtx_log.adi";
    Write(log, Record("Q1AAA", "20m", "FN42"));
    Init({});
    Check();
    LoggedQso live{CallKey("Q2BBB", 5), Band::band6m, false, 1, {static_cast<int16_t>(SquareIndex("JO65"))}, 0};
    MarkLiveQso(live);
    EXPECT_EQ(Counters(), "1 files, 2 qsos, 0 skipped, 2 worked, 0 confirmed");
    Append(log, Record("Q3CCC", "40m", "PM95"));
    Check();
    EXPECT_EQ(Worked("JO65"), BandBit(Band::band6m));
    EXPECT_EQ(Counters(), "1 files, 3 qsos, 0 skipped, 3 worked, 0 confirmed");
    EXPECT_EQ(workedTable.shownQsos.load(), 3u);  // two from the file, one live
}

// Per DXCC entity, CQ zone and continent the bands worked and confirmed: a
// record's own DXCC field (here a W1 call counted for Japan, as a log may
// say of an operator abroad) with its zone and continent from the call; a
// live QSO counted at once, in the installed log and in the next one.
TEST_F(LogReaderTest, CountsEntitiesZonesAndContinents) {
    const std::string log = kHeader + Record("JA1ABC", "40m", "PM95") +
                            Record("K1ABC", "20m", "FN42", "<qsl_rcvd:1>Y <dxcc:3>291 ") +
                            Record("W1XYZ", "15m", "FN42", "<dxcc:3>339 ");
    Write(Folder("WSJT-X") + "/wsjtx_log.adi", log + Record("W1ABC/MM", "17m", "FN42"));
    Init({});
    bool installed = false;
    Check(&installed);
    ASSERT_TRUE(installed);
    struct Expected {
        const char* what;
        WorkedSquare bands;
        uint32_t worked;
        uint32_t confirmed;
    };
    auto bands = [](std::initializer_list<Band> list) {
        uint32_t bits = 0;
        for (Band b : list) bits |= BandBit(b);
        return bits;
    };
    auto check = [&](uint32_t japanLive) {
        LockEnter(&activity.lock);
        const Expected expected[] = {
            {"Japan", EntityBands(339), bands({Band::band40m, Band::band15m}) | japanLive, 0},
            {"United States", EntityBands(291), bands({Band::band20m}), bands({Band::band20m})},
            {"no entity", EntityBands(0), 0, 0},
            {"CQ zone 25", CqZoneBands(25), bands({Band::band40m}) | japanLive, 0},
            {"CQ zone 5", CqZoneBands(5), bands({Band::band20m, Band::band15m}), bands({Band::band20m})},
            {"Asia", ContinentBands(kAsia), bands({Band::band40m}) | japanLive, 0},
            {"North America", ContinentBands(kNorthAmerica), bands({Band::band20m, Band::band15m}),
             bands({Band::band20m})},
            {"Europe", ContinentBands(kEurope), 0, 0},
        };
        LockLeave(&activity.lock);
        for (const Expected& e : expected) {
            EXPECT_EQ(e.bands.worked, e.worked) << e.what;
            EXPECT_EQ(e.bands.confirmed, e.confirmed) << e.what;
        }
    };
    check(0);
    test::CaptureStdout([] {
        const char adif[] = "<call:6>JA2XYZ <band:3>20m <eor>";
        ReadLoggedAdif(adif, sizeof adif - 1, Band::unknown);
    });
    check(BandBit(Band::band20m));
    Write(data_ + "/WSJT-X/wsjtx_log.adi", log);  // shorter: read again whole
    Check(&installed);
    ASSERT_TRUE(installed);
    check(BandBit(Band::band20m));
}

// Every rig's folder is looked in, however many: more than the sixteen of
// each program once read, all 20 read here; past the files' room the ones
// left are named on one line, said again only when their number changes.
TEST_F(LogReaderTest, EveryRigFolderIsReadOrNamed) {
    for (int i = 0; i < 20; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "WSJT-X - R%02d", i);
        Write(Folder(name) + "/wsjtx_log.adi", kHeader + Record("Q" + std::to_string(i) + "AA", "20m", "FN42"));
    }
    Init({});
    std::string out = Check();
    EXPECT_EQ(Counters(), "20 files, 20 qsos, 0 skipped, 1 worked, 0 confirmed");
    EXPECT_EQ(out.find("not read"), std::string::npos) << out;

    for (int i = 20; i < kMaxLogFiles + 3; ++i) {
        Write(Folder("JTDX - R" + std::to_string(i)) + "/wsjtx_log.adi", kHeader + Record("Q1AAA", "20m", "FN42"));
    }
    out = Check();
    EXPECT_EQ(Counters(), std::to_string(kMaxLogFiles) + " files, " + std::to_string(kMaxLogFiles) +
                              " qsos, 0 skipped, 1 worked, 0 confirmed");
    const std::string left = "log: 3 more log files found, not read (" + std::to_string(kMaxLogFiles) +
                             " files at most): " + data_ + "/JTDX - R32/wsjtx_log.adi, " + data_ +
                             "/JTDX - R33/wsjtx_log.adi, " + data_ + "/JTDX - R34/wsjtx_log.adi\n";
    EXPECT_EQ(out.substr(0, left.size()), left);
    EXPECT_EQ(Check(), "");  // nothing changed: said once

    // The command line's file keeps its room: one more of the found left.
    LogReaderFree(&reader_);
    Write(root_ + "/lotw.adi", Record("Q2BBB", "40m", "JO65"));
    Init({root_ + "/lotw.adi"});
    out = Check();
    EXPECT_NE(out.find("log: 4 more log files found, not read"), std::string::npos) << out;
    EXPECT_NE(out.find("lotw.adi: 1 QSOs, 0 skipped\n"), std::string::npos) << out;
}

std::vector<uint8_t> Capture(const std::string& name) {
    return test::ReadFileBytes(test::OwnDataDir() + "/wsjtx-more/" + name);
}

// A datagram handled as the receiver handles it; returns what it printed.
std::string Handle(const std::vector<uint8_t>& d) {
    std::memcpy(intakeReceiver.datagrams[0], d.data(), d.size());
    return test::CaptureStdout([&] { HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>(d.size())); });
}

// The lines of WSJT-X's own log file: its header (6 lines) and its five QSOs.
std::vector<std::string> WsjtxLogLines() {
    std::vector<uint8_t> bytes = test::ReadFileBytes(test::OwnDataDir() + "/wsjtx-more/wsjtx_log.adi");
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t b : bytes) {
        line += static_cast<char>(b);
        if (b == '\n') lines.push_back(line), line.clear();
    }
    return lines;
}

// A QSO is one QSO whatever carries it: WSJT-X 2.6.1's QSO Logged and Logged
// ADIF of it (one "logged" line), then its record appended to the watched
// wsjtx_log.adi, count it once; the two QSOs the file gains with no message
// count once each; and a new start, reading only the file, counts the same.
TEST_F(LogReaderTest, AQsoCountsOnceWhateverCarriesIt) {
    const std::vector<std::string> lines = WsjtxLogLines();
    ASSERT_EQ(lines.size(), 11u);
    std::string header;
    for (int i = 0; i < 6; ++i) header += lines[i];
    const std::string log = Folder("WSJT-X") + "/wsjtx_log.adi";
    Write(log, header);
    Init({});
    Check();
    loggedAdifReader = ReadLoggedAdif;

    struct Live {
        const char* qsoLogged;
        const char* loggedAdif;
        const char* line;
        int record;  // its line in the file
    };
    const Live kLive[] = {
        {"qso1_g4zpq_20m_qsologged.bin", "qso1_g4zpq_20m_loggedadif.bin", "logged G4ZPQ on 20m in IO91\n", 6},
        {"qso3_w2kxy_40m_nogrid_qsologged.bin", "qso3_w2kxy_40m_nogrid_loggedadif.bin",
         "logged W2KXY on 40m in no square\n", 8},
        {"qso4_g4ztt_30m_qsologged.bin", "qso4_g4ztt_30m_loggedadif.bin", "logged G4ZTT on 30m in IO83\n", 9},
    };
    uint32_t qsos = 0;
    for (const Live& live : kLive) {
        const std::string said = Handle(Capture(live.qsoLogged)) + Handle(Capture(live.loggedAdif));
        ++qsos;
        EXPECT_EQ(said, live.line);
        EXPECT_EQ(workedTable.shownQsos.load(), qsos) << live.qsoLogged;
        Append(log, lines[live.record]);
        EXPECT_EQ(Check(), "log " + log + ": 1 QSOs added, 0 skipped\n");
        EXPECT_EQ(workedTable.shownQsos.load(), qsos) << live.qsoLogged << " read again from the file";
    }
    // JA1ZKM (its start a minute before its end) and the second W2KXY, on
    // 20 m: no message of either came.
    Append(log, lines[7] + lines[10]);
    Check();
    EXPECT_EQ(workedTable.shownQsos.load(), 5u);
    const std::string evening = Counters();
    EXPECT_EQ(evening, "1 files, 5 qsos, 0 skipped, 4 worked, 0 confirmed");
    // The live messages again (WSJT-X's log sent twice) count nothing.
    EXPECT_EQ(Handle(Capture(kLive[0].loggedAdif)), "");

    loggedAdifReader = nullptr;
    LogReaderFree(&reader_);
    ResetWorkedTable();
    Init({});
    Check();
    EXPECT_EQ(Counters(), evening);
    EXPECT_EQ(workedTable.shownQsos.load(), 5u);
}

// The files read again whole (one changed before its end) while WSJT-X
// reports a QSO live, one they hold and one they do not: once the new log
// is in, each counts once, as a new start would count them.
TEST_F(LogReaderTest, LiveQsosWhileTheFilesAreReadAgainWholeCountOnce) {
    const std::vector<std::string> lines = WsjtxLogLines();
    std::string header;
    for (int i = 0; i < 6; ++i) header += lines[i];
    const std::string log = Folder("WSJT-X") + "/wsjtx_log.adi";
    Write(log, header + lines[6] + lines[7]);  // G4ZPQ, JA1ZKM
    Init({});
    Check();
    EXPECT_EQ(workedTable.shownQsos.load(), 2u);
    loggedAdifReader = ReadLoggedAdif;

    Write(log, header + lines[7] + lines[6] + lines[9]);  // the same two in another order, and G4ZTT
    reader_.afterRead = [](void*, const char*) {
        // G4ZPQ's messages (the file holds it), then W2KXY's (it does not).
        for (const char* name : {"qso1_g4zpq_20m_qsologged.bin", "qso1_g4zpq_20m_loggedadif.bin",
                                 "qso3_w2kxy_40m_nogrid_qsologged.bin", "qso3_w2kxy_40m_nogrid_loggedadif.bin"}) {
            const std::vector<uint8_t> d = Capture(name);
            std::memcpy(intakeReceiver.datagrams[0], d.data(), d.size());
            HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>(d.size()));  // its lines go with the reading's
        }
    };
    Check();
    reader_.afterRead = nullptr;
    EXPECT_EQ(Counters(), "1 files, 4 qsos, 0 skipped, 3 worked, 0 confirmed");
    EXPECT_EQ(workedTable.shownQsos.load(), 4u);

    // A new start reads the file, which WSJT-X has given W2KXY meanwhile.
    Append(log, lines[8]);
    loggedAdifReader = nullptr;
    LogReaderFree(&reader_);
    ResetWorkedTable();
    Init({});
    Check();
    EXPECT_EQ(Counters(), "1 files, 4 qsos, 0 skipped, 3 worked, 0 confirmed");
}

}  // namespace
}  // namespace kelvora
