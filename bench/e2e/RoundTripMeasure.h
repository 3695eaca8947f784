// Timing of round trips for the end-to-end benchmarks: each iteration's own time (the
// benchmarks run with manual time) and the median and 99th percentile as counters.
// Used by the benchmark programs of this folder only.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace terv::bench {

// Runs `round` once per iteration, timing each; reports median and p99 in microseconds.
template <typename Round>
inline void Measure(benchmark::State& state, Round&& round) {
    std::vector<double> samples;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        if (!round()) {
            state.SkipWithError("round trip failed");
            break;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
    }
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

}  // namespace terv::bench
