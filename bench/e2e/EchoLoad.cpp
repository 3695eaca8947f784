/*
 * Drives the echo program with random requests and checks each answer against what was sent.
 * RunLoad gives each thread a RunWorker with its own handle, generator and Worker record, so the
 * threads need no lock, and it merges the records only after joining them. CallOnce is the shared
 * step: it builds a request, writes it into the handle, calls echo and compares the answer still
 * held in that handle. RunMemoryCurve repeats the same step on a single handle and samples the
 * resident size in between. Failures are counted instead of ending the run.
 */
#include "bench/e2e/EchoLoad.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>

namespace terv::bench {

namespace {

using Clock = std::chrono::steady_clock;

// The answer holds the whole echo in one package: a body of 256 KiB grows by a third as
// Base64 and by the escapes of its separators, past what one package of 8 chunks holds.
constexpr const char* kPackageBytes = "1048576";

// Printable characters, the pair separators and the escape character among them.
char RandomTextCharacter(std::mt19937_64& generator) {
    // The range leaves out the zero byte, so the text can travel as a C string in WriteEchoRequest
    // and come back with its full length.
    return static_cast<char>(std::uniform_int_distribution<int>(0x20, 0x7e)(generator));
}

// What one thread counted. A call adds to errors or to mismatches, never to both.
struct Worker {
    int calls = 0;
    int errors = 0;
    int mismatches = 0;
    std::string firstError;
    std::string firstMismatch;
    std::vector<double> latencies;
    std::uint64_t requestBytes = 0;
};

std::string CallName(int thread, int call) { return std::to_string(thread) + "." + std::to_string(call); }

std::string Described(TERVCLI_HANDLE handle, const std::string& operation, int code) {
    std::string text = operation + " returned " + std::to_string(code);
    int errorNumber = 0;
    char message[32001] = {};
    if (TERVCLI_GetErr(handle, &errorNumber, message) == 0 && errorNumber != 0)
        text += " (server " + std::to_string(errorNumber) + ": " + message + ")";
    return text;
}

// A connected handle (login as the settings say), or null with the reason in *error.
TERVCLI_HANDLE ConnectedHandle(const LoadSettings& settings, std::string* error) {
    TERVCLI_HANDLE handle = nullptr;
    if (TERVCLI_Init(&handle) != 0) {
        *error = "Init failed";
        return nullptr;
    }
    int login = settings.login ? 1 : 0;
    TERVCLI_SetOption(handle, TERVCLI_OPT_LOGIN, &login);
    const int connected =
        TERVCLI_ConnectServer(handle, settings.group.c_str(), settings.user.c_str(), settings.password.c_str());
    // The reason is read out of the handle, so it has to be described before the handle is given
    // up.
    if (connected != 0) {
        *error = Described(handle, "ConnectServer " + settings.group, connected);
        TERVCLI_Exit(handle);
        return nullptr;
    }
    return handle;
}

void CloseHandle(TERVCLI_HANDLE handle) {
    TERVCLI_DisConnect(handle);
    TERVCLI_Exit(handle);
}

// One call of a random body; false when it failed or its answer differed (counted).
bool CallOnce(TERVCLI_HANDLE handle, std::mt19937_64& generator, const LoadSettings& settings, std::string call,
              Worker& worker) {
    const std::size_t size = std::uniform_int_distribution<std::size_t>(0, settings.largestBody)(generator);
    const EchoRequest request = RandomEchoRequest(generator, size, std::move(call));
    // Counted before the call is made, so requests that fail are part of the sum too.
    worker.requestBytes += request.call.size() + request.text.size() + request.bytes.size();
    ++worker.calls;
    // The timed span covers writing the request and the call itself; making the random body and
    // comparing the answer stay outside it.
    const Clock::time_point start = Clock::now();
    int result = WriteEchoRequest(handle, request);
    if (result == 0) result = TERVCLI_CallProgramAndCommit(handle, "echo");
    const Clock::time_point end = Clock::now();
    if (result != 0) {
        // Only the first error is described, and at once, while the handle still holds the error
        // of this call.
        if (worker.errors++ == 0) worker.firstError = "call " + request.call + ": " + Described(handle, "echo", result);
        return false;
    }
    // Recorded before the comparison, so an answer that differs still has a latency; only errors
    // have none.
    worker.latencies.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    const std::string mismatch = EchoMismatch(handle, request);
    if (mismatch.empty()) return true;
    if (worker.mismatches++ == 0) worker.firstMismatch = "call " + request.call + ": " + mismatch;
    return false;
}

void RunWorker(const LoadSettings& settings, int thread, Worker* worker) {
    // Gives each thread its own sequence that the same settings repeat: with seed 1, thread 2
    // starts from 1000005, while seed 2 begins at 2000006.
    std::mt19937_64 generator(settings.seed * 1000003u + static_cast<std::uint64_t>(thread));
    std::string error;
    TERVCLI_HANDLE handle = ConnectedHandle(settings, &error);
    if (handle == nullptr) {
        // Without a handle all planned calls count as made and failed, so the totals still add up:
        // 32 threads of 2000 calls report 64000 calls, 2000 of them errors for one lost thread.
        worker->calls = settings.callsPerThread;
        worker->errors = settings.callsPerThread;
        worker->firstError = "thread " + std::to_string(thread) + ": " + error;
        return;
    }
    worker->latencies.reserve(static_cast<std::size_t>(settings.callsPerThread));
    for (int call = 0; call < settings.callsPerThread; ++call)
        CallOnce(handle, generator, settings, CallName(thread, call), *worker);
    CloseHandle(handle);
}

// The first number of a line of /proc/self/status that starts with `name`.
long StatusKilobytes(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(name);
    // The name must include its colon; atol then skips the blanks after it and stops at the unit.
    // A missing line or an unreadable file gives 0.
    while (std::getline(status, line))
        if (line.compare(0, length, name) == 0) return std::atol(line.c_str() + length);
    return 0;
}

}  // namespace

EchoRequest RandomEchoRequest(std::mt19937_64& generator, std::size_t bodyBytes, std::string call) {
    EchoRequest request;
    request.call = std::move(call);
    // The call name is part of the body size. For 100 bytes and the name "3.17", 96 remain; if 40
    // go to the text, 56 go to the bytes. The comparison keeps the unsigned subtraction from
    // wrapping when the name is longer than the body, which leaves both values empty.
    const std::size_t content = bodyBytes > request.call.size() ? bodyBytes - request.call.size() : 0;
    const std::size_t textBytes = std::uniform_int_distribution<std::size_t>(0, content)(generator);
    request.text.resize(textBytes);
    for (char& character : request.text) character = RandomTextCharacter(generator);
    request.bytes.resize(content - textBytes);
    // Drawn as int because the standard distribution is not defined for char types.
    std::uniform_int_distribution<int> byte(0, 255);
    for (char& character : request.bytes) character = static_cast<char>(byte(generator));
    return request;
}

int WriteEchoRequest(TERVCLI_HANDLE handle, const EchoRequest& request) {
    int result = TERVCLI_BeginWrite(handle);
    if (result == 0) result = TERVCLI_SetValue(handle, "package", kPackageBytes);
    if (result == 0) result = TERVCLI_SetValue(handle, "call", request.call.c_str());
    // Empty values are not sent, and EchoMismatch does not ask for them either; the two conditions
    // must stay alike.
    if (result == 0 && !request.text.empty()) result = TERVCLI_SetValue(handle, "text", request.text.c_str());
    // The byte value may contain zeros, so it goes with an explicit length.
    if (result == 0 && !request.bytes.empty())
        result = TERVCLI_SetVal(handle, "bytes", request.bytes.data(), static_cast<int>(request.bytes.size()));
    return result;
}

std::string EchoMismatch(TERVCLI_HANDLE handle, const EchoRequest& request) {
    // The call name first: an answer meant for another request shows there.
    std::vector<char> text(std::max(request.text.size(), request.call.size()) + 2);
    // The one buffer serves both the call name and the text, with two characters beyond the longer
    // of them, one for the terminating zero.
    const int size = static_cast<int>(text.size());
    int result = TERVCLI_GetValue(handle, "call", text.data(), size);
    if (result != 0) return "GetValue call returned " + std::to_string(result);
    if (request.call != text.data()) return std::string("the answer is that of call ") + text.data();
    if (!request.text.empty()) {
        result = TERVCLI_GetValue(handle, "text", text.data(), size);
        if (result != 0) return "GetValue text returned " + std::to_string(result);
        if (request.text != text.data())
            return "text differs (" + std::to_string(std::strlen(text.data())) + " bytes back, " +
                   std::to_string(request.text.size()) + " sent)";
    }
    if (!request.bytes.empty()) {
        char* data = nullptr;
        int length = 0;
        result = TERVCLI_GetVal(handle, "bytes", &data, &length);
        if (result != 0) return "GetVal bytes returned " + std::to_string(result);
        // A negative length is caught first, since the cast would turn it into a huge size.
        if (length < 0 || std::string_view(data, static_cast<std::size_t>(length)) != request.bytes)
            return "bytes differ (" + std::to_string(length) + " back, " + std::to_string(request.bytes.size()) +
                   " sent)";
    }
    return {};
}

LoadResult RunLoad(const LoadSettings& settings) {
    const int threads = std::max(1, settings.threads);
    // Sized once before any thread starts: the threads hold pointers to the elements, which a
    // resize would invalidate.
    std::vector<Worker> workers(static_cast<std::size_t>(threads));
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> running;
    for (int thread = 0; thread < threads; ++thread)
        running.emplace_back(RunWorker, std::cref(settings), thread, &workers[static_cast<std::size_t>(thread)]);
    for (std::thread& thread : running) thread.join();
    LoadResult result;
    // Taken after the joins, so the span also includes connecting and closing the handles.
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (Worker& worker : workers) {
        result.calls += worker.calls;
        // Keeps the error of the lowest-numbered thread that has one, which need not be the
        // earliest in time.
        if (result.firstError.empty()) result.firstError = worker.firstError;
        if (result.firstMismatch.empty()) result.firstMismatch = worker.firstMismatch;
        result.errors += worker.errors;
        result.mismatches += worker.mismatches;
        result.requestBytes += worker.requestBytes;
        result.latencyMicroseconds.insert(result.latencyMicroseconds.end(), worker.latencies.begin(),
                                          worker.latencies.end());
    }
    // Percentile relies on this order.
    std::sort(result.latencyMicroseconds.begin(), result.latencyMicroseconds.end());
    result.peakResidentKilobytes = PeakResidentKilobytes();
    return result;
}

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    // With four values, p 50 gives rank 2, the second value, and p 99 gives 3.96 rounded up to
    // rank 4, the last. Rank 0, from p 0, is raised to 1 before the index is taken.
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

long ResidentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long sizePages = 0, residentPages = 0;
    if (!(statm >> sizePages >> residentPages)) return 0;
    // The file counts in pages: with pages of 4096 bytes, 2500 resident pages are 10000 kB.
    return residentPages * (sysconf(_SC_PAGESIZE) / 1024);
}

