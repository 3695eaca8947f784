/*
 * Feeds short literal texts to the tokenizer and checks where words are cut, how many characters
 * each call moves, which class a word gets and what value a number has. Tokens drives NextToken in
 * a loop, stepping through the text by the returned count until a token of length zero. The class
 * and number tests call NextToken once to fill a Token and then hand that same Token to
 * ClassifyWord, and to ReadNumber once its class is known to be a number.
 */
#include "convert/DeclarationTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace terv {
namespace {

// Every token of text, in order, up to the end token; "!" stands for a word that is too long.
std::vector<std::string> Tokens(const char* text) {
    std::vector<std::string> tokens;
    const char* position = text;
    // The bound turns a tokenizer that never reaches its end token into a reported failure instead
    // of an endless loop.
    for (int guard = 0; guard < 1000; ++guard) {
        Token token;
        const int moved = NextToken(position, token);
        // This must come before moved is used as a distance, because kWordTooLong is a signal and
        // not a count.
        if (moved == kWordTooLong) {
            tokens.push_back("!");
            return tokens;
        }
        if (token.length == 0) {
            return tokens;
        }
        // The text must be zero-terminated and the length must leave out the terminator, since
        // both are read as one string here.
        EXPECT_EQ(token.length, static_cast<int>(std::string(token.text).size()));
        tokens.push_back(token.text);
        // The count includes the blanks before the token, so position lands right behind it: "
        // ;x" moves 3 and leaves "x".
        position += moved;
    }
    ADD_FAILURE() << "no end token";
    return tokens;
}

struct TokenCase {
    const char* text;
    std::vector<std::string> expected;
};

TEST(DeclarationTokenizer, CutsTextIntoTokens) {
    // Only blanks and the nine single-character tokens end a word, so "char*p=/x" stays whole, and
    // so does "a\vb", as a vertical tab is no blank here.
    const TokenCase cases[] = {
        {"", {}},
        {" \t\r\n", {}},
        {"struct{char a;}", {"struct", "{", "char", "a", ";", "}"}},
        {"#pragma pack(4)", {"#", "pragma", "pack", "(", "4", ")"}},
        {"int a[10],b;", {"int", "a", "[", "10", "]", ",", "b", ";"}},
        {"char*p=/x;", {"char*p=/x", ";"}},
        {"\tlong\r\ndouble\n x ;", {"long", "double", "x", ";"}},
        {"a\vb", {"a\vb"}},
        {"#(),;[]{}", {"#", "(", ")", ",", ";", "[", "]", "{", "}"}},
    };
    for (const TokenCase& testCase : cases) {
        EXPECT_EQ(Tokens(testCase.text), testCase.expected) << testCase.text;
    }
}

TEST(DeclarationTokenizer, ReportsCharactersMovedIncludingBlanks) {
    Token token;
    EXPECT_EQ(NextToken("   struct {", token), 9);
    EXPECT_STREQ(token.text, "struct");
    EXPECT_EQ(NextToken("  ;x", token), 3);
    EXPECT_STREQ(token.text, ";");
    // Blanks before the end of the text are counted too, although the token itself is empty.
    EXPECT_EQ(NextToken("  \n", token), 3);
    EXPECT_EQ(token.length, 0);
}

TEST(DeclarationTokenizer, WordsMustBeShorterThan32Characters) {
    const std::string word31(31, 'w');
    const std::string word32(32, 'w');
    EXPECT_EQ(Tokens((word31 + ";").c_str()), (std::vector<std::string>{word31, ";"}));
    // Tokens stops at the word that is too long, so the semicolon behind it is not listed.
    EXPECT_EQ(Tokens((word32 + ";").c_str()), (std::vector<std::string>{"!"}));
    EXPECT_EQ(Tokens((std::string(500, 'w')).c_str()), (std::vector<std::string>{"!"}));
}

struct ClassCase {
    const char* word;
    TokenClass expected;
};

TEST(DeclarationTokenizer, ClassifiesWords) {
    // Keywords match in lower case only, identifiers start with a letter or underscore, and a sign
    // makes a number "other".
    const ClassCase cases[] = {
        {"struct", TokenClass::keywordStruct},
        {"char", TokenClass::keywordChar},
        {"int", TokenClass::keywordInt},
        {"float", TokenClass::keywordFloat},
        {"double", TokenClass::keywordDouble},
        {"short", TokenClass::keywordShort},
        {"long", TokenClass::keywordLong},
        {"signed", TokenClass::keywordSigned},
        {"unsigned", TokenClass::keywordUnsigned},
        {"pragma", TokenClass::keywordPragma},
        {"pack", TokenClass::keywordPack},
        {"Struct", TokenClass::identifier},
        {"PACK", TokenClass::identifier},
        {"_", TokenClass::identifier},
        {"a1_b2", TokenClass::identifier},
        {"int8", TokenClass::identifier},
        {"0", TokenClass::number},
        {"0042", TokenClass::number},
        {"1a", TokenClass::other},
        {"-1", TokenClass::other},
        {"+1", TokenClass::other},
        {"a-b", TokenClass::other},
        {"*p", TokenClass::other},
        {"\xe4", TokenClass::other},
        {"#", TokenClass::hash},
        {"(", TokenClass::openParenthesis},
        {")", TokenClass::closeParenthesis},
        {",", TokenClass::comma},
        {";", TokenClass::semicolon},
        {"[", TokenClass::openBracket},
        {"]", TokenClass::closeBracket},
        {"{", TokenClass::openBrace},
        {"}", TokenClass::closeBrace},
        {"", TokenClass::end},
    };
    for (const ClassCase& testCase : cases) {
        Token token;
        NextToken(testCase.word, token);
        EXPECT_EQ(ClassifyWord(token), testCase.expected) << testCase.word;
    }
}

TEST(DeclarationTokenizer, ReadsDecimalNumbersAndSaturates) {
    const struct {
        const char* text;
        long long expected;
    } cases[] = {
        {"0", 0},
        {"007", 7},
        {"16", 16},
        {"2147483648", 2147483648LL},
        {"9999999999999999999999999999999", kLargestNumber},
    };
    for (const auto& testCase : cases) {
        Token token;
        NextToken(testCase.text, token);
        ASSERT_EQ(ClassifyWord(token), TokenClass::number) << testCase.text;
        EXPECT_EQ(ReadNumber(token), testCase.expected) << testCase.text;
    }
}

}  // namespace
}  // namespace terv
