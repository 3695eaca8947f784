#include "fuzz/support/ScriptedAnswer.h"

#include <algorithm>

#include "transport/MessageHeader.h"

namespace terv::fuzz {
namespace {

// Repeats of the body slice: one, or many when the repeat byte says so.
constexpr std::uint8_t kFirstManyRepeats = 224;
constexpr std::uint16_t kMostRepeats = 400;
// Return codes: 0 for most bytes, else -32 to 31.
constexpr std::uint8_t kFirstReturnCodeByte = 192;
constexpr int kReturnCodeBias = 224;
// A lying body length lies anywhere from -1000 to 38999.
constexpr int kLyingLengthRange = 40000;
constexpr int kLyingLengthBias = 1000;

std::string ScriptedBody(FuzzInput& script, std::size_t maxBody) {
    const std::span<const char> piece = script.ShortBytes();
    const std::size_t times = script.Byte() < kFirstManyRepeats ? 1 : script.Number16() % kMostRepeats;
    std::string body;
    for (std::size_t i = 0; i < times && body.size() < maxBody; ++i) body.append(piece.begin(), piece.end());
    body.resize(std::min(body.size(), maxBody));
    return body;
}

}  // namespace

std::string ScriptedAnswerChunk(FuzzInput& script, int sequence, std::size_t maxBody) {
    const std::uint8_t shape = script.Byte();
    const std::uint8_t returned = script.Byte();
    MessageHeader header;
    header.formatNumber = 1;
    header.loginNumber = script.Byte();
    // Another sequence number than the one asked for, near it: the field holds six digits.
    if ((shape & 4) != 0) sequence = std::clamp(sequence, -99999, 999999) + static_cast<std::int8_t>(script.Byte());
    header.chunkSequence = sequence;
    header.chunkFlags = shape % 4;
    if ((shape & 8) != 0) {
        header.transactionServerNumber = 1;
        header.transactionId.Set("T1-FUZZ-1");
    }
    header.programName.Set("fuzz");
    header.returnCode = returned < kFirstReturnCodeByte ? 0 : returned - kReturnCodeBias;
    header.callTag.Set("fuzz-tag");
    const std::string body = ScriptedBody(script, maxBody);
    header.bodyLength =
        (shape & 16) != 0 ? script.Number16() % kLyingLengthRange - kLyingLengthBias : static_cast<int>(body.size());
    std::string chunk(kHeaderSize, ' ');
    WriteHeader(header, chunk.data());
    chunk += body;
    if ((shape & 32) != 0) {
        WriteNumberField(chunk.data(), header_field::kChecksum, script.Byte());
    } else {
        StoreChecksum(chunk.data(), chunk.size());
    }
    return chunk;
}

}  // namespace terv::fuzz
