// Batch calls against the single ones over Redis, measured in the same run: 265 puts
// of 4 KB one by one against one VMSG_PutMany of them (a 1 MiB request in chunks), and
// 33 gets of 32 KB (the largest chunk) one by one against one VMSG_GetMany (a 1 MiB answer). Each
// iteration times both ways back to back, so both see the same load on the machine.
#include <benchmark/benchmark.h>
#include <hiredis/hiredis.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/platform/vmsg/VmsgTestSupport.h"

namespace terv::vmsg::test {
namespace {

using BenchClock = std::chrono::steady_clock;

constexpr int kRequestChunks = 265;
constexpr std::size_t kRequestChunkBytes = 4 * 1024;
constexpr int kAnswerChunks = 33;
constexpr std::size_t kAnswerChunkBytes = kVmsgMaximumMessageLength;  // the largest answer chunk

RedisServer& Server() {
    static RedisServer server;
    static const bool started = server.Start();
    if (!started) std::abort();
    return server;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Step>
double TimeMicroseconds(Step&& step) {
    const auto start = BenchClock::now();
    step();
    return std::chrono::duration<double, std::micro>(BenchClock::now() - start).count();
}

// A layer connection with its queue, and a plain one to read the server's statistics.
struct Connected {
    Client client;
    std::int32_t queue = kVmsgNoHandle;
    redisContext* statistics = nullptr;
    Connected() {
        if (!client.Connect("127.0.0.1", Server().port()).ok()) std::abort();
        queue = client.Open(UniqueQueueName("bench.batch"));
        statistics = redisConnect("127.0.0.1", Server().port());
    }
    ~Connected() { redisFree(statistics); }
};

// Times one step and adds the server CPU time it cost to serverMicroseconds.
template <typename Step>
double TimeWithServer(Connected& connected, std::vector<double>& serverMicroseconds, Step&& step) {
    const ServerCost before = ReadServerCost(connected.statistics);
    const double elapsed = TimeMicroseconds(step);
    serverMicroseconds.push_back(ReadServerCost(connected.statistics).microseconds - before.microseconds);
    return elapsed;
}

void Report(benchmark::State& state, const std::vector<double>& single, const std::vector<double>& batch,
            const std::vector<double>& singleServer, const std::vector<double>& batchServer, double bytes) {
    state.counters["single_median_us"] = Median(single);
    state.counters["batch_median_us"] = Median(batch);
    state.counters["single_per_batch"] = Median(single) / Median(batch);
    state.counters["single_MB_per_s"] = bytes / Median(single);
    state.counters["batch_MB_per_s"] = bytes / Median(batch);
    state.counters["single_server_us"] = Median(singleServer);
    state.counters["batch_server_us"] = Median(batchServer);
}

// Takes everything off the queue; false if it did not hold exactly `expected` messages.
bool Drain(Connected& connected, int expected) {
    int taken = 0;
    while (connected.client.Get(connected.queue, Match{}, 0, kVmsgMaximumMessageLength).outcome.ok()) ++taken;
    return taken == expected;
}

void RequestChunksSingleAgainstPutMany(benchmark::State& state) {
    Connected connected;
    const std::vector<Message> chunks(kRequestChunks, Message{std::string(kRequestChunkBytes, 'r'), "request-id"});
    bool failed = false;
    std::vector<double> single;
    std::vector<double> batch;
    std::vector<double> singleServer;
    std::vector<double> batchServer;
    for (auto _ : state) {
        single.push_back(TimeWithServer(connected, singleServer, [&] {
            for (const Message& chunk : chunks) failed |= !connected.client.Put(connected.queue, chunk).ok();
        }));
        failed |= !Drain(connected, kRequestChunks);
        batch.push_back(TimeWithServer(connected, batchServer, [&] {
            failed |= !connected.client.PutMany(connected.queue, chunks).outcome.ok();
        }));
        failed |= !Drain(connected, kRequestChunks);
    }
    Report(state, single, batch, singleServer, batchServer, kRequestChunks * kRequestChunkBytes);
    if (failed) state.SkipWithError("a put or get failed");
}

void AnswerChunksSingleAgainstGetMany(benchmark::State& state) {
    Connected connected;
    const std::vector<Message> chunks(kAnswerChunks, Message{std::string(kAnswerChunkBytes, 'a'), "answer-id"});
    const Match byId{kVmsgMatchMessageId, "answer-id"};
    const std::vector<Match> matches(kAnswerChunks, byId);
    bool failed = false;
    std::vector<double> single;
    std::vector<double> batch;
    std::vector<double> singleServer;
    std::vector<double> batchServer;
    for (auto _ : state) {
        failed |= !connected.client.PutMany(connected.queue, chunks).outcome.ok();
        single.push_back(TimeWithServer(connected, singleServer, [&] {
            for (int i = 0; i < kAnswerChunks; ++i) {
                const Received received = connected.client.Get(connected.queue, byId, 10);
                failed |= !received.outcome.ok() || received.length != static_cast<std::int32_t>(kAnswerChunkBytes);
            }
        }));
        failed |= !connected.client.PutMany(connected.queue, chunks).outcome.ok();
        batch.push_back(TimeWithServer(connected, batchServer, [&] {
            const GetManyResult got = connected.client.GetMany(connected.queue, matches, 10);
            failed |= !got.outcome.ok() || got.taken != kAnswerChunks;
        }));
        failed |= !Drain(connected, 0);
    }
    Report(state, single, batch, singleServer, batchServer, kAnswerChunks * kAnswerChunkBytes);
    if (failed) state.SkipWithError("a put or get failed");
}

BENCHMARK(RequestChunksSingleAgainstPutMany)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(AnswerChunksSingleAgainstGetMany)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace terv::vmsg::test

BENCHMARK_MAIN();
