// Shared pieces of the benchmark programs.
#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <streambuf>

#include "activity_state.h"
#include "decode_generator.h"
#include "diagnostics.h"
#include "square_table.h"

namespace kelvora::bench {

namespace {

// A file that cannot be opened gives an empty vector rather than an error; ReadFolder's size check
// then drops it.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads manifest.tsv (file, source, type, message) of `dir` into `traffic`.
bool ReadFolder(const std::string& dir, RealTraffic& traffic) {
    std::ifstream manifest(dir + "/manifest.tsv");
    if (!manifest) return false;
    std::string line;
    std::getline(manifest, line);  // column names
    while (std::getline(manifest, line)) {
        std::vector<std::string> cells;
        std::stringstream row(line);
        std::string cell;
        while (std::getline(row, cell, '\t')) cells.push_back(cell);
        // rfind with position 0 tests only the start of the cell, so a type of "2 ..." passes
        // while "12 ..." does not. The length test comes first because a short row has no
        // cells[2].
        if (cells.size() < 3 || cells[2].rfind("2 ", 0) != 0) continue;
        std::vector<uint8_t> bytes = ReadBytes(dir + "/" + cells[0]);
        // A datagram's header alone takes 12 bytes, so anything shorter, a missing file included,
        // is left out.
        if (bytes.size() < 12) continue;
        traffic.datagrams.push_back(std::move(bytes));
        // getline yields no cell for an empty last column, hence the size test. Datagrams without
        // a text are still kept, so texts can be shorter than datagrams and their indexes need not
        // match.
        if (cells.size() >= 4 && !cells[3].empty() && cells[3] != "<null>") traffic.texts.push_back(cells[3]);
    }
    traffic.source = dir;
    // A manifest that yields no usable datagram counts as failure, even though source is already
    // set by then.
    return !traffic.datagrams.empty();
}

// An output stream onto a file descriptor, for the report once standard
// output has been sent to /dev/null.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int descriptor) : fd(descriptor) { setp(buffer, buffer + sizeof buffer); }
    ~DescriptorBuffer() override { sync(); }

protected:
    // Called when the buffer is full: it is written out first, which makes room for c. An eof
    // argument asks for the flush alone, and not_eof turns it into a value that does not read as
    // failure.
    int overflow(int c) override {
        if (sync() != 0) return traits_type::eof();
        if (c != traits_type::eof()) {
            *pptr() = static_cast<char>(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        const char* at = pbase();
        while (at < pptr()) {
            // write may take fewer bytes than offered, so the loop goes on from where it stopped.
            ssize_t n = write(fd, at, static_cast<size_t>(pptr() - at));
            if (n <= 0) return -1;
            at += n;
        }
        setp(buffer, buffer + sizeof buffer);
        return 0;
    }

private:
    int fd;
    char buffer[4096];
};

}  // namespace

const RealTraffic& LoadRealTraffic() {
    // The lambda runs once, on the first call; later calls return the same object, so a change of
    // the environment after that has no effect.
    static const RealTraffic traffic = [] {
        RealTraffic t;
        const char* env = std::getenv("KELVORA_SHARED_DATA");
        std::string shared = env && *env ? env : KELVORA_SHARED_DATA;
        if (!ReadFolder(shared, t)) {
            // A failed read may have left its source behind, so the fallback starts from an empty
            // object.
            t = RealTraffic{};
            ReadFolder(KELVORA_OWN_DATA, t);
        }
        return t;
    }();
    return traffic;
}

void FillTableWith(const std::vector<std::string>& firstGrids, int squares, int callsPerSquare) {
    ResetSquares();
    std::vector<std::string> grids;
    std::set<std::string> seen;
    for (const std::string& g : firstGrids) {
        if (static_cast<int>(grids.size()) < squares && seen.insert(g).second) grids.push_back(g);
    }
    // i advances even when a name is already taken. With firstGrids {"AB00"} and 3 squares, AA00
    // is added, AB00 is skipped and AC00 completes the list. SquareName has 32400 names, so
    // squares must stay within what those and firstGrids can supply.
    for (int i = 0; static_cast<int>(grids.size()) < squares; ++i) {
        std::string g = SquareName(i);
        if (seen.insert(g).second) grids.push_back(g);
    }
    for (int call = 0; call < callsPerSquare; ++call) {
        for (int square = 0; square < squares; ++square) {
            ReportGrid(grids[static_cast<size_t>(square)].c_str(), CallOf(square, call, callsPerSquare).c_str());
        }
    }
}

void FillTable(int squares, int callsPerSquare) { FillTableWith({}, squares, callsPerSquare); }

int RunBenchmarks(int argc, char** argv) {
    // Text still buffered in stdout must leave before descriptor 1 is redirected, or it would end
    // up in /dev/null.
    std::fflush(stdout);
    int console = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    if (console < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) {
        std::fprintf(stderr, "cannot send standard output to /dev/null\n");
        return 1;
    }
    // Descriptor 1 keeps /dev/null open by itself after dup2.
    close(null);
    // The lines go through their queue and its writer, as in the program.
    DiagnosticsStart();
    DescriptorBuffer buffer(console);
    std::ostream report(&buffer);

    // Initialize takes its own flags out of argv, so whatever is left over can be reported as
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    report.flush();
    return 0;
}

}  // namespace kelvora::bench
