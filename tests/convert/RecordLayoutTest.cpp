/*
 * Checks the parser that turns a declaration into offsets, sizes and type words. The main test
 * compares ParseDeclaration with the table of layouts taken from the C++ compiler, so the expected
 * offsets do not come from the parser's own rules. Smaller tables then pin down what the
 * compiler's table does not carry: the type words, the packing value and the reason for a refusal.
 * The limits are tested from both sides, with the refused side coming from the list shared with
 * the conversion test.
 */
#include "convert/RecordLayout.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/convert/InvalidDeclarations.h"
#include "tests/convert/LayoutCases.h"

namespace terv {
namespace {

using invalid_declarations::InvalidCase;
using invalid_declarations::InvalidDeclarations;
using invalid_declarations::Members;
using layout_cases::CompilerCase;
using layout_cases::kCases;

TEST(RecordLayout, AgreesWithTheCompilerForEveryCase) {
    // Guards against a generated table that is nearly empty, with which the loop would pass
    // without testing much.
    ASSERT_GT(std::size(kCases), 150u);
    for (const CompilerCase& compiler : kCases) {
        SCOPED_TRACE(compiler.declaration);
        RecordLayout layout;
        ASSERT_EQ(ParseDeclaration(compiler.declaration, layout), DeclarationError::none);
        // Has to stop the test on a mismatch, because the loop below uses this count to index both
        // member arrays.
        ASSERT_EQ(layout.memberCount, compiler.memberCount);
        EXPECT_EQ(static_cast<std::size_t>(layout.recordSize), compiler.recordSize);
        for (int index = 0; index < compiler.memberCount; ++index) {
            const MemberLayout& member = layout.members[index];
            const layout_cases::CompilerMember& expected = compiler.members[index];
            EXPECT_STREQ(member.name, expected.name);
            EXPECT_EQ(static_cast<std::size_t>(member.offset), expected.offset) << member.name;
            EXPECT_EQ(static_cast<std::size_t>(member.elementSize), expected.elementSize) << member.name;
            EXPECT_EQ(member.count, expected.count) << member.name;
            // The total covers the elements only, without gaps: an int array of 3 has 12 bytes.
            EXPECT_EQ(member.totalSize, member.count * member.elementSize) << member.name;
            // The compiler's table only tells characters from other types; the test of type words
            // checks the exact base type.
            EXPECT_EQ(member.baseType == BaseType::charType, expected.isCharacter) << member.name;
        }
    }
}

struct WordsCase {
    // One member with its semicolon, which the test wraps in "struct { ... }".
    const char* member;
    Signedness signedness;
    SizeWord sizeWord;
    BaseType baseType;
    int elementSize;
};

TEST(RecordLayout, RecordsTheTypeWordsOfEachMember) {
    // The words are kept as written, apart from the size they lead to: long and int both take 4
    // bytes but differ in sizeWord, and a plain int has signedness none, not signedWord. A short
    // or long without a base type counts as int.
    const WordsCase cases[] = {
        {"char x;", Signedness::none, SizeWord::none, BaseType::charType, 1},
        {"signed char x;", Signedness::signedWord, SizeWord::none, BaseType::charType, 1},
        {"unsigned char x;", Signedness::unsignedWord, SizeWord::none, BaseType::charType, 1},
        {"short x;", Signedness::none, SizeWord::shortWord, BaseType::intType, 2},
        {"unsigned short x;", Signedness::unsignedWord, SizeWord::shortWord, BaseType::intType, 2},
        {"short int x;", Signedness::none, SizeWord::shortWord, BaseType::intType, 2},
        {"int x;", Signedness::none, SizeWord::none, BaseType::intType, 4},
        {"signed int x;", Signedness::signedWord, SizeWord::none, BaseType::intType, 4},
        {"long x;", Signedness::none, SizeWord::longWord, BaseType::intType, 4},
        {"long int x;", Signedness::none, SizeWord::longWord, BaseType::intType, 4},
        {"unsigned long int x;", Signedness::unsignedWord, SizeWord::longWord, BaseType::intType, 4},
        {"float x;", Signedness::none, SizeWord::none, BaseType::floatType, 4},
        {"double x;", Signedness::none, SizeWord::none, BaseType::doubleType, 8},
        {"long double x;", Signedness::none, SizeWord::longWord, BaseType::doubleType, 8},
        {"signed double x;", Signedness::signedWord, SizeWord::none, BaseType::doubleType, 8},
    };
    for (const WordsCase& testCase : cases) {
        const std::string text = std::string("struct { ") + testCase.member + " }";
        RecordLayout layout;
        ASSERT_EQ(ParseDeclaration(text.c_str(), layout), DeclarationError::none) << text;
        ASSERT_EQ(layout.memberCount, 1) << text;
        const MemberLayout& member = layout.members[0];
        EXPECT_STREQ(member.name, "x");
        EXPECT_EQ(member.signedness, testCase.signedness) << text;
        EXPECT_EQ(member.sizeWord, testCase.sizeWord) << text;
        EXPECT_EQ(member.baseType, testCase.baseType) << text;
        EXPECT_EQ(member.elementSize, testCase.elementSize) << text;
        // A single member starts at offset 0 and its size is a multiple of its alignment, so the
        // record has no gap at its end.
        EXPECT_EQ(layout.recordSize, testCase.elementSize) << text;
    }
}

struct SizeCase {
    const char* declaration;
    int packing;
    int recordSize;
};

TEST(RecordLayout, PackingDecidesOffsetsAndRecordSize) {
    // A member is aligned to the smaller of its own size and the packing, and the record size is
    // rounded up to the largest alignment used. A double and a char fill 9 bytes, which become 12
    // with packing 4 and 16 with packing 8. Packing 16 also gives 16, since a double never needs
    // more than 8. With packing 2 the double after a char starts at 2 and ends at 10.
    const SizeCase cases[] = {
        {"struct { char c; int i; };", 8, 8},
        {"#pragma pack(1) struct { char c; int i; };", 1, 5},
        {"struct { double d; char c; };", 8, 16},
        {"#pragma pack(4) struct { double d; char c; };", 4, 12},
        {"#pragma pack(16) struct { double d; char c; };", 16, 16},
        {"#pragma pack(2) struct { char c; double d; };", 2, 10},
    };
    for (const SizeCase& testCase : cases) {
        RecordLayout layout;
        ASSERT_EQ(ParseDeclaration(testCase.declaration, layout), DeclarationError::none);
        EXPECT_EQ(layout.packing, testCase.packing) << testCase.declaration;
        EXPECT_EQ(layout.recordSize, testCase.recordSize) << testCase.declaration;
    }
}

TEST(RecordLayout, RefusesInvalidDeclarations) {
    for (const InvalidCase& testCase : InvalidDeclarations()) {
        RecordLayout layout;
        EXPECT_EQ(ParseDeclaration(testCase.declaration.c_str(), layout), testCase.expected) << testCase.declaration;
    }
    // Null is tested apart from the list, whose entries are strings and cannot be null.
    RecordLayout layout;
    EXPECT_EQ(ParseDeclaration(nullptr, layout), DeclarationError::missingText);
}

TEST(RecordLayout, AcceptsTheLimitsThemselves) {
    // The same layout is parsed into several times, so each parse has to replace what the one
    // before left there.
    RecordLayout layout;
    ASSERT_EQ(ParseDeclaration(Members(200).c_str(), layout), DeclarationError::none);
    EXPECT_EQ(layout.memberCount, 200);
    // 200 ints of 4 bytes each, without gaps.
    EXPECT_EQ(layout.recordSize, 800);

    const std::string name31(31, 'n');
    ASSERT_EQ(ParseDeclaration(("struct { int " + name31 + "; }").c_str(), layout), DeclarationError::none);
    EXPECT_EQ(std::string(layout.members[0].name), name31);

    // Exactly the largest 4-byte int; chars have alignment 1, so no rounding pushes the size past
    // it.
    ASSERT_EQ(ParseDeclaration("struct { char a[2147483647]; }", layout), DeclarationError::none);
    EXPECT_EQ(layout.recordSize, 2147483647);
}

TEST(RecordLayout, ReadsNothingAfterTheClosingBrace) {
    RecordLayout layout;
    EXPECT_EQ(ParseDeclaration("struct { int a; } x, y[3]; int garbage ## !!", layout), DeclarationError::none);
    // The hundred letters would be refused as a word that is too long if the parser read one token
    // past the brace.
    EXPECT_EQ(ParseDeclaration(("struct { int a; }" + std::string(100, 'z')).c_str(), layout), DeclarationError::none);
}

TEST(RecordLayout, EveryErrorHasItsOwnText) {
    // Listed by hand, so a new error code is covered only once it is added here.
    const DeclarationError errors[] = {
        DeclarationError::none,
        DeclarationError::missingText,
        DeclarationError::wordTooLong,
        DeclarationError::unexpectedToken,
        DeclarationError::invalidPacking,
        DeclarationError::emptyMemberList,
        DeclarationError::invalidTypeCombination,
        DeclarationError::tooManyMembers,
        DeclarationError::recordTooLarge,
        DeclarationError::emptyRecord,
    };
    for (std::size_t first = 0; first < std::size(errors); ++first) {
        // Starting behind first compares each pair once and no text with itself: ten codes give 45
        // comparisons.
        for (std::size_t second = first + 1; second < std::size(errors); ++second) {
            EXPECT_STRNE(DeclarationErrorText(errors[first]), DeclarationErrorText(errors[second]));
        }
    }
}

}  // namespace
}  // namespace terv
