// The thread's cache of parsed declarations: a cached layout converts to the same bytes as a
// fresh parse, equal texts are found wherever they are stored, different texts never share an
// entry, refused texts are never kept, and threads converting at once each get right results.
#include "convert/LayoutCache.h"
#include "tests/convert/BytePattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "convert/StructConvert.h"
#include "tests/convert/LayoutCases.h"

namespace terv {
namespace {

using test::Bytes;
using test::Pattern;

// The two codes differ, which makes ConvertRecords reverse the elements; with equal codes it would
// copy the bytes as they are.
constexpr int kBigEndian = 1;
constexpr int kLittleEndian = 0;

// The bytes of a conversion by a layout parsed here, without the cache: into a separate area
// filled with 0xA5, or in place.
Bytes FreshConversion(const char* declaration, const Bytes& source, bool inPlace = false) {
    // A local layout filled by ParseDeclaration keeps this result independent of whatever the
    // thread's cache holds.
    RecordLayout layout;
    EXPECT_EQ(ParseDeclaration(declaration, layout), DeclarationError::none);
    // In place, the destination starts as a copy of the source, so gap bytes keep the source's
    // values; in a separate area they stay 0xA5.
    Bytes destination = inPlace ? source : Bytes(source.size(), 0xA5);
    // The source has to hold whole records, as the division drops a remainder. In place, both
    // pointers are the same buffer.
    ConvertRecordImages(layout, inPlace ? destination.data() : source.data(), destination.data(),
                        static_cast<long long>(source.size()) / layout.recordSize);
    return destination;
}

Bytes CachedConversion(const char* declaration, const Bytes& source) {
    // The same filling as in FreshConversion, so that comparing whole buffers also compares the
    // gap bytes.
    Bytes destination(source.size(), 0xA5);
    EXPECT_EQ(ConvertRecords(declaration, kBigEndian, source.data(), static_cast<int>(source.size()), kLittleEndian,
                             destination.data(), static_cast<int>(destination.size())),
              kConvertSucceeded);
    return destination;
}

// More distinct declarations than the cache holds, so that entries are replaced in between.
std::vector<const char*> Declarations() {
    std::vector<const char*> texts;
    for (const auto& compiler : layout_cases::kCases) {
        // Three times the capacity is enough to replace entries, and the stop keeps the test short
        // when the table is much longer.
        if (texts.size() == 3 * kCachedLayoutsPerThread) break;
        texts.push_back(compiler.declaration);
    }
    return texts;
}

TEST(LayoutCache, CachedLayoutsGiveTheBytesOfAFreshParse) {
    const std::vector<const char*> texts = Declarations();
    // With no more texts than entries nothing would have to be replaced, and the later rounds
    // would prove less.
    ASSERT_GT(texts.size(), static_cast<std::size_t>(kCachedLayoutsPerThread));
    // The later rounds ask again for texts whose entries other texts may have taken over since.
    for (int round = 0; round < 3; ++round) {
        for (std::size_t index = 0; index < texts.size(); ++index) {
            SCOPED_TRACE(texts[index]);
            RecordLayout layout;
            ASSERT_EQ(ParseDeclaration(texts[index], layout), DeclarationError::none);
            // Small and larger record counts, because a conversion may go by member steps or by
            // shuffles depending on how many records there are.
            for (const int records : {1, 2, 9, 33}) {
                // The seed differs for each combination within a round, as the four counts end in
                // different digits: round 1, index 2 and 9 records give 1029.
                const Bytes source = Pattern(static_cast<std::size_t>(layout.recordSize) * records,
                                             static_cast<std::uint32_t>(round * 1000 + index * 10 + records));
                const Bytes expected = FreshConversion(texts[index], source);
                // Twice: the first may parse, the second is served by the cache.
                EXPECT_EQ(CachedConversion(texts[index], source), expected);
                EXPECT_EQ(CachedConversion(texts[index], source), expected);
                Bytes inPlace = source;
                ASSERT_EQ(ConvertRecords(texts[index], kBigEndian, inPlace.data(), static_cast<int>(inPlace.size()),
                                         kLittleEndian, inPlace.data(), static_cast<int>(inPlace.size())),
                          kConvertSucceeded);
                // Compared with a fresh conversion in place and not with expected, whose gaps hold
                // 0xA5 instead of the source's bytes.
                EXPECT_EQ(inPlace, FreshConversion(texts[index], source, true));
            }
        }
    }
}

TEST(LayoutCache, AnEqualTextAnywhereIsFoundAndADifferentTextIsNot) {
    // Starts as an error, so the check for none below shows that a successful lookup sets it.
    DeclarationError error = DeclarationError::missingText;
    const std::string first = "struct { char c; int i; };";
    const PreparedLayout* stored = FindOrParseLayout(first.c_str(), error);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(error, DeclarationError::none);
    // The copy has its own buffer, so getting the same pointer back shows that the lookup compares
    // characters and not addresses. No other text is looked up in between that could replace the
    // entry.
    const std::string copy = first;
    EXPECT_EQ(FindOrParseLayout(copy.c_str(), error), stored);

    struct Case {
        const char* text;
        int recordSize;
    };
    // Packing 1 puts the int at offset 1 and gives 5 bytes; a short goes to offset 2 and gives 4.
    const Case differing[] = {
        {"struct { char c; int i; }; ", 8},  // a longer text with the same start
        {"struct { char c; int j; };", 8},   // one character changed
        {"#pragma pack(1) struct { char c; int i; };", 5},
        {"struct { char c; short i; };", 4},
    };
    for (const Case& testCase : differing) {
        SCOPED_TRACE(testCase.text);
        const PreparedLayout* other = FindOrParseLayout(testCase.text, error);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->layout.recordSize, testCase.recordSize);
    }
    // The four lookups before may have replaced the entry, so the contents are checked here and
    // not the pointer.
    const PreparedLayout* again = FindOrParseLayout(first.c_str(), error);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->layout.recordSize, 8);
    EXPECT_EQ(again->layout.memberCount, 2);
}

