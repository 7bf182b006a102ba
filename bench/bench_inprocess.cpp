// In-process costs, no sockets: the analysis of one decoded message with its
// table update, the whole 1000-square KML document, the map's GeoJSON, the
// expiry sweep, and one request's head read and checked.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "activity_state.h"
#include "bench_support.h"
#include "datagram_builder.h"
#include "decode_generator.h"
#include "geojson_document.h"
#include "host_rule.h"
#include "http_connection.h"
#include "message_analysis.h"
#include "kml_document.h"
#include "platform.h"
#include "receiver.h"
#include "routes.h"
#include "square_table.h"
#include "squares_document.h"

namespace kelvora::bench {
namespace {

constexpr int kSquares = 1000;
constexpr int kCalls = 3;

uint32_t fakeNow = 1000000;
uint32_t FakeTick() { return fakeNow; }

// AnalyzeMessage splits its text in place, so each round works on a copy,
// as the receiver works on its own buffer. The copy costs a few nanoseconds.
void AnalyzeTexts(benchmark::State& state, const std::vector<std::string>& texts) {
    if (texts.empty()) {
        state.SkipWithError("no texts");
        return;
    }
    char text[1024];
    size_t i = 0;
    for (auto _ : state) {
        const std::string& t = texts[i];
        size_t n = t.size() < sizeof text - 1 ? t.size() : sizeof text - 1;
        std::memcpy(text, t.data(), n);
        text[n] = 0;
        AnalyzeMessage(text);
        benchmark::ClobberMemory();
        if (++i == texts.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The real decoded texts over a table of 1000 squares of 3 calls whose first
// squares are the grids those texts name: their grid reports land on active
// squares, and most of their calls are new to the table, so a report without
// a grid searches every square and finds nothing, as for a station heard for
// the first time.
void BM_AnalyzeMessage_RealTexts(benchmark::State& state) {
    squareTableHooks = kDefaultSquareTableHooks;
    const RealTraffic& real = LoadRealTraffic();
    std::vector<std::string> grids;
    for (const std::string& t : real.texts) {
        size_t space = t.find_last_of(' ');
        std::string last = space == std::string::npos ? t : t.substr(space + 1);
        if (IsGrid(last.c_str())) grids.push_back(last);
    }
    FillTableWith(grids, kSquares, kCalls);
    state.SetLabel(std::to_string(real.texts.size()) + " real texts");
    AnalyzeTexts(state, real.texts);
}
BENCHMARK(BM_AnalyzeMessage_RealTexts);

// A busy band's traffic (decode_generator.h): one decode in three carries a
// grid, the others refresh a call the table holds.
void BM_AnalyzeMessage_Traffic(benchmark::State& state) {
    squareTableHooks = kDefaultSquareTableHooks;
    FillTable(kSquares, kCalls);
    static const std::vector<std::string> texts = TrafficTexts(kSquares, kCalls);
    AnalyzeTexts(state, texts);
}
BENCHMARK(BM_AnalyzeMessage_Traffic);

// The whole in-process path of one datagram of that traffic: the header
// check, the Decode walk, the analysis and the table update. The copy into
// the receive buffer stands for what recvfrom does.
void BM_HandleDatagram_Traffic(benchmark::State& state) {
    squareTableHooks = kDefaultSquareTableHooks;
    FillTable(kSquares, kCalls);
    static const std::vector<std::vector<uint8_t>> datagrams = [] {
        std::vector<std::vector<uint8_t>> d;
        for (const std::string& t : TrafficTexts(kSquares, kCalls)) d.push_back(test::DecodeDatagram(t));
        return d;
    }();
    size_t i = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& d = datagrams[i];
        std::memcpy(intakeReceiver.datagrams[0], d.data(), d.size());
        HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>(d.size()));
        benchmark::ClobberMemory();
        if (++i == datagrams.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HandleDatagram_Traffic);

// The two table operations alone, on 1000 squares of 3 calls.
void BM_RefreshByCall(benchmark::State& state) {
    squareTableHooks = kDefaultSquareTableHooks;
    FillTable(kSquares, kCalls);
    std::vector<std::string> calls;
    for (int s = 0; s < kSquares; s += 7) calls.push_back(CallOf(s, s % kCalls, kCalls));
    size_t i = 0;
    for (auto _ : state) {
        RefreshByCall(calls[i].c_str());
        if (++i == calls.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RefreshByCall);

void BM_ReportGrid_Known(benchmark::State& state) {
    squareTableHooks = kDefaultSquareTableHooks;
    FillTable(kSquares, kCalls);
    std::vector<std::pair<std::string, std::string>> reports;
    for (int s = 0; s < kSquares; s += 7) reports.emplace_back(SquareName(s), CallOf(s, s % kCalls, kCalls));
    size_t i = 0;
    for (auto _ : state) {
        ReportGrid(reports[i].first.c_str(), reports[i].second.c_str());
        if (++i == reports.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ReportGrid_Known);

// The same two on 1000 full squares (kMaxSquareCalls calls each, about 700
// bytes of text): a refresh of a call one square holds, and a flood's new
// call for a full square, which is searched for in its text and turned away.
// Each is bounded by the texts' bound, whatever a sender has sent.
void BM_RefreshByCall_FullSquares(benchmark::State& state) {
    squareTableHooks = kDefaultSquareTableHooks;
    FillTable(kSquares, kMaxSquareCalls);
    if (activity.squares[0]->callCount != kMaxSquareCalls) state.SkipWithError("the squares are not full");
    std::vector<std::string> calls;
    for (int s = 0; s < kSquares; s += 7) calls.push_back(CallOf(s, s % kMaxSquareCalls, kMaxSquareCalls));
    size_t i = 0;
    for (auto _ : state) {
        RefreshByCall(calls[i].c_str());
        if (++i == calls.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RefreshByCall_FullSquares);

void BM_ReportGrid_NewCallForFullSquare(benchmark::State& state) {
    squareTableHooks = kDefaultSquareTableHooks;
    FillTable(kSquares, kMaxSquareCalls);
    const std::string grid = SquareName(0);
    std::vector<std::string> calls;
    for (int c = 0; c < 1024; ++c) calls.push_back(CallName(10000000 + c));
    size_t i = 0;
    for (auto _ : state) {
        ReportGrid(grid.c_str(), calls[i].c_str());
        if (++i == calls.size()) i = 0;
    }
    if (activity.squares[0]->callCount != kMaxSquareCalls) state.SkipWithError("the square took more calls");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ReportGrid_NewCallForFullSquare);

// The whole /kml document of 1000 squares of 3 calls, as HandleRequest builds
// it under the lock before sending: every placemark and the histogram. In
// the first, every square's age moves on by a minute between two builds, so
// every placemark changes; in the second the table stands still between
// builds, as between two fetches within the same minute.
void BuildDocumentRounds(benchmark::State& state, bool agesMove) {
    squareTableHooks = kDefaultSquareTableHooks;
    squareTableHooks.tick = FakeTick;
    FillTable(kSquares, kCalls);
    // Ages spread over the colour table, as on a live map.
    for (int i = 0; i < activity.squareCount; ++i) activity.squares[i]->lastHeard = fakeNow - (i % 15) * 60000u;
    int64_t bytes = 0;
    uint32_t round = 0;
    for (auto _ : state) {
        uint32_t now = agesMove ? fakeNow + (++round % 15) * 60000u : fakeNow;
        LockEnter(&activity.lock);
        int length = BuildDocument(now);
        LockLeave(&activity.lock);
        benchmark::DoNotOptimize(length);
        bytes += length;
    }
    state.SetBytesProcessed(bytes);
    state.counters["body_bytes"] = static_cast<double>(bytes / static_cast<int64_t>(state.iterations()));
}

void BM_BuildDocument_AgesMove(benchmark::State& state) { BuildDocumentRounds(state, true); }
BENCHMARK(BM_BuildDocument_AgesMove)->Unit(benchmark::kMicrosecond);

void BM_BuildDocument_Unchanged(benchmark::State& state) { BuildDocumentRounds(state, false); }
BENCHMARK(BM_BuildDocument_Unchanged)->Unit(benchmark::kMicrosecond);

// The map's GeoJSON of the same table, built whole under the lock into a
// buffer kept from one build to the next; every square's age moves on by a
// minute between builds.
void BM_BuildGeoJson(benchmark::State& state) {
    squareTableHooks = kDefaultSquareTableHooks;
    squareTableHooks.tick = FakeTick;
    FillTable(kSquares, kCalls);
    for (int i = 0; i < activity.squareCount; ++i) activity.squares[i]->lastHeard = fakeNow - (i % 15) * 60000u;
    ByteBuffer buffer;
    int64_t bytes = 0;
    uint32_t round = 0;
    for (auto _ : state) {
        uint32_t now = fakeNow + (++round % 15) * 60000u;
        LockEnter(&activity.lock);
        bool built = BuildGeoJson(now, &buffer);
        LockLeave(&activity.lock);
        if (!built) {
            state.SkipWithError("out of memory");
            return;
        }
        benchmark::DoNotOptimize(buffer.data);
        bytes += static_cast<int64_t>(buffer.length);
    }
    state.SetBytesProcessed(bytes);
    state.counters["body_bytes"] = static_cast<double>(bytes / static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BuildGeoJson)->Unit(benchmark::kMicrosecond);

// What the server does for /squares.geojson when every square's age moved on
// by a minute since the last request: the table's changes noticed, the
// squares' part written straight into the buffer that is sent, the
// counters written in front of it.
void BM_SquaresDocument_AgesMove(benchmark::State& state) {
    squareTableHooks = kDefaultSquareTableHooks;
    squareTableHooks.tick = FakeTick;
    FillTable(kSquares, kCalls);
    const uint32_t start = fakeNow;
    int64_t bytes = 0;
    for (auto _ : state) {
        fakeNow += 60000;
        SharedBuffer* document = SquaresDocument();
        char lead[kBodyLeadCapacity];
        size_t leadLength = SquaresDocumentLead(lead);
        if (!document) {
            state.SkipWithError("out of memory");
            return;
        }
        bytes += static_cast<int64_t>(leadLength + document->length);
        SharedBufferRelease(document);
    }
    fakeNow = start;
    state.SetBytesProcessed(bytes);
    state.counters["body_bytes"] = static_cast<double>(bytes / static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SquaresDocument_AgesMove)->Unit(benchmark::kMicrosecond);

// The expiry sweep of the main thread's tick over 1000 squares: the usual
// sweep, where no square is due, and one that drops all 1000.
void BM_ExpireSquares_NoneDue(benchmark::State& state) {
    squareTableHooks = kDefaultSquareTableHooks;
    squareTableHooks.tick = FakeTick;
    FillTable(kSquares, kCalls);
    for (auto _ : state) {
        LockEnter(&activity.lock);
        ExpireSquares(fakeNow + 1000);
        LockLeave(&activity.lock);
    }
    if (activity.squareCount != kSquares) state.SkipWithError("squares were dropped");
}
BENCHMARK(BM_ExpireSquares_NoneDue)->Unit(benchmark::kMicrosecond);

// A sweep does not examine the entry it moves into a freed slot, so one
// sweep over 1000 due squares drops about half of them; the next takes the rest.
void BM_ExpireSquares_AllDue(benchmark::State& state) {
    squareTableHooks = kDefaultSquareTableHooks;
    squareTableHooks.tick = FakeTick;
    int64_t dropped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FillTable(kSquares, kCalls);
        state.ResumeTiming();
        LockEnter(&activity.lock);
        ExpireSquares(fakeNow + kSquareTimeoutMs + 1);
        LockLeave(&activity.lock);
        dropped += kSquares - activity.squareCount;
    }
    state.counters["dropped_per_sweep"] = static_cast<double>(dropped) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ExpireSquares_AllDue)->Unit(benchmark::kMicrosecond);

// One request's head as the server takes it: the parser over the bytes (its
// fields read into views), the keep-alive rule, and the handler's Host rule,
// the part every request pays before any document; the bytes are copied back
// each round, as the parser cuts them in place.
bool CheckHostOnly(void*, const HttpRequest& request, Response*) { return NamesThisServer(request); }

void TakeHeads(benchmark::State& state, const std::string& head) {
    HttpHandler handler{CheckHostOnly, nullptr, nullptr};
    handler.listenAddress = 0x7F000001;
    handler.listenPort = kServerPort;
    HttpConnection connection(kNoSocket, handler);
    std::vector<char> buffer(head.size());
    for (auto _ : state) {
        std::memcpy(buffer.data(), head.data(), head.size());
        int32_t taken = connection.TakeRequest(buffer.data(), static_cast<int32_t>(buffer.size()));
        if (taken != static_cast<int32_t>(head.size())) {
            state.SkipWithError("the request was not taken whole and kept");
            return;
        }
        connection.response.Release();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * head.size()));
}

// Google Earth's refetch of the feed, and Chromium's poll of the map's data.
void BM_TakeRequest_GoogleEarth(benchmark::State& state) {
    TakeHeads(state,
              "GET /kml HTTP/1.1\r\nAccept: application/vnd.google-earth.kml+xml, application/vnd.google-earth.kmz, "
              "image/*, */*\r\nUser-Agent: GoogleEarth/7.3.6.9345(Windows;Microsoft Windows (6.2.9200.0);en;kml:2.2;"
              "client:Pro;type:default)\r\nAccept-Encoding: gzip, deflate\r\nAccept-Language: en-US,*\r\n"
              "Connection: keep-alive\r\nHost: 127.0.0.1:2280\r\n\r\n");
}
BENCHMARK(BM_TakeRequest_GoogleEarth);

void BM_TakeRequest_Chromium(benchmark::State& state) {
    TakeHeads(state,
              "GET /squares.geojson HTTP/1.1\r\nHost: 127.0.0.1:2280\r\nConnection: keep-alive\r\n"
              "sec-ch-ua-platform: \"Linux\"\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 "
              "(KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36\r\nsec-ch-ua: \"Chromium\";v=\"131\", "
              "\"Not_A Brand\";v=\"24\"\r\nsec-ch-ua-mobile: ?0\r\nAccept: */*\r\nSec-Fetch-Site: same-origin\r\n"
              "Sec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\nReferer: http://127.0.0.1:2280/\r\n"
              "Accept-Encoding: gzip, deflate, br, zstd\r\nAccept-Language: en-US,en;q=0.9\r\n\r\n");
}
BENCHMARK(BM_TakeRequest_Chromium);

}  // namespace
}  // namespace kelvora::bench

int main(int argc, char** argv) {
    kelvora::NetStartup();
    kelvora::LockInit(&kelvora::activity.lock);
    return kelvora::bench::RunBenchmarks(argc, argv);
}
