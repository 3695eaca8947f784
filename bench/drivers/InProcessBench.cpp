// A synchronous echo call (outside a transaction) through the in-process driver against the same server work
// done directly, in the same run: tervd's RequestHandler handling a ready request as a
// function call, and the driver's server side taking a ready request message and
// handing out its answer message. The difference between the whole call and the
// server side alone is the library's own cost per call (request body, header, the
// driver exchange, the joiner and reading the answer); it is printed after the runs
// from the medians of five repetitions, with the value's size as the argument.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "TERVCli.h"
#include "drivers/inprocess/InProcessServer.h"
#include "platform/tervcrypt/tervcrypt.h"
#include "server/RequestHandler.h"
#include "tests/support/TemporaryFolder.h"
#include "transport/MessageHeader.h"

namespace {

using terv::inprocess::InProcessServer;
using terv::inprocess::ServerFiles;

// The files every benchmark shares, and the value sent in each call.
struct Environment {
    terv::test::TemporaryFolder folder{"terv-inprocess-bench"};
    ServerFiles files;
    char enciphered[45] = {};

    Environment() {
        files.dataFile = (folder.Path() / "bench.db").string();
        files.usersFile = (folder.Path() / "users").string();
        EncryptPassword("tester", "secret", enciphered, 44);
        std::ofstream users(files.usersFile);
        users << "tester:" << enciphered << '\n';
        if (!users.flush()) throw std::runtime_error("cannot write the users file");
    }
};

Environment& Shared() {
    static Environment environment;
    return environment;
}

std::string Value(benchmark::State& state) { return std::string(static_cast<std::size_t>(state.range(0)), 'v'); }

// The request the client sends for an echo of one value.
terv::MessageHeader RequestHeader(std::size_t bodyLength) {
    terv::MessageHeader header;
    header.formatNumber = 1;
    header.requestKind = 2;
    header.chunkFlags = terv::kChunkFlagLast | terv::kChunkFlagBatchMark;
    header.userName.Set("tester");
    header.password.Set(std::string_view(Shared().enciphered, 12));
    header.programName.Set("echo");
    header.bodyLength = static_cast<int>(bodyLength);
    return header;
}
std::string RequestBody(const std::string& value) { return "_CA=2.3&_ENDIAN=0&value=" + value; }

void ProgramAsFunction(benchmark::State& state) {
    terv::server::HandlerSettings settings;
    settings.databasePath = Shared().files.dataFile;
    settings.acceptWithoutLogin = true;
    std::string error;
    std::optional<terv::server::Credentials> credentials =
        terv::server::Credentials::Load(Shared().files.usersFile, &error);
    if (!credentials) throw std::runtime_error(error);
    terv::server::RequestHandler handler(settings, std::move(*credentials));
    terv::server::WorkerDatabase database;
    terv::server::Request request;
    request.body = RequestBody(Value(state));
    request.header = RequestHeader(request.body.size());
    for (auto _ : state) {
        terv::server::Answer answer = handler.Handle(request, database);
        benchmark::DoNotOptimize(answer.body.data());
        handler.FinishAnswer(answer, database, true);
    }
}

void DriverServerSide(benchmark::State& state) {
    std::string error;
    std::unique_ptr<InProcessServer> server = InProcessServer::Open(Shared().files, &error);
    if (!server) throw std::runtime_error(error);
    const std::string body = RequestBody(Value(state));
    std::string message(terv::kHeaderSize, ' ');
    terv::WriteHeader(RequestHeader(body.size()), message.data());
    message += body;
    std::string answer;
    for (auto _ : state) {
        server->Take(message);
        if (!server->Next(&answer)) state.SkipWithError("no answer");
        benchmark::DoNotOptimize(answer.data());
    }
}

void LibraryCall(benchmark::State& state) {
    TERVCLI_HANDLE handle = nullptr;
    if (TERVCLI_Init(&handle) != 0) throw std::runtime_error("init failed");
    DriverEntry entry{};
    std::strcpy(entry.driverName, "BANK");
    std::strcpy(entry.libraryPath, TERV_INPROCESS_DRIVER);
    std::strcpy(entry.factoryName, "InProcessDriverTable");
    const std::string openText = "data=" + Shared().files.dataFile + ";users=" + Shared().files.usersFile;
    std::strcpy(entry.openText, openText.c_str());
    TERVCLI_SetOption(handle, TERVCLI_OPT_DRIVER_ENTRY, &entry);
    if (TERVCLI_ConnectServer(handle, "BANK", "tester", "secret") != 0) throw std::runtime_error("connect failed");
    const std::string value = Value(state);
    std::string received(value.size() + 1, '\0');
    for (auto _ : state) {
        TERVCLI_BeginWrite(handle);
        TERVCLI_SetValue(handle, "value", value.c_str());
        if (TERVCLI_CallProgramAndCommit(handle, "echo") != 0 ||
            TERVCLI_GetValue(handle, "value", received.data(), static_cast<int>(received.size())) != 0) {
            state.SkipWithError("call failed");
            break;
        }
        benchmark::DoNotOptimize(received.data());
    }
    TERVCLI_DisConnect(handle);
    TERVCLI_Exit(handle);
}

// Five repetitions each on a shared, noisy machine: the medians are compared.
BENCHMARK(ProgramAsFunction)->Arg(16)->Arg(1000)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(DriverServerSide)->Arg(16)->Arg(1000)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(LibraryCall)->Arg(16)->Arg(1000)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// Keeps each benchmark's median time per iteration in microseconds, by name, besides
// printing the runs.
class DifferenceReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                microseconds_[run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedRealTime() * ToMicroseconds(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintDifferences() const {
        for (const char* size : {"16", "1000"}) {
            const auto time = [&](const std::string& name) {
                const auto found = microseconds_.find(name + "/" + size);
                return found != microseconds_.end() ? found->second : -1.0;
            };
            const double call = time("LibraryCall"), server = time("DriverServerSide"),
                         program = time("ProgramAsFunction");
            if (call < 0 || server < 0 || program < 0) continue;
            std::printf(
                "value of %s bytes: library's own cost %.2f us per call (call %.2f, driver's server side %.2f, "
                "program as a function %.2f; call / program %.2f)\n",
                size, call - server, call, server, program, call / program);
        }
    }

private:
    static double ToMicroseconds(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kNanosecond: return 1e-3;
        case benchmark::kMicrosecond: return 1.0;
        case benchmark::kMillisecond: return 1e3;
        case benchmark::kSecond: return 1e6;
        }
        return 1.0;
    }
    std::map<std::string, double> microseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    DifferenceReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintDifferences();
    benchmark::Shutdown();
    return 0;
}
