// The texts and families of every result code, through the public functions of
// TERVCliCodes.h and the families' own text functions.
#include "TERVCliCodes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cert/CertResult.h"
#include "codes/LibraryCodes.h"
#include "transport/DriverCodes.h"
#include "transport/TransportCodes.h"
#include "transport/vmsgapi.h"

namespace terv {
namespace {

// One text function with the codes it must know. Its text function returns null for a number the
// table does not have, and family is the one bit that TERVCodeFamilies must include for each of
// the codes.
struct FamilyTable {
    const char* name;
    int family;
    const char* (*text)(int code);
    std::vector<int> codes;  // every named code of the table but 0
};

// Gives VmsgReasonMeaning the exact signature that the text pointer of FamilyTable asks for.
const char* Middleware(int code) { return VmsgReasonMeaning(code); }

// Built on the first call and shared by the tests after that. The same number may stand in several
// tables with a different meaning in each: 100 is in the disconnect, GetValue, column and
// transport tables. A new code has to be added to its table here, or the tests below do not look
// at it.
const std::vector<FamilyTable>& Tables() {
    static const std::vector<FamilyTable> tables = {
        {"interface", TERV_FAMILY_LIBRARY, InterfaceResultText, {1}},
        {"output", TERV_FAMILY_LIBRARY, OutputResultText, {1}},
        {"call", TERV_FAMILY_LIBRARY, CallResultText, {1}},
        {"disconnect", TERV_FAMILY_LIBRARY, DisconnectResultText, {100}},
        {"reply", TERV_FAMILY_LIBRARY, ReplyResultText, {1, 2, 50}},
        {"option", TERV_FAMILY_LIBRARY, OptionResultText, {1}},
        {"system parameter", TERV_FAMILY_LIBRARY, SystemParamResultText, {-1, 1, 2}},
        {"SetValue", TERV_FAMILY_LIBRARY, SetValueResultText, {1, 2}},
        {"GetValue", TERV_FAMILY_LIBRARY, GetValueResultText, {1, 2, 3, 4, 100}},
        {"SetVal", TERV_FAMILY_LIBRARY, SetValResultText, {11, 12, 13, 14}},
        {"GetVal", TERV_FAMILY_LIBRARY, GetValResultText, {11, 12, 13, 14, 15, 16, 17}},
        {"error field", TERV_FAMILY_LIBRARY, ErrorFieldResultText, {1}},
        {"table", TERV_FAMILY_LIBRARY, TableResultText, {-1, -3, 1, 2, 3, 4, 20}},
        {"open", TERV_FAMILY_LIBRARY, OpenResultText, {1, 3, 7, 8}},
        {"fetch", TERV_FAMILY_LIBRARY, FetchResultText, {1, 2, 4, 5, 101}},
        {"column", TERV_FAMILY_LIBRARY, ColumnResultText, {-1, 1, 2, 3, 4, 13, 100}},
        {"publish", TERV_FAMILY_LIBRARY, PublishResultText, {-1, 1, 2, 101}},
        {"convert", TERV_FAMILY_LIBRARY, ConvertResultText, {-1}},
        {"transport", TERV_FAMILY_TRANSPORT, TransportCodeText, {-1, -2, -99, 100, 101, 102, 103, 104, 9999}},
        {"middleware", TERV_FAMILY_MIDDLEWARE, Middleware, {2003, 2004, 2005, 2018, 2019, 2026, 2030, 2033,
                                                            2035, 2044, 2046, 2054, 2058, 2059, 2080, 2085,
                                                            2173, 2186, 2195, 2393, 2394, 2998}},
        {"driver",
         TERV_FAMILY_DRIVER,
         DriverCodeText,
         {1700, 1701, 1702, 1703, 1704, 1705, 1706, 1712, 1721, 1722, 1723, 1731, 1732, 1733, 1741}},
        {"verify", TERV_FAMILY_CERTIFICATE, cert::VerifyResultText, {1, 2, 3, 4}},
        {"modify", TERV_FAMILY_CERTIFICATE, cert::ModifyResultText, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"crypt", TERV_FAMILY_CERTIFICATE, cert::CryptResultText, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"free", TERV_FAMILY_CERTIFICATE, cert::FreeResultText, {1}},
        {"cert info", TERV_FAMILY_CERTIFICATE, cert::CertInfoResultText, {1, 2, 3, 4, 5}},
    };
    return tables;
}

TEST(CodeText, EveryNamedCodeHasItsOwnTextInsideTheJoinedText) {
    for (const FamilyTable& table : Tables()) {
        // Starts empty for each table, because a text must be unique only within its own table.
        std::set<std::string> seen;
        for (int code : table.codes) {
            const char* own = table.text(code);
            // Has to stop the test on null, since the lines below build a std::string from the
            // pointer.
            ASSERT_NE(own, nullptr) << table.name << " " << code;
            EXPECT_NE(std::string(own), "") << table.name << " " << code;
            EXPECT_TRUE(seen.insert(own).second) << table.name << ": two codes share the text " << own;
            // Looks for the text inside the joined one instead of comparing them, because a number
            // found in several tables is joined from several meanings.
            const std::string joined = TERVCodeText(code);
            EXPECT_NE(joined.find(own), std::string::npos) << table.name << " " << code << ": " << joined;
            // Tests one bit only, as a code can belong to more families than this table's; 1 is
            // both a library and a certificate code.
            EXPECT_NE(TERVCodeFamilies(code) & table.family, 0) << table.name << " " << code;
        }
    }
}

// A family's own function answers null here, unlike TERVCodeText, which still gives a text for
// 1001. A caller of the family functions must therefore check for null.
TEST(CodeText, TablesGiveNoTextForNumbersTheyDoNotHave) {
    const int strangers[] = {-1000, 999, 1001, 3001, 5000};
    for (const FamilyTable& table : Tables()) {
        for (int code : strangers) EXPECT_EQ(table.text(code), nullptr) << table.name << " " << code;
    }
}

// A family follows from the named codes and not from number ranges: 1713 lies between the driver
// codes 1712 and 1721 but has no name, so it counts as a server code, as does -5. 12 has two
// families because SetVal and GetVal name it as well as the certificate table for modify, whereas
// 15 is named by GetVal alone. 0 is success and has no family.
TEST(CodeText, FamiliesOfCodes) {
    struct Case {
        int code;
        int families;
    };
    const Case cases[] = {
        {0, 0},
        {1, TERV_FAMILY_LIBRARY | TERV_FAMILY_CERTIFICATE},
        {12, TERV_FAMILY_LIBRARY | TERV_FAMILY_CERTIFICATE},
        {15, TERV_FAMILY_LIBRARY},
        {50, TERV_FAMILY_LIBRARY},
        {-3, TERV_FAMILY_LIBRARY},
        {-1, TERV_FAMILY_LIBRARY | TERV_FAMILY_TRANSPORT},
        {100, TERV_FAMILY_LIBRARY | TERV_FAMILY_TRANSPORT},
        {101, TERV_FAMILY_LIBRARY | TERV_FAMILY_TRANSPORT},
        {-2, TERV_FAMILY_TRANSPORT},
        {104, TERV_FAMILY_TRANSPORT},
        {9999, TERV_FAMILY_TRANSPORT},
        {2054, TERV_FAMILY_MIDDLEWARE},
        {2033, TERV_FAMILY_MIDDLEWARE},
        {1700, TERV_FAMILY_DRIVER},
        {1741, TERV_FAMILY_DRIVER},
        {1001, TERV_FAMILY_SERVER},
        {3004, TERV_FAMILY_SERVER},
        {1713, TERV_FAMILY_SERVER},
        {-5, TERV_FAMILY_SERVER},
    };
    for (const Case& c : cases) EXPECT_EQ(TERVCodeFamilies(c.code), c.families) << c.code;
}

// Each part begins with its source, such as GetValue or transport, since the number alone does not
// tell which call it came from. The parts are searched for one by one, so neither their order nor
// further meanings in the text matter to this test.
TEST(CodeText, AmbiguousCodesListEveryMeaningWithItsSource) {
    struct Case {
        int code;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {100,
         {"GetValue: the value was delivered cut", "DisConnect: refused while the process-wide option 20",
          "transport: receive buffer cannot grow", "reading columns: a name delivered cut"}},
        {1,
         {"any export: null handle", "SetValue: the buffer cannot grow", "GetValue: null destination",
          "SSLVerifyCertPasswd: null handle", "FreeMemory: null handle"}},
        {-1, {"transport: server group not found", "Convert: an invalid declaration", "system parameters: null value"}},
        {13,
         {"SetVal: the reference pair cannot be written", "GetVal: the key is not in the body",
          "reading columns: RsGetVal: no memory"}},
        {12,
         {"SetVal: a key of 100 characters or more", "GetVal: a key of more than 100 characters",
          "SSLModifyCertPasswd: short write of the kept tail"}},
    };
    for (const Case& c : cases) {
        // Copies the text, so that find can be used on it for each part.
        const std::string text = TERVCodeText(c.code);
        for (const std::string& part : c.parts) EXPECT_NE(text.find(part), std::string::npos) << c.code << ": " << text;
    }
}

TEST(CodeText, SuccessServerCodesAndStableTexts) {
    EXPECT_STREQ(TERVCodeText(0), "success");
    const std::string server = TERVCodeText(1001);
    EXPECT_NE(server.find("server's return code"), std::string::npos);
    // Any number without a name gets the same server text, so 424242 reads like 1001; the number
    // itself is not part of it.
    EXPECT_EQ(server, TERVCodeText(424242));
    // The joined text of a code is made once and stays where it is.
    const char* first = TERVCodeText(100);
    // Compares the addresses and not the characters, so a caller may keep the pointer across later
    // calls.
    EXPECT_EQ(first, TERVCodeText(100));
    // With a single meaning the text is just the source, a colon and that meaning.
    EXPECT_STREQ(TERVCodeText(2054), "middleware: connection to the broker lost");
}

// Only a single family has a name. 0 and a combination of families give an empty string and not
// null, so a caller holding the result of TERVCodeFamilies must ask for each bit separately, as
// for code 1 with its library and certificate bits.
TEST(CodeText, FamilyNames) {
    struct Case {
        int family;
        const char* name;
    };
    const Case cases[] = {{TERV_FAMILY_LIBRARY, "library"},
                          {TERV_FAMILY_TRANSPORT, "transport"},
                          {TERV_FAMILY_MIDDLEWARE, "middleware"},
                          {TERV_FAMILY_DRIVER, "driver"},
                          {TERV_FAMILY_CERTIFICATE, "certificate"},
                          {TERV_FAMILY_SERVER, "server"},
                          {0, ""},
                          {TERV_FAMILY_LIBRARY | TERV_FAMILY_TRANSPORT, ""}};
    for (const Case& c : cases) EXPECT_STREQ(TERVFamilyName(c.family), c.name) << c.family;
}

}  // namespace
}  // namespace terv
