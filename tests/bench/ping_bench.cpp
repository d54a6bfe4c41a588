// Probing a long server list: /api/ping's work for 500 servers on loopback.
//   build/tests/bench/bench_ping
// Most servers answer or refuse within a millisecond; the "stalled" ones point at a listener
// whose queue is full, so they wait out the whole 4 s limit. Counters: results that differ
// from what the target should give, and the most threads and descriptors seen during a run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "account/ping.h"
#include "support/child_process.h"
#include "support/loopback_listener.h"
#include "support/sandbox.h"

namespace zarn {
namespace {

using testing::loopbackListener;

int countOf(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return std::stoi(line.substr(std::string_view(field).size()));
    return 0;
}

int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Samples the process's threads and descriptors while it lives.
class peakSampler {
public:
    peakSampler()
        : thread_([this] {
              while (!stop_) {
                  threads = std::max(threads.load(), countOf("Threads:"));
                  descriptors = std::max(descriptors.load(), openDescriptors());
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~peakSampler() {
        stop_ = true;
        thread_.join();
    }
    std::atomic<int> threads = 0, descriptors = 0;

private:
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

enum class target { answering, closed, byName, stalled };

void pingServersBench(benchmark::State& bench) {
    const int count = static_cast<int>(bench.range(0));
    const int stalledCount = static_cast<int>(bench.range(1));
    std::vector<std::unique_ptr<loopbackListener>> answering;
    for (int i = 0; i < 10; ++i) answering.push_back(std::make_unique<loopbackListener>());
    std::vector<int> closed;
    for (int i = 0; i < 10; ++i) closed.push_back(loopbackListener().port());

    std::int64_t unexpected = 0;
    int peakThreads = 0, peakDescriptors = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        testing::sandbox box;
        stateStore store{[&] { return box / "state.json"; }};
        loopbackListener stalled("127.0.0.1", loopbackListener::mode::full);
        (void)testing::loopbackConnects(stalled.port());  // fills its queue
        std::vector<target> targets;
        store.with([&](state& s) {
            for (int i = 0; i < count; ++i) {
                target t = i < stalledCount ? target::stalled : static_cast<target>(i % 3);
                int port = t == target::closed    ? closed[i % closed.size()]
                           : t == target::stalled ? stalled.port()
                                                  : answering[i % answering.size()]->port();
                s.Servers.push_back(server{.Tag = "srv-" + std::to_string(i),
                                           .Address = t == target::byName ? "localhost" : "127.0.0.1",
                                           .Port = port});
                targets.push_back(t);
            }
        });
        auto sampler = std::make_unique<peakSampler>();
        bench.ResumeTiming();

        pingServers(store);

        bench.PauseTiming();
        peakThreads = std::max(peakThreads, sampler->threads.load());
        peakDescriptors = std::max(peakDescriptors, sampler->descriptors.load());
        sampler.reset();
        store.with([&](const state& s) {
            for (std::size_t i = 0; i < targets.size(); ++i) {
                bool answered = s.Servers[i].Ping >= 1;
                bool shouldAnswer = targets[i] == target::answering || targets[i] == target::byName;
                if (targets[i] != target::stalled && answered != shouldAnswer) ++unexpected;
            }
        });
        bench.ResumeTiming();
    }
    bench.counters["unexpected"] = static_cast<double>(unexpected);
    bench.counters["peak_threads"] = peakThreads;
    bench.counters["peak_fds"] = peakDescriptors;
}

// The same list probed one server after another, for comparison.
void oneAfterAnotherBench(benchmark::State& bench) {
    loopbackListener answering;
    const int closed = loopbackListener().port();
    std::vector<server> servers;
    for (int i = 0; i < bench.range(0); ++i)
        servers.push_back(server{.Address = i % 3 == 2 ? "localhost" : "127.0.0.1",
                                 .Port = i % 3 == 1 ? closed : answering.port()});
    for (auto _ : bench)
        for (const server& s : servers) benchmark::DoNotOptimize(measurePing(s));
}

BENCHMARK(pingServersBench)->ArgNames({"servers", "stalled"})->Args({500, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(pingServersBench)->ArgNames({"servers", "stalled"})->Args({500, 20})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// Every server waits out the limit at once (a machine gone offline): the most threads and sockets.
BENCHMARK(pingServersBench)->ArgNames({"servers", "stalled"})->Args({500, 500})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(oneAfterAnotherBench)->ArgNames({"servers"})->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zarn

BENCHMARK_MAIN();
