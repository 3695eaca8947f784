// Request tables and result sets against memcpy of the same bytes, in the same run:
// building a table of 100,000 rows of 5 cells into a request body, and reading a
// result set of 100,000 and 200,000 rows (fetch and every column) from one package,
// with cells of about 12 and of 100 characters (the second argument).
// bytes_per_second of each is the body's size over the time; the read of 200,000 rows
// against 100,000 shows whether reading grows linearly, and a table of byte cells of
// 20,000 rows against 10,000 whether writing byte cells does.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "body/RequestBuffer.h"
#include "body/RequestTables.h"
#include "body/ResultSets.h"

namespace {

constexpr int kColumns = 5;

// Cell texts of the benchmark rows, made once per width: plain text with a "," and
// an "@" now and then, as real data has, filled up to `width` characters.
const std::vector<std::string>& Cells(int rows, int width) {
    static std::map<int, std::vector<std::string>> cellsByWidth;
    std::vector<std::string>& cells = cellsByWidth[width];
    while (cells.size() < static_cast<std::size_t>(rows) * kColumns) {
        const std::size_t i = cells.size();
        std::string cell = "value-" + std::to_string(i);
        if (i % 7 == 0) cell += ",x";
        if (i % 11 == 0) cell += "@y";
        if (cell.size() < static_cast<std::size_t>(width))
            cell.append(static_cast<std::size_t>(width) - cell.size(), 'w');
        cells.push_back(cell);
    }
    return cells;
}

// Builds the table into `body`, as an application fills it cell by cell.
void BuildTable(terv::RequestBuffer& body, terv::TableState& state, int rows, int width) {
    int replyComplete = 0;
    terv::RequestTables tables(state, body, replyComplete);
    body.Reset();
    body.SetValue("_CA", "2.3");
    body.SetValue("_ENDIAN", "0");
    tables.Create("BENCH", kColumns, "c1,c2,c3,c4,c5");
    const auto& cells = Cells(rows, width);
    for (int r = 0; r < rows; ++r) {
        tables.AddRow();
        for (int c = 0; c < kColumns; ++c)
            tables.SetCol(c + 1, cells[static_cast<std::size_t>(r) * kColumns + static_cast<std::size_t>(c)].c_str());
        tables.SaveRow();
    }
    tables.AppendTrailer();
}

// The answer of one package holding the table as a result set.
const std::string& Answer(int rows, int width) {
    static std::map<std::pair<int, int>, std::string> answers;
    std::string& answer = answers[{rows, width}];
    if (answer.empty()) {
        terv::RequestBuffer body;
        terv::TableState state;
        BuildTable(body, state, rows, width);
        answer = "_ERRNO=0&_ERRMSG=" + std::string(body.Text()).substr(std::strlen("_CA=2.3&_ENDIAN=0"));
    }
    return answer;
}

std::size_t BodySize(int rows, int width) {
    terv::RequestBuffer body;
    terv::TableState state;
    BuildTable(body, state, rows, width);
    return static_cast<std::size_t>(body.Length());
}

void BuildRequestTable(benchmark::State& benchmarkState) {
    const int rows = static_cast<int>(benchmarkState.range(0));
    const int width = static_cast<int>(benchmarkState.range(1));
    Cells(rows, width);
    terv::RequestBuffer body;
    terv::TableState state;
    for (auto _ : benchmarkState) {
        BuildTable(body, state, rows, width);
        benchmark::DoNotOptimize(body.Text());
    }
    benchmarkState.SetBytesProcessed(benchmarkState.iterations() * body.Length());
}

// The baseline: copying as many bytes as the built body holds, between two buffers of
// that size that stay mapped (a body of cells of 12 characters fits the last-level
// cache with its copy, one of 100 does not); memcpy is called on every iteration, and
// its destination is used, so that the copy cannot be left out.
void MemcpyOfTheBody(benchmark::State& benchmarkState) {
    const std::size_t size =
        BodySize(static_cast<int>(benchmarkState.range(0)), static_cast<int>(benchmarkState.range(1)));
    std::vector<char> from(size, 'x'), to(size);
    for (auto _ : benchmarkState) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    benchmarkState.SetBytesProcessed(benchmarkState.iterations() * static_cast<std::int64_t>(size));
}

// A table whose column 2 holds a byte cell of 64 bytes in every row: each cell writes
// its two pairs into the body; 20,000 rows against 10,000 shows whether that grows
// linearly (a search of the whole body for each cell's earlier pairs would not).
void BuildByteCellTable(benchmark::State& benchmarkState) {
    const int rows = static_cast<int>(benchmarkState.range(0));
    const auto& cells = Cells(rows, 12);
    std::string bytes(64, '\0');
    for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>(b * 7);
    terv::RequestBuffer body;
    terv::TableState state;
    int replyComplete = 0;
    for (auto _ : benchmarkState) {
        terv::RequestTables tables(state, body, replyComplete);
        body.Reset();
        tables.Create("BYTES", kColumns, "c1,c2,c3,c4,c5");
        for (int r = 0; r < rows; ++r) {
            tables.AddRow();
            for (int c = 0; c < kColumns; ++c) {
                const char* cell = cells[static_cast<std::size_t>(r) * kColumns + static_cast<std::size_t>(c)].c_str();
                if (c == 1) {
                    tables.SetVal(c + 1, bytes.data(), static_cast<int>(bytes.size()));
                } else {
                    tables.SetCol(c + 1, cell);
                }
            }
            tables.SaveRow();
        }
        tables.AppendTrailer();
        benchmark::DoNotOptimize(body.Text());
    }
    benchmarkState.SetBytesProcessed(benchmarkState.iterations() * body.Length());
}

class OnePackage : public terv::AnswerPackages {
public:
    bool Complete() const override { return true; }
    int ReceiveNext() override { return 1; }
};

void ReadResultSet(benchmark::State& benchmarkState) {
    const int rows = static_cast<int>(benchmarkState.range(0));
    const std::string& answer = Answer(rows, static_cast<int>(benchmarkState.range(1)));
    terv::RequestBuffer body;
    body.TakeAnswer(answer.data(), static_cast<int>(answer.size()));
    terv::TableState state;
    terv::ValueBuffer values;
    OnePackage packages;
    terv::ResultSets reader(state, body, values, packages);
    std::vector<char> cell(terv::TableState::kRowTextSize + 1);
    int read = 0;
    for (auto _ : benchmarkState) {
        read = 0;
        reader.Open();
        while (reader.FetchRow() == 0) {
            for (int c = 1; c <= kColumns; ++c) reader.GetCol(c, cell.data());
            ++read;
        }
        benchmark::DoNotOptimize(cell.data());
    }
    if (read != rows) benchmarkState.SkipWithError("not every row was read");
    benchmarkState.SetBytesProcessed(benchmarkState.iterations() * static_cast<std::int64_t>(answer.size()));
}

BENCHMARK(MemcpyOfTheBody)->Args({100000, 12})->Args({100000, 100})->Unit(benchmark::kMillisecond);
BENCHMARK(BuildRequestTable)->Args({100000, 12})->Args({100000, 100})->Unit(benchmark::kMillisecond);
BENCHMARK(BuildByteCellTable)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadResultSet)->Args({100000, 12})->Args({200000, 12})->Args({100000, 100})->Unit(benchmark::kMillisecond);

}  // namespace
