// The answer builder and the request parameter reader of the server, on exact bytes.
#include <gtest/gtest.h>

#include "server/AnswerBody.h"
#include "server/RequestParameters.h"

namespace terv::server {
namespace {

TEST(AnswerBody, PairsAreEscapedAndJoinedInOrder) {
    AnswerBody body;
    body.Add("_ERRNO", 0);
    body.Add("_ERRMSG", "");
    body.Add("note", "50% A&B=X@Y");
    body.Add("k=y", -12);
    // '%', '&', '=' and '@' become '@' and two hex digits, in keys as well as in values; the blank
    // stays. '@' itself must be escaped, or a plain "@26" in a value would read back as '&'.
    EXPECT_EQ(body.Text(), "_ERRNO=0&_ERRMSG=&note=50@25 A@26B@3DX@40Y&k@3Dy=-12");
}

TEST(AnswerBody, RawParameterListIsJoinedAsItStands) {
    AnswerBody body;
    // An empty list adds nothing, not even a separator, whether it comes first or in between.
    body.AddRaw("");
    EXPECT_EQ(body.Text(), "");
    // Already escaped text: a second pass would turn "@26" into "@4026".
    body.AddRaw("a=1@26");
    body.AddRaw("");
    body.AddRaw("b=2");
    EXPECT_EQ(body.Text(), "a=1@26&b=2");
}

TEST(AnswerBody, ResultSetIsWrittenAsTheClientReadsIt) {
    AnswerBody body;
    body.Add("_ERRNO", 0);
    body.Add("_ERRMSG", "");
    ASSERT_TRUE(body.BeginResultSet("ITEMS", {"code", "qty"}));
    body.AddRow({"X1", "5"});
    body.AddRow({"Y,Z", "7"});
    body.Finish();
    // The head gives name, column count, columns and the first row number. The comma in "Y,Z" is
    // escaped twice: first to "@2C" as a cell, so that it does not split the row, then its '@' to
    // "@40" as part of a pair, giving "@402C". The table list holds columns and rows, 2:2.
    EXPECT_EQ(body.Text(), "_ERRNO=0&_ERRMSG=&_RS_1=ITEMS;2;code,qty;1&_1=X1,5&_2=Y@402CZ,7&_EORS_1=2&_TL=2:2;");
}

TEST(AnswerBody, SecondResultSetNumbersOnAndTableListHasBoth) {
    AnswerBody body;
    ASSERT_TRUE(body.BeginResultSet("A", {"x"}, 7));
    body.AddRow({"a@b"});
    body.AddRow({""});
    // Beginning a second set closes the first, so its _EORS_1 comes before _RS_2. The value there
    // is the last row number: starting at 7, two rows give 8, and a set without rows starting at 1
    // gives 0.
    ASSERT_TRUE(body.BeginResultSet("B", {"p", "q", "r"}));
    body.Finish();
    EXPECT_EQ(body.Text(), "_RS_1=A;1;x;7&_7=a@4040b&_8=&_EORS_1=8&_RS_2=B;3;p,q,r;1&_EORS_2=0&_TL=1:2;3:0;");
}

TEST(AnswerBody, RefusesNamesThatWouldNotReadBack) {
    AnswerBody body;
    // Semicolon and comma separate the parts of the head. A refused set leaves the body untouched,
    // and Finish then writes no table list.
    EXPECT_FALSE(body.BeginResultSet("a;b", {"x"}));
    EXPECT_FALSE(body.BeginResultSet("ok", {"x,y"}));
    EXPECT_FALSE(body.BeginResultSet("ok", {"x;y"}));
    EXPECT_EQ(body.Text(), "");
    body.Finish();
    EXPECT_EQ(body.Text(), "");
}

TEST(AnswerBody, ErrorBody) {
    EXPECT_EQ(AnswerBody::ErrorBody(1002, "wrong user or password"), "_ERRNO=1002&_ERRMSG=wrong user or password");
    EXPECT_EQ(AnswerBody::ErrorBody(-5, "a&b"), "_ERRNO=-5&_ERRMSG=a@26b");
}

TEST(RequestParameters, ValuesAreFoundAndUnescaped) {
    const RequestParameters parameters("_CA=2.3&_ENDIAN=0&note=50@25 A@26B@3DX@40Y&empty=&a=1&x=2&a=3");
    EXPECT_EQ(parameters.Get("note"), "50% A&B=X@Y");
    EXPECT_EQ(parameters.Get("empty"), "");
    EXPECT_EQ(parameters.Get("_CA"), "2.3");
    // When a name occurs twice, the first value counts.
    EXPECT_EQ(parameters.Get("a"), "1");
    // A missing name gives no value, unlike "empty", which is present with an empty text.
    EXPECT_EQ(parameters.Get("missing"), std::nullopt);
    EXPECT_EQ(parameters.Get(""), std::nullopt);
    EXPECT_EQ(parameters.Get(std::string(101, 'k')), std::nullopt);
}

TEST(RequestParameters, IntegersAreWholeDecimalsWithinRange) {
    struct Case {
        const char* body;
        std::optional<long long> value;
    };
    // With the range -10 to 100, 100 passes while 101 and -11 do not. A plus sign is allowed but a
    // leading blank is not. The last case has the value 1, within the range, and is refused
    // because of its many digits. A missing name gives the same empty result as a malformed
    // number.
    const Case cases[] = {
        {"n=42", 42},
        {"n=-7", -7},
        {"n=+5", 5},
        {"n=0", 0},
        {"n=100", 100},
        {"n=101", std::nullopt},
        {"n=-11", std::nullopt},
        {"n=", std::nullopt},
        {"n=4x", std::nullopt},
        {"n= 4", std::nullopt},
        {"n=-", std::nullopt},
        {"m=4", std::nullopt},
        {"n=0000000000000000001", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(RequestParameters(c.body).GetInteger("n", -10, 100), c.value);
    }
}

}  // namespace
}  // namespace terv::server
