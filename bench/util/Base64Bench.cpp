// Base64 of 1 MiB against OpenSSL's EVP_EncodeBlock/EVP_DecodeBlock in the same run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "util/Base64.h"

namespace {

// 1,048,576 is 3 * 349,525 + 1, so the last group is incomplete and the padding path is exercised
// too.
constexpr int kInputSize = 1 << 20;

// Built once on first use; the fixed seed gives the same bytes in every run, so results can be
// compared between runs.
const std::vector<unsigned char>& Input() {
    static const std::vector<unsigned char> input = [] {
        std::vector<unsigned char> bytes(kInputSize);
        std::mt19937 random(7);
        for (auto& b : bytes) b = static_cast<unsigned char>(random());
        return bytes;
    }();
    return input;
}

// Both decoders read this one text, and both encoders take their buffer size from it.
const std::vector<char>& Encoded() {
    static const std::vector<char> text = [] {
        std::vector<char> out(static_cast<std::size_t>(terv::Base64EncodedLength(kInputSize)));
        const int capacity = static_cast<int>(out.size());
        terv::Base64EncodeBuffer(Input().data(), kInputSize, out.data(), &capacity);
        return out;
    }();
    return text;
}

void Encode_TERVCli(benchmark::State& state) {
    // Calling Encoded() here also builds Input() before the loop, so neither is timed.
    std::vector<char> out(Encoded().size());
    const int capacity = static_cast<int>(out.size());
    for (auto _ : state) {
        terv::Base64EncodeBuffer(Input().data(), kInputSize, out.data(), &capacity);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kInputSize);
}

void Encode_OpenSSL(benchmark::State& state) {
    // One byte more than the text, for the terminating zero that EVP_EncodeBlock writes.
    std::vector<unsigned char> out(Encoded().size() + 1);
    for (auto _ : state) {
        EVP_EncodeBlock(out.data(), Input().data(), kInputSize);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kInputSize);
}

void Decode_TERVCli(benchmark::State& state) {
    std::vector<char> out(kInputSize + 1);
    int count = 0;
    for (auto _ : state) {
        terv::Base64DecodeBuffer(Encoded().data(), static_cast<int>(Encoded().size()), out.data(), &count);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the decoded bytes, not the longer text, so decoding rates compare directly with
    // encoding rates.
    state.SetBytesProcessed(state.iterations() * kInputSize);
}

void Decode_OpenSSL(benchmark::State& state) {
    // EVP_DecodeBlock writes whole groups of three and counts padding as zero bytes: 349,526
    // groups give 1,048,578 bytes, two more than the input.
    std::vector<unsigned char> out(kInputSize + 3);
    const auto* text = reinterpret_cast<const unsigned char*>(Encoded().data());
    for (auto _ : state) {
        EVP_DecodeBlock(out.data(), text, static_cast<int>(Encoded().size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kInputSize);
}

// Each library function is registered next to its OpenSSL counterpart, so the pairs run and print
// together.
BENCHMARK(Encode_TERVCli);
BENCHMARK(Encode_OpenSSL);
BENCHMARK(Decode_TERVCli);
BENCHMARK(Decode_OpenSSL);

}  // namespace
