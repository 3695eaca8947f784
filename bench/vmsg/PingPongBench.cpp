// Round trips between two processes through the middleware layer: one put and one get
// matching it by message id, answered by an echo process. Baseline: the same ping-pong
// with plain RPUSH/BLPOP over hiredis against the same redis-server, in the same run.
// Each benchmark reports the median and 99th percentile of the round trips it timed.
// The Redis ones run nine times, each time with echo processes of their own: where the
// machine places a pair of processes moves a run's plain ping-pong by half or more, so
// the ratio to go by is the median of the runs' ratios (with their lowest and highest).
#include <benchmark/benchmark.h>
#include <hiredis/hiredis.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/vmsg/BenchSupport.h"
#include "tests/platform/vmsg/VmsgTestSupport.h"

namespace terv::vmsg::test {
namespace {

constexpr int kWarmUp = 200;
const std::string kPing(100, 'p');

// Server time per round trip of `step`, run `rounds` times alone.
template <typename Step>
ServerCost MeasureServerCost(redisContext* context, int rounds, Step&& step) {
    const ServerCost before = ReadServerCost(context);
    for (int i = 0; i < rounds; ++i) step();
    const ServerCost after = ReadServerCost(context);
    ServerCost cost{(after.microseconds - before.microseconds) / rounds,
                    (after.calls - before.calls) / rounds,
                    (after.scriptMicroseconds - before.scriptMicroseconds) / rounds,
                    {}};
    for (const auto& [command, calls] : after.callsByCommand) {
        const auto earlier = before.callsByCommand.find(command);
        const double since = calls - (earlier == before.callsByCommand.end() ? 0 : earlier->second);
        if (since > 0) cost.callsByCommand[command] = since / rounds;
    }
    return cost;
}

// The echo side through the layer: get the next request, put the answer under its id.
pid_t StartVmsgEcho(const std::string& host, int port, const std::string& requests, const std::string& answers) {
    const pid_t child = fork();
    if (child != 0) return child;
    Client client;
    if (!client.Connect(host, port).ok()) _exit(1);
    const std::int32_t requestQueue = client.Open(requests);
    const std::int32_t answerQueue = client.Open(answers);
    for (;;) {
        const Received request = client.Get(requestQueue, Match{}, kVmsgWaitUnlimited);
        if (!request.outcome.ok()) _exit(2);
        if (request.body == "stop") _exit(0);
        const std::string id = FieldText(request.descriptor.messageId, kVmsgMessageIdSize);
        if (!client.Put(answerQueue, Message{request.body, id}).ok()) _exit(3);
    }
}

// The requesting side through the layer: put a request with a new id, get the answer
// that carries it. As a put-get (VMSG_PutEx, then VMSG_Get2), the way the client library
// makes a call: the request carries an id of the requester's own and its put announces
// the answer's get.
enum class Requesting { PutThenGet, PutGet };

class VmsgRequester {
public:
    VmsgRequester(const std::string& host, int port, Requesting requesting = Requesting::PutThenGet)
        : requesting_(requesting),
          requests_(UniqueQueueName("bench.req")),
          answers_(UniqueQueueName("bench.ans")),
          echo_(StartVmsgEcho(host, port, requests_, answers_)) {
        connected_ = client_.Connect(host, port).ok();
        requestQueue_ = client_.Open(requests_);
        answerQueue_ = client_.Open(answers_);
    }
    ~VmsgRequester() {
        client_.Put(requestQueue_, Message{"stop"});
        waitpid(echo_, nullptr, 0);
    }
    const std::string& answerQueue() const { return answers_; }
    bool RoundTrip() {
        std::string id;
        bool put = false;
        Received answer;
        if (requesting_ == Requesting::PutGet) {
            id = "pp." + std::to_string(++roundTrips_);
            const Match match{kVmsgMatchMessageId, id};
            put = client_.PutGet(requestQueue_, answerQueue_, Message{kPing, id}, 10, match).ok();
            answer = client_.Get2(match);
        } else {
            put = client_.Put(requestQueue_, Message{kPing}, kVmsgPutNewMessageId, &id).ok();
            answer = client_.Get(answerQueue_, Match{kVmsgMatchMessageId, id}, 10);
        }
        return connected_ && put && answer.outcome.ok() && answer.body == kPing;
    }

private:
    Requesting requesting_;
    long long roundTrips_ = 0;
    std::string requests_;
    std::string answers_;
    pid_t echo_;
    Client client_;
    bool connected_ = false;
    std::int32_t requestQueue_ = kVmsgNoHandle;
    std::int32_t answerQueue_ = kVmsgNoHandle;
};

// Gets from other connections that wait on a queue, each for a message id of its own,
// until they are released at the end.
class WaitingGets {
public:
    WaitingGets(int port, const std::string& queue, int count) : port_(port), queue_(queue) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, i] {
                Client client;
                if (!client.Connect("127.0.0.1", port_).ok()) return;
                client.Get(client.Open(queue_), Match{kVmsgMatchMessageId, IdOf(i)}, kVmsgWaitUnlimited);
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~WaitingGets() {
        Client client;
        if (client.Connect("127.0.0.1", port_).ok()) {
            const std::int32_t queue = client.Open(queue_);
            for (std::size_t i = 0; i < threads_.size(); ++i) client.Put(queue, Message{"release", IdOf(i)});
        }
        for (std::thread& thread : threads_) thread.join();
    }
    WaitingGets(const WaitingGets&) = delete;
    WaitingGets& operator=(const WaitingGets&) = delete;

private:
    static std::string IdOf(std::size_t index) { return "waiting." + std::to_string(index); }

    int port_;
    std::string queue_;
    std::vector<std::thread> threads_;
};

// Each iteration makes one plain round trip and one through the layer, so that both
// see the same load on the machine. With waitingGets, that many gets of other
// connections wait on the answer queue for other ids throughout (as the callers of one
// answer queue do), which a put should not have to look at.
void PingPongAgainstPlain(benchmark::State& state, int waitingGets, Requesting requesting = Requesting::PutThenGet) {
    const int port = BenchRedisServer().port();
    PlainPingPong plain(port, kPing.size());
    bool failed = false;
    const auto plainRoundTrip = [&] { failed |= !plain.RoundTrip(); };
    {
        VmsgRequester requester("127.0.0.1", port, requesting);
        const WaitingGets others(port, requester.answerQueue(), waitingGets);
        for (int i = 0; i < kWarmUp; ++i) {
            plainRoundTrip();
            failed |= !requester.RoundTrip();
        }
        std::vector<double> plainTimes;
        std::vector<double> vmsgTimes;
        for (auto _ : state) {
            plainTimes.push_back(TimeMicroseconds(plainRoundTrip));
            vmsgTimes.push_back(TimeMicroseconds([&] { failed |= !requester.RoundTrip(); }));
        }
        state.counters["plain_median_us"] = Median(plainTimes);
        state.counters["plain_p99_us"] = Percentile99(plainTimes);
        state.counters["vmsg_median_us"] = Median(vmsgTimes);
        state.counters["vmsg_p99_us"] = Percentile99(vmsgTimes);
        state.counters["ratio"] = Median(vmsgTimes) / Median(plainTimes);
        // Where the difference goes: server time and commands per round trip, each
        // kind measured alone after the timed part.
        constexpr int kCostRounds = 1000;
        const ServerCost plainCost = MeasureServerCost(plain.context(), kCostRounds, plainRoundTrip);
        const ServerCost vmsgCost =
            MeasureServerCost(plain.context(), kCostRounds, [&] { failed |= !requester.RoundTrip(); });
        state.counters["plain_server_us"] = plainCost.microseconds;
        state.counters["plain_commands"] = plainCost.calls;
        state.counters["vmsg_server_us"] = vmsgCost.microseconds;
        state.counters["vmsg_commands"] = vmsgCost.calls;
        state.counters["vmsg_script_us"] = vmsgCost.scriptMicroseconds;
        for (const auto& [command, calls] : vmsgCost.callsByCommand) state.counters["vmsg_" + command] = calls;
    }
    if (failed) state.SkipWithError("a put or get failed");
}

void RedisPingPongAgainstPlain(benchmark::State& state) { PingPongAgainstPlain(state, 0); }

void RedisPutGetPingPongAgainstPlain(benchmark::State& state) { PingPongAgainstPlain(state, 0, Requesting::PutGet); }

void RedisPingPongAmongWaitingGets(benchmark::State& state) {
    PingPongAgainstPlain(state, static_cast<int>(state.range(0)));
}

void SqlitePingPong(benchmark::State& state) {
    TemporaryFolder folder;
    bool failed = false;
    std::vector<double> times;
    {
        VmsgRequester requester("file:" + folder.File("bench.db"), 0);
        for (int i = 0; i < kWarmUp; ++i) failed |= !requester.RoundTrip();
        for (auto _ : state) times.push_back(TimeMicroseconds([&] { failed |= !requester.RoundTrip(); }));
    }
    state.counters["median_us"] = Median(times);
    state.counters["p99_us"] = Percentile99(times);
    if (failed) state.SkipWithError("a put or get failed");
}

double Lowest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }
double Highest(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

// Nine runs of a Redis ping-pong, shown as their median, lowest and highest.
void AsRepeatedRuns(benchmark::internal::Benchmark* benchmark) {
    benchmark->Iterations(5000)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(9)
        ->ComputeStatistics("min", Lowest)
        ->ComputeStatistics("max", Highest)
        ->DisplayAggregatesOnly(true);
}

BENCHMARK(RedisPingPongAgainstPlain)->Apply(AsRepeatedRuns);
BENCHMARK(RedisPutGetPingPongAgainstPlain)->Apply(AsRepeatedRuns);
BENCHMARK(RedisPingPongAmongWaitingGets)->Arg(64)->Apply(AsRepeatedRuns);
BENCHMARK(SqlitePingPong)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace terv::vmsg::test

BENCHMARK_MAIN();
