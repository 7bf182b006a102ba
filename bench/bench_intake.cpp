// The intake over real sockets: datagrams per second that the running
// program's receiver takes in and analyses, with 1000 active squares and a
// busy band's traffic, against a bare recvfrom loop on the same kind of
// socket fed by the same sender; and the datagrams lost when the sender is
// paced below the rate the receiver sustains. Run it in a network namespace
// of its own (bench/run.sh does): it binds system-picked ports on loopback.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "activity_state.h"
#include "receiver.h"
#include "bench_support.h"
#include "datagram_builder.h"
#include "decode_generator.h"
#include "http_server.h"
#include "platform.h"
#include "program.h"
#include "routes.h"
#include "square_table.h"
#include "status_text.h"

namespace kelvora::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSquares = 1000;
constexpr int kCalls = 3;
constexpr int kSenderThreads = 8;  // as many as outrun one receiver by far
constexpr int kBatch = 32;         // datagrams per sendmmsg at full speed
constexpr int kPacedBatch = 16;    // and when paced, a batch every 100 us or so per thread
constexpr auto kWarmUp = std::chrono::milliseconds(100);
constexpr auto kWindow = std::chrono::milliseconds(500);
constexpr auto kPacedRun = std::chrono::milliseconds(1000);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

const std::vector<std::vector<uint8_t>>& TrafficDatagrams() {
    static const std::vector<std::vector<uint8_t>> datagrams = [] {
        std::vector<std::vector<uint8_t>> d;
        for (const std::string& t : TrafficTexts(kSquares, kCalls)) d.push_back(test::DecodeDatagram(t));
        return d;
    }();
    return datagrams;
}

// Threads that send the traffic datagrams in turn to 127.0.0.1:port, each
// from its own connected socket in batches, either as fast as they can
// (rate 0, batches of kBatch) or paced to `rate` datagrams per second in all
// (batches of kPacedBatch, the threads' batches spread over the period).
class Sender {
public:
    void Start(uint16_t port, double rate, int threads) {
        stop.store(false);
        sent.store(0);
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([this, port, rate, t, threads] { Run(port, rate / threads, t, threads); });
    }
    void Stop() {
        stop.store(true);
        for (std::thread& w : workers) w.join();
        workers.clear();
    }
    uint64_t Sent() const { return sent.load(); }

private:
    void Run(uint16_t port, double rate, int phase, int threads) {
        int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s < 0) return;
        if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(s);
            return;
        }
        prctl(PR_SET_TIMERSLACK, 1UL);  // wake when due, not up to 50 us later
        const auto& datagrams = TrafficDatagrams();
        size_t next = static_cast<size_t>(phase) * 997 % datagrams.size();
        mmsghdr messages[kBatch];
        iovec vectors[kBatch];
        Clock::time_point due = Clock::now();
        const int batch = rate > 0 ? kPacedBatch : kBatch;
        const auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(rate > 0 ? batch / rate : 0));
        due += period * phase / threads;
        while (!stop.load(std::memory_order_relaxed)) {
            for (int i = 0; i < batch; ++i) {
                const auto& d = datagrams[next];
                if (++next == datagrams.size()) next = 0;
                vectors[i].iov_base = const_cast<uint8_t*>(d.data());
                vectors[i].iov_len = d.size();
                std::memset(&messages[i], 0, sizeof messages[i]);
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            int n = sendmmsg(s, messages, static_cast<unsigned>(batch), 0);
            if (n > 0) sent.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
            if (rate > 0) {
                due += period;
                // Sleeping, not spinning, leaves the cores to the receiver:
                // a spinning sender that the scheduler puts beside it
                // preempts it for milliseconds, and the queue overflows.
                std::this_thread::sleep_until(due);
            }
        }
        close(s);
    }

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sent{0};
    std::vector<std::thread> workers;
};

// Waits until `count` has not moved for 50 ms: the receiver has drained its
// queue.
template <typename Count>
uint64_t Settled(Count count) {
    uint64_t last = count();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        uint64_t now = count();
        if (now == last) return now;
        last = now;
    }
}