TEST(LayoutCache, RefusedDeclarationsAreNeverKept) {
    struct Case {
        const char* text;
        DeclarationError expected;
    };
    const Case refused[] = {
        {nullptr, DeclarationError::missingText},
        {"struct { int a; ", DeclarationError::unexpectedToken},
        {"struct { }", DeclarationError::emptyMemberList},
        {"#pragma pack(3) struct { int a; };", DeclarationError::invalidPacking},
    };
    // The second round would find anything that the first had wrongly kept, and must report the
    // same error again.
    for (int round = 0; round < 2; ++round) {
        for (const Case& testCase : refused) {
            SCOPED_TRACE(testCase.text == nullptr ? "null" : testCase.text);
            // Reset for each case, so an error left by the case before cannot pass for this one.
            DeclarationError error = DeclarationError::none;
            EXPECT_EQ(FindOrParseLayout(testCase.text, error), nullptr);
            EXPECT_EQ(error, testCase.expected);
        }
    }
}

TEST(LayoutCache, ThreadsConvertingAtOnceEachGetTheRightBytes) {
    const std::vector<const char*> texts = Declarations();
    // Sources and expected results are complete before any thread starts; the threads only read
    // them, so they need no lock.
    std::vector<Bytes> sources;
    std::vector<Bytes> expected;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        RecordLayout layout;
        ASSERT_EQ(ParseDeclaration(texts[index], layout), DeclarationError::none);
        sources.push_back(Pattern(static_cast<std::size_t>(layout.recordSize) * 3, static_cast<std::uint32_t>(index)));
        expected.push_back(FreshConversion(texts[index], sources.back()));
    }
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    // Each thread counts in its own element, so no two threads write the same int, and the check
    // waits until all have finished.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        // The thread number is captured by value because the loop changes it while threads run;
        // the rest is captured by reference and outlives them through the join below.
        threads.emplace_back([&, thread] {
            // In round 3, thread 0 asks for text 3 and thread 1 for text 6, each modulo the number
            // of texts.
            for (int round = 0; round < kRounds; ++round) {
                // Each thread walks the texts in its own order, so that the threads' caches
                // hold different entries at every moment.
                const std::size_t index = (static_cast<std::size_t>(round) * (thread + 1)) % texts.size();
                Bytes destination(sources[index].size(), 0xA5);
                const int result = ConvertRecords(texts[index], kBigEndian, sources[index].data(),
                                                  static_cast<int>(sources[index].size()), kLittleEndian,
                                                  destination.data(), static_cast<int>(destination.size()));
                if (result != kConvertSucceeded || destination != expected[index]) ++wrong[thread];
            }
        });
    }
    // Joining comes before wrong is read, which makes the threads' counts visible here.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace terv
