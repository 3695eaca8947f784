// tervcall bench: N calls of one program spread over T threads, each thread on a
// client handle of its own, connected before its first call; the latency of every
// call and the wall time of the whole run, then calls per second, percentiles and a
// text histogram. Called by main; the request is built anew for every call, exactly
// as an application builds it (BeginWrite, SetValue..., CallProgramAndCommit).
#pragma once

#include <string>
#include <vector>

#include "tools/tervcall/CommandLine.h"

namespace terv::tervcall {

struct BenchResult {
    int calls = 0;         // calls made
    int failures = 0;      // calls that did not return 0
    int firstFailure = 0;  // the code of the first failed call (or connect)
    std::string failedOperation;
    bool failureFromServer = false;           // the first failure's code is the server's answer
    std::string serverMessage;                // the message of that answer
    double seconds = 0;                       // wall time from the first call to the last
    std::vector<double> latencyMicroseconds;  // of the successful calls, sorted
};

// Runs the benchmark the command line describes; the handles log in as its user.
BenchResult RunBench(const CommandLine& line, const std::string& password);

// The p-th percentile (0 to 100) of sorted values, by the nearest rank; 0 when empty.
double Percentile(const std::vector<double>& sorted, double p);

// Calls per second, the percentiles 50, 90, 99, 99.9 and the largest latency, and a
// histogram of the latencies in buckets that double in width.
std::string BenchText(const BenchResult& result, int threads);
std::string BenchJson(const BenchResult& result, int threads);

}  // namespace terv::tervcall
