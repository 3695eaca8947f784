// Reads the text of a C structure declaration and works out the offset and size of every member
// under the declaration's packing, as the record converter needs them.
// Called through the layout cache (LayoutCache.h); it reads the text once, never allocates (the layout
// table lives in the caller's RecordLayout) and never reads past the text's NUL.
#pragma once

namespace terv {

constexpr int kMaximumMembers = 200;
constexpr int kMaximumMemberNameLength = 31;
constexpr int kDefaultPacking = 8;

// Why a declaration was refused; DeclarationError::none for an accepted one.
enum class DeclarationError {
    none,
    missingText,             // the text pointer is null
    wordTooLong,             // a word of 32 characters or more
    unexpectedToken,         // any token other than the one the grammar expects
    invalidPacking,          // a packing number other than 1, 2, 4, 8 and 16
    emptyMemberList,         // "{" directly followed by "}"
    invalidTypeCombination,  // "short double", "short char", "long float" and the like
    tooManyMembers,          // more than kMaximumMembers members
    recordTooLarge,          // a record larger than any image length can hold
    emptyRecord,             // a record size of 0: only arrays of length 0
};

const char* DeclarationErrorText(DeclarationError error);

enum class Signedness { none, signedWord, unsignedWord };
enum class SizeWord { none, shortWord, longWord };
enum class BaseType { charType, intType, floatType, doubleType };

// One member in the order of declaration. totalSize == count * elementSize, and
// offset + totalSize never exceeds the record size.
struct MemberLayout {
    char name[kMaximumMemberNameLength + 1];
    Signedness signedness;
    SizeWord sizeWord;
    BaseType baseType;
    int count;
    int elementSize;
    int offset;
    int totalSize;
};

// The layout of one record. Members are laid out as they are read: each at the current end
// rounded up to min(element size, packing); the record size is the current end rounded up to
// the largest such alignment. Only the first memberCount entries of members are meaningful.
struct RecordLayout {
    int packing;
    int memberCount;
    int currentEnd;
    int largestAlignment;
    int recordSize;
    MemberLayout members[kMaximumMembers];
};

// Fills layout from the declaration text. On any error but none, layout holds nothing useful.
DeclarationError ParseDeclaration(const char* text, RecordLayout& layout);

}  // namespace terv
