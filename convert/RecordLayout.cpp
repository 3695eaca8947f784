/*
 * Parses the text of a structure declaration by recursive descent and computes the place of each
 * member while reading. DeclarationReader supplies one token of lookahead, DeclarationParser
 * checks the grammar against it, and PlaceMember extends the caller's RecordLayout after each
 * complete member. The running end, largest alignment and record size live in that layout, so no
 * second pass is needed. The first error stops the parse and is handed back through error_ or
 * returned directly.
 */
#include "convert/RecordLayout.h"

#include <climits>
#include <cstring>

#include "convert/DeclarationTokenizer.h"

namespace terv {

// A name is a word, so the tokenizer's limit already keeps it within MemberLayout::name.
static_assert(kMaximumMemberNameLength == kMaximumWordLength - 1);

// The limits 32 and 200 are spelled out in these texts and must be changed together with the
// constants. The return after the switch answers values outside the enumeration.
const char* DeclarationErrorText(DeclarationError error) {
    switch (error) {
    case DeclarationError::none: return "declaration accepted";
    case DeclarationError::missingText: return "no declaration text";
    case DeclarationError::wordTooLong: return "a word of 32 characters or more";
    case DeclarationError::unexpectedToken: return "unexpected token";
    case DeclarationError::invalidPacking: return "packing other than 1, 2, 4, 8 or 16";
    case DeclarationError::emptyMemberList: return "a structure without members";
    case DeclarationError::invalidTypeCombination: return "invalid combination of type words";
    case DeclarationError::tooManyMembers: return "more than 200 members";
    case DeclarationError::recordTooLarge: return "record too large";
    case DeclarationError::emptyRecord: return "record size of 0";
    }
    return "unknown declaration error";
}

namespace {

// Walks the declaration one token at a time; current always holds the token just read.
class DeclarationReader {
public:
    // No token is read yet, so Advance must run once before current() means anything; Parse starts
    // with that.
    explicit DeclarationReader(const char* text) : position_(text) {}

    // Reads the next token into current(); false when the word is too long.
    bool Advance() {
        const int moved = NextToken(position_, current_);
        if (moved == kWordTooLong) {
            return false;
        }
        // The count from NextToken includes the blanks it skipped, so this lands directly behind
        // the token.
        position_ += moved;
        currentClass_ = ClassifyWord(current_);
        return true;
    }

    TokenClass currentClass() const { return currentClass_; }
    const Token& current() const { return current_; }

private:
    const char* position_;
    Token current_{};
    TokenClass currentClass_ = TokenClass::end;
};

// What ReadType has learned about a member before its name and count are known. ReadMember makes a
// fresh one each time, so no type word carries over to the next member.
struct MemberType {
    Signedness signedness = Signedness::none;
    SizeWord sizeWord = SizeWord::none;
    BaseType baseType = BaseType::intType;
    int elementSize = 0;
};

// For a value of 0 or more and a positive multiple: 13 to a multiple of 4 gives 16 / 4 * 4 = 16,
// while 12 stays 12.
long long RoundUp(long long value, long long multiple) { return (value + multiple - 1) / multiple * multiple; }

// The bool methods share one convention: false means that error_ is set and the caller must return
// at once; true means that the current token is the first one not yet consumed.
class DeclarationParser {
public:
    DeclarationParser(const char* text, RecordLayout& layout) : reader_(text), layout_(layout) {}

