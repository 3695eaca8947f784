/*
 * Measures how long calls of one program take when several threads make them at once. RunBench
 * divides the calls among workers, runs each on its own thread and merges their results after all
 * threads have joined. Each thread writes only to its own Worker and shares just the read-only
 * command line and password, so no lock is needed. The merged latencies are sorted once, and
 * Percentile, BenchText and BenchJson depend on that order.
 */
#include "tools/tervcall/Bench.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "TERVCli.h"

namespace terv::tervcall {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kPercentiles[] = {50, 90, 99, 99.9};
constexpr int kHistogramWidth = 40;

// One thread's share: its handle, its calls and their latencies.
struct Worker {
    // Set before the thread starts; the thread fills in the other fields, which are read after the
    // join.
    int calls = 0;
    std::vector<double> latencies;
    int failures = 0;
    int firstFailure = 0;
    std::string failedOperation;
    bool failureFromServer = false;
    std::string serverMessage;
};

// GetErrorMsg writes up to 32000 characters and a terminator.
constexpr std::size_t kMessageCapacity = 32001;

// Keeps the worker's first failure: its code, its operation, and whether the answer in
// the handle carries that code, with the answer's message.
void KeepFirstFailure(TERVCLI_HANDLE handle, const std::string& operation, int result, Worker* worker) {
    int errorNumber = 0;
    // An error number in the handle counts as the server's only if it equals the code the call
    // returned. Otherwise the failure is recorded without a message, as the two do not belong
    // together.
    worker->failureFromServer = TERVCLI_GetErrorCode(handle, &errorNumber) == 0 && errorNumber == result;
    std::string message(kMessageCapacity, '\0');
    if (worker->failureFromServer && TERVCLI_GetErrorMsg(handle, message.data()) == 0)
        worker->serverMessage = message.c_str();
    worker->firstFailure = result;
    worker->failedOperation = operation;
}

void RunWorker(const CommandLine& line, const std::string& password, Worker* worker) {
    TERVCLI_HANDLE handle = nullptr;
    if (TERVCLI_Init(&handle) != 0) {
        // A worker that cannot start counts its whole share as failed: with 250 calls it reports
        // 250 failures and no latencies, so the totals still add up.
        worker->failures = worker->calls;
        worker->firstFailure = 1;
        worker->failedOperation = "Init";
        return;
    }
    // Set before connecting; with 0 or less the library's own setting stays in place.
    if (line.timeoutSeconds > 0) TERVCLI_SetCliTimeOut(handle, line.timeoutSeconds);
    const int connected = TERVCLI_ConnectServer(handle, line.group.c_str(), line.user.c_str(), password.c_str());
    if (connected != 0) {
        worker->failures = worker->calls;
        // Must come before Exit, because the error number and message are read from the handle.
        KeepFirstFailure(handle, "ConnectServer " + line.group, connected, worker);
        TERVCLI_Exit(handle);
        return;
    }
    // Room for every call up front, so the vector does not reallocate between calls.
    worker->latencies.reserve(static_cast<std::size_t>(worker->calls));
    for (int call = 0; call < worker->calls; ++call) {
        // The timed span covers building the request as well as the call itself.
        const Clock::time_point start = Clock::now();
        // The first result other than 0 sticks: the remaining values and the call are skipped, and
        // that code is the one reported.
        int result = TERVCLI_BeginWrite(handle);
        for (const Argument& argument : line.arguments)
            if (result == 0) result = TERVCLI_SetValue(handle, argument.key.c_str(), argument.text.c_str());
        if (result == 0) result = TERVCLI_CallProgramAndCommit(handle, line.program.c_str());
        const Clock::time_point end = Clock::now();
        if (result == 0) {
            // Failed calls leave no latency, so quick refusals do not pull the percentiles down.
            worker->latencies.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        } else if (worker->failures++ == 0) {
            KeepFirstFailure(handle, "CallProgramAndCommit " + line.program, result, worker);
        }
    }
    TERVCLI_DisConnect(handle);
    TERVCLI_Exit(handle);
}

// The format must hold exactly one conversion for a double. Output beyond 63 characters is cut.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Whole percentiles lose their decimals: 50 gives "50" and 99.9 gives "99.9".
std::string PercentileName(double p) { return p == std::floor(p) ? Format("%.0f", p) : Format("%.1f", p); }

}  // namespace

