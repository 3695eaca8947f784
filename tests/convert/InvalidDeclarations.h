// The declarations that the converter must refuse, each with the reason the parser gives;
// shared by the layout test and the conversion test.
#pragma once

#include <string>
#include <vector>

#include "convert/RecordLayout.h"

namespace terv::invalid_declarations {

// A declaration of count int members named m0, m1, ...
inline std::string Members(int count) {
    // Members(2) gives "struct { int m0; int m1; }", and Members(0) gives "struct { }", which is
    // itself refused for its empty member list. The layout and conversion tests also use
    // Members(200) as a valid declaration, so the text built here has to stay well-formed for
    // other counts.
    std::string text = "struct {";
    for (int index = 0; index < count; ++index) {
        // The index in the name keeps the members distinct, and each int adds 4 bytes without a
        // gap, so count members make a record of 4 * count bytes.
        text += " int m" + std::to_string(index) + ";";
    }
    // No semicolon follows the closing brace, as the parser reads nothing after it.
    return text + " }";
}

// Pairs one refused text with one reason. The layout test compares both, while the conversion test
// uses the text alone, since ConvertRecords answers -1 for each of them.
struct InvalidCase {
    // Held as a string and not as a pointer, because some texts are put together at run time.
    // Callers pass c_str() to the parser, which is valid while the list is alive.
    std::string declaration;
    DeclarationError expected;
};

// Builds a new list on each call, so a test that loops over it owns its own copy. The function is
// inline because more than one test file includes this header.
inline std::vector<InvalidCase> InvalidDeclarations() {
    return {
        {"", DeclarationError::unexpectedToken},
        {"   ", DeclarationError::unexpectedToken},
        {"struct", DeclarationError::unexpectedToken},
        {"struct {", DeclarationError::unexpectedToken},
        {"struct { int a; ", DeclarationError::unexpectedToken},
        {"struct { int a }", DeclarationError::unexpectedToken},
        {"struct { }", DeclarationError::emptyMemberList},
        {"struct T { }", DeclarationError::emptyMemberList},
        {"Struct { int a; }", DeclarationError::unexpectedToken},
        {"{ int a; }", DeclarationError::unexpectedToken},
        {"struct int { int a; }", DeclarationError::unexpectedToken},
        {"struct A B { int a; }", DeclarationError::unexpectedToken},
        {"#pragma pack(3) struct { int a; }", DeclarationError::invalidPacking},
        {"#pragma pack(0) struct { int a; }", DeclarationError::invalidPacking},
        {"#pragma pack(32) struct { int a; }", DeclarationError::invalidPacking},
        {"#pragma pack(99999999999999999999) struct { int a; }", DeclarationError::invalidPacking},
        {"#pragma pack(push, 4) struct { int a; }", DeclarationError::unexpectedToken},
        {"#pragma pack(4 x) struct { int a; }", DeclarationError::unexpectedToken},
        {"#pragma pack() struct { int a; }", DeclarationError::unexpectedToken},
        {"#pragma pack 4 struct { int a; }", DeclarationError::unexpectedToken},
        {"#pragma Pack(4) struct { int a; }", DeclarationError::unexpectedToken},
        {"#pragma(4) struct { int a; }", DeclarationError::unexpectedToken},
        {"# pack(4) struct { int a; }", DeclarationError::unexpectedToken},
        {"pragma pack(4) struct { int a; }", DeclarationError::unexpectedToken},
        {"struct { int pack; }", DeclarationError::unexpectedToken},
        {"struct { int int; }", DeclarationError::unexpectedToken},
        {"struct { char struct; }", DeclarationError::unexpectedToken},
        {"struct { unsigned x; }", DeclarationError::unexpectedToken},
        {"struct { signed unsigned int x; }", DeclarationError::unexpectedToken},
        {"struct { long long x; }", DeclarationError::unexpectedToken},
        {"struct { short short x; }", DeclarationError::unexpectedToken},
        {"struct { short double x; }", DeclarationError::invalidTypeCombination},
        {"struct { short char x; }", DeclarationError::invalidTypeCombination},
        {"struct { long char x; }", DeclarationError::invalidTypeCombination},
        {"struct { short float x; }", DeclarationError::invalidTypeCombination},
        {"struct { long float x; }", DeclarationError::invalidTypeCombination},
        {"struct { double long x; }", DeclarationError::unexpectedToken},
        {"struct { int a, b; }", DeclarationError::unexpectedToken},
        {"struct { int *p; }", DeclarationError::unexpectedToken},
        {"struct { int * p; }", DeclarationError::unexpectedToken},
        {"struct { int a : 3; }", DeclarationError::unexpectedToken},
        {"struct { int a = 3; }", DeclarationError::unexpectedToken},
        {"struct { struct { int a; } b; }", DeclarationError::unexpectedToken},
        {"struct { enum e x; }", DeclarationError::unexpectedToken},
        {"struct { bool b; }", DeclarationError::unexpectedToken},
        {"struct { int a[]; }", DeclarationError::unexpectedToken},
        {"struct { int a[-1]; }", DeclarationError::unexpectedToken},
        {"struct { int a[2][3]; }", DeclarationError::unexpectedToken},
        {"struct { int a[x]; }", DeclarationError::unexpectedToken},
        {"struct { int a[3; }", DeclarationError::unexpectedToken},
        {"struct { int 1a; }", DeclarationError::unexpectedToken},
        {"struct { int a;; }", DeclarationError::unexpectedToken},
        {"struct { int " + std::string(32, 'n') + "; }", DeclarationError::wordTooLong},
        {"struct " + std::string(40, 'T') + " { int a; }", DeclarationError::wordTooLong},
        {"struct { char none[0]; int empty[0]; }", DeclarationError::emptyRecord},
        {"struct { double a[2147483647]; }", DeclarationError::recordTooLarge},
        {"struct { char a[2147483647]; char b; }", DeclarationError::recordTooLarge},
        {Members(201), DeclarationError::tooManyMembers},
    };
}

}  // namespace terv::invalid_declarations
