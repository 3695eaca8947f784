/*
 * Tests ConvertRecords from the outside, with areas, lengths and order codes as a caller passes
 * them. Images builds random records along with the expected bytes for both byte orders, using the
 * compiler's offsets and its own element writer, so the converter is not measured against itself.
 * Conversions are checked in separate areas and in place, including the gap bytes, which a
 * conversion must not write. The other tests cover copying with equal order codes, refusals that
 * must leave the destination untouched, and records that are unusually wide or have many members.
 */
#include "convert/StructConvert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/convert/InvalidDeclarations.h"
#include "tests/convert/LayoutCases.h"

namespace terv {
namespace {

using Bytes = std::vector<unsigned char>;
using layout_cases::CompilerCase;
using layout_cases::CompilerMember;

// Only whether the two codes are equal matters in these tests; others below use pairs such as 3
// and 4 or 5 and 5.
constexpr int kBigEndian = 1;
constexpr int kLittleEndian = 0;

// A small deterministic generator, so that a failing case can be run again.
class Random {
public:
    // The added 1 keeps seed 0 from giving state 0, which the shifts in Next would never leave.
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    std::uint64_t Next() {
        // Each of the three steps can be undone, so a state other than zero never becomes zero.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }

private:
    std::uint64_t state_;
};

// Images of recordCount records of one compiler case, written here field by field with an
// explicit byte order at the offsets the compiler gave, independently of the converter.
struct Images {
    Bytes big;             // every byte random, the elements written big-endian
    Bytes littleExpected;  // gapFill everywhere except the elements, written little-endian
    Bytes bigExpected;     // gapFill everywhere except the elements, written big-endian
    std::vector<bool> isMemberByte;
    std::vector<std::uint64_t> values;  // every element in order, zero-extended
};

void WriteElement(unsigned char* at, std::uint64_t value, std::size_t size, bool bigEndian) {
    for (std::size_t index = 0; index < size; ++index) {
        // Big-endian puts the highest byte first: for the 4-byte value 0x01020304 the shift at
        // index 0 is 24 and gives 0x01, while little-endian starts with shift 0 and gives 0x04.
        // The size may be at most 8, the width of value.
        const std::size_t shift = 8 * (bigEndian ? size - 1 - index : index);
        at[index] = static_cast<unsigned char>(value >> shift);
    }
}

Images MakeImages(const CompilerCase& compiler, int recordCount, unsigned char gapFill, Random& random) {
    const std::size_t size = compiler.recordSize;
    Images images;
    images.big.resize(size * recordCount);
    // The gaps get random bytes as well, so a converter that copied them would show up against
    // gapFill.
    for (unsigned char& byte : images.big) {
        byte = static_cast<unsigned char>(random.Next());
    }
    images.littleExpected.assign(size * recordCount, gapFill);
    images.bigExpected.assign(size * recordCount, gapFill);
    images.isMemberByte.assign(size * recordCount, false);
    for (int record = 0; record < recordCount; ++record) {
        for (int index = 0; index < compiler.memberCount; ++index) {
            const CompilerMember& member = compiler.members[index];
            for (int element = 0; element < member.count; ++element) {
                // Record 2 of an 8-byte record with an int at offset 4 has that int at byte 20.
                const std::size_t at = record * size + member.offset + element * member.elementSize;
                const int bits = static_cast<int>(8 * member.elementSize);
                // Shifting by 64 is undefined, so 8-byte values take the whole random number; a
                // 2-byte value is masked with 0xFFFF.
                const std::uint64_t value = bits == 64 ? random.Next() : random.Next() & ((1ULL << bits) - 1);
                // The order is record, member, element, the same in which readNative appends, so
                // the two lists can be compared directly.
                images.values.push_back(value);
                WriteElement(&images.big[at], value, member.elementSize, true);
                WriteElement(&images.bigExpected[at], value, member.elementSize, true);
                WriteElement(&images.littleExpected[at], value, member.elementSize, false);
                for (std::size_t byte = 0; byte < member.elementSize; ++byte) {
                    // Bytes left false are gaps, which the test in place needs to tell apart.
                    images.isMemberByte[at + byte] = true;
                }
            }
        }
    }
    return images;
}

int Convert(const char* declaration, int srcOrder, const Bytes& source, int dstOrder, Bytes& destination) {
    return ConvertRecords(declaration, srcOrder, source.data(), static_cast<int>(source.size()), dstOrder,
                          destination.data(), static_cast<int>(destination.size()));
}

TEST(StructConvert, ConvertsBigEndianImagesToLittleEndianAndBack) {
    Random random(7);
    for (const CompilerCase& compiler : layout_cases::kCases) {
        SCOPED_TRACE(compiler.declaration);
        // Few records go step by step; many mostly by shuffles, the last ones step by step.
        for (const int recordCount : {1, 3, 9, 40}) {
            const Images images = MakeImages(compiler, recordCount, 0x5A, random);

            // Filled with the gapFill given to MakeImages, so comparing the whole buffer also
            // shows that no gap byte was written.
            Bytes little(images.big.size(), 0x5A);
            ASSERT_EQ(Convert(compiler.declaration, kBigEndian, images.big, kLittleEndian, little), 0);
            EXPECT_EQ(little, images.littleExpected);

            std::vector<std::uint64_t> nativeValues;
            for (int record = 0; record < recordCount; ++record) {
                // Reads the result through the compiler's own record, a second check that does not
                // rely on WriteElement.
                compiler.readNative(little.data() + record * compiler.recordSize, nativeValues);
            }
            EXPECT_EQ(nativeValues, images.values);

            Bytes big(images.big.size(), 0x5A);
            ASSERT_EQ(Convert(compiler.declaration, kLittleEndian, little, kBigEndian, big), 0);
            // Compared with bigExpected and not with big, whose gaps hold random bytes that a
            // conversion does not carry over.
            EXPECT_EQ(big, images.bigExpected);
        }
    }
}

TEST(StructConvert, ConvertsInPlace) {
    Random random(11);
    for (const CompilerCase& compiler : layout_cases::kCases) {
        SCOPED_TRACE(compiler.declaration);
        const Images images = MakeImages(compiler, 20, 0, random);
        // Serves as the reference for the member bytes; its gaps stay 0 and are not compared.
        Bytes separate(images.big.size(), 0);
        ASSERT_EQ(Convert(compiler.declaration, kBigEndian, images.big, kLittleEndian, separate), 0);
        Bytes inPlace = images.big;
        ASSERT_EQ(ConvertRecords(compiler.declaration, kBigEndian, inPlace.data(), static_cast<int>(inPlace.size()),
                                 kLittleEndian, inPlace.data(), static_cast<int>(inPlace.size())),
                  0);
        for (std::size_t index = 0; index < inPlace.size(); ++index) {
            // Gap bytes keep the source's bytes in place; member bytes equal the separate result.
            EXPECT_EQ(inPlace[index], images.isMemberByte[index] ? separate[index] : images.big[index]) << index;
        }
    }
}

TEST(StructConvert, CopiesCharactersAsBlocksAndReversesEachElement) {
    // The chars take bytes 0 to 4, v starts at 8 after a gap of three, and h is at 16. The 18
    // bytes are rounded up to a record of 20, so the last two are a gap as well.
    const char* declaration = "struct { char s[5]; int v[2]; short h; }";
    const Bytes source = {'a',  'b',  'c',  'd',  'e',  0xE1, 0xE2, 0xE3, 0x01, 0x02,
                          0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x0B, 0xE4, 0xE5};
    // Four bytes longer than the one record, to show that nothing is written behind it.
    Bytes destination(source.size() + 4, 0xEE);
    ASSERT_EQ(Convert(declaration, 0, source, 1, destination), 0);
    const Bytes expected = {'a',  'b',  'c',  'd',  'e',  0xEE, 0xEE, 0xEE, 0x04, 0x03, 0x02, 0x01,
                            0x08, 0x07, 0x06, 0x05, 0x0B, 0x0A, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(destination, expected);
}

TEST(StructConvert, ReversesLongDoubleAsOneEightByteElement) {
    const Bytes source = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Bytes destination(source.size(), 0);
    // Packing 4 gives offsets 0, 8 and 12 and a record of 16 bytes without gaps. The long double
    // is reversed over 8 bytes, the long over 4 and each short over 2.
    ASSERT_EQ(
        Convert("#pragma pack(4) struct { long double d; long l; unsigned short s[2]; }", 3, source, 4, destination),
        0);
    EXPECT_EQ(destination, (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 12, 11, 10, 9, 14, 13, 16, 15}));
}

TEST(StructConvert, EqualOrderCodesCopyTheShorterLengthWithoutReadingTheDeclaration) {
    const Bytes source = {1, 2, 3, 4, 5, 6, 7};
    // The number copied is the smaller of the source length 7 and dstLen: 10 gives 7 and 4 gives
    // 4. Texts that would not parse, and even null, succeed because equal codes need no layout.
    const struct {
        const char* declaration;
        int dstLen;
        int copied;
    } cases[] = {
        {"struct { int a; }", 7, 7}, {"not a declaration", 4, 4}, {"", 10, 7}, {nullptr, 3, 3}, {"struct { }", 0, 0},
    };
    for (const auto& testCase : cases) {
        // Always 10 bytes, whatever length is passed on, so a write past dstLen would be seen.
        Bytes destination(10, 0xEE);
        ASSERT_EQ(ConvertRecords(testCase.declaration, 5, source.data(), 7, 5, destination.data(), testCase.dstLen), 0);
        for (int index = 0; index < 10; ++index) {
            EXPECT_EQ(destination[index], index < testCase.copied ? source[index] : 0xEE) << index;
        }
    }
}

// Every refusal leaves the whole destination as it was.
void ExpectRefused(const char* declaration, int srcOrder, const void* source, int srcLen, int dstOrder, int dstLen) {
    // The real area has 64 bytes even where dstLen claims fewer or a negative number, so a stray
    // write lands inside it and is found by the comparison.
    Bytes destination(64, 0xEE);
    EXPECT_EQ(ConvertRecords(declaration, srcOrder, source, srcLen, dstOrder, destination.data(), dstLen), -1)
        << (declaration == nullptr ? "(null)" : declaration);
    EXPECT_EQ(destination, Bytes(64, 0xEE));
}

TEST(StructConvert, InvalidDeclarationsFailAndWriteNothing) {
    const Bytes source(64, 0x11);
    for (const invalid_declarations::InvalidCase& testCase : invalid_declarations::InvalidDeclarations()) {
        // Source and destination are valid and long enough for a small record, which leaves the
        // declaration as the reason for the refusal.
        ExpectRefused(testCase.declaration.c_str(), 0, source.data(), 8, 1, 64);
    }
    ExpectRefused(nullptr, 0, source.data(), 8, 1, 64);
}

TEST(StructConvert, LengthsThatDoNotFitFailAndWriteNothing) {
    const Bytes source(64, 0x11);
    const char* declaration = "struct { char c; int i; }";   // 8 bytes a record
    ExpectRefused(declaration, 0, source.data(), 9, 1, 64);  // one byte more than a record
    ExpectRefused(declaration, 0, source.data(), 7, 1, 64);  // less than a record
    ExpectRefused(declaration, 0, source.data(), 17, 1, 64);
    // Two records need 16 bytes; a destination that is too short is refused as a whole, without
    // converting the one record that would fit.
    ExpectRefused(declaration, 0, source.data(), 16, 1, 15);  // destination one byte short
    ExpectRefused(declaration, 0, source.data(), 16, 1, 8);
    ExpectRefused(declaration, 0, source.data(), 16, 1, 0);
    ExpectRefused(declaration, 0, source.data(), -8, 1, 64);
    ExpectRefused(declaration, 0, source.data(), 8, 1, -1);
    // With equal codes the call would only copy, and negative lengths must be refused there too.
    ExpectRefused(declaration, 2, source.data(), -8, 2, 64);
    ExpectRefused(declaration, 2, source.data(), 8, 2, -1);
}

TEST(StructConvert, NullAreasFail) {
    const Bytes source(16, 0x11);
    Bytes destination(16, 0xEE);
    // The source order is 0, so the first pass takes the copying path and the second the
    // converting one.
    for (const int dstOrder : {0, 1}) {
        EXPECT_EQ(ConvertRecords("struct { int a; }", 0, nullptr, 16, dstOrder, destination.data(), 16), -1);
        EXPECT_EQ(ConvertRecords("struct { int a; }", 0, source.data(), 16, dstOrder, nullptr, 16), -1);
        // A null area is refused even when both lengths are zero.
        EXPECT_EQ(ConvertRecords("struct { int a; }", 0, nullptr, 0, dstOrder, nullptr, 0), -1);
    }
    EXPECT_EQ(destination, Bytes(16, 0xEE));
}

TEST(StructConvert, NoWholeRecordWritesNothingAndSucceeds) {
    const Bytes source(8, 0x11);
    Bytes destination(8, 0xEE);
    // A source of length 0 holds zero whole records, which is a success and not a length that does
    // not fit.
    EXPECT_EQ(ConvertRecords("struct { double d; }", 0, source.data(), 0, 1, destination.data(), 8), 0);
    EXPECT_EQ(ConvertRecords("struct { double d; }", 0, source.data(), 0, 1, destination.data(), 0), 0);
    EXPECT_EQ(destination, Bytes(8, 0xEE));
}

TEST(StructConvert, PartlyOverlappingAreasFailAndWriteNothing) {
    Bytes area(32);
    for (std::size_t index = 0; index < area.size(); ++index) {
        area[index] = static_cast<unsigned char>(index);
    }
    const Bytes before = area;
    // Both directions of overlap are tried, as a conversion would overwrite source bytes it has
    // yet to read.
    EXPECT_EQ(ConvertRecords("struct { int a; }", 0, area.data(), 16, 1, area.data() + 4, 16), -1);
    EXPECT_EQ(ConvertRecords("struct { int a; }", 0, area.data() + 4, 16, 1, area.data(), 16), -1);
    EXPECT_EQ(area, before);
    // Areas that only touch do not overlap. The first int holds 0, 1, 2, 3 and arrives at 16 to 19
    // as 3, 2, 1, 0.
    EXPECT_EQ(ConvertRecords("struct { int a; }", 0, area.data(), 16, 1, area.data() + 16, 16), 0);
    EXPECT_EQ(area[16], 3);
    EXPECT_EQ(area[19], 0);
}

TEST(StructConvert, RecordsTooWideForShufflesConvertStepByStep) {
    // 2000 bytes of characters and a short need more shuffle windows than a plan holds.
    const char* declaration = "#pragma pack(2) struct { char text[2000]; short value; }";
    constexpr int kRecords = 12;
    // 2000 chars and a 2-byte short, which is already even, so packing 2 adds no gap.
    constexpr int kSize = 2002;
    Bytes source(kSize * kRecords);
    for (std::size_t index = 0; index < source.size(); ++index) {
        // The factor makes neighbouring bytes differ, so the swap of the short shows: in the first
        // record bytes 2000 and 2001 are 176 and 183.
        source[index] = static_cast<unsigned char>(index * 7);
    }
    Bytes destination(source.size(), 0);
    ASSERT_EQ(Convert(declaration, 0, source, 1, destination), 0);
    for (int record = 0; record < kRecords; ++record) {
        const unsigned char* from = source.data() + record * kSize;
        const unsigned char* to = destination.data() + record * kSize;
        // The characters must arrive in their old order, and only the two bytes behind them are
        // swapped.
        ASSERT_EQ(std::memcmp(from, to, 2000), 0) << record;
        EXPECT_EQ(to[2000], from[2001]) << record;
        EXPECT_EQ(to[2001], from[2000]) << record;
    }
}

TEST(StructConvert, TheWidestDeclarationConverts) {
    // 200 members is the most the parser accepts, and as ints they make one record of 800 bytes.
    const std::string declaration = invalid_declarations::Members(200);
    Bytes source(800);
    for (std::size_t index = 0; index < source.size(); ++index) {
        source[index] = static_cast<unsigned char>(index);
    }
    Bytes destination(800, 0);
    ASSERT_EQ(Convert(declaration.c_str(), 0, source, 1, destination), 0);
    for (std::size_t index = 0; index < source.size(); ++index) {
        // Index 5 lies in the element that starts at 4, so its byte comes from 4 + 3 - 1 = 6.
        EXPECT_EQ(destination[index], source[index / 4 * 4 + 3 - index % 4]) << index;
    }
}

}  // namespace
}  // namespace terv
