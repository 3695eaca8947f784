// Cutting a message (126-byte header + body) into chunks for the queues, checking a
// chunk that came off a queue, and joining received chunks into a growable buffer.
// The client's put sends chunks of at most kMaxRequestChunkBody body bytes; the
// reference server answers with chunks of at most kMaxAnswerChunkBody. Used by the
// transport and the reference server; nothing here does I/O, only the receive buffer
// allocates, and nothing reads or writes outside the spans it is given.
//
// Chunk flags: chunk i (from 0) of n carries kChunkFlagLast when it is the last one
// and kChunkFlagBatchMark when i + 1 is a multiple of 8, so eight chunks go as
// 0,0,0,0,0,0,0,3 and twenty as 0 x7, 2, 0 x7, 2, 0,0,0,1. The batch mark goes on
// every eighth chunk only, never on the chunks between two marks: a receiver that
// stops at a mark then gets exactly eight chunks per batch.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>

#include "transport/MessageHeader.h"
#include "util/GrowableBytes.h"

namespace terv {

// Number of chunks for a body of bodyLength bytes: at least 1 (an empty body is one
// chunk of header only). maxChunkBody must be greater than 0.
std::size_t ChunkCount(std::size_t bodyLength, std::size_t maxChunkBody);

// The flag byte of chunk `index` of `count`.
int ChunkFlags(std::size_t index, std::size_t count);

// Body bytes that chunk `index` carries.
std::size_t ChunkBodyLength(std::size_t bodyLength, std::size_t index, std::size_t maxChunkBody);

// Writes chunk `index` of the message made of `header` (its kHeaderSize written bytes)
// and `body` (the whole body) into `out`: the header with the chunk's sequence number,
// flags, body length and checksum, then the chunk's slice of the body. `out` needs
// kHeaderSize + the chunk's body bytes. Returns the chunk's length in bytes; 0 when
// the header is not kHeaderSize bytes, maxChunkBody is 0, the index is past the last
// chunk or `out` is too small (out is then left untouched).
std::size_t WriteChunk(std::span<const char> header, std::span<const char> body, std::size_t index,
                       std::size_t maxChunkBody, std::span<char> out);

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

// A byte buffer that starts at kReceiveChunkCapacity bytes and grows in steps of that
// size, up to a limit. A failed growth leaves the content and the capacity as they were.
// Grown past its first step it lives in a large block (util/GrowableBytes.h), so that
// growing step by step neither copies it at every step nor leaves holes in the heap
// behind. Between exchanges it keeps up to kKeptCapacity bytes: a handle that receives
// answers of a few megabytes one after another then writes them into pages it already
// has, instead of taking (and faulting in) fresh ones for each answer.
class ReceiveBuffer {
public:
    static constexpr std::size_t kStep = kReceiveChunkCapacity;
    static constexpr std::size_t kKeptCapacity = 128 * kStep;  // about 4 MiB

    // Capacity kStep, or 0 when that cannot be allocated.
    explicit ReceiveBuffer(std::size_t limit = std::numeric_limits<std::size_t>::max());

    // Ready for the next exchange: a buffer of up to kKeptCapacity bytes stays as it is;
    // a larger one is released and kStep bytes are allocated anew. False when that
    // allocation fails (the capacity is then 0).
    bool Reset();
    // Grows in whole steps until at least `needed` bytes fit. False, with nothing
    // changed, when that would pass the limit or the allocation fails.
    bool Reserve(std::size_t needed);
    // Grows to exactly `capacity` bytes when it holds fewer, keeping the content
    // (a driver's answer is taken whole). False, with nothing changed, when that
    // would pass the limit or the allocation fails.
    bool GrowTo(std::size_t capacity);

    char* Data() { return bytes_.Data(); }
    const char* Data() const { return bytes_.Data(); }
    std::size_t Capacity() const { return bytes_.Size(); }

private:
    GrowableBytes bytes_;
    std::size_t limit_;
};

// What the joiner checks and where it stops.
struct JoinSettings {
    bool verifyChecksum = false;
    bool verifySequence = false;
    // Chunk flags that end a join: kChunkFlagLast always; with kChunkFlagBatchMark too,
    // a join also ends at a batch mark.
    int stopFlags = kChunkFlagLast;
    // Most body bytes the joined message may have.
    std::size_t maxBodyBytes = std::numeric_limits<std::size_t>::max();
};

// Joins the bodies of received chunks into a ReceiveBuffer, fed one chunk at a time;
// it does no I/O. The bodies go behind kHeaderSize bytes kept free at the start of the
// buffer, so that a whole message (header + bodies) can stand there. The header of the
// last chunk read is kept. Invariant: the buffer holds exactly BodyLength() joined
// bytes behind the header room; a refused chunk adds nothing.
class ChunkJoiner {
public:
    enum class Status { NeedMore, Complete, BatchEnded, Refused };

    // The buffer must outlive the joiner; the next sequence number starts at 0.
    ChunkJoiner(ReceiveBuffer& buffer, const JoinSettings& settings);

    // Takes one received chunk as delivered. Refused with RefusalCode():
    // kTransportMalformedChunk (shorter than the header, or stating a body it does not
    // carry, or a chunk after the end), kTransportChecksumMismatch and
    // kTransportSequenceMismatch (when checked, and always when the next sequence
    // number is the largest int: no chunk can follow it), kTransportReceiveBufferCannotGrow
    // (the size bound or the buffer's growth). A chunk whose flags share a bit with the stop
    // flags ends the join: Complete with kChunkFlagLast, BatchEnded otherwise. After
    // the end the bodies are followed by a NUL byte when the capacity allows.
    Status Add(std::span<const char> chunk);
    // Takes a whole message that is not cut into chunks (header and all of its body,
    // whatever its length field says) as the one and last chunk: Complete, or Refused
    // as Add (shorter than the header, the size bound, the buffer's growth). The
    // message may already stand at the start of the joiner's own buffer.
    Status AddWholeMessage(std::span<const char> message);

    // The sequence number the next chunk must carry (checked when asked): the count of
    // chunks taken so far when it started at 0.
    int NextSequence() const { return nextSequence_; }
    void SetNextSequence(int sequence) { nextSequence_ = sequence; }

    int RefusalCode() const { return refusalCode_; }
    // The last chunk's header, as received (all zero/empty before a readable chunk);
    // kept also when that chunk was refused for its checksum, sequence or size.
    const MessageHeader& LastHeader() const { return lastHeader_; }
    std::span<const char> LastHeaderBytes() const { return {lastHeaderBytes_, kHeaderSize}; }
    // The joined bodies, inside the buffer.
    std::span<const char> Body() const;
    std::size_t BodyLength() const { return bodyLength_; }

private:
    Status Refuse(int code);
    Status Append(std::span<const char> body, int flags);

    ReceiveBuffer& buffer_;
    JoinSettings settings_;
    int nextSequence_ = 0;
    bool ended_ = false;
    int refusalCode_ = 0;
    std::size_t bodyLength_ = 0;
    MessageHeader lastHeader_;
    char lastHeaderBytes_[kHeaderSize] = {};
};

}  // namespace terv
