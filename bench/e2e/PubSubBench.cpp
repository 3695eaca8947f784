// Publish/subscribe through tervd over Redis, against a synchronous echo call of the
// same size measured in the same run: the delay from Publish to the end of
// ReceivePublication (median and p99), and publications per second from one
// publisher to one subscriber in batches of 100 (with the echo calls per second of
// the same batches as the baseline).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "TERVCli.h"
#include "bench/e2e/RoundTripMeasure.h"
#include "tests/e2e/SessionFixture.h"

namespace {

using terv::bench::Measure;

// Used both as the loop bound and in SetItemsProcessed, so the reported rates stay right when it
// changes.
constexpr int kBatch = 100;
// Must hold no zero byte and stay below 64 characters, since Receive reads it back as a C string
// into a 64-byte buffer.
const std::string kMessage(32, 'm');

// One set shared by all four benchmarks; the publisher handle also makes the echo calls.
struct PubSubEnvironment {
    std::unique_ptr<terv::e2e::Session> session;
    TERVCLI_HANDLE publisher = nullptr;
    TERVCLI_HANDLE subscriber = nullptr;
    MessageControl subscription{};
    MessageControl registration{};
};

// Needs a running server, so Environment calls it only after StartServer; a refused connection
// ends in an exception.
TERVCLI_HANDLE ConnectedHandle() {
    TERVCLI_HANDLE handle = nullptr;
    TERVCLI_Init(&handle);
    if (TERVCLI_ConnectServer(handle, "BANK", "tester", "secret") != 0) throw std::runtime_error("connect failed");
    return handle;
}

// Built on the first call and reused afterwards. The benchmarks call it before Measure, so
// starting the server and connecting stay out of the timings.
PubSubEnvironment& Environment() {
    static PubSubEnvironment environment;
    if (environment.session) return environment;
    environment.session = std::make_unique<terv::e2e::Session>(terv::e2e::Backend::Redis);
    environment.session->WriteConfiguration({environment.session->GoodServer()});
    std::string error;
    if (!environment.session->StartServer(&error, {"--quiet"})) throw std::runtime_error(error);
    environment.publisher = ConnectedHandle();
    environment.subscriber = ConnectedHandle();
    std::memset(&environment.subscription, 0, sizeof environment.subscription);
    std::memset(&environment.registration, 0, sizeof environment.registration);
    // Set after the memset, which would clear it again.
    environment.subscription.expiry = 10;
    // Subscribing comes before the first Publish of any benchmark, so the subscription already
    // exists when messages are sent.
    if (TERVCLI_Subscribe(environment.subscriber, &environment.subscription, "bench", "") != 0 ||
        TERVCLI_RegisterPublisher(environment.publisher, &environment.registration, "bench") != 0)
        throw std::runtime_error("subscribe or register failed");
    return environment;
}

// A failed step says which and with what code before the benchmark stops.
bool Succeeded(const char* step, int result) {
    if (result != 0) std::fprintf(stderr, "%s: %d\n", step, result);
    return result == 0;
}

bool Echo(TERVCLI_HANDLE handle) {
    TERVCLI_BeginWrite(handle);
    TERVCLI_SetValue(handle, "message", kMessage.c_str());
    return TERVCLI_CallProgramAndCommit(handle, "echo") == 0;
}

bool Publish(PubSubEnvironment& environment) {
    return Succeeded("Publish", TERVCLI_Publish(environment.publisher, &environment.registration, "bench",
                                                kMessage.c_str(), static_cast<int>(kMessage.size())));
}

// The buffer is compared only after a zero result. A wrong text also fails the round, but prints
// no line because the call itself succeeded.
bool Receive(PubSubEnvironment& environment) {
    char buffer[64];
    const int result =
        TERVCLI_ReceivePublication(environment.subscriber, &environment.subscription, buffer, sizeof buffer);
    return Succeeded("ReceivePublication", result) && kMessage == buffer;
}

void EchoCall(benchmark::State& state) {
    PubSubEnvironment& environment = Environment();
    Measure(state, [&] { return Echo(environment.publisher); });
}

void PublishToReceive(benchmark::State& state) {
    PubSubEnvironment& environment = Environment();
    // Both calls run one after the other on this thread, so one sample covers the whole path; a
    // failed Publish skips Receive and stops the benchmark.
    Measure(state, [&] { return Publish(environment) && Receive(environment); });
}

void EchoCallsPerSecond(benchmark::State& state) {
    PubSubEnvironment& environment = Environment();
    Measure(state, [&] {
        for (int i = 0; i < kBatch; ++i)
            if (!Echo(environment.publisher)) return false;
        return true;
    });
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void PublicationsPerSecond(benchmark::State& state) {
    PubSubEnvironment& environment = Environment();
    // All 100 messages are sent before the first is taken, so the subscription has to hold a whole
    // batch. The two loops must keep equal counts, or leftovers would reach the next round.
    Measure(state, [&] {
        for (int i = 0; i < kBatch; ++i)
            if (!Publish(environment)) return false;
        for (int i = 0; i < kBatch; ++i)
            if (!Receive(environment)) return false;
        return true;
    });
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Manual time is required because Measure reports through SetIterationTime. With 2000 sorted
// samples the median is index 1000 and the p99 index 1980.
BENCHMARK(EchoCall)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(PublishToReceive)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
// Here a sample is a whole batch, so median_us is the time of 100 calls, and with 20 samples the
// p99 is index 19, the slowest batch.
BENCHMARK(EchoCallsPerSecond)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(PublicationsPerSecond)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
