/*
 * Cuts a parameter list into packages and writes those packages out as numbered chunks.
 * CutPackages works on the whole body; AnswerChunkWriter then takes views of packages and builds a
 * table of first chunk numbers. From that table it finds the package and offset of a sequence
 * number, so chunks can be written in any order.
 */
#include "server/AnswerPackages.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "transport/Chunking.h"

namespace terv::server {
namespace {

bool StaysWithPairBefore(std::string_view pair) {
    return pair.rfind("_BLOB_", 0) == 0 || pair.rfind("_BASE64_", 0) == 0;
}

}  // namespace

std::vector<std::string> CutPackages(std::string_view body, std::size_t limit, int returnCode) {
    const std::string later = "&_ERRNO=" + std::to_string(returnCode);
    std::vector<std::string> packages(1);
    bool packageHoldsPairs = false;
    // Pairs are taken in groups: a pair and the byte-value pairs right behind it.
    std::size_t groupStart = 0;
    while (groupStart < body.size()) {
        std::size_t groupEnd = body.find('&', groupStart);
        // "a=_BASE64_a&_BASE64_a=QUJD&b=2" gives two groups: the first two pairs together, then
        // "b=2".
        while (groupEnd != std::string_view::npos && StaysWithPairBefore(body.substr(groupEnd + 1)))
            groupEnd = body.find('&', groupEnd + 1);
        if (groupEnd == std::string_view::npos) groupEnd = body.size();
        const std::string_view group = body.substr(groupStart, groupEnd - groupStart);
        // A group that would not fit even a package of its own is not split: it joins
        // the package at hand, which then takes one receive of more than the limit.
        const bool fitsAlone = later.size() + 1 + group.size() <= limit;
        // With limit 64 and code 0, the opening "&_ERRNO=0" takes 9 bytes, so a group of up to 54
        // fits alone (9 + 1 + 54). The first group never opens a new package, which would leave an
        // empty one in front.
        if (packageHoldsPairs && packages.back().size() + 1 + group.size() > limit && fitsAlone) {
            packages.push_back(later);
            packageHoldsPairs = false;
        }
        std::string& package = packages.back();
        if (!package.empty()) package += '&';
        package.append(group);
        packageHoldsPairs = true;
        groupStart = groupEnd + 1;
    }
    return packages;
}

int PackageChunkFlags(std::size_t sequence, bool endsPackage, bool endsAnswer) {
    // Sequence numbers start at 0, so the eighth chunk is number 7: an answer ending there carries
    // both flags, one ending at number 8 only the last flag.
    if (endsAnswer) return kChunkFlagLast | ((sequence + 1) % 8 == 0 ? kChunkFlagBatchMark : 0);
    return endsPackage ? kChunkFlagBatchMark : 0;
}

AnswerChunkWriter::AnswerChunkWriter(const MessageHeader& header, std::vector<std::string_view> packages)
    : header_(header), packages_(std::move(packages)), chunk_(kReceiveChunkCapacity, '\0') {
    assert(!packages_.empty());
    for (const std::string_view package : packages_) {
        firstChunks_.push_back(count_);
        count_ += ChunkCount(package.size(), kMaxAnswerChunkBody);
    }
    // Packages of 3 and 2 chunks give 0, 3, 5. The closing entry lets EndsPackage look one package
    // ahead even for the last one.
    firstChunks_.push_back(count_);
}

std::size_t AnswerChunkWriter::PackageOf(std::size_t sequence) const {
    // With 0, 3, 5, sequence 3 finds the 5 at index 2 and so belongs to package 1; sequence 2
    // finds the 3 and belongs to package 0.
    const auto after = std::upper_bound(firstChunks_.begin(), firstChunks_.end(), sequence);
    return static_cast<std::size_t>(after - firstChunks_.begin()) - 1;
}

bool AnswerChunkWriter::EndsPackage(std::size_t sequence) const {
    return firstChunks_[PackageOf(sequence) + 1] == sequence + 1;
}

std::span<const char> AnswerChunkWriter::Chunk(std::size_t sequence) {
    return {chunk_.data(), Write(sequence, chunk_.data())};
}

std::size_t AnswerChunkWriter::Write(std::size_t sequence, char* out) const {
    assert(sequence < count_);
    const std::size_t package = PackageOf(sequence);
    const std::size_t index = sequence - firstChunks_[package];
    const std::size_t bodyLength = ChunkBodyLength(packages_[package].size(), index, kMaxAnswerChunkBody);
    MessageHeader header = header_;
    header.chunkSequence = static_cast<int>(sequence);
    header.chunkFlags = PackageChunkFlags(sequence, EndsPackage(sequence), sequence + 1 == count_);
    header.bodyLength = static_cast<int>(bodyLength);
    WriteHeader(header, out);
    std::memcpy(out + kHeaderSize, packages_[package].data() + index * kMaxAnswerChunkBody, bodyLength);
    const std::size_t length = kHeaderSize + bodyLength;
    // The checksum comes last, when header and body are both in place.
    StoreChecksum(out, length);
    return length;
}

}  // namespace terv::server
