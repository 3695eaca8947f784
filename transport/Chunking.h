// Cutting a whole message (126-byte header + body) into chunks for the queues, and
// checking a chunk that came off a queue. The client's put sends chunks of at most
// kMaxRequestChunkBody body bytes; the reference server answers with chunks of at most
// kMaxAnswerChunkBody. Nothing here allocates; nothing reads or writes outside the
// spans it is given.
//
// Chunk flags: chunk i (from 0) of n carries kChunkFlagLast when it is the last one
// and kChunkFlagBatchMark when i + 1 is a multiple of 8, so eight chunks go as
// 0,0,0,0,0,0,0,3 and twenty as 0 x7, 2, 0 x7, 2, 0,0,0,1. The batch mark goes on
// every eighth chunk only, never on the chunks between two marks: a receiver that
// stops at a mark then gets exactly eight chunks per batch.
#pragma once

#include <cstddef>
#include <span>

#include "transport/MessageHeader.h"

namespace terv {

// Number of chunks for a body of bodyLength bytes: at least 1 (an empty body is one
// chunk of header only). maxChunkBody must be greater than 0.
std::size_t ChunkCount(std::size_t bodyLength, std::size_t maxChunkBody);

// The flag byte of chunk `index` of `count`.
int ChunkFlags(std::size_t index, std::size_t count);

// Body bytes that chunk `index` carries.
std::size_t ChunkBodyLength(std::size_t bodyLength, std::size_t index, std::size_t maxChunkBody);

// Writes chunk `index` of `message` (its header followed by its whole body) into
// `out`: the message's header with the chunk's sequence number, flags, body length and
// checksum, then the chunk's body bytes. `out` needs kHeaderSize + maxChunkBody bytes
// (or at least kHeaderSize + the chunk's body). Returns the chunk's length in bytes;
// 0 when the message is shorter than the header, the index is past the last chunk or
// `out` is too small (out is then left untouched).
std::size_t WriteChunk(std::span<const char> message, std::size_t index, std::size_t maxChunkBody, std::span<char> out);

// A chunk taken off a queue, once checked.
struct ReceivedChunk {
    MessageHeader header;
    // The chunk's body: exactly header.bodyLength bytes right behind its header.
    std::span<const char> body;
};

// Checks the shape of a received chunk of `chunk.size()` delivered bytes and reads its
// header. 0, or kTransportMalformedChunk when the chunk is shorter than the header or
// its header states a body length below 0 or beyond the bytes that follow the header.
// Bytes after the stated body are ignored. `result` is written only on success.
int ReadReceivedChunk(std::span<const char> chunk, ReceivedChunk& result);

// True when the checksum field of a checked chunk equals the checksum of its bytes.
bool ChecksumMatches(std::span<const char> chunk);

}  // namespace terv
