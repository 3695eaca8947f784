/*
 * Checks how a failure code becomes a family, an exit status and the line printed for the user.
 * ReportedFamily picks one family for a code, ExitStatusOfFamily turns that into a status, and
 * FailureLine chooses the explanation by the family it is given, not by the number alone.
 */
#include "tools/tervcall/Failure.h"

#include <gtest/gtest.h>

#include "TERVCliCodes.h"

namespace terv::tervcall {
namespace {

TEST(Failure, ExitStatusOfEachFamily) {
    const struct {
        int family;
        int status;
    } cases[] = {
        {TERV_FAMILY_LIBRARY, 10}, {TERV_FAMILY_TRANSPORT, 11},   {TERV_FAMILY_MIDDLEWARE, 12},
        {TERV_FAMILY_DRIVER, 13},  {TERV_FAMILY_CERTIFICATE, 14}, {TERV_FAMILY_SERVER, 15},
    };
    for (const auto& check : cases) EXPECT_EQ(ExitStatusOfFamily(check.family), check.status) << check.family;
}

TEST(Failure, ReportedFamilyPrefersTheServerThenTheMostSpecific) {
    EXPECT_EQ(ReportedFamily(1, true), TERV_FAMILY_SERVER) << "the answer carries the code";
    EXPECT_EQ(ReportedFamily(123456, false), TERV_FAMILY_SERVER) << "in no family";
    EXPECT_EQ(ReportedFamily(2033, false), TERV_FAMILY_MIDDLEWARE);
    EXPECT_EQ(ReportedFamily(1700, false), TERV_FAMILY_DRIVER);
    EXPECT_EQ(ReportedFamily(9999, false), TERV_FAMILY_TRANSPORT);
    // Code 12 is in two families at once, so it shows which one wins; the assertion first makes
    // sure that the code still has this overlap.
    ASSERT_EQ(TERVCodeFamilies(12), TERV_FAMILY_LIBRARY | TERV_FAMILY_CERTIFICATE);
    EXPECT_EQ(ReportedFamily(12, false), TERV_FAMILY_LIBRARY);
    // Every code the reported family names is in that family.
    for (int code = -200; code <= 3000; ++code) {
        const int family = ReportedFamily(code, false);
        if (code == 0) continue;
        // Families are bits, so a code in several of them passes if the reported one is among
        // them. Code 0 is left out of the check.
        EXPECT_NE(TERVCodeFamilies(code) & family, 0) << code;
    }
}

TEST(Failure, LineNamesCodeFamilyAndText) {
    // Outside the server family the passed text is dropped and the code's own text is printed.
    EXPECT_EQ(FailureLine("GetReply x", 2033, TERV_FAMILY_MIDDLEWARE, "ignored"),
              std::string("tervcall: GetReply x failed: code 2033 (middleware): ") + TERVCodeText(2033));
    EXPECT_EQ(FailureLine("CallProgram fail", 17, TERV_FAMILY_SERVER, "no such teller"),
              "tervcall: CallProgram fail failed: code 17 (server): no such teller");
    // A server's code without a message: not the library's meanings of the number.
    for (const int code : {17, 3, 5, 2033}) {
        // Code 2033 has a middleware text above, yet under the server family that text must not
        // appear.
        EXPECT_EQ(FailureLine("CallProgram fail", code, TERV_FAMILY_SERVER, ""),
                  "tervcall: CallProgram fail failed: code " + std::to_string(code) +
                      " (server): the server's own code; its answer has no message");
    }
}

}  // namespace
}  // namespace terv::tervcall
