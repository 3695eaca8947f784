// tervd's program "tables" on a request of N rows of 5 cells, written as a client
// writes it: reading the tables, writing them back as result sets and cutting the
// answer into packages. Against memcpy of the same request bytes in the same run; the
// times for 100,000 and 200,000 rows show whether the work grows linearly.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <string>

#include "server/AnswerPackages.h"
#include "server/Programs.h"

namespace {

std::string RequestBody(int rows) {
    std::string body = "_CA=2.3&_ENDIAN=0&_RS_1=T;5;a,b,c,d,e;1";
    for (int row = 1; row <= rows; ++row) {
        const std::string number = std::to_string(row);
        body += "&_" + number + "=" + number + ",x@402Cy," + number + "@40," + number + "@26z,last";
    }
    const std::string last = std::to_string(rows);
    return body + "&_EORS_1=" + last + "&_RC=" + last + "&_CC=5&_TL=5:" + last + ";";
}

void TablesProgram(benchmark::State& state) {
    const std::string body = RequestBody(static_cast<int>(state.range(0)));
    const terv::server::RequestParameters parameters(body);
    const terv::server::Program* program = terv::server::FindProgram("tables");
    const std::atomic<bool> stopping{false};
    for (auto _ : state) {
        terv::server::ProgramContext context{parameters, nullptr, stopping};
        terv::server::ProgramResult result = program->run(context);
        std::vector<std::string> packages =
            terv::server::CutPackages(result.body, terv::server::kDefaultPackageBytes, result.returnCode);
        benchmark::DoNotOptimize(packages.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(parameters.Body().size()));
}

void MemcpyOfTheRequest(benchmark::State& state) {
    const std::string body = RequestBody(static_cast<int>(state.range(0)));
    std::string copy(body.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), body.data(), body.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(body.size()));
}

BENCHMARK(MemcpyOfTheRequest)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(TablesProgram)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
