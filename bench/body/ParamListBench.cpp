// SetValue of N distinct small pairs into a fresh body, and GetValue of each of them.
// Time per operation for N = 1,000 and 10,000 gives the scaling exponent.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "body/RequestBuffer.h"

namespace {

// The running number makes every key distinct, so no SetValue replaces an earlier pair: a count of
// 1000 gives key0 to key999.
std::vector<std::string> Keys(int count) {
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) keys.push_back("key" + std::to_string(i));
    return keys;
}

void SetValuePerPair(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    // The keys are made before the timed loop, so building their strings does not count.
    const auto keys = Keys(count);
    for (auto _ : state) {
        // A fresh body for each iteration; a reused one would already hold the keys, and the calls
        // would replace pairs instead of adding them.
        terv::RequestBuffer body;
        body.SetValue("_CA", "2.3");
        body.SetValue("_ENDIAN", "0");
        for (const auto& key : keys) body.SetValue(key.c_str(), "value");
        benchmark::DoNotOptimize(body.Text());
    }
    // Counts only the generated keys; the two leading pairs are timed but not counted.
    state.SetItemsProcessed(state.iterations() * count);
}

void GetValuePerPair(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto keys = Keys(count);
    terv::RequestBuffer body;
    for (const auto& key : keys) body.SetValue(key.c_str(), "value");
    char out[16];
    for (auto _ : state) {
        // The length passed is one less than the size of out, which leaves a byte spare; "value"
        // needs only 5 characters.
        for (const auto& key : keys) body.GetValue(key.c_str(), out, 15);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// Ten times the pairs in ten times the time means exponent 1; a hundred times the time means 2.
BENCHMARK(SetValuePerPair)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(GetValuePerPair)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
