/*
 * Splits the text of a C-style declaration into tokens and names their classes. NextToken copies
 * one token and records in its shape which properties the characters share, looked up in a table
 * built at compile time. ClassifyWord then needs only that shape, plus the text for punctuation
 * and keywords, and ReadNumber evaluates a token classed as a number. No position is kept between
 * calls: the caller advances by the returned distance.
 */
#include "convert/DeclarationTokenizer.h"

#include <array>
#include <string_view>

namespace terv {
namespace {

// Properties of a character, as bits; a token's shape is the properties all its characters share.
constexpr unsigned char kBlank = 1;
constexpr unsigned char kPunctuation = 2;
constexpr unsigned char kEnd = 4;
constexpr unsigned char kDigit = 8;
constexpr unsigned char kIdentifierCharacter = 16;  // letter, digit or "_"
constexpr unsigned char kIdentifierStart = 32;      // letter or "_"
constexpr unsigned char kEndsWord = kBlank | kPunctuation | kEnd;

// Characters not set here, such as "*", "." or bytes above 127, keep 0. They do not end a word,
// but they strip its shared properties, so the word is classed as other.
constexpr std::array<unsigned char, 256> MakeCharacterProperties() {
    std::array<unsigned char, 256> properties{};
    properties['\0'] = kEnd;
    // The string_view leaves out the literal's terminator. Looping over the bare literal would
    // mark '\0' as blank, and NextToken would run past the end of the text.
    for (const unsigned char blank : std::string_view(" \t\r\n")) {
        properties[blank] = kBlank;
    }
    for (const unsigned char punctuation : std::string_view("#(),;[]{}")) {
        properties[punctuation] = kPunctuation;
    }
    for (int letter = 'a'; letter <= 'z'; ++letter) {
        properties[letter] = kIdentifierCharacter | kIdentifierStart;
        properties[letter - 'a' + 'A'] = kIdentifierCharacter | kIdentifierStart;
    }
    properties['_'] = kIdentifierCharacter | kIdentifierStart;
    for (int digit = '0'; digit <= '9'; ++digit) {
        properties[digit] = kDigit | kIdentifierCharacter;
    }
    return properties;
}

constexpr std::array<unsigned char, 256> kCharacterProperties = MakeCharacterProperties();

// Plain char may be signed; without the cast a byte above 127 would give an index outside the
// table.
unsigned char PropertiesOf(char character) { return kCharacterProperties[static_cast<unsigned char>(character)]; }

// Covers the same nine characters as the punctuation list in MakeCharacterProperties; one added
// only there would be classed as other.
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

// The keyword that word spells, or identifier when it spells none; word is an identifier.
TokenClass ClassifyIdentifier(std::string_view word) {
    // Needs a non-empty word, which ClassifyWord ensures. Comparison is of the whole word and
    // case-sensitive: "shorts" and "Int" are identifiers.
    switch (word[0]) {
    case 's':
        if (word == "struct") return TokenClass::keywordStruct;
        if (word == "short") return TokenClass::keywordShort;
        if (word == "signed") return TokenClass::keywordSigned;
        return TokenClass::identifier;
    case 'c': return word == "char" ? TokenClass::keywordChar : TokenClass::identifier;
    case 'i': return word == "int" ? TokenClass::keywordInt : TokenClass::identifier;
    case 'f': return word == "float" ? TokenClass::keywordFloat : TokenClass::identifier;
    case 'd': return word == "double" ? TokenClass::keywordDouble : TokenClass::identifier;
    case 'l': return word == "long" ? TokenClass::keywordLong : TokenClass::identifier;
    case 'u': return word == "unsigned" ? TokenClass::keywordUnsigned : TokenClass::identifier;
    case 'p':
        if (word == "pragma") return TokenClass::keywordPragma;
        if (word == "pack") return TokenClass::keywordPack;
        return TokenClass::identifier;
    default: return TokenClass::identifier;
    }
}

}  // namespace

// Returns how far to advance, leading blanks included: "  int x" gives the token "int" and 5. The
// text must end in '\0'.
int NextToken(const char* position, Token& token) {
    int moved = 0;
    while (PropertiesOf(position[moved]) == kBlank) {
        ++moved;
    }
    token.length = 0;
    token.text[0] = '\0';
    token.shape = PropertiesOf(position[moved]);
    if ((token.shape & kEnd) != 0) {
        // The terminator is not consumed, so a further call from there returns 0 and the end
        // again.
        return moved;
    }
    if ((token.shape & kPunctuation) != 0) {
        token.text[0] = position[moved];
        token.text[1] = '\0';
        token.length = 1;
        return moved + 1;
    }
    const unsigned char first = token.shape;
    unsigned char shared = kDigit | kIdentifierCharacter;  // what every character so far is
    int length = 0;
    unsigned char properties = first;
    while ((properties & kEndsWord) == 0) {
        // Checked before storing, so the terminator's index is at most kMaximumWordLength - 1. On
        // this return the copied text is unterminated and the result is no distance.
        if (length == kMaximumWordLength - 1) {
            return kWordTooLong;
        }
        shared &= properties;
        token.text[length] = position[moved];
        ++length;
        ++moved;
        properties = PropertiesOf(position[moved]);
    }
    token.text[length] = '\0';
    token.length = length;
    // Only the first character decides kIdentifierStart. "a1" gives 16 | 32, an identifier; "12"
    // gives 8 | 16, a number; "1a" gives 16 alone, so other.
    token.shape = shared | (first & kIdentifierStart);
    return moved;
}

TokenClass ClassifyWord(const Token& token) {
    if (token.length == 0) {
        return TokenClass::end;
    }
    if ((token.shape & kPunctuation) != 0) {
        return ClassifyPunctuation(token.text[0]);
    }
    // Set only when all characters are digits, since one letter clears it from the shared bits.
    if ((token.shape & kDigit) != 0) {
        return TokenClass::number;
    }
    constexpr unsigned char kIdentifier = kIdentifierCharacter | kIdentifierStart;
    // Both bits are required: "a*" keeps kIdentifierStart from its first letter but shares
    // nothing, so it is other.
    if ((token.shape & kIdentifier) == kIdentifier) {
        return ClassifyIdentifier(std::string_view(token.text, static_cast<std::size_t>(token.length)));
    }
    return TokenClass::other;
}

// Expects digits only, as ClassifyWord's number guarantees. Reads decimal even with leading zeros:
// "042" runs 0, 4, 42.
long long ReadNumber(const Token& token) {
    long long value = 0;
    for (int index = 0; index < token.length; ++index) {
        value = value * 10 + (token.text[index] - '0');
        // Tested after each digit, so a long run of digits stops at the cap instead of growing on.
        if (value > kLargestNumber) {
            return kLargestNumber;
        }
    }
    return value;
}

}  // namespace terv
