// Cutting an answer into packages and the chunks of those packages, compared byte for
// byte: where the cuts fall, what later packages begin with, sequence numbers, flags,
// body lengths and checksums of every chunk.
#include <gtest/gtest.h>

#include "server/AnswerPackages.h"
#include "transport/Chunking.h"

namespace terv::server {
namespace {

TEST(CutPackages, CutsBetweenPairsAndOpensLaterPackagesWithTheErrorNumber) {
    // One row whose value is bytes: the row names a blob, the blob names its Base64 pair, and that
    // pair holds the data. The three pairs, 65 characters together, have to travel in one package.
    const std::string blobRow = "_1=_BLOB_1_1&_BLOB_1_1=_BASE64__BLOB_1_1&_BASE64__BLOB_1_1=AQI@3D";
    struct Case {
        const char* what;
        std::string body;
        std::size_t limit;
        int returnCode;
        std::vector<std::string> packages;
    };
    // In the example, 8 + 1 + 15 characters up to the result set head and 7 for each of two rows
    // give 38, so limit 38 keeps both rows and 37 moves the second on. In the byte value case the
    // opening of 10 characters plus the 65 of the group make 75, within 78, and "&_2=b" would make
    // 80. With return code 5, the second package is exactly 13 long, so the repeated opening
    // counts towards the limit.
    const Case cases[] = {
        {"fits in one package", "_ERRNO=0&a=1", 64, 0, {"_ERRNO=0&a=1"}},
        {"empty body", "", 64, 0, {""}},
        {"the two-package example",
         "_ERRNO=0&_RS_1=R;2;a,b;1&_1=x,1&_2=y,2&_3=z,3&_EORS_1=3",
         38,
         0,
         {"_ERRNO=0&_RS_1=R;2;a,b;1&_1=x,1&_2=y,2", "&_ERRNO=0&_3=z,3&_EORS_1=3"}},
        {"one byte short of the example's first package",
         "_ERRNO=0&_RS_1=R;2;a,b;1&_1=x,1&_2=y,2&_3=z,3&_EORS_1=3",
         37,
         0,
         {"_ERRNO=0&_RS_1=R;2;a,b;1&_1=x,1", "&_ERRNO=0&_2=y,2&_3=z,3&_EORS_1=3"}},
        {"a row stays with its byte value",
         "_ERRNO=0&_ERRMSG=&" + blobRow + "&_2=b",
         78,
         0,
         {"_ERRNO=0&_ERRMSG=", "&_ERRNO=0&" + blobRow, "&_ERRNO=0&_2=b"}},
        {"a group too long for a package of its own stays in the package at hand",
         "_ERRNO=0&" + blobRow + "&_2=b&_3=c",
         20,
         0,
         {"_ERRNO=0&" + blobRow, "&_ERRNO=0&_2=b&_3=c"}},
        {"a first pair longer than the limit",
         "long=0123456789012345678901234567890&b=2",
         20,
         0,
         {"long=0123456789012345678901234567890", "&_ERRNO=0&b=2"}},
        {"the return code opens later packages", "_ERRNO=5&a=1&b=2", 13, 5, {"_ERRNO=5&a=1", "&_ERRNO=5&b=2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CutPackages(c.body, c.limit, c.returnCode), c.packages);
    }
}

TEST(CutPackages, PackagesStayWithinTheLimitAndJoinToTheWholeBody) {
    std::string body = "_ERRNO=0&_ERRMSG=";
    // Value lengths run from 0 to 96 and repeat, so cuts fall at many different offsets. The
    // longest pair with its '&' has 103 characters; with the 9 of the repeated error number it
    // still fits the smallest limit, 200, so no package here has a reason to exceed its limit.
    for (int row = 1; row <= 5000; ++row) body += "&_" + std::to_string(row) + "=" + std::string(row % 97, 'v');
    for (const std::size_t limit : {std::size_t{200}, std::size_t{1000}, std::size_t{32546}, kDefaultPackageBytes}) {
        SCOPED_TRACE(limit);
        const std::vector<std::string> packages = CutPackages(body, limit, 0);
        std::string joined = packages.front();
        for (std::size_t p = 0; p < packages.size(); ++p) {
            EXPECT_LE(packages[p].size(), limit);
            if (p == 0) continue;
            // Asserted before the substr below, which relies on this opening.
            ASSERT_EQ(packages[p].rfind("&_ERRNO=0&", 0), 0u);
            // Dropping 9 characters removes "&_ERRNO=0" but keeps the '&' after it, which is the
            // separator that stood between the two pairs in the body.
            joined += packages[p].substr(9);
        }
        EXPECT_EQ(joined, body);
    }
}

// Flag 1 ends the answer and 2 is the batch mark; 3 is both.
TEST(PackageChunkFlags, BatchMarkEndsPackagesAndTheLastFlagEndsTheAnswer) {
    struct Case {
        std::size_t sequence;
        bool endsPackage;
        bool endsAnswer;
        int flags;
    };
    // A package that ends before the answer does gets 2 at whatever sequence number. The chunk
    // that ends the answer gets 1, plus the batch mark only when it is an eighth chunk: numbers
    // count from 0, so 7 and 15 give 3 while 4 and 16 give 1. Sequence 7 inside a package stays 0.
    const Case cases[] = {
        {0, false, false, 0}, {3, true, false, 2}, {7, false, false, 0}, {7, true, false, 2},
        {4, true, true, 1},   {7, true, true, 3},  {15, true, true, 3},  {16, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sequence);
        EXPECT_EQ(PackageChunkFlags(c.sequence, c.endsPackage, c.endsAnswer), c.flags);
    }
}

// One entry for each chunk, with its index equal to the sequence number over the whole answer. The
// body length leaves out the header.
struct ExpectedChunk {
    int flags;
    std::size_t bodyLength;
    bool endsPackage;
};

// Writes the packages as chunks, reads every chunk back and glues the bodies together again by
// package. It returns void because the fatal ASSERT macros need that; a failed ASSERT leaves only
// this helper, not the test that called it.
void ExpectChunks(const std::vector<std::string>& packages, const std::vector<ExpectedChunk>& expected) {
    MessageHeader header;
    header.loginNumber = 42;
    header.transactionId.Set("C3-ABCDEF");
    header.programName.Set("rows");
    header.returnCode = 0;
    header.callTag.Set("tag");
    // The views point into the caller's strings, which therefore have to outlive the writer.
    std::vector<std::string_view> views(packages.begin(), packages.end());
    AnswerChunkWriter writer(header, views);
    // Fatal, because the loop uses the sequence number as an index into expected.
    ASSERT_EQ(writer.Count(), expected.size());
    std::vector<std::string> bodies(packages.size());
    std::size_t package = 0;
    for (std::size_t sequence = 0; sequence < writer.Count(); ++sequence) {
        SCOPED_TRACE("chunk " + std::to_string(sequence));
        EXPECT_EQ(writer.EndsPackage(sequence), expected[sequence].endsPackage);
        const std::span<const char> chunk = writer.Chunk(sequence);
        ReceivedChunk received;
        ASSERT_EQ(ReadReceivedChunk(chunk, received), 0);
        EXPECT_TRUE(ChecksumMatches(chunk));
        EXPECT_EQ(received.header.chunkSequence, static_cast<int>(sequence));
        EXPECT_EQ(received.header.chunkFlags, expected[sequence].flags);
        EXPECT_EQ(received.body.size(), expected[sequence].bodyLength);
        EXPECT_EQ(received.header.loginNumber, 42);
        EXPECT_EQ(received.header.transactionId.View(), "C3-ABCDEF");
        EXPECT_EQ(received.header.programName.View(), "rows");
        bodies[package].append(received.body.data(), received.body.size());
        // Moves on only after a chunk that ends a package, so expected needs exactly one such
        // entry for each package.
        if (expected[sequence].endsPackage) ++package;
    }
    EXPECT_EQ(bodies, packages);
}

TEST(AnswerChunkWriter, SequenceRunsOnAcrossPackagesThatNeverShareAChunk) {
    std::string first(40000, 'a');
    // A running alphabet instead of one repeated letter, so that lost or shifted bytes at the
    // chunk border change the joined text.
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>('a' + i % 26);
    // The first package needs two chunks, the second has 13 characters, and the empty third one
    // still gets a chunk of its own with a body of length 0. Without that chunk nothing would
    // carry the final flag 1.
    ExpectChunks(
        {first, "&_ERRNO=0&b=1", ""},
        {{0, kMaxAnswerChunkBody, false}, {2, 40000 - kMaxAnswerChunkBody, true}, {2, 13, true}, {1, 0, true}});
}

TEST(AnswerChunkWriter, HeaderBytesOfEachPackagesChunk) {
    MessageHeader header;
    header.requestKind = 2;
    header.loginNumber = 123;
    header.transactionServerNumber = 7;
    header.transactionId.Set("C7-ABCDEFGHIJKLMNOP");
    header.programName.Set("packages");
    header.callTag.Set("tag");
    const std::string first = "_ERRNO=0&a=1";
    const std::string second = "_ERRNO=0&b=2";
    AnswerChunkWriter writer(header, {first, second});
    ASSERT_EQ(writer.Count(), 2u);
    struct Expected {
        const char* sequenceAndFlags;
        const std::string& body;
    };
    // Six digits of sequence number and one of flags: "0000002" is chunk 0 with the batch mark,
    // "0000011" is chunk 1 with the end of the answer. Both bodies are 12 characters long, so the
    // length "00012" in the shared text fits either.
    const Expected expected[] = {{"0000002", first}, {"0000011", second}};
    for (std::size_t sequence = 0; sequence < 2; ++sequence) {
        SCOPED_TRACE(sequence);
        const std::span<const char> chunk = writer.Chunk(sequence);
        const std::string bytes(chunk.data(), chunk.size());
        const std::string text = std::string("01200000000123") + expected[sequence].sequenceAndFlags +
                                 "00000000000000"
                                 "7"
                                 "            "
                                 "        "
                                 "            "
                                 "C7-ABCDEFGHIJKLMNOP       "
                                 "packages"
                                 "00012"
                                 "000000"
                                 "tag       ";
        // Guards the expected text itself: a miscounted blank would otherwise look like an error
        // of the writer.
        ASSERT_EQ(text.size(), 123u);
        // Compared in three parts: the fixed text, the body from kHeaderSize on, and the checksum,
        // which is verified by recomputing and not spelled out.
        EXPECT_EQ(bytes.substr(0, 123), text);
        EXPECT_EQ(bytes.substr(kHeaderSize), expected[sequence].body);
        EXPECT_TRUE(ChecksumMatches(chunk));
    }
}

TEST(AnswerChunkWriter, EighthChunksAreMarkedOnlyWhereAPackageEnds) {
    const std::string full(8 * kMaxAnswerChunkBody, 'x');
    std::vector<ExpectedChunk> expected;
    for (int i = 0; i < 16; ++i) {
        // Each package fills eight chunks, so the first ends at number 7 with only the batch mark
        // and the second at 15, where the end of the answer is added to it.
        const int flags = i == 7 ? 2 : i == 15 ? 3 : 0;
        expected.push_back({flags, kMaxAnswerChunkBody, i == 7 || i == 15});
    }
    ExpectChunks({full, full}, expected);

    // One package of ten chunks: no batch mark inside it, so one receive takes it whole.
    const std::string ten(10 * kMaxAnswerChunkBody, 'y');
    expected.clear();
    // Chunk 7 gets 0 because the package goes on; chunk 9 ends the answer but is not an eighth
    // chunk, so it gets 1 and not 3.
    for (int i = 0; i < 10; ++i) expected.push_back({i == 9 ? 1 : 0, kMaxAnswerChunkBody, i == 9});
    ExpectChunks({ten}, expected);
}

}  // namespace
}  // namespace terv::server
