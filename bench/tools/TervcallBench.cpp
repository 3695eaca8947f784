// What tervcall adds to a call: `tervcall bench` of echo with the body of
// bench/e2e/call_bench's CallEcho (ten pairs keyN=value), run as a real program, against
// the same calls made in this process on a C handle, on the same tervd, alternating
// in rounds, over the embedded broker and over Redis. Reports the library's median,
// tervcall's p50 and their ratio for each round (ratio_min, ratio_median, ratio_max).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TERVCli.h"
#include "tests/support/ExampleSession.h"
#include "tests/support/ProgramRun.h"

namespace {

constexpr int kCallsPerRound = 1000;
constexpr int kRounds = 5;

void WriteEchoBody(TERVCLI_HANDLE h) {
    TERVCLI_BeginWrite(h);
    for (int i = 0; i < 10; ++i) TERVCLI_SetValue(h, ("key" + std::to_string(i)).c_str(), "value");
}

// The median of kCallsPerRound echo calls on the handle, in microseconds.
double LibraryMedian(TERVCLI_HANDLE h) {
    std::vector<double> samples;
    for (int call = 0; call < kCallsPerRound; ++call) {
        const auto start = std::chrono::steady_clock::now();
        WriteEchoBody(h);
        if (TERVCLI_CallProgramAndCommit(h, "echo") != 0) return -1;
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// tervcall bench's p50 over the same calls, or -1 when it failed.
double ToolMedian(const terv::test::ExampleSession& session) {
    terv::test::ProgramRun run;
    run.program = TERVCALL_PROGRAM_FILE;
    run.arguments = {"bench", "echo"};
    for (int i = 0; i < 10; ++i) run.arguments.push_back("key" + std::to_string(i) + "=value");
    run.arguments.insert(run.arguments.end(),
                         {"--calls", std::to_string(kCallsPerRound), "--json", "--group", "BANK", "--user", "bench"});
    run.folder = session.Folder().Path().string();
    run.environment = {{"TERVCALL_PASSWORD", "bench-password"}};
    const terv::test::ProgramResult result = terv::test::RunProgram(run);
    const nlohmann::json figures = nlohmann::json::parse(result.out, nullptr, false);
    if (result.exitStatus != 0 || figures.is_discarded() || figures["failures"] != 0) return -1;
    return figures["latencyMicroseconds"]["p50"].get<double>();
}

void TervcallAgainstLibrary(benchmark::State& state, bool overRedis) {
    terv::test::ExampleSession session(overRedis, {{"bench", "bench-password"}}, DOCS_EXAMPLES_FOLDER);
    std::string error;
    if (!session.StartServer(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    terv::test::CurrentDirectoryScope inside(session.Folder().Path());
    TERVCLI_HANDLE h = nullptr;
    TERVCLI_Init(&h);
    if (TERVCLI_ConnectServer(h, "BANK", "bench", "bench-password") != 0) {
        state.SkipWithError("connect failed");
        TERVCLI_Exit(h);
        return;
    }
    std::vector<double> ratios;
    double library = 0, tool = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            library = LibraryMedian(h);
            tool = ToolMedian(session);
            if (library <= 0 || tool <= 0) {
                state.SkipWithError("a call failed");
                break;
            }
            ratios.push_back(tool / library);
            state.counters["library_us_" + std::to_string(round)] = library;
            state.counters["tervcall_us_" + std::to_string(round)] = tool;
        }
    }
    TERVCLI_DisConnect(h);
    TERVCLI_Exit(h);
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_max"] = ratios.back();
}

BENCHMARK_CAPTURE(TervcallAgainstLibrary, Sqlite, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TervcallAgainstLibrary, Redis, true)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