long PeakResidentKilobytes() { return StatusKilobytes("VmHWM:"); }

MemoryCurve RunMemoryCurve(const LoadSettings& settings, int calls, int sampleEvery) {
    MemoryCurve curve;
    std::string error;
    TERVCLI_HANDLE handle = ConnectedHandle(settings, &error);
    if (handle == nullptr) {
        // A failed connection counts all calls as errors and leaves the curve without samples.
        curve.errors = calls;
        curve.firstFailure = error;
        return curve;
    }
    std::mt19937_64 generator(settings.seed);
    Worker worker;
    // The baseline is taken after connecting, so the cost of the connection is not seen as growth.
    curve.samples.push_back({0, ResidentKilobytes()});
    for (int call = 0; call < calls; ++call) {
        CallOnce(handle, generator, settings, CallName(0, call), worker);
        // The latencies are not part of the curve; they must not grow it either.
        worker.latencies.clear();
        // An interval below 1 samples after each call. With 12000 calls and an interval of 5000
        // the samples stand at 0, 5000 and 10000; the last 2000 calls get none.
        if ((call + 1) % std::max(1, sampleEvery) == 0) curve.samples.push_back({call + 1, ResidentKilobytes()});
    }
    CloseHandle(handle);
    curve.errors = worker.errors;
    curve.mismatches = worker.mismatches;
    // An error takes precedence over a mismatch, even one that happened earlier.
    curve.firstFailure = !worker.firstError.empty() ? worker.firstError : worker.firstMismatch;
    return curve;
}

}  // namespace terv::bench