    DeclarationError Parse() {
        // PlaceMember builds on these values, so they are reset even if the caller's layout was
        // used before. The alignment starts at 1 because RoundUp divides by it.
        layout_.packing = kDefaultPacking;
        layout_.memberCount = 0;
        layout_.currentEnd = 0;
        layout_.largestAlignment = 1;
        layout_.recordSize = 0;
        if (!Advance()) {
            return error_;
        }
        if (reader_.currentClass() == TokenClass::hash && !ReadPackingHeader()) {
            return error_;
        }
        if (!Expect(TokenClass::keywordStruct)) {
            return error_;
        }
        // The structure's own name is optional and is not stored.
        if (reader_.currentClass() == TokenClass::identifier && !Advance()) {
            return error_;
        }
        if (!Expect(TokenClass::openBrace)) {
            return error_;
        }
        if (reader_.currentClass() == TokenClass::closeBrace) {
            return DeclarationError::emptyMemberList;
        }
        // If the text ends before the closing brace, ReadType meets the end token and fails, so
        // the loop cannot run on. The brace itself is not moved past, so text after it is not
        // examined.
        while (reader_.currentClass() != TokenClass::closeBrace) {
            if (!ReadMember()) {
                return error_;
            }
        }
        // Reached with "int a[0];" as the only member: it is valid grammar but occupies no bytes.
        if (layout_.recordSize == 0) {
            return DeclarationError::emptyRecord;
        }
        return DeclarationError::none;
    }

private:
    bool Fail(DeclarationError error) {
        error_ = error;
        return false;
    }

    bool Advance() { return reader_.Advance() || Fail(DeclarationError::wordTooLong); }

    // Checks that the current token is of the expected class and moves past it.
    bool Expect(TokenClass expected) {
        if (reader_.currentClass() != expected) {
            return Fail(DeclarationError::unexpectedToken);
        }
        return Advance();
    }

    // "#" "pragma" "pack" "(" number ")", with the current token on "#".
    bool ReadPackingHeader() {
        if (!Expect(TokenClass::hash) || !Expect(TokenClass::keywordPragma) || !Expect(TokenClass::keywordPack) ||
            !Expect(TokenClass::openParenthesis)) {
            return false;
        }
        if (reader_.currentClass() != TokenClass::number) {
            return Fail(DeclarationError::unexpectedToken);
        }
        const long long packing = ReadNumber(reader_.current());
        if (packing != 1 && packing != 2 && packing != 4 && packing != 8 && packing != 16) {
            return Fail(DeclarationError::invalidPacking);
        }
        // 16 is accepted but lays members out as 8 does, because no element is larger than 8
        // bytes.
        layout_.packing = static_cast<int>(packing);
        return Advance() && Expect(TokenClass::closeParenthesis);
    }

    // After "short" or "long": the word that may follow is looked at and consumed when it
    // belongs to the type.
    bool ReadSizedType(MemberType& type) {
        // Starts from the integer reading, 2 bytes for short and 4 for long; only "long double"
        // changes it, to 8 bytes.
        type.baseType = BaseType::intType;
        type.elementSize = type.sizeWord == SizeWord::shortWord ? 2 : 4;
        switch (reader_.currentClass()) {
        case TokenClass::keywordInt: return Advance();
        case TokenClass::keywordDouble:
            if (type.sizeWord == SizeWord::shortWord) {
                return Fail(DeclarationError::invalidTypeCombination);
            }
            type.baseType = BaseType::doubleType;
            type.elementSize = 8;
            return Advance();
        case TokenClass::keywordChar:
        case TokenClass::keywordFloat: return Fail(DeclarationError::invalidTypeCombination);
        // In "short x" the current token is already the name, which is left for ReadMember.
        default: return true;
        }
    }

    // A sign word needs a type word after it: "unsigned x;" ends in the default case as an
    // unexpected token.
    bool ReadType(MemberType& type) {
        if (reader_.currentClass() == TokenClass::keywordSigned ||
            reader_.currentClass() == TokenClass::keywordUnsigned) {
            type.signedness =
                reader_.currentClass() == TokenClass::keywordSigned ? Signedness::signedWord : Signedness::unsignedWord;
            if (!Advance()) {
                return false;
            }
        }
        switch (reader_.currentClass()) {
        case TokenClass::keywordChar:
            type.baseType = BaseType::charType;
            type.elementSize = 1;
            return Advance();
        case TokenClass::keywordInt:
            type.baseType = BaseType::intType;
            type.elementSize = 4;
            return Advance();
        case TokenClass::keywordFloat:
            type.baseType = BaseType::floatType;
            type.elementSize = 4;
            return Advance();
        case TokenClass::keywordDouble:
            type.baseType = BaseType::doubleType;
            type.elementSize = 8;
            return Advance();
        case TokenClass::keywordShort: type.sizeWord = SizeWord::shortWord; return Advance() && ReadSizedType(type);
        case TokenClass::keywordLong: type.sizeWord = SizeWord::longWord; return Advance() && ReadSizedType(type);
        default: return Fail(DeclarationError::unexpectedToken);
        }
    }

