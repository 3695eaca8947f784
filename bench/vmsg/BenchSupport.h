// Small helpers shared by the middleware benchmarks: one redis-server for the whole
// benchmark program, timing of one step and the statistics they report. Used only by
// the programs in bench/vmsg; never by the library or its tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "tests/platform/vmsg/VmsgTestSupport.h"

namespace terv::vmsg::test {

// Started on first use; the program stops when it cannot start.
inline RedisServer& BenchRedisServer() {
    static RedisServer server;
    static const bool started = server.Start();
    if (!started) std::abort();
    return server;
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double Percentile99(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() * 99 / 100];
}

template <typename Step>
double TimeMicroseconds(Step&& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace terv::vmsg::test
