// A synchronous CallProgramAndCommit of echo through tervd, against the middleware's
// plain put/get ping-pong between two processes, measured in the same run, over Redis
// and over the embedded SQLite broker; over Redis also against a plain hiredis
// RPUSH/BLPOP ping-pong in the same run; an asynchronous call collected by GetReply
// against a synchronous one; and a 1 MiB request and a 1 MiB answer.
// Each benchmark reports the median and 99th percentile of its round trips.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "TERVCli.h"
#include "bench/e2e/RoundTripMeasure.h"
#include "tests/e2e/SessionFixture.h"

namespace {

using terv::bench::Measure;

using terv::e2e::Backend;
using terv::vmsg::test::Client;
using terv::vmsg::test::Match;
using terv::vmsg::test::Message;

struct Environment {
    std::unique_ptr<terv::e2e::Session> session;
    std::string host;
    int port = 0;
    TERVCLI_HANDLE handle = nullptr;
};

Environment& EnvironmentFor(Backend backend) {
    static Environment environments[2];
    Environment& environment = environments[backend == Backend::Sqlite ? 0 : 1];
    if (environment.session) return environment;
    environment.session = std::make_unique<terv::e2e::Session>(backend);
    const auto server = environment.session->GoodServer();
    environment.session->WriteConfiguration({server});
    std::string error;
    if (!environment.session->StartServer(&error, {"--quiet", "--accept-without-login"}))
        throw std::runtime_error(error);
    environment.host =
        backend == Backend::Sqlite ? environment.session->Folder() + "/queues.db" : server.queueManagerIp;
    if (backend == Backend::Sqlite) environment.host = "file:" + environment.host;
    environment.port = server.queueManagerPort;
    TERVCLI_Init(&environment.handle);
    if (TERVCLI_ConnectServer(environment.handle, "BANK", "tester", "secret") != 0)
        throw std::runtime_error("connect failed");
    return environment;
}

// The baseline: a put and a matching get answered by a plain responder process.
void PingPong(benchmark::State& state, Backend backend) {
    Environment& environment = EnvironmentFor(backend);
    const pid_t responder = fork();
    if (responder == 0) {
        Client client;
        client.Connect(environment.host, environment.port);
        const auto requests = client.Open("PING.REQ");
        const auto answers = client.Open("PING.ANS");
        for (;;) {
            const auto request = client.Get(requests, Match(), 5);
            if (!request.outcome.ok()) continue;
            const std::string id(request.descriptor.messageId, terv::kVmsgMessageIdSize);
            client.Put(answers, Message(request.body, id.substr(0, id.find('\0')), "0"));
        }
    }
    Client client;
    client.Connect(environment.host, environment.port);
    const auto requests = client.Open("PING.REQ");
    const auto answers = client.Open("PING.ANS");
    const std::string body(170, 'p');
    Measure(state, [&] {
        std::string id;
        if (!client.Put(requests, Message(body), terv::kVmsgPutNewMessageId, &id).ok()) return false;
        const auto answer = client.Get(answers, Match(terv::kVmsgMatchMessageId, id.substr(0, id.find('\0'))), 10);
        return answer.outcome.ok();
    });
    kill(responder, SIGKILL);
    waitpid(responder, nullptr, 0);
}

// The body of every echo call here: ten short pairs.
void WriteEchoBody(TERVCLI_HANDLE h) {
    TERVCLI_BeginWrite(h);
    for (int i = 0; i < 10; ++i) {
        const std::string key = "key" + std::to_string(i);
        TERVCLI_SetValue(h, key.c_str(), "value");
    }
}

void CallEcho(benchmark::State& state, Backend backend) {
    Environment& environment = EnvironmentFor(backend);
    TERVCLI_HANDLE h = environment.handle;
    Measure(state, [&] {
        WriteEchoBody(h);
        return TERVCLI_CallProgramAndCommit(h, "echo") == 0;
    });
}

// An asynchronous echo collected at once by GetReply against a synchronous echo of
// the same body, the two alternating in one loop so that both see the same load.
// The iteration time is the asynchronous round; "ratio" is its median over the
// synchronous median.
void AsyncCallEcho(benchmark::State& state, Backend backend) {
    Environment& environment = EnvironmentFor(backend);
    TERVCLI_HANDLE h = environment.handle;
    terv::bench::MeasureAgainst(
        state,
        [&] {
            WriteEchoBody(h);
            return TERVCLI_CallProgramAndCommit(h, "echo") == 0;
        },
        [&] {
            WriteEchoBody(h);
            MessageControl record{};
            record.expiry = 10;
            return TERVCLI_ACallProgramAndCommit(h, "echo", &record) == 0 && TERVCLI_GetReply(h, &record) == 0;
        });
}

// The echo call of a client that logged in (the server looks its login up in the
// session file) against the same call of a client that did not (login number 0,
// taken by --accept-without-login), alternating on one server. "ratio" is what the
// login check adds to a call.
void CallEchoLoggedIn(benchmark::State& state, Backend backend) {
    Environment& environment = EnvironmentFor(backend);
    TERVCLI_HANDLE loggedIn = environment.handle;
    TERVCLI_HANDLE withoutLogin = nullptr;
    TERVCLI_Init(&withoutLogin);
    int off = 0;
    TERVCLI_SetOption(withoutLogin, TERVCLI_OPT_LOGIN, &off);
    if (TERVCLI_ConnectServer(withoutLogin, "BANK", "tester", "secret") != 0) {
        state.SkipWithError("connect failed");
    } else {
        terv::bench::MeasureAgainst(
            state,
            [&] {
                WriteEchoBody(withoutLogin);
                return TERVCLI_CallProgramAndCommit(withoutLogin, "echo") == 0;
            },
            [&] {
                WriteEchoBody(loggedIn);
                return TERVCLI_CallProgramAndCommit(loggedIn, "echo") == 0;
            });
    }
    TERVCLI_Exit(withoutLogin);
}

// The echo call and a plain hiredis RPUSH/BLPOP ping-pong between two processes on
// the same redis-server, one of each per iteration so that both see the same load.
void CallEchoAgainstPlainRedis(benchmark::State& state) {
    Environment& environment = EnvironmentFor(Backend::Redis);
    TERVCLI_HANDLE h = environment.handle;
    terv::vmsg::test::PlainPingPong plain(environment.port, 170);
    const auto call = [&] {
        TERVCLI_BeginWrite(h);
        for (int i = 0; i < 10; ++i) {
            const std::string key = "key" + std::to_string(i);
            TERVCLI_SetValue(h, key.c_str(), "value");
        }
        return TERVCLI_CallProgramAndCommit(h, "echo") == 0;
    };
    const auto microseconds = [](auto&& step, bool& failed) {
        const auto started = std::chrono::steady_clock::now();
        failed |= !step();
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
    };
    bool failed = false;
    std::vector<double> plainTimes;
    std::vector<double> callTimes;
    for (auto _ : state) {
        plainTimes.push_back(microseconds([&] { return plain.RoundTrip(); }, failed));
        callTimes.push_back(microseconds(call, failed));
        state.SetIterationTime(callTimes.back() / 1e6);
    }
    std::sort(plainTimes.begin(), plainTimes.end());
    std::sort(callTimes.begin(), callTimes.end());
    state.counters["plain_median_us"] = plainTimes[plainTimes.size() / 2];
    state.counters["call_median_us"] = callTimes[callTimes.size() / 2];
    state.counters["call_p99_us"] = callTimes[callTimes.size() * 99 / 100];
    state.counters["ratio"] = callTimes[callTimes.size() / 2] / plainTimes[plainTimes.size() / 2];
    if (failed) state.SkipWithError("a round trip failed");
}

void LargeRequest(benchmark::State& state, Backend backend) {
    Environment& environment = EnvironmentFor(backend);
    TERVCLI_HANDLE h = environment.handle;
    const std::string value(1 << 20, 'r');
    Measure(state, [&] {
        TERVCLI_BeginWrite(h);
        TERVCLI_SetValue(h, "v", value.c_str());
        // fail answers briefly, so the time is the request's.
        TERVCLI_SetValue(h, "errno", "0");
        return TERVCLI_CallProgramAndCommit(h, "fail") == 0;
    });
    state.SetBytesProcessed(state.iterations() * (1 << 20));
    state.counters["request_chunks"] = (1 << 20) / 3958 + 1;
}

void LargeAnswer(benchmark::State& state, Backend backend) {
    Environment& environment = EnvironmentFor(backend);
    TERVCLI_HANDLE h = environment.handle;
    int whole = 0;
    TERVCLI_SetOption(h, TERVCLI_OPT_BATCH_STOP, &whole);
    Measure(state, [&] {
        TERVCLI_BeginWrite(h);
        TERVCLI_SetValue(h, "size", std::to_string(1 << 20).c_str());
        return TERVCLI_CallProgramAndCommit(h, "blob") == 0;
    });
    int one = 1;
    TERVCLI_SetOption(h, TERVCLI_OPT_BATCH_STOP, &one);
    state.SetBytesProcessed(state.iterations() * (1 << 20));
    state.counters["answer_chunks"] = (1 << 20) / 32546 + 1;
}

BENCHMARK_CAPTURE(PingPong, Redis, Backend::Redis)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CallEcho, Redis, Backend::Redis)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(CallEchoAgainstPlainRedis)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PingPong, Sqlite, Backend::Sqlite)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CallEcho, Sqlite, Backend::Sqlite)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(AsyncCallEcho, Redis, Backend::Redis)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(AsyncCallEcho, Sqlite, Backend::Sqlite)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CallEchoLoggedIn, Redis, Backend::Redis)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CallEchoLoggedIn, Sqlite, Backend::Sqlite)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LargeRequest, Redis, Backend::Redis)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LargeAnswer, Redis, Backend::Redis)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LargeRequest, Sqlite, Backend::Sqlite)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LargeAnswer, Sqlite, Backend::Sqlite)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
