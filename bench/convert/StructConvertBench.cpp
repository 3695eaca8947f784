// Throughput of ConvertRecords over 64 MiB of records against a byte-swap loop written by hand
// for the same layout, and the cost of one call on a single record (parsing included).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "convert/StructConvert.h"

namespace {

// Both conversions run on the same reproducible pseudo-random image, so their rates can be
// compared directly. The declaration, the record size and the offsets in the hand-written loop
// describe one layout and have to change together. The bulk benchmarks take their image size as
// the argument, and the ConvertRecords one also compares its output with the loop's. The
// single-record pair leaves that comparison out and shows the cost of a call when there is almost
// no data to spread it over.
constexpr const char* kDeclaration =
    "struct Trade { char kind; short flags; int quantity; double price; char code[6]; "
    "short lots[3]; int ids[2]; double amounts[2]; };";
// Natural alignment gives 56: the fields end at 36 after ids, four padding bytes bring amounts to
// 40, and its two doubles end at 56.
constexpr int kRecordSize = 56;
// Dividing and multiplying back rounds down to whole records: 67108864 / 56 is 1198372, which
// gives 67108832 bytes.
constexpr int kImageBytes = 64 * 1024 * 1024 / kRecordSize * kRecordSize;
// Small enough to stay in the processor's caches, where the work itself rather than memory
// bandwidth sets the pace.
constexpr int kCachedImageBytes = 256 * 1024 / kRecordSize * kRecordSize;

std::vector<unsigned char> SourceImage(int length) {
    std::vector<unsigned char> image(length);
    std::uint32_t state = 12345;
    for (unsigned char& byte : image) {
        state = state * 1103515245u + 12345u;
        // Takes bits 16 to 23 of the state, because the low bits of a generator modulo a power of
        // two repeat after short periods.
        byte = static_cast<unsigned char>(state >> 16);
    }
    return image;
}

// Going through memcpy and a local value keeps the access valid at unaligned addresses; bytes 12
// 34 come out as 34 12 on any host.
inline void Swap2(const unsigned char* source, unsigned char* destination) {
    std::uint16_t value;
    std::memcpy(&value, source, 2);
    value = __builtin_bswap16(value);
    std::memcpy(destination, &value, 2);
}

inline void Swap4(const unsigned char* source, unsigned char* destination) {
    std::uint32_t value;
    std::memcpy(&value, source, 4);
    value = __builtin_bswap32(value);
    std::memcpy(destination, &value, 4);
}

inline void Swap8(const unsigned char* source, unsigned char* destination) {
    std::uint64_t value;
    std::memcpy(&value, source, 8);
    value = __builtin_bswap64(value);
    std::memcpy(destination, &value, 8);
}

// The same conversion with every offset of the Trade layout written out.
void HandWrittenSwap(const unsigned char* source, unsigned char* destination, int recordCount) {
    for (int record = 0; record < recordCount; ++record) {
        // Byte 1 is padding before flags and is never written, as are bytes 36 to 39 further down.
        destination[0] = source[0];
        Swap2(source + 2, destination + 2);
        Swap4(source + 4, destination + 4);
        Swap8(source + 8, destination + 8);
        // Characters have no byte order and are copied as they are. This memcpy also means that
        // source and destination must not be the same buffer.
        std::memcpy(destination + 16, source + 16, 6);
        Swap2(source + 22, destination + 22);
        Swap2(source + 24, destination + 24);
        Swap2(source + 26, destination + 26);
        Swap4(source + 28, destination + 28);
        Swap4(source + 32, destination + 32);
        Swap8(source + 40, destination + 40);
        Swap8(source + 48, destination + 48);
        source += kRecordSize;
        destination += kRecordSize;
    }
}

void BM_HandWrittenSwap(benchmark::State& state) {
    const int imageBytes = static_cast<int>(state.range(0));
    const std::vector<unsigned char> source = SourceImage(imageBytes);
    std::vector<unsigned char> destination(imageBytes);
    for (auto _ : state) {
        HandWrittenSwap(source.data(), destination.data(), imageBytes / kRecordSize);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(imageBytes));
}

void BM_ConvertRecords(benchmark::State& state) {
    const int imageBytes = static_cast<int>(state.range(0));
    const std::vector<unsigned char> source = SourceImage(imageBytes);
    std::vector<unsigned char> destination(imageBytes);
    std::vector<unsigned char> expected(imageBytes);
    // The vectors start zeroed, so the padding in expected stays zero while the source has random
    // bytes there; a conversion that copied padding would fail the comparison below.
    HandWrittenSwap(source.data(), expected.data(), imageBytes / kRecordSize);
    for (auto _ : state) {
        const int result =
            terv::ConvertRecords(kDeclaration, 1, source.data(), imageBytes, 0, destination.data(), imageBytes);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    // Compared once after the loop, so the check costs no measured time.
    if (destination != expected) {
        state.SkipWithError("ConvertRecords disagrees with the hand-written loop");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(imageBytes));
}

void BM_HandWrittenSwapSingleRecord(benchmark::State& state) {
    const std::vector<unsigned char> source = SourceImage(kRecordSize);
    std::vector<unsigned char> destination(kRecordSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(source.data());
        HandWrittenSwap(source.data(), destination.data(), 1);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kRecordSize);
}

void BM_ConvertRecordsSingleRecord(benchmark::State& state) {
    const std::vector<unsigned char> source = SourceImage(kRecordSize);
    std::vector<unsigned char> destination(kRecordSize);
    for (auto _ : state) {
        const int result =
            terv::ConvertRecords(kDeclaration, 1, source.data(), kRecordSize, 0, destination.data(), kRecordSize);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kRecordSize);
}

BENCHMARK(BM_HandWrittenSwap)->Arg(kImageBytes)->Arg(kCachedImageBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertRecords)->Arg(kImageBytes)->Arg(kCachedImageBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandWrittenSwapSingleRecord);
BENCHMARK(BM_ConvertRecordsSingleRecord);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
