// The log reader against a plain read of the same file: a generated log of
// 100,000 QSOs in WSJT-X's own record layout (about 30 MB), read as the
// program reads it (open, read in 64 KiB pieces, the ADIF reader, the
// worked table built and installed) beside the same file read in the same
// pieces with nothing done to the bytes. Both from the page cache, the best
// of several runs each, taken in turn.
//   bench_log [PATH]             measures, with the log written to PATH
//                                (a temporary file, deleted after, if none)
//   bench_log --write PATH       only writes the log (for the footprint run)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "activity_state.h"
#include "files.h"
#include "log_reader.h"
#include "platform.h"
#include "worked_table.h"

using namespace kelvora;

namespace {

constexpr int kQsos = 100000;
constexpr int kCalls = 40000;  // distinct calls: a call is worked on several bands and days
constexpr int kRuns = 7;

uint32_t state = 12345;
uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

std::string Call(uint32_t n) {
    static const char* kPrefixes[] = {"K", "W", "N", "G", "DL", "JA", "VK", "PY", "F", "EA", "I", "OH", "SM", "UA"};
    std::string call = kPrefixes[n % 14];
    call += static_cast<char>('0' + n / 14 % 10);
    for (uint32_t m = n / 140, i = 0; i < 3; ++i, m /= 26) call += static_cast<char>('A' + m % 26);
    return call;
}

// The date (YYYYMMDD) and time (HHMMSS) `minutes` after 2020-01-01 00:00:
// each QSO starts a few minutes after the one before, as in a real log, so
// that no two are the same QSO.
void StartOf(uint32_t minutes, std::string* date, std::string* time) {
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};  // 2020, 2024 ... leap years
    uint32_t day = minutes / 1440;
    int year = 2020;
    for (;;) {
        const uint32_t days = year % 4 == 0 ? 366 : 365;
        if (day < days) break;
        day -= days;
        ++year;
    }
    int month = 0;
    for (;; ++month) {
        const uint32_t days = static_cast<uint32_t>(kDays[month] - (month == 1 && year % 4 != 0 ? 1 : 0));
        if (day < days) break;
        day -= days;
    }
    char text[24];
    std::snprintf(text, sizeof text, "%04d%02d%02u", year, month + 1, day + 1);
    *date = text;
    std::snprintf(text, sizeof text, "%02u%02u%02u", minutes / 60 % 24, minutes % 60, minutes * 7 % 60);
    *time = text;
}

std::string Field(const char* name, const std::string& value) {
    return std::string("<") + name + ":" + std::to_string(value.size()) + ">" + value + " ";
}

bool WriteLog(const char* path) {
    static const char* kBands[] = {"160m", "80m", "40m", "30m", "20m", "17m", "15m", "12m", "10m", "6m"};
    static const char* kFreqs[] = {"1.841000",  "3.574000",  "7.075500",  "10.137000", "14.075500",
                                   "18.101000", "21.075000", "24.916000", "28.075000", "50.314000"};
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    std::fputs(
        "ADIF Export\n<adif_ver:5>3.1.1\n<created_timestamp:15>20261225 164516\n<programid:6>WSJT-X\n"
        "<programversion:5>2.6.1\n<eoh>\n",
        f);
    for (int i = 0; i < kQsos; ++i) {
        uint32_t r = Next();
        int band = static_cast<int>(r % 10);
        std::string grid;
        grid += static_cast<char>('A' + Next() % 18);
        grid += static_cast<char>('A' + Next() % 18);
        grid += static_cast<char>('0' + Next() % 10);
        grid += static_cast<char>('0' + Next() % 10);
        std::string date, time;
        StartOf(static_cast<uint32_t>(i) * 3, &date, &time);
        std::string record = Field("call", Call(Next() % kCalls)) + Field("gridsquare", grid) + Field("mode", "FT8") +
                             Field("rst_sent", "-09") + Field("rst_rcvd", "-12") + Field("qso_date", date) +
                             Field("time_on", time) + Field("qso_date_off", date) + Field("time_off", time) +
                             Field("band", kBands[band]) + Field("freq", kFreqs[band]) +
                             Field("station_callsign", "W2KAB") + Field("my_gridsquare", "FN20") +
                             Field("tx_pwr", "50") + Field("comment", "generated QSO number " + std::to_string(i));
        if (r % 5 == 0) record += Field("lotw_qsl_rcvd", "Y");
        record += "<eor>\n";
        std::fwrite(record.data(), 1, record.size(), f);
    }
    return std::fclose(f) == 0;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The file read in the log reader's pieces, each byte looked at once so the
// reads cannot be left out.
double PlainRead(const char* path, uint64_t* sum) {
    static uint8_t buffer[kLogReadBytes];
    auto start = std::chrono::steady_clock::now();
    FileHandle file;
    FileStamp stamp;
    if (FileOpenRead(path, &file, &stamp) != FileKind::regular) return -1;
    uint64_t total = 0;
    for (;;) {
        int64_t n = FileRead(file, buffer, sizeof buffer);
        if (n <= 0) break;
        for (int64_t i = 0; i < n; i += 64) total += buffer[i];
    }
    FileClose(file);
    *sum += total;
    return Seconds(start);
}

double LogRead(const char* path) {
    const char* named[] = {path};
    LogReader reader;
    LogReaderInit(&reader, "/nonexistent-data-folder", named, 1);
    reader.missingReported = true;
    auto start = std::chrono::steady_clock::now();
    CheckLogs(&reader);
    double took = Seconds(start);
    LogReaderFree(&reader);
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) return WriteLog(argv[2]) ? 0 : 1;
    std::string path = argc > 1 ? argv[1] : std::string("/tmp/kelvora-bench-log-") + std::to_string(getpid());
    if (!WriteLog(path.c_str())) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    LockInit(&activity.lock);
    FileStamp stamp{};
    FileStat(path.c_str(), &stamp);
    uint64_t sum = 0;
    double plain = 1e9, log = 1e9;
    // The reader's lines (one a run) go to standard error's neighbour.
    std::fflush(stdout);
    for (int run = 0; run < kRuns; ++run) {
        double p = PlainRead(path.c_str(), &sum);
        double l = LogRead(path.c_str());
        if (p >= 0 && p < plain) plain = p;
        if (l < log) log = l;
    }
    LockEnter(&activity.lock);
    const WorkedLog* worked = workedTable.log;
    std::printf(
        "log_bytes=%llu\nlog_qsos=%u\nlog_calls=%u\nlog_squares=%u\nplain_read_s=%.6f\nlog_read_s=%.6f\n"
        "ratio=%.2f\nchecksum=%llu\n",
        static_cast<unsigned long long>(stamp.size), worked ? worked->qsos : 0, worked ? worked->calls.count : 0,
        workedTable.squaresWorked, plain, log, log / plain, static_cast<unsigned long long>(sum));
    LockLeave(&activity.lock);
    if (argc <= 1) unlink(path.c_str());
    return 0;
}