    // type name [ "[" number "]" ] ";", then the member's place in the record.
    bool ReadMember() {
        // Tested before anything is read, so a 201st member is refused before its slot past the
        // end of members could be touched.
        if (layout_.memberCount == kMaximumMembers) {
            return Fail(DeclarationError::tooManyMembers);
        }
        MemberType type;
        if (!ReadType(type)) {
            return false;
        }
        if (reader_.currentClass() != TokenClass::identifier) {
            return Fail(DeclarationError::unexpectedToken);
        }
        MemberLayout& member = layout_.members[layout_.memberCount];
        // The name must be copied before Advance overwrites the token. The extra byte is the NUL;
        // a word has at most 31 characters, so 32 bytes suffice.
        std::memcpy(member.name, reader_.current().text, reader_.current().length + 1);
        if (!Advance()) {
            return false;
        }
        // A member without brackets counts as one element; "[0]" is allowed and gives a member
        // without bytes.
        long long count = 1;
        if (reader_.currentClass() == TokenClass::openBracket) {
            if (!Advance()) {
                return false;
            }
            if (reader_.currentClass() != TokenClass::number) {
                return Fail(DeclarationError::unexpectedToken);
            }
            // ReadNumber caps the value at 2^40, so multiplying by an element size of at most 8
            // cannot overflow long long; PlaceMember then refuses the record as too large.
            count = ReadNumber(reader_.current());
            if (!Advance() || !Expect(TokenClass::closeBracket)) {
                return false;
            }
        }
        if (!Expect(TokenClass::semicolon)) {
            return false;
        }
        return PlaceMember(member, type, count);
    }

    // For a char followed by a double under packing 8, the double's alignment is 8, its offset
    // rounds up from 1 to 8, and the record ends at 16. Under packing 4 the offset is 4 and the
    // size 12. A member of length 0 still takes part in the alignment and can move the current
    // end.
    bool PlaceMember(MemberLayout& member, const MemberType& type, long long count) {
        const long long alignment = type.elementSize < layout_.packing ? type.elementSize : layout_.packing;
        const long long offset = RoundUp(layout_.currentEnd, alignment);
        const long long totalSize = count * type.elementSize;
        const long long end = offset + totalSize;
        const int largestAlignment =
            static_cast<int>(alignment > layout_.largestAlignment ? alignment : layout_.largestAlignment);
        const long long recordSize = RoundUp(end, largestAlignment);
        // The check comes before any narrowing to int. Offset, total size and count are no larger
        // than the record size, so this one test covers them all, and a refused member leaves the
        // running values unchanged.
        if (recordSize > INT_MAX) {
            return Fail(DeclarationError::recordTooLarge);
        }
        member.signedness = type.signedness;
        member.sizeWord = type.sizeWord;
        member.baseType = type.baseType;
        member.count = static_cast<int>(count);
        member.elementSize = type.elementSize;
        member.offset = static_cast<int>(offset);
        member.totalSize = static_cast<int>(totalSize);
        layout_.currentEnd = static_cast<int>(end);
        layout_.largestAlignment = largestAlignment;
        layout_.recordSize = static_cast<int>(recordSize);
        // Counted only once fully filled in, so a member that failed halfway is not among the
        // first memberCount entries.
        ++layout_.memberCount;
        return true;
    }

    DeclarationReader reader_;
    RecordLayout& layout_;
    DeclarationError error_ = DeclarationError::none;
};

}  // namespace

// Null is caught here because the reader passes the pointer straight on to NextToken.
DeclarationError ParseDeclaration(const char* text, RecordLayout& layout) {
    if (text == nullptr) {
        return DeclarationError::missingText;
    }
    return DeclarationParser(text, layout).Parse();
}

}  // namespace terv
