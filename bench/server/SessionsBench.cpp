// What the login check costs tervd per request: the request handler answering echo
// for a client that logged in (its login confirmed in the session file about once a
// second, its last use written then) against the same echo without a login, in the
// same run and on real files; and a login itself (a write transaction on the file).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/tervcrypt/tervcrypt.h"
#include "server/RequestHandler.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace terv::server;

struct Bench {
    terv::test::TemporaryFolder folder{"tervd-sessions-bench"};
    std::unique_ptr<RequestHandler> handler;
    WorkerDatabase database;
    std::string password;

    Bench() {
        HandlerSettings settings;
        settings.databasePath = folder.File("data.db");
        settings.acceptWithoutLogin = true;
        std::string error;
        std::optional<Credentials> credentials = Credentials::Parse(*MakeUsersLine("bench", "pw"), &error);
        handler = std::make_unique<RequestHandler>(settings, std::move(*credentials));
        char enciphered[33] = {};
        EncryptPassword("bench", "pw", enciphered, 32);
        password = enciphered;
    }
    Request Make(int kind, int login) const {
        Request request;
        request.header.requestKind = kind;
        request.header.loginNumber = login;
        request.header.userName.Set("bench");
        request.header.password.Set(password);
        request.header.programName.Set("echo");
        request.body = "_CA=2.3&_ENDIAN=0&a=1&b=2&c=3";
        return request;
    }
};

// loggedIn: the client logged in first; otherwise its requests carry login number 0.
void Echo(benchmark::State& state, bool loggedIn) {
    Bench bench;
    const int login =
        loggedIn ? bench.handler->Handle(bench.Make(kKindLogin, 0), bench.database).header.loginNumber : 0;
    const Request request = bench.Make(kKindCall, login);
    for (auto _ : state) {
        Answer answer = bench.handler->Handle(request, bench.database);
        if (answer.header.returnCode != 0) state.SkipWithError("echo refused");
        benchmark::DoNotOptimize(answer.body.data());
    }
}

void Login(benchmark::State& state) {
    Bench bench;
    const Request request = bench.Make(kKindLogin, 0);
    for (auto _ : state) {
        Answer answer = bench.handler->Handle(request, bench.database);
        if (answer.header.returnCode != 0) state.SkipWithError("login refused");
        benchmark::DoNotOptimize(answer.header.loginNumber);
    }
}

BENCHMARK_CAPTURE(Echo, WithoutLogin, false)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK_CAPTURE(Echo, LoggedIn, true)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(Login)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
