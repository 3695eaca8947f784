/*
 * Feeds chunks to a ChunkJoiner and turns its results into the assembler's own status, with a
 * server code and a text for a refusal. Add is called chunk after chunk until it says Complete or
 * Refused, AddWholeMessage once for a request in one piece. TakeRequest then pairs chunk 0's
 * header with the joined body.
 */
#include "server/RequestAssembler.h"

#include <cstring>

#include "transport/TransportCodes.h"

namespace terv::server {

namespace {

JoinSettings RequestJoinSettings(std::size_t maxBodyBytes) {
    JoinSettings settings;
    settings.verifyChecksum = true;
    settings.verifySequence = true;
    settings.maxBodyBytes = maxBodyBytes;
    return settings;
}

}  // namespace

// The joiner is built on buffer_, so buffer_ must stay declared before joiner_.
RequestAssembler::RequestAssembler(std::size_t maxBodyBytes)
    : maxBodyBytes_(maxBodyBytes), buffer_(), joiner_(buffer_, RequestJoinSettings(maxBodyBytes)) {}

RequestAssembler::Status RequestAssembler::Refuse(ServerCode code, std::string detail) {
    finished_ = true;
    refusalCode_ = code;
    refusalDetail_ = std::move(detail);
    return Status::Refused;
}

RequestAssembler::Status RequestAssembler::Add(std::span<const char> chunk) {
    if (finished_) return Refuse(ServerCode::MalformedRequest, "chunk after the end of the request");
    // The number is read before the joiner takes the chunk, so that the refusal texts name this
    // chunk and not the next.
    const std::string which = "chunk " + std::to_string(joiner_.NextSequence());
    const bool first = joiner_.NextSequence() == 0;
    const ChunkJoiner::Status status = joiner_.Add(chunk);
    const int code = joiner_.RefusalCode();
    if (status == ChunkJoiner::Status::Refused && code == kTransportMalformedChunk)
        return Refuse(ServerCode::MalformedRequest, which + " is shorter than its header says");
    // Kept before the other refusals are handled, so that a chunk 0 with a bad checksum still
    // leaves a header from which the refusal can be answered.
    if (first) firstHeader_ = joiner_.LastHeader();
    if (status == ChunkJoiner::Status::Refused) {
        switch (code) {
        case kTransportChecksumMismatch: return Refuse(ServerCode::ChecksumMismatch, which);
        case kTransportSequenceMismatch:
            return Refuse(ServerCode::MalformedRequest, which + " carries another sequence number");
        default: return Refuse(ServerCode::RequestTooLarge, "more than " + std::to_string(maxBodyBytes_) + " bytes");
        }
    }
    if (status != ChunkJoiner::Status::Complete) return Status::NeedMore;
    finished_ = true;
    return Status::Complete;
}

RequestAssembler::Status RequestAssembler::AddWholeMessage(std::span<const char> message) {
    if (finished_) return Refuse(ServerCode::MalformedRequest, "message after the end of the request");
    const ChunkJoiner::Status status = joiner_.AddWholeMessage(message);
    if (status == ChunkJoiner::Status::Refused && joiner_.RefusalCode() == kTransportMalformedChunk)
        return Refuse(ServerCode::MalformedRequest, "the message is shorter than its header");
    firstHeader_ = joiner_.LastHeader();
    finished_ = true;
    if (status == ChunkJoiner::Status::Refused)
        return Refuse(ServerCode::RequestTooLarge, "more than " + std::to_string(maxBodyBytes_) + " bytes");
    return Status::Complete;
}

Request RequestAssembler::TakeRequest() {
    Request request;
    request.header = firstHeader_;
    const std::span<const char> body = joiner_.Body();
    // The body is a NUL-terminated text on the client's side: it ends at a NUL byte.
    if (!body.empty()) request.body.assign(body.data(), strnlen(body.data(), body.size()));
    // Counts the joined bytes, not the text: 10 bytes with a NUL at index 6 give a body of 6
    // characters and a bodyLength of 10.
    request.header.bodyLength = static_cast<int>(body.size());
    return request;
}

}  // namespace terv::server
