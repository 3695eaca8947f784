/*
 * Sending needs no state: WriteChunk works out one chunk's slice, flags and header fields from the
 * whole body and an index, so chunks can be written in any order. Receiving is stateful:
 * ChunkJoiner checks each delivered chunk, then Append places its body behind those already held
 * in the ReceiveBuffer. A refusal or an ending flag closes the joiner for good, and the joined
 * body is a view into the buffer, not a copy.
 */
#include "transport/Chunking.h"

#include <cstdint>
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
    // Rounds up: 250 bytes in chunks of 100 give (250 + 99) / 100 = 3.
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

// For 250 bytes in chunks of 100, index 2 starts at 200 and carries 50; index 3 starts past the
// end and carries 0.
std::size_t ChunkBodyLength(std::size_t bodyLength, std::size_t index, std::size_t maxChunkBody) {
    const std::size_t start = index * maxChunkBody;
    if (start >= bodyLength) {
        return 0;
    }
    const std::size_t rest = bodyLength - start;
    return rest < maxChunkBody ? rest : maxChunkBody;
}

std::size_t WriteChunk(std::span<const char> header, std::span<const char> body, std::size_t index,
                       std::size_t maxChunkBody, std::span<char> out) {
    // The zero test must come before ChunkCount, which divides by maxChunkBody.
    if (header.size() != kHeaderSize || maxChunkBody == 0) {
        return 0;
    }
    const std::size_t count = ChunkCount(body.size(), maxChunkBody);
    if (index >= count) {
        return 0;
    }
    const std::size_t chunkBody = ChunkBodyLength(body.size(), index, maxChunkBody);
    const std::size_t chunkLength = kHeaderSize + chunkBody;
    if (out.size() < chunkLength) {
        return 0;
    }
    char* chunk = out.data();
    std::memcpy(chunk, header.data(), kHeaderSize);
    if (chunkBody > 0) {
        std::memcpy(chunk + kHeaderSize, body.data() + index * maxChunkBody, chunkBody);
    }
    // These fields overwrite the copied header's values, and the checksum comes last because it
    // must cover them and the body.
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
    // The sign is tested before the cast, since a negative length would turn into a huge unsigned
    // one.
    if (stated < 0 || static_cast<std::size_t>(stated) > chunk.size() - kHeaderSize) {
        return kTransportMalformedChunk;
    }
    result.header = ReadHeader(chunk.data());
    // The body is a view into the caller's bytes and lives only as long as they do.
    result.body = chunk.subspan(kHeaderSize, static_cast<std::size_t>(stated));
    return 0;
}

bool ChecksumMatches(std::span<const char> chunk) {
    if (chunk.size() < kHeaderSize) {
        return false;
    }
    // Computed over all delivered bytes, including those behind the stated body.
    return ReadNumberField(chunk.data(), header_field::kChecksum) == ComputeChecksum(chunk.data(), chunk.size());
}

ReceiveBuffer::ReceiveBuffer(std::size_t limit) : limit_(limit) { Reset(); }

bool ReceiveBuffer::Reset() {
    if (bytes_.Data() != nullptr && bytes_.Size() >= kStep && bytes_.Size() <= kKeptCapacity) {
        return true;
    }
    return bytes_.Allocate(kStep);
}

bool ReceiveBuffer::Reserve(std::size_t needed) {
    if (needed <= Capacity()) {
        return true;
    }
    const std::size_t steps = (needed - Capacity() + kStep - 1) / kStep;
    // Comparing counts of steps keeps steps * kStep from overflowing.
    if (steps > (limit_ - Capacity()) / kStep) {
        return false;
    }
    return GrowTo(Capacity() + steps * kStep);
}

bool ReceiveBuffer::GrowTo(std::size_t capacity) {
    if (capacity <= Capacity()) {
        return true;
    }
    if (capacity > limit_) {
        return false;
    }
    return bytes_.Grow(capacity);
}

