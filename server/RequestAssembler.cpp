#include "server/RequestAssembler.h"

#include "transport/Chunking.h"

namespace terv::server {

RequestAssembler::Status RequestAssembler::Refuse(ServerCode code, std::string detail) {
    finished_ = true;
    refusalCode_ = code;
    refusalDetail_ = std::move(detail);
    return Status::Refused;
}

RequestAssembler::Status RequestAssembler::Add(std::span<const char> chunk) {
    if (finished_) return Refuse(ServerCode::MalformedRequest, "chunk after the end of the request");
    const std::string which = "chunk " + std::to_string(nextSequence_);
    ReceivedChunk received;
    if (ReadReceivedChunk(chunk, received) != 0)
        return Refuse(ServerCode::MalformedRequest, which + " is shorter than its header says");
    if (nextSequence_ == 0) firstHeader_ = received.header;
    if (!ChecksumMatches(chunk)) return Refuse(ServerCode::ChecksumMismatch, which);
    if (received.header.chunkSequence != nextSequence_)
        return Refuse(ServerCode::MalformedRequest, which + " carries another sequence number");
    if (body_.size() + received.body.size() > maxBodyBytes_)
        return Refuse(ServerCode::RequestTooLarge, "more than " + std::to_string(maxBodyBytes_) + " bytes");
    body_.append(received.body.data(), received.body.size());
    ++nextSequence_;
    if ((received.header.chunkFlags & kChunkFlagLast) == 0) return Status::NeedMore;
    finished_ = true;
    return Status::Complete;
}

Request RequestAssembler::TakeRequest() {
    Request request;
    request.header = firstHeader_;
    request.header.bodyLength = static_cast<int>(body_.size());
    request.body = std::move(body_);
    // The body is a NUL-terminated text on the client's side: it ends at a NUL byte.
    const std::size_t nul = request.body.find('\0');
    if (nul != std::string::npos) request.body.resize(nul);
    return request;
}

AnswerChunks::AnswerChunks(const Answer& answer)
    : message_(kHeaderSize + answer.body.size(), ' '),
      count_(ChunkCount(answer.body.size(), kMaxAnswerChunkBody)),
      chunk_(kReceiveChunkCapacity, '\0') {
    MessageHeader header = answer.header;
    header.bodyLength = static_cast<int>(answer.body.size());
    WriteHeader(header, message_.data());
    message_.replace(kHeaderSize, answer.body.size(), answer.body);
}

std::span<const char> AnswerChunks::Chunk(std::size_t index) {
    const std::size_t length = WriteChunk(message_, index, kMaxAnswerChunkBody, chunk_);
    return {chunk_.data(), length};
}

}  // namespace terv::server
