// Shared pieces of the benchmark programs: the real WSJT-X texts and
// datagrams, filling the square table, and a main that keeps the program's
// diagnostic lines out of the benchmark's report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvora::bench {

// The real Decode datagrams and their message texts: every type-2 datagram in
// the shared folder of real traffic (KELVORA_SHARED_DATA, or the folder beside
// the repository), else the project's own copies in tests/data/wsjtx. Empty
// when neither is there. `source` says which was read.
struct RealTraffic {
    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<std::string> texts;  // non-empty message texts, in file order
    std::string source;
};
const RealTraffic& LoadRealTraffic();

// Empties the table, then reports every (call, grid) of FillTexts(squares,
// callsPerSquare) to it directly, so it holds `squares` squares of
// `callsPerSquare` calls each. The lock must be ready.
void FillTable(int squares, int callsPerSquare);

// Same, but the squares named in `firstGrids` come first (each once), then
// generated ones until there are `squares`.
void FillTableWith(const std::vector<std::string>& firstGrids, int squares, int callsPerSquare);

// Runs the registered benchmarks. The program's own diagnostic lines
// ("%s from %s", "refresh %s by %s", ...) go to /dev/null, as in the windowed
// program whose standard output nobody reads; the report goes to the
// original standard output and, with --benchmark_out, to a file.
int RunBenchmarks(int argc, char** argv);

}  // namespace kelvora::bench
