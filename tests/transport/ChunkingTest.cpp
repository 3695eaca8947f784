/*
 * Cuts messages into chunks, reads single chunks back and joins runs of chunks, comparing exact
 * bytes, statuses and refusal codes. The splitting tests let WriteChunk produce chunks from
 * Message, while the join tests build theirs through ChunkBytes, which can spoil a chunk after its
 * checksum is stored. A ChunkJoiner collects into the ReceiveBuffer it was given, so a test takes
 * the body and header out before it resets that buffer and starts the next joiner.
 */
#include "transport/Chunking.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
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
        // The letters repeat every 26 bytes, so a slice taken from a wrong offset differs from the
        // expected one unless the shift is a multiple of 26.
        message[kHeaderSize + i] = static_cast<char>('a' + i % 26);
    }
    return message;
}

// This and BodyOf return views into the message, so the message has to outlive them.
std::span<const char> HeaderOf(const std::vector<char>& message) { return {message.data(), kHeaderSize}; }
std::span<const char> BodyOf(const std::vector<char>& message) {
    return std::span<const char>(message).subspan(kHeaderSize);
}

struct Split {
    std::vector<std::vector<char>> chunks;
};

Split SplitMessage(const std::vector<char>& message, std::size_t maxChunkBody) {
    Split split;
    const std::size_t count = ChunkCount(message.size() - kHeaderSize, maxChunkBody);
    // One buffer with room for the largest chunk serves every call, so each chunk is copied out
    // before the next one overwrites it.
    std::vector<char> out(kHeaderSize + maxChunkBody);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = WriteChunk(HeaderOf(message), BodyOf(message), i, maxChunkBody, out);
        // A fatal assertion needs a function that returns void, so a refused write is only
        // recorded here and leaves an empty chunk in the result, which the caller's size check
        // then catches.
        EXPECT_GT(length, 0u);
        split.chunks.emplace_back(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
    }
    return split;
}

// The two vectors run in parallel, one entry for each expected chunk. A flag of 1 marks the last
// chunk, 2 marks every eighth chunk, and 3 means both.
struct SplitCase {
    std::size_t bodyLength;
    std::size_t maxChunkBody;
    std::vector<std::size_t> bodyLengths;
    std::vector<int> flags;
};

