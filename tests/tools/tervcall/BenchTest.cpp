/*
 * Checks the latency percentiles of a benchmark run and the text and JSON reports made from its
 * result. One small sample result feeds both report tests, so the two formats can be compared
 * figure by figure. A default result covers the run without calls.
 */
#include "tools/tervcall/Bench.h"

#include <gtest/gtest.h>

namespace terv::tervcall {
namespace {

TEST(Bench, PercentileByNearestRank) {
    const std::vector<double> hundred = [] {
        std::vector<double> values;
        for (int i = 1; i <= 100; ++i) values.push_back(i);
        return values;
    }();
    const struct {
        std::vector<double> sorted;
        double p;
        double expected;
    } cases[] = {
        {{}, 50, 0},       {{7}, 50, 7},          {{7}, 99.9, 7},        {hundred, 50, 50},
        {hundred, 90, 90}, {hundred, 99, 99},     {hundred, 99.9, 100},  {hundred, 100, 100},
        {hundred, 0, 1},   {{1, 2, 3, 4}, 50, 2}, {{1, 2, 3, 4}, 51, 3},
    };
    for (const auto& check : cases) EXPECT_EQ(Percentile(check.sorted, check.p), check.expected) << check.p;
}

BenchResult SampleResult() {
    BenchResult result;
    // Six calls with one failure leave five latencies, and the expected rate counts those five: 5
    // / 0.5 s = 10 calls/s.
    result.calls = 6;
    result.failures = 1;
    result.seconds = 0.5;
    result.latencyMicroseconds = {600, 700, 1100, 1500, 5000};
    return result;
}

// Buckets double in width, and bars scale to the fullest one, so a count of 1 beside 2 gets half a
// bar. The empty bucket between filled ones keeps its row.
TEST(Bench, TextHasRateFailuresPercentilesAndHistogram) {
    EXPECT_EQ(BenchText(SampleResult(), 2),
              "6 calls on 2 threads in 0.500 s: 10 calls/s, 1 failed\n"
              "latency (us):  p50 1100  p90 5000  p99 5000  p99.9 5000  max 5000\n"
              "      512 - 1024      us        2 ########################################\n"
              "     1024 - 2048      us        2 ########################################\n"
              "     2048 - 4096      us        0 \n"
              "     4096 - 8192      us        1 ####################\n");
}

TEST(Bench, JsonFigures) {
    EXPECT_EQ(BenchJson(SampleResult(), 2),
              "{\"calls\": 6, \"threads\": 2, \"failures\": 1, \"seconds\": 0.500000, \"callsPerSecond\": 10.0, "
              "\"latencyMicroseconds\": {\"p50\": 1100.0, \"p90\": 5000.0, \"p99\": 5000.0, \"p99.9\": 5000.0, "
              "\"max\": 5000.0}}\n");
    // Zero seconds must give a rate of 0 rather than a division by zero, and no histogram follows.
    BenchResult none;
    EXPECT_EQ(BenchText(none, 1),
              "0 calls on 1 threads in 0.000 s: 0 calls/s, 0 failed\n"
              "latency (us):  p50 0  p90 0  p99 0  p99.9 0  max 0\n");
}

}  // namespace
}  // namespace terv::tervcall
