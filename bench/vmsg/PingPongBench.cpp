// Round trips between two processes through the middleware layer: one put and one get
// matching it by message id, answered by an echo process. Baseline: the same ping-pong
// with plain RPUSH/BLPOP over hiredis against the same redis-server, in the same run.
// Each benchmark reports the median and 99th percentile of the round trips it timed.
#include <benchmark/benchmark.h>
#include <hiredis/hiredis.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/vmsg/VmsgTestSupport.h"

namespace terv::vmsg::test {
namespace {

using BenchClock = std::chrono::steady_clock;

constexpr int kWarmUp = 200;
const std::string kPing(100, 'p');

RedisServer& Server()
{
    static RedisServer server;
    static const bool started = server.Start();
    if (!started)
        std::abort();
    return server;
}

double g_plainMedianMicroseconds = 0;

void Report(benchmark::State& state, std::vector<double>& microseconds)
{
    std::sort(microseconds.begin(), microseconds.end());
    const double median = microseconds[microseconds.size() / 2];
    const double p99 = microseconds[microseconds.size() * 99 / 100];
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
}

// The echo side of the plain baseline: BLPOP ping, RPUSH pong, until "stop".
pid_t StartPlainEcho(int port)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    redisContext* context = redisConnect("127.0.0.1", port);
    for (;;) {
        auto* reply = static_cast<redisReply*>(redisCommand(context, "BLPOP bench:ping 0"));
        if (reply == nullptr)
            _exit(1);
        const std::string body(reply->element[1]->str, reply->element[1]->len);
        freeReplyObject(reply);
        if (body == "stop")
            _exit(0);
        reply = static_cast<redisReply*>(
            redisCommand(context, "RPUSH bench:pong %b", body.data(), body.size()));
        freeReplyObject(reply);
    }
}

void PlainRedisPingPong(benchmark::State& state)
{
    const int port = Server().port();
    const pid_t echo = StartPlainEcho(port);
    redisContext* context = redisConnect("127.0.0.1", port);
    const auto roundTrip = [&] {
        freeReplyObject(redisCommand(context, "RPUSH bench:ping %b", kPing.data(), kPing.size()));
        auto* reply = static_cast<redisReply*>(redisCommand(context, "BLPOP bench:pong 0"));
        benchmark::DoNotOptimize(reply->element[1]->len);
        freeReplyObject(reply);
    };
    for (int i = 0; i < kWarmUp; ++i)
        roundTrip();
    std::vector<double> microseconds;
    for (auto _ : state) {
        const auto start = BenchClock::now();
        roundTrip();
        microseconds.push_back(
            std::chrono::duration<double, std::micro>(BenchClock::now() - start).count());
    }
    freeReplyObject(redisCommand(context, "RPUSH bench:ping stop"));
    waitpid(echo, nullptr, 0);
    redisFree(context);
    Report(state, microseconds);
    g_plainMedianMicroseconds = state.counters["median_us"];
}

// The echo side through the layer: get the next request, put the answer under its id.
pid_t StartVmsgEcho(const std::string& host, int port, const std::string& requests,
                    const std::string& answers)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    Client client;
    if (!client.Connect(host, port).ok())
        _exit(1);
    const std::int32_t requestQueue = client.Open(requests);
    const std::int32_t answerQueue = client.Open(answers);
    for (;;) {
        const Received request = client.Get(requestQueue, Match{}, kVmsgWaitUnlimited);
        if (!request.outcome.ok())
            _exit(2);
        if (request.body == "stop")
            _exit(0);
        const std::string id = FieldText(request.descriptor.messageId, kVmsgMessageIdSize);
        if (!client.Put(answerQueue, Message{request.body, id}).ok())
            _exit(3);
    }
}

void VmsgPingPong(benchmark::State& state, const std::string& host, int port)
{
    const std::string requests = UniqueQueueName("bench.req");
    const std::string answers = UniqueQueueName("bench.ans");
    const pid_t echo = StartVmsgEcho(host, port, requests, answers);
    Client client;
    if (!client.Connect(host, port).ok()) {
        state.SkipWithError("connect failed");
        kill(echo, SIGKILL);
        waitpid(echo, nullptr, 0);
        return;
    }
    const std::int32_t requestQueue = client.Open(requests);
    const std::int32_t answerQueue = client.Open(answers);
    bool failed = false;
    const auto roundTrip = [&] {
        std::string id;
        failed |= !client.Put(requestQueue, Message{kPing}, kVmsgPutNewMessageId, &id).ok();
        const Received answer =
            client.Get(answerQueue, Match{kVmsgMatchMessageId, id}, 10);
        failed |= !answer.outcome.ok();
    };
    for (int i = 0; i < kWarmUp; ++i)
        roundTrip();
    std::vector<double> microseconds;
    for (auto _ : state) {
        const auto start = BenchClock::now();
        roundTrip();
        microseconds.push_back(
            std::chrono::duration<double, std::micro>(BenchClock::now() - start).count());
    }
    client.Put(requestQueue, Message{"stop"});
    waitpid(echo, nullptr, 0);
    if (failed) {
        state.SkipWithError("a put or get failed");
        return;
    }
    Report(state, microseconds);
}

void VmsgRedisPingPong(benchmark::State& state)
{
    VmsgPingPong(state, "127.0.0.1", Server().port());
    if (g_plainMedianMicroseconds > 0)
        state.counters["ratio_to_plain"] = state.counters["median_us"] / g_plainMedianMicroseconds;
}

void VmsgSqlitePingPong(benchmark::State& state)
{
    TemporaryFolder folder;
    VmsgPingPong(state, "file:" + folder.path() + "/bench.db", 0);
}

BENCHMARK(PlainRedisPingPong)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(VmsgRedisPingPong)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(VmsgSqlitePingPong)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace terv::vmsg::test

BENCHMARK_MAIN();
