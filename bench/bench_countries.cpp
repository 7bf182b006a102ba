// The country of a call: 10,000 calls looked up in the list in use (the
// built-in one), plain calls shaped like real ones and one in ten with a
// slash (a location prefix before or after, /P, /MM, a call district), and
// the reading of the built-in list at the start. Prints the sizes of the
// list built into the program and of the table read from it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "countries.h"
#include "decode_generator.h"

using namespace kelvora;

namespace {

constexpr int kCalls = 10000;

std::vector<std::string> Calls() {
    static const char* const kForms[] = {"KH6/%s", "%s/P",   "%s/MM",   "%s/4", "F/%s",
                                         "%s/VE3", "%s/QRP", "VP2E/%s", "%s/M", "%s/KH6"};
    std::vector<std::string> calls;
    for (int i = 0; i < kCalls; ++i) {
        std::string call = bench::CallName(i * 7919);
        if (i % 10 == 9) {
            char text[64];
            std::snprintf(text, sizeof text, kForms[(i / 10) % 10], call.c_str());
            call = text;
        }
        calls.push_back(call);
    }
    return calls;
}

void BM_LookupTenThousandCalls(benchmark::State& state) {
    const std::vector<std::string> calls = Calls();
    CountriesInUse();
    int placed = 0;
    for (auto _ : state) {
        placed = 0;
        for (const std::string& call : calls) {
            CountryInfo info;
            placed += LookupCountry(call.data(), call.size(), &info);
            benchmark::DoNotOptimize(info);
        }
    }
    state.counters["placed"] = placed;
    state.counters["per_call_ns"] =
        benchmark::Counter(static_cast<double>(kCalls),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LookupTenThousandCalls)->Unit(benchmark::kMillisecond);

// The bytes the table read from a list takes in memory.
size_t TableBytes(const CountryTable& t) {
    size_t names = 0;
    for (int i = 0; i < t.entityCount; ++i) {
        names += std::string(t.entities[i].name).size() + 1 + std::string(t.entities[i].prefix).size() + 1;
    }
    return sizeof(CountryTable) + names + t.entityCount * sizeof(CountryEntity) +
           (t.exactCount + t.prefixCount) * (sizeof(uint64_t) + sizeof(CountryEntry)) +
           t.placeCount * sizeof(CountryPlace) +
           ((size_t{1} << kExactFilterBits) + (size_t{1} << kPrefixFilterBits)) / 8 +
           ((size_t{1} << kExactBucketBits) + 1 + (size_t{1} << kPrefixBucketBits) + 1) * sizeof(uint32_t);
}

void BM_ReadBuiltInList(benchmark::State& state) {
    state.counters["builtin_bytes"] =
        static_cast<double>(kBuiltInCountryTextLength + kCountryNumberCount * sizeof(CountryNumber));
    state.counters["table_bytes"] = static_cast<double>(TableBytes(CountriesInUse()));
    for (auto _ : state) {
        CountryTable table;
        CountryParseResult r =
            ParseCountryText(reinterpret_cast<const char*>(kBuiltInCountryText), kBuiltInCountryTextLength,
                             kCountryNumbers, kCountryNumberCount, &table);
        benchmark::DoNotOptimize(r);
        FreeCountryTable(&table);
    }
}
BENCHMARK(BM_ReadBuiltInList)->Unit(benchmark::kMillisecond);

// The process's resident memory in KiB (Linux's /proc/self/status), 0 when unknown.
long ResidentKib() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    }
    std::fclose(f);
    return kib;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> calls = Calls();
    const long before = ResidentKib();
    const CountryTable& t = CountriesInUse();
    const long read = ResidentKib();
    for (const std::string& call : calls) {
        CountryInfo info;
        LookupCountry(call.data(), call.size(), &info);
    }
    const long looked = ResidentKib();
    const size_t heap = TableBytes(t);
    std::printf(
        "built-in list: %zu bytes of text, %d entity numbers (%zu bytes); read: %d entities, %u whole calls, "
        "%u prefixes, %zu bytes\n",
        kBuiltInCountryTextLength, kCountryNumberCount, kCountryNumberCount * sizeof(CountryNumber), t.entityCount,
        t.exactCount, t.prefixCount, heap);
    std::printf("resident memory: %ld KiB before the list is read, %ld KiB after, %ld KiB after %d look-ups\n", before,
                read, looked, kCalls);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
