// The server's chunk joiner (RequestAssembler over the transport's ChunkJoiner) on any
// sequence of chunks. The first byte chooses the settings, the next two the size
// bound; then come the chunks, each as a two-byte length (little-endian) and its
// bytes. With the repair bit the target writes each chunk's sequence number, body
// length and checksum, so that the fuzzer reaches the joining behind the checks. The
// joined body must be exactly the accepted chunks' stated bodies, within the bound,
// and nothing may be taken after the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/RequestAssembler.h"
#include "transport/Chunking.h"
#include "transport/MessageHeader.h"
#include "transport/TransportCodes.h"

namespace {

constexpr std::uint8_t kVerifyChecksum = 1;
constexpr std::uint8_t kVerifySequence = 2;
constexpr std::uint8_t kStopAtBatchMark = 4;
constexpr std::uint8_t kRepairChunks = 8;
constexpr std::uint8_t kThroughAssembler = 16;
constexpr std::uint8_t kWholeMessage = 32;

void Check(bool condition) {
    if (!condition) std::abort();
}

// Cuts the input after the three setting bytes into chunks.
std::vector<std::vector<char>> SplitChunks(const std::uint8_t* data, std::size_t size) {
    std::vector<std::vector<char>> chunks;
    std::size_t at = 0;
    while (at + 2 <= size) {
        std::size_t length = data[at] | static_cast<std::size_t>(data[at + 1]) << 8;
        at += 2;
        if (length > size - at) length = size - at;
        chunks.emplace_back(data + at, data + at + length);
        at += length;
    }
    return chunks;
}

// The sequence number, the body length and the checksum a sender would have written.
void Repair(std::vector<char>& chunk, int sequence) {
    if (chunk.size() < terv::kHeaderSize) return;
    terv::WriteNumberField(chunk.data(), terv::header_field::kChunkSequence, sequence);
    terv::WriteNumberField(chunk.data(), terv::header_field::kBodyLength,
                           static_cast<int>(chunk.size() - terv::kHeaderSize));
    terv::StoreChecksum(chunk.data(), chunk.size());
}

// The body bytes a chunk states it carries, or nothing when it is malformed.
std::string StatedBody(const std::vector<char>& chunk) {
    if (chunk.size() < terv::kHeaderSize) return {};
    const int stated = terv::ReadNumberField(chunk.data(), terv::header_field::kBodyLength);
    if (stated < 0 || static_cast<std::size_t>(stated) > chunk.size() - terv::kHeaderSize) return {};
    return std::string(chunk.data() + terv::kHeaderSize, static_cast<std::size_t>(stated));
}

void FuzzJoiner(std::uint8_t settingsByte, std::size_t bound, std::vector<std::vector<char>>& chunks) {
    terv::JoinSettings settings;
    settings.verifyChecksum = (settingsByte & kVerifyChecksum) != 0;
    settings.verifySequence = (settingsByte & kVerifySequence) != 0;
    if ((settingsByte & kStopAtBatchMark) != 0) settings.stopFlags |= terv::kChunkFlagBatchMark;
    settings.maxBodyBytes = bound;
    terv::ReceiveBuffer buffer;
    terv::ChunkJoiner joiner(buffer, settings);
    std::string joined;
    bool ended = false;
    for (auto& chunk : chunks) {
        if ((settingsByte & kRepairChunks) != 0) Repair(chunk, joiner.NextSequence());
        const int sequenceBefore = joiner.NextSequence();
        const std::size_t lengthBefore = joiner.BodyLength();
        const terv::ChunkJoiner::Status status = (settingsByte & kWholeMessage) != 0
                                                     ? joiner.AddWholeMessage({chunk.data(), chunk.size()})
                                                     : joiner.Add({chunk.data(), chunk.size()});
        if (ended) Check(status == terv::ChunkJoiner::Status::Refused);
        if (status == terv::ChunkJoiner::Status::Refused) {
            Check(joiner.BodyLength() == lengthBefore && joiner.NextSequence() == sequenceBefore);
            if (ended) Check(joiner.RefusalCode() == terv::kTransportMalformedChunk);
        } else {
            joined += (settingsByte & kWholeMessage) != 0
                          ? std::string(chunk.data() + terv::kHeaderSize, chunk.size() - terv::kHeaderSize)
                          : StatedBody(chunk);
            Check(joiner.NextSequence() == sequenceBefore + 1);
        }
        if (status != terv::ChunkJoiner::Status::NeedMore) ended = true;
        Check(joiner.BodyLength() == joined.size() && joiner.BodyLength() <= bound);
        const std::span<const char> body = joiner.Body();
        Check(body.size() == joined.size());
        Check(body.empty() || std::memcmp(body.data(), joined.data(), joined.size()) == 0);
        Check(terv::kHeaderSize + body.size() <= buffer.Capacity());
    }
}

void FuzzAssembler(std::uint8_t settingsByte, std::size_t bound, std::vector<std::vector<char>>& chunks) {
    using Status = terv::server::RequestAssembler::Status;
    terv::server::RequestAssembler assembler(bound);
    std::string joined;
    bool finished = false;
    for (auto& chunk : chunks) {
        if ((settingsByte & kRepairChunks) != 0) Repair(chunk, assembler.NextSequence());
        const bool whole = (settingsByte & kWholeMessage) != 0;
        const Status status = whole ? assembler.AddWholeMessage({chunk.data(), chunk.size()})
                                    : assembler.Add({chunk.data(), chunk.size()});
        if (finished) {
            Check(status == Status::Refused);
            continue;
        }
        if (status == Status::Refused) {
            Check(assembler.RefusalCode() != terv::server::ServerCode::Ok);
            finished = true;
            continue;
        }
        joined +=
            whole ? std::string(chunk.data() + terv::kHeaderSize, chunk.size() - terv::kHeaderSize) : StatedBody(chunk);
        if (status == Status::Complete) {
            finished = true;
            const terv::server::Request request = assembler.TakeRequest();
            Check(request.header.bodyLength == static_cast<int>(joined.size()) && joined.size() <= bound);
            Check(request.body == std::string(joined.c_str()));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint8_t settingsByte = data[0];
    const std::size_t bound = data[1] | static_cast<std::size_t>(data[2]) << 8;
    std::vector<std::vector<char>> chunks = SplitChunks(data + 3, size - 3);
    if ((settingsByte & kThroughAssembler) != 0) {
        FuzzAssembler(settingsByte, bound, chunks);
    } else {
        FuzzJoiner(settingsByte, bound, chunks);
    }
    return 0;
}
