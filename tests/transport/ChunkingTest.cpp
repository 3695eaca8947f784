#include "transport/Chunking.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "transport/TransportCodes.h"

namespace terv {
namespace {

namespace f = header_field;

// A whole message: a written header with the full body length, then the body.
std::vector<char> Message(std::size_t bodyLength) {
    MessageHeader h;
    h.requestKind = 1;
    h.loginNumber = 77;
    h.programName.Set("echo");
    h.callTag.Set("call-tag-1");
    h.bodyLength = static_cast<int>(bodyLength);
    std::vector<char> message(kHeaderSize + bodyLength);
    WriteHeader(h, message.data());
    for (std::size_t i = 0; i < bodyLength; ++i) {
        message[kHeaderSize + i] = static_cast<char>('a' + i % 26);
    }
    return message;
}

struct Split {
    std::vector<std::vector<char>> chunks;
};

Split SplitMessage(const std::vector<char>& message, std::size_t maxChunkBody) {
    Split split;
    const std::size_t count = ChunkCount(message.size() - kHeaderSize, maxChunkBody);
    std::vector<char> out(kHeaderSize + maxChunkBody);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = WriteChunk(message, i, maxChunkBody, out);
        EXPECT_GT(length, 0u);
        split.chunks.emplace_back(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
    }
    return split;
}

struct SplitCase {
    std::size_t bodyLength;
    std::size_t maxChunkBody;
    std::vector<std::size_t> bodyLengths;
    std::vector<int> flags;
};

TEST(Chunking, SplitsIntoChunksWithSequenceFlagsLengthAndChecksum) {
    const std::size_t r = kMaxRequestChunkBody;
    const std::size_t a = kMaxAnswerChunkBody;
    const SplitCase cases[] = {
        {0, r, {0}, {1}},
        {1, r, {1}, {1}},
        {r, r, {r}, {1}},
        {r + 1, r, {r, 1}, {0, 1}},
        {2 * r, r, {r, r}, {0, 1}},
        {8 * r, r, {r, r, r, r, r, r, r, r}, {0, 0, 0, 0, 0, 0, 0, 3}},
        {8 * r + 5, r, {r, r, r, r, r, r, r, r, 5}, {0, 0, 0, 0, 0, 0, 0, 2, 1}},
        {20 * 10 - 3,
         10,
         {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 7},
         {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1}},
        {16 * 10,
         10,
         {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
         {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3}},
        {a + 1, a, {a, 1}, {0, 1}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.bodyLength);
        const std::vector<char> message = Message(c.bodyLength);
        const Split split = SplitMessage(message, c.maxChunkBody);
        ASSERT_EQ(split.chunks.size(), c.bodyLengths.size());
        std::size_t offset = 0;
        for (std::size_t i = 0; i < split.chunks.size(); ++i) {
            const std::vector<char>& chunk = split.chunks[i];
            ASSERT_EQ(chunk.size(), kHeaderSize + c.bodyLengths[i]);
            char fields[32];
            std::snprintf(fields, sizeof fields, "%06zu%d", i, c.flags[i]);
            EXPECT_EQ(std::string(chunk.data() + 14, 7), fields) << "chunk " << i;
            std::snprintf(fields, sizeof fields, "%05zu", c.bodyLengths[i]);
            EXPECT_EQ(std::string(chunk.data() + 102, 5), fields);
            // Every other header byte is the message's own.
            for (std::size_t b = 0; b < 123; ++b) {
                if ((b >= 14 && b < 21) || (b >= 102 && b < 107)) {
                    continue;
                }
                ASSERT_EQ(chunk[b], message[b]) << "chunk " << i << " byte " << b;
            }
            EXPECT_TRUE(ChecksumMatches(chunk));
            EXPECT_EQ(
                std::string(chunk.begin() + kHeaderSize, chunk.end()),
                std::string(message.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + offset),
                            message.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + offset + c.bodyLengths[i])));
            offset += c.bodyLengths[i];
        }
        EXPECT_EQ(offset, c.bodyLength);
    }
}

TEST(Chunking, ChecksumOfAChunkCoversItsOwnBodyOnly) {
    const std::vector<char> message = Message(kMaxRequestChunkBody + 1);
    const Split split = SplitMessage(message, kMaxRequestChunkBody);
    ASSERT_EQ(split.chunks.size(), 2u);
    for (const std::vector<char>& chunk : split.chunks) {
        char expected[4];
        std::snprintf(expected, sizeof expected, "%03d", ComputeChecksum(chunk.data(), chunk.size()));
        EXPECT_EQ(std::string(chunk.data() + 123, 3), expected);
    }
    std::vector<char> damaged = split.chunks[1];
    damaged[kHeaderSize] ^= 1;
    EXPECT_FALSE(ChecksumMatches(damaged));
}

TEST(Chunking, RefusesWhatItCannotWrite) {
    const std::vector<char> message = Message(kMaxRequestChunkBody + 1);
    std::vector<char> out(kHeaderSize + kMaxRequestChunkBody, 'z');
    EXPECT_EQ(WriteChunk(message, 2, kMaxRequestChunkBody, out), 0u);
    EXPECT_EQ(WriteChunk(std::span<const char>(message.data(), kHeaderSize - 1), 0, kMaxRequestChunkBody, out), 0u);
    EXPECT_EQ(WriteChunk(message, 0, kMaxRequestChunkBody, std::span<char>(out.data(), kHeaderSize + 10)), 0u);
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string(out.size(), 'z'));
    // The last chunk needs only its own body's room.
    EXPECT_EQ(WriteChunk(message, 1, kMaxRequestChunkBody, std::span<char>(out.data(), kHeaderSize + 1)),
              kHeaderSize + 1);
}

TEST(ReceivedChunk, AcceptsAWellFormedChunkAndIgnoresTrailingBytes) {
    const std::vector<char> message = Message(5);
    std::vector<char> chunk(kHeaderSize + 5);
    ASSERT_EQ(WriteChunk(message, 0, kMaxAnswerChunkBody, chunk), chunk.size());
    chunk.push_back('!');
    ReceivedChunk received;
    ASSERT_EQ(ReadReceivedChunk(chunk, received), 0);
    EXPECT_EQ(received.header.bodyLength, 5);
    EXPECT_EQ(received.header.loginNumber, 77);
    EXPECT_EQ(received.header.chunkFlags, kChunkFlagLast);
    EXPECT_EQ(std::string(received.body.begin(), received.body.end()), "abcde");
}

TEST(ReceivedChunk, RefusesShortOrOverstatedChunks) {
    const struct {
        const char* name;
        std::size_t delivered;
        const char* lengthField;
    } cases[] = {
        {"empty", 0, "00000"},
        {"shorter than the header", kHeaderSize - 1, "00000"},
        {"states one byte more than it carries", kHeaderSize + 4, "00005"},
        {"states a body with only a header", kHeaderSize, "00001"},
        {"negative length", kHeaderSize + 4, "-0001"},
    };
    for (const auto& c : cases) {
        std::vector<char> chunk(kHeaderSize + 8, ' ');
        std::memcpy(chunk.data() + 102, c.lengthField, 5);
        ReceivedChunk received;
        received.header.loginNumber = -7;
        EXPECT_EQ(ReadReceivedChunk(std::span<const char>(chunk.data(), c.delivered), received),
                  kTransportMalformedChunk)
            << c.name;
        EXPECT_EQ(received.header.loginNumber, -7) << c.name;
        EXPECT_TRUE(received.body.empty()) << c.name;
    }
}

}  // namespace
}  // namespace terv