ChunkJoiner::ChunkJoiner(ReceiveBuffer& buffer, const JoinSettings& settings) : buffer_(buffer), settings_(settings) {}

// A later Add on the ended joiner replaces the code with kTransportMalformedChunk, so read
// RefusalCode() first.
ChunkJoiner::Status ChunkJoiner::Refuse(int code) {
    ended_ = true;
    refusalCode_ = code;
    return Status::Refused;
}

std::span<const char> ChunkJoiner::Body() const {
    if (bodyLength_ == 0) {
        return {};
    }
    return {buffer_.Data() + kHeaderSize, bodyLength_};
}

ChunkJoiner::Status ChunkJoiner::Add(std::span<const char> chunk) {
    if (ended_) {
        return Refuse(kTransportMalformedChunk);
    }
    ReceivedChunk received;
    if (ReadReceivedChunk(chunk, received) != 0) {
        return Refuse(kTransportMalformedChunk);
    }
    std::memcpy(lastHeaderBytes_, chunk.data(), kHeaderSize);
    lastHeader_ = received.header;
    if (settings_.verifyChecksum && !ChecksumMatches(chunk)) {
        return Refuse(kTransportChecksumMismatch);
    }
    // The sequence field travels as a signed 16-bit value.
    if (settings_.verifySequence && static_cast<std::int16_t>(received.header.chunkSequence) != nextSequence_) {
        return Refuse(kTransportSequenceMismatch);
    }
    return Append(received.body, received.header.chunkFlags);
}

ChunkJoiner::Status ChunkJoiner::AddWholeMessage(std::span<const char> message) {
    if (ended_ || message.size() < kHeaderSize) {
        return Refuse(kTransportMalformedChunk);
    }
    std::memcpy(lastHeaderBytes_, message.data(), kHeaderSize);
    lastHeader_ = ReadHeader(message.data());
    // Neither checksum nor sequence is checked here, and the header's own flags play no part.
    return Append(message.subspan(kHeaderSize), kChunkFlagLast);
}

ChunkJoiner::Status ChunkJoiner::Append(std::span<const char> body, int flags) {
    // The counter may start anywhere (a receive-only exchange carries it over from the
    // caller's record); at the largest int no chunk can follow.
    if (nextSequence_ == std::numeric_limits<int>::max()) {
        return Refuse(kTransportSequenceMismatch);
    }
    // bodyLength_ never exceeds the bound, so the subtraction cannot wrap: with a bound of 100 and
    // 60 joined, 40 more fit and 41 are refused.
    if (body.size() > settings_.maxBodyBytes - bodyLength_) {
        return Refuse(kTransportReceiveBufferCannotGrow);
    }
    const std::size_t end = kHeaderSize + bodyLength_ + body.size();
    // A first message already standing in this buffer fits its capacity, so no growth happens
    // while `body` points into it.
    if (!buffer_.Reserve(end)) {
        return Refuse(kTransportReceiveBufferCannotGrow);
    }
    // Advanced only once nothing can refuse the chunk any more.
    ++nextSequence_;
    if (!body.empty()) {
        // A whole message taken in place overlaps its destination.
        std::memmove(buffer_.Data() + kHeaderSize + bodyLength_, body.data(), body.size());
    }
    bodyLength_ += body.size();
    // The last flag ends the join even when stopFlags omits it; a batch mark alone gives NeedMore
    // unless stopFlags includes it.
    if ((flags & (settings_.stopFlags | kChunkFlagLast)) == 0) {
        return Status::NeedMore;
    }
    ended_ = true;
    // The NUL is not counted in bodyLength_ and is left out when the body fills the buffer
    // exactly, so readers must go by the length.
    if (end < buffer_.Capacity()) {
        buffer_.Data()[end] = '\0';
    }
    return (flags & kChunkFlagLast) != 0 ? Status::Complete : Status::BatchEnded;
}

}  // namespace terv