TEST(Chunking, SplitsIntoChunksWithSequenceFlagsLengthAndChecksum) {
    const std::size_t r = kMaxRequestChunkBody;
    const std::size_t a = kMaxAnswerChunkBody;
    // The cases sit on the edges: an empty body still gives one chunk, and an exact multiple gives
    // no empty chunk at the end. With 197 body bytes and a limit of 10 there are 20 chunks, the
    // last with 7 bytes, and the batch marks fall on indexes 7 and 15. With 160 bytes the
    // sixteenth chunk is both a batch end and the last, so its flag is 3.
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
        // This has to be fatal, because the loop below indexes the expected lengths and flags by
        // chunk number.
        ASSERT_EQ(split.chunks.size(), c.bodyLengths.size());
        std::size_t offset = 0;
        for (std::size_t i = 0; i < split.chunks.size(); ++i) {
            const std::vector<char>& chunk = split.chunks[i];
            ASSERT_EQ(chunk.size(), kHeaderSize + c.bodyLengths[i]);
            char fields[32];
            // Six digits of sequence and one digit of flags stand next to each other from byte 14,
            // so both are compared at once: chunk 7 with the batch mark reads "0000072".
            std::snprintf(fields, sizeof fields, "%06zu%d", i, c.flags[i]);
            EXPECT_EQ(std::string(chunk.data() + 14, 7), fields) << "chunk " << i;
            std::snprintf(fields, sizeof fields, "%05zu", c.bodyLengths[i]);
            EXPECT_EQ(std::string(chunk.data() + 102, 5), fields);
            // Every other header byte is the message's own.
            for (std::size_t b = 0; b < 123; ++b) {
                // Only the sequence, the flag and the body length may differ from the message's
                // header before byte 123. The checksum digits start there and are checked
                // separately below.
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
        // The expected lengths have to add up to the whole body, which guards the case table
        // itself against a wrong entry.
        EXPECT_EQ(offset, c.bodyLength);
    }
}

TEST(Chunking, ChecksumOfAChunkCoversItsOwnBodyOnly) {
    const std::vector<char> message = Message(kMaxRequestChunkBody + 1);
    const Split split = SplitMessage(message, kMaxRequestChunkBody);
    ASSERT_EQ(split.chunks.size(), 2u);
    for (const std::vector<char>& chunk : split.chunks) {
        char expected[4];
        // The checksum is computed over a chunk that already carries its three digits and still
        // has to give the stored number. The array has room for those digits and the terminating
        // NUL.
        std::snprintf(expected, sizeof expected, "%03d", ComputeChecksum(chunk.data(), chunk.size()));
        EXPECT_EQ(std::string(chunk.data() + 123, 3), expected);
    }
    std::vector<char> damaged = split.chunks[1];
    // The second chunk has a single body byte; flipping its lowest bit is the smallest damage a
    // check can meet.
    damaged[kHeaderSize] ^= 1;
    EXPECT_FALSE(ChecksumMatches(damaged));
}

TEST(Chunking, RefusesWhatItCannotWrite) {
    const std::vector<char> message = Message(kMaxRequestChunkBody + 1);
    // The fill character shows whether a refused call wrote anything. The message makes two
    // chunks, so index 2 is the first one past the end; the other two calls pass a header one byte
    // short and an output with too little room for a full chunk.
    std::vector<char> out(kHeaderSize + kMaxRequestChunkBody, 'z');
    EXPECT_EQ(WriteChunk(HeaderOf(message), BodyOf(message), 2, kMaxRequestChunkBody, out), 0u);
    EXPECT_EQ(WriteChunk(std::span<const char>(message.data(), kHeaderSize - 1), BodyOf(message), 0,
                         kMaxRequestChunkBody, out),
              0u);
    EXPECT_EQ(WriteChunk(HeaderOf(message), BodyOf(message), 0, kMaxRequestChunkBody,
                         std::span<char>(out.data(), kHeaderSize + 10)),
              0u);
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string(out.size(), 'z'));
    // The last chunk needs only its own body's room.
    EXPECT_EQ(WriteChunk(HeaderOf(message), BodyOf(message), 1, kMaxRequestChunkBody,
                         std::span<char>(out.data(), kHeaderSize + 1)),
              kHeaderSize + 1);
}

TEST(ReceivedChunk, AcceptsAWellFormedChunkAndIgnoresTrailingBytes) {
    const std::vector<char> message = Message(5);
    std::vector<char> chunk(kHeaderSize + 5);
    ASSERT_EQ(WriteChunk(HeaderOf(message), BodyOf(message), 0, kMaxAnswerChunkBody, chunk), chunk.size());
    // The stated length decides where the body ends, so this extra byte must not show up in it.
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
        // The storage is always large enough, and the span passed below sets how much counts as
        // delivered. Everything but the length field is blank, so each row differs only in its
        // delivered size and stated length.
        std::vector<char> chunk(kHeaderSize + 8, ' ');
        std::memcpy(chunk.data() + 102, c.lengthField, 5);
        ReceivedChunk received;
        // A value no chunk here carries shows that a refusal leaves the caller's header untouched,
        // not half filled.
        received.header.loginNumber = -7;
        EXPECT_EQ(ReadReceivedChunk(std::span<const char>(chunk.data(), c.delivered), received),
                  kTransportMalformedChunk)
            << c.name;
        EXPECT_EQ(received.header.loginNumber, -7) << c.name;
        EXPECT_TRUE(received.body.empty()) << c.name;
    }
}

// ---------------------------------------------------------------- joining

using Status = ChunkJoiner::Status;

// How a chunk of a join case is spoiled on its way.
enum class Spoil { None, Checksum, ShortHeader, BodyBeyondChunk };

