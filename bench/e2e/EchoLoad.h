// The echo load: client threads, each on a handle of its own, call tervd's echo program
// with bodies of random size (a text value and a byte value) and check every answer
// against its request; and the memory curve of one long-running handle. Used by the
// program echo_load and its end-to-end test; it runs in the folder of the ini files
// and never stops at a failure: every error and mismatch is counted and the first
// of each is described.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "TERVCli.h"

namespace terv::bench {

// One echo request: its call name, a text value and a byte value.
struct EchoRequest {
    std::string call;
    std::string text;
    std::string bytes;
};

// A request of about `bodyBytes` bytes of content (at least the call name), split at
// random between the text value (printable characters, the separators of the list
// among them) and the byte value (any byte).
EchoRequest RandomEchoRequest(std::mt19937_64& generator, std::size_t bodyBytes, std::string call);

// Writes the request into the handle's request buffer; 0 or the first failed code.
int WriteEchoRequest(TERVCLI_HANDLE handle, const EchoRequest& request);

// Compares the answer in the handle with the request: empty when every value came
// back as sent, else what differs.
std::string EchoMismatch(TERVCLI_HANDLE handle, const EchoRequest& request);

struct LoadSettings {
    int threads = 32;
    int callsPerThread = 2000;
    std::size_t largestBody = 256 * 1024;
    std::string group = "BANK";
    std::string user = "tester";
    std::string password;
    std::uint64_t seed = 1;
    // With login off the handles send no login; tervd then runs --accept-without-login
    // (a login lives in one tervd process, the calls go to any of them).
    bool login = false;
};

struct LoadResult {
    int calls = 0;  // calls made, answered or not
    int errors = 0;
    int mismatches = 0;
    std::string firstError;
    std::string firstMismatch;
    double seconds = 0;                       // wall time from the first call to the last
    std::vector<double> latencyMicroseconds;  // of the answered calls, sorted
    std::uint64_t requestBytes = 0;           // content bytes of all requests sent
    long peakResidentKilobytes = 0;           // the process's peak resident size afterwards
};

LoadResult RunLoad(const LoadSettings& settings);

// The p-th percentile (0 to 100) of sorted values by the nearest rank; 0 when empty.
double Percentile(const std::vector<double>& sorted, double p);

// The process's resident size now (/proc/self/statm) and its peak (/proc/self/status
// VmHWM), in kilobytes; 0 when they cannot be read.
long ResidentKilobytes();
long PeakResidentKilobytes();

struct MemorySample {
    int calls = 0;  // calls made before the sample
    long residentKilobytes = 0;
};

struct MemoryCurve {
    std::vector<MemorySample> samples;
    int errors = 0;
    int mismatches = 0;
    std::string firstFailure;
};

// One handle making `calls` calls of random bodies up to `largestBody`, the resident
// size sampled before the first call and after every `sampleEvery` calls.
MemoryCurve RunMemoryCurve(const LoadSettings& settings, int calls, int sampleEvery);

}  // namespace terv::bench
