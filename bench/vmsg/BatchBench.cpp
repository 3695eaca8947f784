// Batch calls against the single ones over Redis and over an SQLite file, measured in
// the same run: 265 puts of 4 KB one by one against one VMSG_PutMany of them (a 1 MiB
// request in chunks), and 33 gets of 32 KB (the largest chunk) one by one against one
// VMSG_GetMany (a 1 MiB answer). Each iteration times both ways back to back, so both
// see the same load on the machine. Over SQLite the single calls are one transaction
// each, the batch calls one in all.
#include <benchmark/benchmark.h>
#include <hiredis/hiredis.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/vmsg/BenchSupport.h"
#include "tests/platform/vmsg/VmsgTestSupport.h"

namespace terv::vmsg::test {
namespace {

constexpr int kRequestChunks = 265;
constexpr std::size_t kRequestChunkBytes = 4 * 1024;
constexpr int kAnswerChunks = 33;
constexpr std::size_t kAnswerChunkBytes = kVmsgMaximumMessageLength;  // the largest answer chunk

enum class Broker { Redis, Sqlite };

// A layer connection with its queue, and over Redis a plain one to read the server's
// statistics.
struct Connected {
    Client client;
    std::int32_t queue = kVmsgNoHandle;
    TemporaryFolder folder{"bench-batch"};
    redisContext* statistics = nullptr;
    explicit Connected(Broker broker) {
        const bool connected = broker == Broker::Redis ? client.Connect("127.0.0.1", BenchRedisServer().port()).ok()
                                                       : client.Connect("file:" + folder.File("queues.db"), 0).ok();
        if (!connected) std::abort();
        queue = client.Open(UniqueQueueName("bench.batch"));
        if (broker == Broker::Redis) statistics = redisConnect("127.0.0.1", BenchRedisServer().port());
    }
    ~Connected() {
        if (statistics != nullptr) redisFree(statistics);
    }
};

// Times one step and adds the server CPU time it cost to serverMicroseconds (none
// without a server).
template <typename Step>
double TimeWithServer(Connected& connected, std::vector<double>& serverMicroseconds, Step&& step) {
    if (connected.statistics == nullptr) {
        serverMicroseconds.push_back(0);
        return TimeMicroseconds(step);
    }
    const ServerCost before = ReadServerCost(connected.statistics);
    const double elapsed = TimeMicroseconds(step);
    serverMicroseconds.push_back(ReadServerCost(connected.statistics).microseconds - before.microseconds);
    return elapsed;
}

// Takes everything off the queue; false if it did not hold exactly `expected` messages.
bool Drain(Connected& connected, int expected) {
    int taken = 0;
    while (connected.client.Get(connected.queue, Match{}, 0, kVmsgMaximumMessageLength).outcome.ok()) ++taken;
    return taken == expected;
}

// Each iteration runs prepare, the single calls, check, prepare, the batch call and
// check; only the calls are timed. Reports both medians, their ratio, both rates and
// the server CPU time each way took.
template <typename Prepare, typename Single, typename Batch, typename Check>
void SingleAgainstBatch(benchmark::State& state, Connected& connected, double bytes, Prepare&& prepare, Single&& single,
                        Batch&& batch, Check&& check) {
    std::vector<double> singleTimes;
    std::vector<double> batchTimes;
    std::vector<double> singleServer;
    std::vector<double> batchServer;
    bool failed = false;
    for (auto _ : state) {
        failed |= !prepare();
        singleTimes.push_back(TimeWithServer(connected, singleServer, [&] { failed |= !single(); }));
        failed |= !check();
        failed |= !prepare();
        batchTimes.push_back(TimeWithServer(connected, batchServer, [&] { failed |= !batch(); }));
        failed |= !check();
    }
    state.counters["single_median_us"] = Median(singleTimes);
    state.counters["batch_median_us"] = Median(batchTimes);
    state.counters["single_per_batch"] = Median(singleTimes) / Median(batchTimes);
    state.counters["single_MB_per_s"] = bytes / Median(singleTimes);
    state.counters["batch_MB_per_s"] = bytes / Median(batchTimes);
    state.counters["single_server_us"] = Median(singleServer);
    state.counters["batch_server_us"] = Median(batchServer);
    if (failed) state.SkipWithError("a put or get failed");
}

void RequestChunksSingleAgainstPutMany(benchmark::State& state, Broker broker) {
    Connected connected(broker);
    const std::vector<Message> chunks(kRequestChunks, Message{std::string(kRequestChunkBytes, 'r'), "request-id"});
    SingleAgainstBatch(
        state, connected, kRequestChunks * kRequestChunkBytes, [] { return true; },
        [&] {
            bool put = true;
            for (const Message& chunk : chunks) put &= connected.client.Put(connected.queue, chunk).ok();
            return put;
        },
        [&] { return connected.client.PutMany(connected.queue, chunks).outcome.ok(); },
        [&] { return Drain(connected, kRequestChunks); });
}

void AnswerChunksSingleAgainstGetMany(benchmark::State& state, Broker broker) {
    Connected connected(broker);
    const std::vector<Message> chunks(kAnswerChunks, Message{std::string(kAnswerChunkBytes, 'a'), "answer-id"});
    const Match byId{kVmsgMatchMessageId, "answer-id"};
    SingleAgainstBatch(
        state, connected, kAnswerChunks * kAnswerChunkBytes,
        [&] { return connected.client.PutMany(connected.queue, chunks).outcome.ok(); },
        [&] {
            bool got = true;
            for (int i = 0; i < kAnswerChunks; ++i) {
                const Received received = connected.client.Get(connected.queue, byId, 10);
                got &= received.outcome.ok() && received.length == static_cast<std::int32_t>(kAnswerChunkBytes);
            }
            return got;
        },
        [&] {
            const GetManyResult got =
                connected.client.GetMany(connected.queue, std::vector<Match>(kAnswerChunks, byId), 10);
            return got.outcome.ok() && got.taken == kAnswerChunks;
        },
        [&] { return Drain(connected, 0); });
}

BENCHMARK_CAPTURE(RequestChunksSingleAgainstPutMany, Redis, Broker::Redis)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AnswerChunksSingleAgainstGetMany, Redis, Broker::Redis)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RequestChunksSingleAgainstPutMany, Sqlite, Broker::Sqlite)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AnswerChunksSingleAgainstGetMany, Sqlite, Broker::Sqlite)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace terv::vmsg::test

BENCHMARK_MAIN();