struct SentChunk {
    int sequence;
    int flags;
    std::string body;
    Spoil spoil = Spoil::None;
};

// The exact bytes of one chunk: a header with the given sequence, flags and body
// length, a right checksum unless spoiled, then the body.
std::string ChunkBytes(const SentChunk& sent) {
    MessageHeader h;
    h.loginNumber = 42;
    h.programName.Set("echo");
    h.chunkSequence = sent.sequence;
    h.chunkFlags = sent.flags;
    h.bodyLength = static_cast<int>(sent.body.size());
    std::string bytes(kHeaderSize, ' ');
    WriteHeader(h, bytes.data());
    bytes += sent.body;
    // The checksum covers the body, so it is stored after the body is appended and before any
    // spoiling. Otherwise the spoiled chunk would carry a checksum that matches its damage.
    StoreChecksum(bytes.data(), bytes.size());
    switch (sent.spoil) {
    case Spoil::None: break;
    // This needs a body of at least one byte. Flipping the lowest bit of "def" gives "eef", which
    // is why the unchecked case expects "abceef" as its join.
    case Spoil::Checksum: bytes[kHeaderSize] ^= 1; break;
    case Spoil::ShortHeader: bytes.resize(kHeaderSize - 1); break;
    // The header still states the full length, so a body of "def" arrives as two bytes under a
    // stated length of three.
    case Spoil::BodyBeyondChunk: bytes.pop_back(); break;
    }
    return bytes;
}

// Chunks carrying one letter each, a, b, c, ..., with the batch mark on every eighth
// and the last mark on the last, as a server cuts them.
std::vector<SentChunk> LetterChunks(int count) {
    std::vector<SentChunk> chunks;
    for (int i = 0; i < count; ++i) {
        // The flags come from the same function a sender uses, so ten chunks get the batch mark on
        // index 7 and the last mark on index 9.
        const int flags = ChunkFlags(static_cast<std::size_t>(i), static_cast<std::size_t>(count));
        chunks.push_back({i, flags, std::string(1, static_cast<char>('a' + i))});
    }
    return chunks;
}

// The size bound is not set here and keeps its default; a test that needs one sets it afterwards.
JoinSettings Checked(bool checksum, bool sequence, int stopFlags) {
    JoinSettings settings;
    settings.verifyChecksum = checksum;
    settings.verifySequence = sequence;
    settings.stopFlags = stopFlags;
    return settings;
}

struct JoinCase {
    const char* name;
    JoinSettings settings;
    std::vector<SentChunk> chunks;
    // The status of every chunk fed, in order.
    std::vector<Status> statuses;
    // The bodies of every join, in order; a join ends at a batch end (the next one
    // starts with the counter carried over, as a receive-only exchange does), at the
    // end of the message or at a refusal.
    std::vector<std::string> joins;
    // Zero stands for a case in which no chunk is refused.
    int refusalCode;
    // The counter goes up by one for each accepted chunk, whatever sequence the chunk states. A
    // refused chunk leaves it as it was.
    int nextSequence;
};

