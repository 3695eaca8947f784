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

// Runs `baseline` and `measured` alternately, once each per iteration, so that both see
// the same load; the iteration time is the measured round's. Reports both medians in
// microseconds and "ratio", the measured median over the baseline median.
template <typename Baseline, typename Measured>
inline void MeasureAgainst(benchmark::State& state, Baseline&& baseline, Measured&& measured) {
    std::vector<double> baselineSamples;
    std::vector<double> measuredSamples;
    const auto timed = [](auto&& round, std::vector<double>& samples) {
        const auto started = std::chrono::steady_clock::now();
        const bool ok = round();
        samples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() * 1e6);
        return ok;
    };
    for (auto _ : state) {
        if (!timed(baseline, baselineSamples) || !timed(measured, measuredSamples)) {
            state.SkipWithError("round trip failed");
            break;
        }
        state.SetIterationTime(measuredSamples.back() / 1e6);
    }
    if (measuredSamples.empty() || measuredSamples.size() != baselineSamples.size()) return;
    const auto median = [](std::vector<double> samples) {
        std::sort(samples.begin(), samples.end());
        return samples[samples.size() / 2];
    };
    state.counters["baseline_median_us"] = median(baselineSamples);
    state.counters["median_us"] = median(measuredSamples);
    state.counters["ratio"] = median(measuredSamples) / median(baselineSamples);
}

}  // namespace terv::bench
