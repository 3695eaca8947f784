// The client's peak memory while it reads an answer of about 10 MB that tervd sends
// in packages over Redis: program "rows" with "package", every row fetched and every
// cell read. The figure is the growth of the process's peak resident size (getrusage's
// ru_maxrss) across the reading, against the largest package measured in the same
// run; reading package by package keeps it near two packages and the request buffer,
// not the whole answer. The last benchmark reads the same answer as one package, the
// contrast that shows what holding the whole answer costs.
// Run the program on its own: the peak of a process only grows, so each benchmark's
// growth is measured from the peak of the ones before it (they run in the order below,
// the smaller peak first).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TERVCli.h"
#include "bench/e2e/BenchSession.h"

namespace {

constexpr int kRows = 95000;
constexpr int kColumns = 10;
// Bytes of one package: what 8 answer chunks hold (tervd's default), and 1 MiB.
constexpr int kChunkPackage = 260368;
constexpr int kMebibytePackage = 1 << 20;
// Large enough for the whole answer: one package.
constexpr int kWholeAnswer = 16777216;

struct Environment {
    std::unique_ptr<terv::e2e::Session> session;
    TERVCLI_HANDLE handle = nullptr;
};

Environment& RedisEnvironment() {
    static Environment environment;
    if (environment.session) return environment;
    environment.session = terv::bench::StartedRedisSession();
    environment.handle = terv::bench::ConnectedHandle();
    return environment;
}

long PeakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Reading {
    bool complete = false;
    std::size_t answerBytes = 0;
    std::size_t largestPackage = 0;
    std::size_t packages = 0;
};

// Calls "rows" and reads every row and cell. Every 500th row the package at hand is
// looked at (a package holds more rows than that), told apart from the one before by
// its first bytes (each begins with the row it carries first); handing out the
// request buffer makes the library measure it again, so it is not done on every row.
Reading ReadAnswer(TERVCLI_HANDLE h, int rows, int package) {
    Reading reading;
    TERVCLI_BeginWrite(h);
    TERVCLI_SetValue(h, "rows", std::to_string(rows).c_str());
    TERVCLI_SetValue(h, "cols", std::to_string(kColumns).c_str());
    TERVCLI_SetValue(h, "package", std::to_string(package).c_str());
    if (TERVCLI_CallProgramAndCommit(h, "rows") != 0 || TERVCLI_RsOpen(h) != 0) return reading;
    std::string packageStart;
    // A cell of a fetched row is at most a row text of 24191 characters.
    std::vector<char> cell(24192);
    int read = 0;
    while (TERVCLI_RsFetchRow(h) == 0) {
        ++read;
        char* area = nullptr;
        if (read % 500 == 1) TERVCLI_GetCommArea(h, &area);
        const std::string_view start = area ? std::string_view(area, strnlen(area, 32)) : packageStart;
        if (start != packageStart) {
            packageStart = start;
            const std::size_t length = std::strlen(area);
            reading.answerBytes += length;
            reading.largestPackage = std::max(reading.largestPackage, length);
            ++reading.packages;
        }
        for (int c = 1; c <= kColumns; ++c) TERVCLI_RsGetCol(h, c, cell.data());
        if (std::string_view(cell.data()) != "r" + std::to_string(read) + "c" + std::to_string(kColumns))
            return reading;
    }
    reading.complete = read == rows;
    return reading;
}

void PeakMemoryOfAnAnswer(benchmark::State& state) {
    const int package = static_cast<int>(state.range(0));
    TERVCLI_HANDLE h = RedisEnvironment().handle;
    // A small answer first, so that the code and buffers of a call are in place.
    if (!ReadAnswer(h, 100, package).complete) {
        state.SkipWithError("the warm-up answer was not read whole");
        return;
    }
    const long before = PeakResidentKilobytes();
    Reading reading;
    for (auto _ : state) {
        reading = ReadAnswer(h, kRows, package);
        if (!reading.complete) {
            state.SkipWithError("the answer was not read whole");
            return;
        }
    }
    const double growth = static_cast<double>(PeakResidentKilobytes() - before) * 1024;
    const double largest = static_cast<double>(reading.largestPackage);
    state.counters["answer_MB"] = static_cast<double>(reading.answerBytes) / 1e6;
    state.counters["packages"] = static_cast<double>(reading.packages);
    state.counters["package_MB"] = largest / 1e6;
    state.counters["peak_growth_MB"] = growth / 1e6;
    state.counters["growth_per_package"] = growth / largest;
    state.counters["growth_per_answer"] = growth / static_cast<double>(reading.answerBytes);
}

BENCHMARK(PeakMemoryOfAnAnswer)
    ->Arg(kChunkPackage)
    ->Arg(kMebibytePackage)
    ->Arg(kWholeAnswer)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