TEST(ChunkJoiner, ChunkSequencesGiveExactResults) {
    constexpr Status M = Status::NeedMore, C = Status::Complete, B = Status::BatchEnded, R = Status::Refused;
    const JoinSettings plain = Checked(false, false, kChunkFlagLast);
    const JoinSettings bothChecks = Checked(true, true, kChunkFlagLast);
    // Stopping at batch marks makes the joiner report BatchEnded on every eighth chunk; without
    // that flag a marked chunk gives NeedMore like any other.
    const JoinSettings batches = Checked(true, true, kChunkFlagLast | kChunkFlagBatchMark);
    // Statuses end at the first refusal, so a case can list more chunks than statuses. In the
    // unchecked duplicate case the sequences are 0, 0 and 1, yet the counter ends at 3, because
    // three chunks were accepted. A refusal keeps what was joined before it, so those cases still
    // expect "abc".
    const JoinCase cases[] = {
        {"in order", bothChecks, {{0, 0, "abc"}, {1, 0, "def"}, {2, 1, "gh"}}, {M, M, C}, {"abcdefgh"}, 0, 3},
        {"one chunk, empty body", bothChecks, {{0, 1, ""}}, {C}, {""}, 0, 1},
        {"out of order, sequence checked",
         bothChecks,
         {{0, 0, "abc"}, {2, 0, "gh"}, {1, 1, "def"}},
         {M, R},
         {"abc"},
         kTransportSequenceMismatch,
         1},
        {"out of order, unchecked", plain, {{0, 0, "abc"}, {2, 0, "gh"}, {1, 1, "def"}}, {M, M, C}, {"abcghdef"}, 0, 3},
        {"duplicated, sequence checked",
         bothChecks,
         {{0, 0, "abc"}, {0, 0, "abc"}},
         {M, R},
         {"abc"},
         kTransportSequenceMismatch,
         1},
        {"duplicated, unchecked", plain, {{0, 0, "abc"}, {0, 0, "abc"}, {1, 1, "d"}}, {M, M, C}, {"abcabcd"}, 0, 3},
        {"wrong checksum, checked",
         bothChecks,
         {{0, 0, "abc"}, {1, 1, "def", Spoil::Checksum}},
         {M, R},
         {"abc"},
         kTransportChecksumMismatch,
         1},
        {"wrong checksum, unchecked", plain, {{0, 0, "abc"}, {1, 1, "def", Spoil::Checksum}}, {M, C}, {"abceef"}, 0, 2},
        {"short header",
         plain,
         {{0, 0, "abc"}, {1, 1, "def", Spoil::ShortHeader}},
         {M, R},
         {"abc"},
         kTransportMalformedChunk,
         1},
        {"body length beyond the chunk",
         plain,
         {{0, 0, "abc"}, {1, 1, "def", Spoil::BodyBeyondChunk}},
         {M, R},
         {"abc"},
         kTransportMalformedChunk,
         1},
        {"chunk after the last", plain, {{0, 1, "abc"}, {1, 1, "def"}}, {C, R}, {"abc"}, kTransportMalformedChunk, 1},
        {"batch mark at 8, stopping at marks",
         batches,
         LetterChunks(10),
         {M, M, M, M, M, M, M, B, M, C},
         {"abcdefgh", "ij"},
         0,
         10},
        {"batch mark at 8, stopping at the last only",
         Checked(true, true, kChunkFlagLast),
         LetterChunks(10),
         {M, M, M, M, M, M, M, M, M, C},
         {"abcdefghij"},
         0,
         10},
        {"batch marks at 8 and 16, 20 chunks in three joins",
         batches,
         LetterChunks(20),
         {M, M, M, M, M, M, M, B, M, M, M, M, M, M, M, B, M, M, M, C},
         {"abcdefgh", "ijklmnop", "qrst"},
         0,
         20},
        {"20 chunks in one join",
         bothChecks,
         LetterChunks(20),
         {M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, C},
         {"abcdefghijklmnopqrst"},
         0,
         20},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiveBuffer buffer;
        // The joiner is held by pointer because each batch end replaces it with a new one on the
        // same buffer.
        auto joiner = std::make_unique<ChunkJoiner>(buffer, c.settings);
        std::vector<Status> statuses;
        std::vector<std::string> joins;
        std::string lastAccepted;
        // Whether the current join's body has been taken already.
        bool taken = false;
        for (const SentChunk& sent : c.chunks) {
            const std::string bytes = ChunkBytes(sent);
            const Status status = joiner->Add(bytes);
            statuses.push_back(status);
            // A refused chunk must not change the stored header, so only accepted chunks are
            // remembered for the comparison.
            if (status != R) lastAccepted = bytes.substr(0, kHeaderSize);
            if (status == M) continue;
            // A chunk sent after the last one is refused by a joiner whose body was already taken;
            // the flag keeps that body from being listed twice.
            if (!taken) joins.emplace_back(joiner->Body().data(), joiner->BodyLength());
            taken = true;
            if (status == R) break;
            // After Complete the loop goes on with the same joiner, so a further chunk can show
            // that it is refused.
            if (status != B) continue;
            EXPECT_EQ(std::string(joiner->LastHeaderBytes().data(), kHeaderSize), lastAccepted);
            // The counter, like the body and the header above, is read before the reset and before
            // the old joiner goes away. With 20 letters the second join starts at 8 and the third
            // at 16; starting at 0 would make the sequence check refuse its first chunk.
            const int carried = joiner->NextSequence();
            ASSERT_TRUE(buffer.Reset());
            joiner = std::make_unique<ChunkJoiner>(buffer, c.settings);
            joiner->SetNextSequence(carried);
            taken = false;
        }
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(joins, c.joins);
        EXPECT_EQ(joiner->RefusalCode(), c.refusalCode);
        EXPECT_EQ(joiner->NextSequence(), c.nextSequence);
        // The header and the closing NUL are checked only for cases that end without a refusal.
        if (c.refusalCode == 0) {
            EXPECT_EQ(std::string(joiner->LastHeaderBytes().data(), kHeaderSize), lastAccepted);
            EXPECT_EQ(joiner->LastHeader().loginNumber, 42);
            // The joined bytes end with a NUL in the buffer.
            EXPECT_EQ(buffer.Data()[kHeaderSize + joiner->BodyLength()], '\0');
        }
    }
}

