// echo_load: the echo load against the servers of a group, run from the folder of the
// ini files (scripts/load-test makes one and starts redis-server and the tervd
// processes). Prints the calls, errors and mismatches, the throughput, the latency
// percentiles and the peak resident size; with --memory, the resident size of one
// long-running handle at intervals instead. The password comes from
// ECHO_LOAD_PASSWORD. Exit status 0 only when every call was answered with its own
// request; 1 on any error or mismatch, 2 on a bad command line.
//
//   echo_load [--threads 32] [--calls 2000] [--largest-body 262144] [--group BANK]
//             [--user tester] [--login] [--seed 1] [--memory CALLS --sample-every N]
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "bench/e2e/EchoLoad.h"

namespace {

struct CommandLine {
    terv::bench::LoadSettings settings;
    int memoryCalls = 0;
    int sampleEvery = 5000;
};

long long Number(const std::string& name, const char* text, long long smallest, long long largest) {
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || value < smallest || value > largest)
        throw std::invalid_argument(name + " takes a number from " + std::to_string(smallest) + " to " +
                                    std::to_string(largest));
    return value;
}

CommandLine ReadCommandLine(int argc, char** argv) {
    CommandLine line;
    terv::bench::LoadSettings& settings = line.settings;
    for (int index = 1; index < argc; ++index) {
        const std::string name = argv[index];
        if (name == "--login") {
            settings.login = true;
            continue;
        }
        if (index + 1 >= argc) throw std::invalid_argument(name + " needs a value");
        const char* value = argv[++index];
        if (name == "--threads")
            settings.threads = static_cast<int>(Number(name, value, 1, 1024));
        else if (name == "--calls")
            settings.callsPerThread = static_cast<int>(Number(name, value, 1, 100000000));
        else if (name == "--largest-body")
            settings.largestBody = static_cast<std::size_t>(Number(name, value, 0, 16 * 1024 * 1024));
        else if (name == "--group")
            settings.group = value;
        else if (name == "--user")
            settings.user = value;
        else if (name == "--seed")
            settings.seed = static_cast<std::uint64_t>(Number(name, value, 0, 1LL << 62));
        else if (name == "--memory")
            line.memoryCalls = static_cast<int>(Number(name, value, 1, 100000000));
        else if (name == "--sample-every")
            line.sampleEvery = static_cast<int>(Number(name, value, 1, 100000000));
        else
            throw std::invalid_argument("unknown option " + name);
    }
    const char* password = std::getenv("ECHO_LOAD_PASSWORD");
    settings.password = password != nullptr ? password : "";
    return line;
}

int ReportLoad(const terv::bench::LoadSettings& settings) {
    const terv::bench::LoadResult result = terv::bench::RunLoad(settings);
    const std::vector<double>& latencies = result.latencyMicroseconds;
    const double answered = static_cast<double>(latencies.size());
    std::printf("%d calls on %d threads in %.3f s, bodies up to %zu bytes (%.1f MB sent)\n", result.calls,
                settings.threads, result.seconds, settings.largestBody, static_cast<double>(result.requestBytes) / 1e6);
    std::printf("errors %d, mismatches %d\n", result.errors, result.mismatches);
    std::printf("throughput %.0f calls/s, %.1f MB/s of request content\n",
                result.seconds > 0 ? answered / result.seconds : 0.0,
                result.seconds > 0 ? static_cast<double>(result.requestBytes) / 1e6 / result.seconds : 0.0);
    std::printf("latency (us): p50 %.0f  p90 %.0f  p99 %.0f  max %.0f\n", terv::bench::Percentile(latencies, 50),
                terv::bench::Percentile(latencies, 90), terv::bench::Percentile(latencies, 99),
                latencies.empty() ? 0.0 : latencies.back());
    std::printf("peak resident size %.1f MB\n", static_cast<double>(result.peakResidentKilobytes) / 1024);
    if (!result.firstError.empty()) std::printf("first error: %s\n", result.firstError.c_str());
    if (!result.firstMismatch.empty()) std::printf("first mismatch: %s\n", result.firstMismatch.c_str());
    return result.errors == 0 && result.mismatches == 0 ? 0 : 1;
}

int ReportMemory(const terv::bench::LoadSettings& settings, int calls, int sampleEvery) {
    const terv::bench::MemoryCurve curve = terv::bench::RunMemoryCurve(settings, calls, sampleEvery);
    std::printf("%10s %12s\n", "calls", "resident_kB");
    for (const terv::bench::MemorySample& sample : curve.samples)
        std::printf("%10d %12ld\n", sample.calls, sample.residentKilobytes);
    if (curve.samples.size() > 2) {
        // The first interval warms the allocator and the handle's buffers up.
        const long settled = curve.samples[1].residentKilobytes;
        const long last = curve.samples.back().residentKilobytes;
        std::printf("growth after the first interval: %ld kB (%.2f%%)\n", last - settled,
                    settled > 0 ? 100.0 * static_cast<double>(last - settled) / static_cast<double>(settled) : 0.0);
    }
    std::printf("errors %d, mismatches %d\n", curve.errors, curve.mismatches);
    if (!curve.firstFailure.empty()) std::printf("first failure: %s\n", curve.firstFailure.c_str());
    return curve.errors == 0 && curve.mismatches == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    try {
        line = ReadCommandLine(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "echo_load: %s\n", failure.what());
        return 2;
    }
    if (line.memoryCalls > 0) return ReportMemory(line.settings, line.memoryCalls, line.sampleEvery);
    return ReportLoad(line.settings);
}
