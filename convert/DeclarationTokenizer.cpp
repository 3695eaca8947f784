#include "convert/DeclarationTokenizer.h"

#include <cstring>

namespace terv {
namespace {

bool IsBlank(char character) {
    return character == ' ' || character == '\t' || character == '\r' || character == '\n';
}

bool IsPunctuation(char character) {
    switch (character) {
        case '#':
        case '(':
        case ')':
        case ',':
        case ';':
        case '[':
        case ']':
        case '{':
        case '}':
            return true;
        default:
            return false;
    }
}

bool IsLetter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}

bool IsDigit(char character) {
    return character >= '0' && character <= '9';
}

struct KeywordEntry {
    const char* text;
    TokenClass tokenClass;
};

constexpr KeywordEntry kKeywords[] = {
    {"struct", TokenClass::keywordStruct},     {"char", TokenClass::keywordChar},
    {"int", TokenClass::keywordInt},           {"float", TokenClass::keywordFloat},
    {"double", TokenClass::keywordDouble},     {"short", TokenClass::keywordShort},
    {"long", TokenClass::keywordLong},         {"signed", TokenClass::keywordSigned},
    {"unsigned", TokenClass::keywordUnsigned}, {"pragma", TokenClass::keywordPragma},
    {"pack", TokenClass::keywordPack},
};

TokenClass ClassifyPunctuation(char character) {
    switch (character) {
        case '#': return TokenClass::hash;
        case '(': return TokenClass::openParenthesis;
        case ')': return TokenClass::closeParenthesis;
        case ',': return TokenClass::comma;
        case ';': return TokenClass::semicolon;
        case '[': return TokenClass::openBracket;
        case ']': return TokenClass::closeBracket;
        case '{': return TokenClass::openBrace;
        case '}': return TokenClass::closeBrace;
        default: return TokenClass::other;
    }
}

}  // namespace

int NextToken(const char* position, Token& token) {
    int moved = 0;
    while (IsBlank(position[moved])) {
        ++moved;
    }
    token.length = 0;
    token.text[0] = '\0';
    if (position[moved] == '\0') {
        return moved;
    }
    if (IsPunctuation(position[moved])) {
        token.text[0] = position[moved];
        token.text[1] = '\0';
        token.length = 1;
        return moved + 1;
    }
    int length = 0;
    while (position[moved] != '\0' && !IsBlank(position[moved]) && !IsPunctuation(position[moved])) {
        if (length == kMaximumWordLength - 1) {
            return kWordTooLong;
        }
        token.text[length] = position[moved];
        ++length;
        ++moved;
    }
    token.text[length] = '\0';
    token.length = length;
    return moved;
}

TokenClass ClassifyWord(const Token& token) {
    if (token.length == 0) {
        return TokenClass::end;
    }
    if (token.length == 1 && IsPunctuation(token.text[0])) {
        return ClassifyPunctuation(token.text[0]);
    }
    for (const KeywordEntry& keyword : kKeywords) {
        if (std::strcmp(token.text, keyword.text) == 0) {
            return keyword.tokenClass;
        }
    }
    bool allDigits = true;
    bool identifierCharacters = IsLetter(token.text[0]) || token.text[0] == '_';
    for (int index = 0; index < token.length; ++index) {
        const char character = token.text[index];
        allDigits = allDigits && IsDigit(character);
        identifierCharacters =
            identifierCharacters && (IsLetter(character) || IsDigit(character) || character == '_');
    }
    if (allDigits) {
        return TokenClass::number;
    }
    if (identifierCharacters) {
        return TokenClass::identifier;
    }
    return TokenClass::other;
}

long long ReadNumber(const Token& token) {
    long long value = 0;
    for (int index = 0; index < token.length; ++index) {
        value = value * 10 + (token.text[index] - '0');
        if (value > kLargestNumber) {
            return kLargestNumber;
        }
    }
    return value;
}

}  // namespace terv