// One measured window of a receiver fed by the senders at full speed: the
// datagrams it counted per second.
template <typename Count>
double SaturatedRate(uint16_t port, Count count) {
    Sender sender;
    sender.Start(port, 0, kSenderThreads);
    std::this_thread::sleep_for(kWarmUp);
    uint64_t c0 = count();
    Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(kWindow);
    uint64_t c1 = count();
    Clock::time_point t1 = Clock::now();
    sender.Stop();
    Settled(count);
    return static_cast<double>(c1 - c0) / Seconds(t1 - t0);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---- The reference: a bare recvfrom loop --------------------------------

// A socket made and bound as the program makes its own (UdpOpen, UdpBind),
// read by a thread that only counts. It runs until the process ends.
struct BareReceiver {
    Socket socket = kNoSocket;
    uint16_t port = 0;
    std::atomic<uint64_t> received{0};
};

BareReceiver& Bare() {
    static BareReceiver bare;
    static bool started = [] {
        bare.socket = UdpOpen();
        if (!UdpBind(bare.socket, 0)) return false;
        bare.port = SocketLocalPort(bare.socket);
        std::thread([] {
            static uint8_t buffer[kDatagramCapacity];
            while (UdpReceive(bare.socket, buffer, kDatagramCapacity - 1) >= 0) {
                bare.received.fetch_add(1, std::memory_order_relaxed);
            }
        }).detach();
        return true;
    }();
    if (!started) bare.port = 0;
    return bare;
}

uint64_t BareCount() { return Bare().received.load(std::memory_order_relaxed); }

// ---- The running program ----------------------------------------------

HttpServer server;
const HttpHandler handler = RouteHandler(&kProgramRoutes);
double sustainedRate = 0;  // datagrams per second, from BM_Intake_AgainstBareLoop

// Starts the program once, as the front ends do (ports picked by the system),
// fills the table with 1000 squares of 3 calls and runs the main loop's
// one-second tick on a thread of its own, as the status window would.
uint16_t ProgramIntakePort() {
    static uint16_t port = [] {
        ProgramPorts ports{0, "127.0.0.1", 0, GroupInterfaces::loopbackOnly};
        if (StartProgram(server, handler, ports) != StartOutcome::running) return uint16_t{0};
        FillTable(kSquares, kCalls);
        std::thread([] {
            char text[kStatusTextCapacity];
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                StatusTick(text, sizeof text);
            }
        }).detach();
        return SocketLocalPort(intakeReceiver.socket);
    }();
    return port;
}

uint64_t ProgramCount() { return activity.udpMessageCount.load(std::memory_order_relaxed); }

// The program and the bare loop, each fed by the same senders at full speed,
// one window each per round, the rounds alternating which goes first (the
// machine is shared: what else runs moves both), the median of each.
void BM_Intake_AgainstBareLoop(benchmark::State& state) {
    uint16_t program = ProgramIntakePort();
    uint16_t bare = Bare().port;
    if (program == 0 || bare == 0) {
        state.SkipWithError(program == 0 ? "the program did not start" : "cannot bind a UDP socket");
        return;
    }
    std::vector<double> programRates;
    std::vector<double> bareRates;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        const bool programFirst = programRates.size() % 2 == 1;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == programFirst) {
                programRates.push_back(SaturatedRate(program, ProgramCount));
            } else {
                bareRates.push_back(SaturatedRate(bare, BareCount));
            }
        }
        state.SetIterationTime(Seconds(Clock::now() - t0));
    }
    sustainedRate = Median(programRates);
    state.counters["program_per_second"] = sustainedRate;
    state.counters["bare_per_second"] = Median(bareRates);
    state.counters["squares"] = activity.squareCount;
}
BENCHMARK(BM_Intake_AgainstBareLoop)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The sender paced at a share (per cent, the second argument) of the rate
// the program sustained above, for one second, into the program (first
// argument 1) or into the bare loop (0), which shows what the machine itself
// loses at that rate; drops = sent - counted.
void BM_Intake_Paced(benchmark::State& state) {
    bool program = state.range(0) != 0;
    uint16_t port = program ? ProgramIntakePort() : Bare().port;
    uint64_t (*count)() = program ? ProgramCount : BareCount;
    if (port == 0 || sustainedRate <= 0) {
        state.SkipWithError("needs BM_Intake_AgainstBareLoop first");
        return;
    }
    double rate = sustainedRate * static_cast<double>(state.range(1)) / 100.0;
    uint64_t sent = 0;
    uint64_t counted = 0;
    double seconds = 0;
    for (auto _ : state) {
        uint64_t c0 = Settled(count);
        Sender sender;
        Clock::time_point t0 = Clock::now();
        sender.Start(port, rate, kSenderThreads);
        std::this_thread::sleep_for(kPacedRun);
        sender.Stop();
        Clock::time_point t1 = Clock::now();
        uint64_t c1 = Settled(count);
        state.SetIterationTime(Seconds(t1 - t0));
        seconds += Seconds(t1 - t0);
        sent += sender.Sent();
        counted += c1 - c0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(counted));
    state.counters["offered_per_second"] = static_cast<double>(sent) / seconds;
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["drops"] = static_cast<double>(sent - std::min(sent, counted));
}
BENCHMARK(BM_Intake_Paced)
    ->ArgNames({"program", "percent"})
    ->Args({1, 25})
    ->Args({0, 25})
    ->Args({1, 50})
    ->Args({0, 50})
    ->Args({1, 90})
    ->Args({0, 90})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvora::bench

int main(int argc, char** argv) { return kelvora::bench::RunBenchmarks(argc, argv); }