TEST(ChunkJoiner, ACounterCarriedOverAtTheLargestIntTakesNoFurtherChunk) {
    // A receive-only exchange starts the counter at the caller's correlation text.
    const std::string chunk = ChunkBytes({0, 1, "abc"});
    struct Case {
        const char* name;
        JoinSettings settings;
        bool whole;
    };
    // Accepting a chunk adds one to the counter, which would overflow at the largest int. The
    // refusal therefore has to come even with the sequence check off and for a whole message, and
    // it must leave the counter and the empty body unchanged.
    const Case cases[] = {
        {"sequence unchecked", Checked(false, false, kChunkFlagLast), false},
        {"sequence checked", Checked(true, true, kChunkFlagLast), false},
        {"a whole message", Checked(false, false, kChunkFlagLast), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiveBuffer buffer;
        ChunkJoiner joiner(buffer, c.settings);
        joiner.SetNextSequence(std::numeric_limits<int>::max());
        EXPECT_EQ(c.whole ? joiner.AddWholeMessage(chunk) : joiner.Add(chunk), Status::Refused);
        EXPECT_EQ(joiner.RefusalCode(), kTransportSequenceMismatch);
        EXPECT_EQ(joiner.BodyLength(), 0u);
        EXPECT_EQ(joiner.NextSequence(), std::numeric_limits<int>::max());
    }
    ReceiveBuffer buffer;
    ChunkJoiner joiner(buffer, Checked(false, false, kChunkFlagLast));
    // One below the limit is still accepted, since the counter then lands exactly on the largest
    // int.
    joiner.SetNextSequence(std::numeric_limits<int>::max() - 1);
    EXPECT_EQ(joiner.Add(chunk), Status::Complete);
    EXPECT_EQ(joiner.NextSequence(), std::numeric_limits<int>::max());
}

TEST(ChunkJoiner, GrowsTheBufferInStepsAndKeepsItsContentWhenItCannot) {
    // Each body is as large as an answer chunk may be, so one capacity step holds the first chunk
    // but not both.
    const std::string first(kMaxAnswerChunkBody, 'x');
    const std::string second(kMaxAnswerChunkBody, 'y');
    {
        ReceiveBuffer buffer;
        ChunkJoiner joiner(buffer, Checked(true, true, kChunkFlagLast));
        EXPECT_EQ(joiner.Add(ChunkBytes({0, 0, first})), Status::NeedMore);
        EXPECT_EQ(buffer.Capacity(), kReceiveChunkCapacity);
        EXPECT_EQ(joiner.Add(ChunkBytes({1, 1, second})), Status::Complete);
        EXPECT_EQ(buffer.Capacity(), 2 * kReceiveChunkCapacity);
        EXPECT_EQ(std::string(joiner.Body().data(), joiner.BodyLength()), first + second);
        // A buffer within the kept size stays for the next exchange, with its pages.
        const char* pages = buffer.Data();
        ASSERT_TRUE(buffer.Reset());
        EXPECT_EQ(buffer.Capacity(), 2 * kReceiveChunkCapacity);
        EXPECT_EQ(buffer.Data(), pages);
        // A larger one goes back to one step.
        ASSERT_TRUE(buffer.Reserve(ReceiveBuffer::kKeptCapacity + 1));
        // A request is rounded up to whole steps, so one byte beyond the kept size costs a full
        // further step.
        EXPECT_EQ(buffer.Capacity(), ReceiveBuffer::kKeptCapacity + kReceiveChunkCapacity);
        ASSERT_TRUE(buffer.Reset());
        EXPECT_EQ(buffer.Capacity(), kReceiveChunkCapacity);
    }
    // The first row stops growth in the buffer itself; the second leaves the buffer free to grow
    // but sets the body bound one byte below the sum of both chunks. Both must end in the same
    // refusal code with the first body intact.
    const struct {
        const char* name;
        std::size_t bufferLimit;
        std::size_t bodyBound;
    } bounds[] = {
        {"the buffer cannot grow", kReceiveChunkCapacity, std::numeric_limits<std::size_t>::max()},
        {"the size bound", std::numeric_limits<std::size_t>::max(), first.size() + second.size() - 1},
    };
    for (const auto& bound : bounds) {
        SCOPED_TRACE(bound.name);
        ReceiveBuffer buffer(bound.bufferLimit);
        JoinSettings settings = Checked(true, true, kChunkFlagLast);
        settings.maxBodyBytes = bound.bodyBound;
        ChunkJoiner joiner(buffer, settings);
        EXPECT_EQ(joiner.Add(ChunkBytes({0, 0, first})), Status::NeedMore);
        EXPECT_EQ(joiner.Add(ChunkBytes({1, 1, second})), Status::Refused);
        EXPECT_EQ(joiner.RefusalCode(), kTransportReceiveBufferCannotGrow);
        // In the second row nothing but the body bound stands in the way, so an unchanged capacity
        // shows that the bound is tested before the buffer grows.
        EXPECT_EQ(buffer.Capacity(), kReceiveChunkCapacity);
        EXPECT_EQ(std::string(joiner.Body().data(), joiner.BodyLength()), first);
    }
}

TEST(ChunkJoiner, TakesAWholeMessageAsOneChunk) {
    // The flags are 0, so Complete below comes from the call that takes a whole message and not
    // from a last mark.
    SentChunk whole{0, 0, std::string(40000, 'w')};
    std::string message = ChunkBytes(whole);
    // Its length field is not looked at.
    WriteNumberField(message.data(), header_field::kBodyLength, 7);
    ReceiveBuffer buffer;
    // The length field was changed after the checksum was stored, so this joiner has to run with
    // the checksum check off.
    ChunkJoiner joiner(buffer, Checked(false, false, kChunkFlagLast));
    EXPECT_EQ(joiner.AddWholeMessage(message), Status::Complete);
    EXPECT_EQ(std::string(joiner.Body().data(), joiner.BodyLength()), whole.body);
    EXPECT_EQ(buffer.Capacity(), 2 * kReceiveChunkCapacity);
    EXPECT_EQ(joiner.LastHeader().loginNumber, 42);
    ReceiveBuffer other;
    ChunkJoiner shortOne(other, Checked(false, false, kChunkFlagLast));
    // A message shorter than a header is refused here just as a short chunk is, and nothing is
    // counted as body.
    EXPECT_EQ(shortOne.AddWholeMessage(std::string_view(message).substr(0, kHeaderSize - 1)), Status::Refused);
    EXPECT_EQ(shortOne.RefusalCode(), kTransportMalformedChunk);
    EXPECT_EQ(shortOne.BodyLength(), 0u);
}

}  // namespace
}  // namespace terv
