// Joining request chunks and cutting answers into chunks, on exact bytes.
#include <gtest/gtest.h>

#include "server/RequestAssembler.h"
#include "tests/server/RawClient.h"
#include "transport/Chunking.h"

namespace terv::server {
namespace {

using test::MakeRequestChunks;

// The header under each request built here. It leaves the body length unset, so the 9000 that the
// join test finds in the taken header does not come from this function.
MessageHeader RequestHeader() {
    MessageHeader header;
    header.requestKind = 2;
    header.loginNumber = 77;
    header.userName.Set("alice");
    header.programName.Set("echo");
    return header;
}

TEST(RequestAssembler, JoinsChunksInOrder) {
    std::string body;
    for (int i = 0; i < 9000; ++i) body += static_cast<char>('a' + i % 26);
    const std::vector<std::string> chunks = MakeRequestChunks(RequestHeader(), body);
    ASSERT_EQ(chunks.size(), 3u);
    RequestAssembler assembler(1 << 20);
    EXPECT_EQ(assembler.Add(chunks[0]), RequestAssembler::Status::NeedMore);
    // Sequence numbers start at 0, so after one chunk the next one due is 1. The first chunk's
    // header can be read while the rest of the body is still to come.
    EXPECT_EQ(assembler.NextSequence(), 1);
    EXPECT_EQ(assembler.FirstHeader().loginNumber, 77);
    EXPECT_EQ(assembler.Add(chunks[1]), RequestAssembler::Status::NeedMore);
    EXPECT_EQ(assembler.Add(chunks[2]), RequestAssembler::Status::Complete);
    const Request request = assembler.TakeRequest();
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.header.programName.View(), "echo");
    // The taken header gives the length of the whole joined body, not that of one chunk.
    EXPECT_EQ(request.header.bodyLength, 9000);
}

TEST(RequestAssembler, EmptyBodyIsOneChunk) {
    const std::vector<std::string> chunks = MakeRequestChunks(RequestHeader(), "");
    ASSERT_EQ(chunks.size(), 1u);
    RequestAssembler assembler(100);
    EXPECT_EQ(assembler.Add(chunks[0]), RequestAssembler::Status::Complete);
    EXPECT_EQ(assembler.TakeRequest().body, "");
}

TEST(RequestAssembler, BodyEndsAtANulByte) {
    // The explicit length of 7 (three characters, the NUL, three more) is needed: without it the
    // string would end at the NUL before the assembler saw it.
    const std::string body("a=1\0b=2", 7);
    RequestAssembler assembler(100);
    EXPECT_EQ(assembler.Add(MakeRequestChunks(RequestHeader(), body)[0]), RequestAssembler::Status::Complete);
    EXPECT_EQ(assembler.TakeRequest().body, "a=1");
}

// A whole message as a driver hands it over: the length field and the checksum field
// are not looked at; the bound and the header's length are.
TEST(RequestAssembler, TakesAWholeMessageInOnePiece) {
    std::string message(kHeaderSize, ' ');
    WriteHeader(RequestHeader(), message.data());
    // A number not computed from the message, put there so that a checksum test in AddWholeMessage
    // would make the first case fail.
    WriteNumberField(message.data(), header_field::kChecksum, 999);
    const std::string body(5000, 'w');
    message += body;
    const struct {
        std::size_t length;
        std::size_t bound;
        RequestAssembler::Status status;
        // The bound counts body bytes without the header and is inclusive: 5000 bytes pass a bound
        // of 5000 and are refused at 4999.
        ServerCode code;
    } cases[] = {
        {message.size(), 5000, RequestAssembler::Status::Complete, ServerCode::Ok},
        {message.size(), 4999, RequestAssembler::Status::Refused, ServerCode::RequestTooLarge},
        {kHeaderSize - 1, 5000, RequestAssembler::Status::Refused, ServerCode::MalformedRequest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bound + c.length);
        RequestAssembler assembler(c.bound);
        ASSERT_EQ(assembler.AddWholeMessage(std::span<const char>(message.data(), c.length)), c.status);
        EXPECT_EQ(assembler.RefusalCode(), c.code);
        // This comes after the code check because it is a second refusal on the same assembler. It
        // must not disturb a completed request: the body taken below is still the first one.
        EXPECT_EQ(assembler.AddWholeMessage(message), RequestAssembler::Status::Refused) << "only one message";
        if (c.status != RequestAssembler::Status::Complete) continue;
        const Request request = assembler.TakeRequest();
        EXPECT_EQ(request.body, body);
        EXPECT_EQ(request.header.loginNumber, 77);
    }
}

TEST(RequestAssembler, RefusesBadChunks) {
    const std::string body(5000, 'q');
    struct Case {
        const char* what;
        std::size_t chunk;  // which chunk is spoiled
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*spoil)(std::string&);
        ServerCode code;
    };
    const Case cases[] = {
        {"body byte changed", 1, [](std::string& c) { c[kHeaderSize + 3] = 'r'; }, ServerCode::ChecksumMismatch},
        {"header byte changed", 0, [](std::string& c) { c[50] = 'Z'; }, ServerCode::ChecksumMismatch},
        {"shorter than the header", 0, [](std::string& c) { c.resize(100); }, ServerCode::MalformedRequest},
        {"body cut short", 1, [](std::string& c) { c.resize(c.size() - 1); }, ServerCode::MalformedRequest},
        {"wrong sequence number", 1,
         [](std::string& c) {
             WriteNumberField(c.data(), header_field::kChunkSequence, 5);
             // The checksum is stored again over the changed header. Otherwise the chunk would be
             // refused with ChecksumMismatch and the sequence check would not be reached.
             StoreChecksum(c.data(), c.size());
         },
         ServerCode::MalformedRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> chunks = MakeRequestChunks(RequestHeader(), body);
        c.spoil(chunks[c.chunk]);
        RequestAssembler assembler(1 << 20);
        RequestAssembler::Status status = RequestAssembler::Status::NeedMore;
        // Stops at the first refusal, so a later chunk cannot overwrite the status. When chunk 1
        // is spoiled, chunk 0 must first pass with NeedMore.
        for (std::size_t i = 0; i < chunks.size() && status == RequestAssembler::Status::NeedMore; ++i)
            status = assembler.Add(chunks[i]);
        EXPECT_EQ(status, RequestAssembler::Status::Refused);
        EXPECT_EQ(assembler.RefusalCode(), c.code);
        // The detail names the chunk by its zero-based position in the request. The chunk that
        // claims sequence 5 is still reported as chunk 1.
        EXPECT_NE(assembler.RefusalDetail().find("chunk " + std::to_string(c.chunk)), std::string::npos)
            << assembler.RefusalDetail();
        // A refusal is final: where chunk 1 was spoiled, chunks[0] is intact and is refused all
        // the same.
        EXPECT_EQ(assembler.Add(chunks[0]), RequestAssembler::Status::Refused);
    }
}

TEST(RequestAssembler, RefusesARequestLargerThanTheBound) {
    const std::vector<std::string> chunks = MakeRequestChunks(RequestHeader(), std::string(5000, 'q'));
    RequestAssembler assembler(4999);
    EXPECT_EQ(assembler.Add(chunks[0]), RequestAssembler::Status::NeedMore);
    // The bound applies to the joined body: the first chunk fits into 4999 bytes, and the second
    // brings the total to 5000.
    EXPECT_EQ(assembler.Add(chunks[1]), RequestAssembler::Status::Refused);
    EXPECT_EQ(assembler.RefusalCode(), ServerCode::RequestTooLarge);
}

}  // namespace
}  // namespace terv::server
