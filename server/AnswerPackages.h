// An answer longer than one package: cutting its parameter list into packages, and
// the chunks of those packages as they go on the reply queue. Used by the request
// handler (cutting) and the queue worker (chunks); no I/O. A package is a parameter
// list of its own, cut only between pairs; every package after the first begins with
// "&_ERRNO=<code>", so that the packages joined are one valid list as well.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transport/MessageHeader.h"

namespace terv::server {

// Body bytes of one package: by default what 8 answer chunks hold, so that a client
// that stops a receive at the batch mark of every eighth chunk takes one package per
// receive.
constexpr std::size_t kDefaultPackageBytes = 8 * kMaxAnswerChunkBody;
constexpr std::size_t kSmallestPackageBytes = 64;
constexpr std::size_t kLargestPackageBytes = 16 * 1024 * 1024;

// Cuts body into packages of at most limit bytes each. A byte value's pairs (keys
// beginning with "_BLOB_" or "_BASE64_") stay in the package of the pair before them,
// so a row and its byte cells, or a value and its Base64 pair, are read from one
// package. A group too long for a package of its own is never split (a client reads a
// value from one package): it stays in the package at hand, which is then longer than
// limit. Always at least one package (an empty body is one empty package).
std::vector<std::string> CutPackages(std::string_view body, std::size_t limit, int returnCode);

// The flag byte of the answer chunk with that sequence number: kChunkFlagLast on the
// answer's last chunk (with kChunkFlagBatchMark too when it is an eighth chunk), the
// batch mark alone on the last chunk of every other package, 0 on all others.
int PackageChunkFlags(std::size_t sequence, bool endsPackage, bool endsAnswer);

// The chunks of an answer's packages, each at most 32672 bytes: the header (with the
// handler's ids and codes), the chunk's sequence number running on across packages,
// its flags, its body length and checksum, then up to 32546 body bytes. A package
// never shares a chunk with another; an empty package is one chunk of header only.
class AnswerChunkWriter {
public:
    // The packages must outlive the writer.
    AnswerChunkWriter(const MessageHeader& header, std::vector<std::string_view> packages);

    std::size_t Count() const { return count_; }
    // True when chunk `sequence` is the last of its package.
    bool EndsPackage(std::size_t sequence) const;
    // Chunk `sequence` (0 .. Count() - 1); the span stays valid until the next call.
    std::span<const char> Chunk(std::size_t sequence);
    // Writes chunk `sequence` into `out`, which holds kReceiveChunkCapacity bytes;
    // returns its length.
    std::size_t Write(std::size_t sequence, char* out) const;

private:
    // The package of a chunk and the chunk's index within it.
    std::size_t PackageOf(std::size_t sequence) const;

    MessageHeader header_;
    std::vector<std::string_view> packages_;
    // First chunk sequence number of each package, and one past the last at the end.
    std::vector<std::size_t> firstChunks_;
    std::size_t count_ = 0;
    std::string chunk_;
};

}  // namespace terv::server