BenchResult RunBench(const CommandLine& line, const std::string& password) {
    const int threads = std::max(1, line.threads);
    std::vector<Worker> workers(static_cast<std::size_t>(threads));
    // The remainder goes to the first workers, one call each: 10 calls on 3 threads become 4, 3
    // and 3.
    for (int t = 0; t < threads; ++t) workers[t].calls = line.calls / threads + (t < line.calls % threads ? 1 : 0);
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> running;
    // The threads hold pointers into the vector and references to both arguments, so the vector
    // must not change size and the arguments must live until the joins.
    for (Worker& worker : workers) running.emplace_back(RunWorker, std::cref(line), std::cref(password), &worker);
    for (std::thread& thread : running) thread.join();
    BenchResult result;
    // The span runs from before the threads start until the last has joined, so it includes
    // logging in and disconnecting.
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (Worker& worker : workers) {
        result.calls += worker.calls;
        // Takes the first failed worker in worker order, not in time. The test works because this
        // worker's failures are added only afterwards.
        if (worker.failures > 0 && result.failures == 0) {
            result.firstFailure = worker.firstFailure;
            result.failedOperation = worker.failedOperation;
            result.failureFromServer = worker.failureFromServer;
            result.serverMessage = worker.serverMessage;
        }
        result.failures += worker.failures;
        result.latencyMicroseconds.insert(result.latencyMicroseconds.end(), worker.latencies.begin(),
                                          worker.latencies.end());
    }
    std::sort(result.latencyMicroseconds.begin(), result.latencyMicroseconds.end());
    return result;
}

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    // For 10 values, p 50 gives rank 5 and so index 4, and p 99.9 gives 9.99, rounded up to rank
    // 10. The limits below raise rank 0, from p 0, to 1 and keep the rank within the size.
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

std::string BenchText(const BenchResult& result, int threads) {
    const std::vector<double>& latencies = result.latencyMicroseconds;
    // Counts successful calls only; a run without measurable time gives 0 instead of dividing by
    // zero.
    const double perSecond = result.seconds > 0 ? static_cast<double>(latencies.size()) / result.seconds : 0;
    std::string out = std::to_string(result.calls) + " calls on " + std::to_string(threads) + " threads in " +
                      Format("%.3f", result.seconds) + " s: " + Format("%.0f", perSecond) + " calls/s, " +
                      std::to_string(result.failures) + " failed\n";
    out += "latency (us):";
    for (const double p : kPercentiles)
        out += "  p" + PercentileName(p) + " " + Format("%.0f", Percentile(latencies, p));
    out += "  max " + Format("%.0f", latencies.empty() ? 0 : latencies.back()) + "\n";
    if (latencies.empty()) return out;
    // Buckets [2^k, 2^(k+1)) microseconds from the smallest latency to the largest.
    const int first = static_cast<int>(std::floor(std::log2(std::max(1.0, latencies.front()))));
    // With latencies from 300 to 5000, first is 8 and last is 12, which makes five buckets from
    // 256 to 8192. Values below 1 are raised to 1, so the logarithm is never negative.
    const int last = static_cast<int>(std::floor(std::log2(std::max(1.0, latencies.back()))));
    std::vector<std::size_t> counts(static_cast<std::size_t>(last - first + 1));
    for (const double latency : latencies) {
        // Continuing that example, 1100 has exponent 10 and lands in bucket 2, which covers 1024
        // to 2048.
        const int bucket = static_cast<int>(std::floor(std::log2(std::max(1.0, latency)))) - first;
        ++counts[static_cast<std::size_t>(bucket)];
    }
    // At least 1, because an empty run has already returned; the bar length below divides by it.
    const std::size_t largest = *std::max_element(counts.begin(), counts.end());
    for (std::size_t b = 0; b < counts.size(); ++b) {
        const double low = std::ldexp(1.0, first + static_cast<int>(b));
        char label[64];
        std::snprintf(label, sizeof label, "%9.0f - %-9.0f us %8zu ", low, low * 2, counts[b]);
        // The fullest bucket gets 40 marks. Rounding up gives a bucket with a single call at least
        // one mark, so only empty buckets show none.
        const auto bar = static_cast<std::size_t>(
            std::ceil(static_cast<double>(counts[b]) * kHistogramWidth / static_cast<double>(largest)));
        out += label + std::string(bar, '#') + "\n";
    }
    return out;
}

std::string BenchJson(const BenchResult& result, int threads) {
    const std::vector<double>& latencies = result.latencyMicroseconds;
    const double perSecond = result.seconds > 0 ? static_cast<double>(latencies.size()) / result.seconds : 0;
    std::string out = "{\"calls\": " + std::to_string(result.calls) + ", \"threads\": " + std::to_string(threads) +
                      ", \"failures\": " + std::to_string(result.failures) +
                      ", \"seconds\": " + Format("%.6f", result.seconds) +
                      ", \"callsPerSecond\": " + Format("%.1f", perSecond) + ", \"latencyMicroseconds\": {";
    for (const double p : kPercentiles)
        out += "\"p" + PercentileName(p) + "\": " + Format("%.1f", Percentile(latencies, p)) + ", ";
    // The comma after each percentile is valid because "max" always follows, as 0 when no call
    // succeeded.
    out += "\"max\": " + Format("%.1f", latencies.empty() ? 0 : latencies.back()) + "}}\n";
    return out;
}

}  // namespace terv::tervcall
