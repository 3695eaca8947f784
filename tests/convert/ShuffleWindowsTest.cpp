// The last-record windows of a shuffle plan: they end within the record, and one record held in
// areas of exactly its length converts to the bytes of the member steps, gaps kept, between two
// areas and in place.
#include "convert/ShuffleWindows.h"
#include "tests/convert/BytePattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "convert/RecordConverter.h"

namespace terv {
namespace {

using test::Bytes;
using test::Pattern;

// Records of 16 bytes or more, most with windows that reach past their end, with gaps and an element that
// straddles where the last window opens.
constexpr const char* kDeclarations[] = {
    "struct Trade { char kind; short flags; int quantity; double price; char code[6]; "
    "short lots[3]; int ids[2]; double amounts[2]; };",
    "struct Gaps { char a; double b; char c; int d; short e; };",
    "struct Sixteen { char tag; short s[2]; char pad[3]; int value; };",
    "#pragma pack(1) struct Packed { char a; double b; short c; int d[3]; char e; };",
};

TEST(ShuffleWindows, LastRecordWindowsEndWithinTheRecordAndGiveTheStepsBytes) {
    if (!ShuffleAvailable()) {
        GTEST_SKIP() << "the processor has no byte shuffle";
    }
    for (const char* declaration : kDeclarations) {
        SCOPED_TRACE(declaration);
        RecordLayout layout;
        ASSERT_EQ(ParseDeclaration(declaration, layout), DeclarationError::none);
        ShufflePlan shuffles;
        BuildShufflePlan(layout, shuffles);
        ASSERT_GT(shuffles.windowCount, 0);
        ASSERT_GT(shuffles.lastRecordWindowCount, 0);
        for (int index = 0; index < shuffles.lastRecordWindowCount; ++index) {
            EXPECT_GE(shuffles.lastRecordWindows[index].offset, 0);
            EXPECT_LE(shuffles.lastRecordWindows[index].offset + kWindowSize, layout.recordSize);
        }

        const std::size_t size = static_cast<std::size_t>(layout.recordSize);
        const Bytes source = Pattern(size, 7);
        ConversionPlan steps;
        BuildConversionPlan(layout, true, steps);
        Bytes expected(size, 0xA5);
        ConvertRecordsByStep(steps, source.data(), expected.data(), 1);
        Bytes destination(size, 0xA5);
        ShuffleLastRecord(shuffles, source.data(), destination.data());
        EXPECT_EQ(destination, expected);

        BuildConversionPlan(layout, false, steps);
        Bytes expectedInPlace = source;
        ConvertRecordsByStep(steps, expectedInPlace.data(), expectedInPlace.data(), 1);
        Bytes inPlace = source;
        ShuffleLastRecord(shuffles, inPlace.data(), inPlace.data());
        EXPECT_EQ(inPlace, expectedInPlace);
    }
}

TEST(ShuffleWindows, RecordsShorterThanAWindowHaveNoLastRecordWindows) {
    RecordLayout layout;
    ASSERT_EQ(ParseDeclaration("struct Small { char a; short b; int c; };", layout), DeclarationError::none);
    ShufflePlan shuffles;
    BuildShufflePlan(layout, shuffles);
    EXPECT_EQ(shuffles.lastRecordWindowCount, 0);
}

}  // namespace
}  // namespace terv
