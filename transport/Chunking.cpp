#include "transport/Chunking.h"

#include <cstring>

#include "transport/TransportCodes.h"

namespace terv {

namespace {

// Chunks after which a receiver may stop and fetch the rest later.
constexpr std::size_t kBatchSize = 8;

}  // namespace

std::size_t ChunkCount(std::size_t bodyLength, std::size_t maxChunkBody) {
    if (bodyLength == 0) {
        return 1;
    }
    return (bodyLength + maxChunkBody - 1) / maxChunkBody;
}

int ChunkFlags(std::size_t index, std::size_t count) {
    int flags = 0;
    if ((index + 1) % kBatchSize == 0) {
        flags |= kChunkFlagBatchMark;
    }
    if (index + 1 == count) {
        flags |= kChunkFlagLast;
    }
    return flags;
}

std::size_t ChunkBodyLength(std::size_t bodyLength, std::size_t index, std::size_t maxChunkBody) {
    const std::size_t start = index * maxChunkBody;
    if (start >= bodyLength) {
        return 0;
    }
    const std::size_t rest = bodyLength - start;
    return rest < maxChunkBody ? rest : maxChunkBody;
}

std::size_t WriteChunk(std::span<const char> message, std::size_t index, std::size_t maxChunkBody,
                       std::span<char> out) {
    if (message.size() < kHeaderSize || maxChunkBody == 0) {
        return 0;
    }
    const std::size_t bodyLength = message.size() - kHeaderSize;
    const std::size_t count = ChunkCount(bodyLength, maxChunkBody);
    if (index >= count) {
        return 0;
    }
    const std::size_t chunkBody = ChunkBodyLength(bodyLength, index, maxChunkBody);
    const std::size_t chunkLength = kHeaderSize + chunkBody;
    if (out.size() < chunkLength) {
        return 0;
    }
    char* chunk = out.data();
    std::memcpy(chunk, message.data(), kHeaderSize);
    std::memcpy(chunk + kHeaderSize, message.data() + kHeaderSize + index * maxChunkBody, chunkBody);
    WriteNumberField(chunk, header_field::kChunkSequence, static_cast<int>(index));
    WriteNumberField(chunk, header_field::kChunkFlags, ChunkFlags(index, count));
    WriteNumberField(chunk, header_field::kBodyLength, static_cast<int>(chunkBody));
    StoreChecksum(chunk, chunkLength);
    return chunkLength;
}

int ReadReceivedChunk(std::span<const char> chunk, ReceivedChunk& result) {
    if (chunk.size() < kHeaderSize) {
        return kTransportMalformedChunk;
    }
    const int stated = ReadNumberField(chunk.data(), header_field::kBodyLength);
    if (stated < 0 || static_cast<std::size_t>(stated) > chunk.size() - kHeaderSize) {
        return kTransportMalformedChunk;
    }
    result.header = ReadHeader(chunk.data());
    result.body = chunk.subspan(kHeaderSize, static_cast<std::size_t>(stated));
    return 0;
}

bool ChecksumMatches(std::span<const char> chunk) {
    if (chunk.size() < kHeaderSize) {
        return false;
    }
    return ReadNumberField(chunk.data(), header_field::kChecksum) == ComputeChecksum(chunk.data(), chunk.size());
}

}  // namespace terv
