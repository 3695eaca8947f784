// Cuts the text of a structure declaration into tokens and tells what kind of word each is.
// Called only by the declaration parser, once per token, from the start of the text onwards.
// It never allocates, never reads past the terminating NUL and never writes more than the
// 33-byte token area.
#pragma once

namespace terv {

// A word must be shorter than kMaximumWordLength characters; the area holds it and its NUL.
constexpr int kMaximumWordLength = 32;
constexpr int kTokenAreaSize = kMaximumWordLength + 1;

// NextToken's answer for a word that reaches kMaximumWordLength characters.
constexpr int kWordTooLong = -1;

struct Token {
    char text[kTokenAreaSize];
    int length;  // 0 at the end of the text
    // What every character of the text is, worked out while reading it; for ClassifyWord.
    unsigned char shape;
};

// Reads the token that starts at position, after any blanks, tabs, carriage returns and line
// feeds, into token. Returns the number of characters moved on (blanks included), or
// kWordTooLong, in which case token holds nothing useful.
int NextToken(const char* position, Token& token);

enum class TokenClass {
    end,
    hash,
    openParenthesis,
    closeParenthesis,
    comma,
    semicolon,
    openBracket,
    closeBracket,
    openBrace,
    closeBrace,
    keywordStruct,
    keywordChar,
    keywordInt,
    keywordFloat,
    keywordDouble,
    keywordShort,
    keywordLong,
    keywordSigned,
    keywordUnsigned,
    keywordPragma,
    keywordPack,
    identifier,
    number,
    other,
};

// Keywords match exactly and case-sensitively; an identifier is a letter or "_" followed by
// letters, digits and "_", and is never a keyword; a number is a run of the digits 0 to 9.
TokenClass ClassifyWord(const Token& token);

// The decimal value of a token that ClassifyWord called a number. Values above
// kLargestNumber read as kLargestNumber, which is larger than any count a record can hold.
constexpr long long kLargestNumber = 1LL << 40;
long long ReadNumber(const Token& token);

}  // namespace terv
