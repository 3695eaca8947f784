// The client object's table operations: the finishing step of calls and end requests,
// and what clears the table state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/ClientObject.h"

namespace {

// Asks for the length first and sizes the buffer by it, with one zero byte more as the terminator.
// For an empty body it passes 1 instead of 0 as the size.
std::string Body(CTERVCliBase& client) {
    int length = 0;
    client.GetCommLen(&length);
    std::vector<char> out(static_cast<std::size_t>(length) + 1);
    client.GetValue("", out.data(), length > 0 ? length : 1);
    return out.data();
}

// A body with one table of one saved row.
void WriteOneRowTable(CTERVCliBase& client) {
    // A failing ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(client.BeginWrite(), 0);
    ASSERT_EQ(client.RsCreate("T", 1, "a"), 0);
    ASSERT_EQ(client.RsAddRow(), 0);
    ASSERT_EQ(client.RsSetCol(1, "v"), 0);
    ASSERT_EQ(client.RsSaveRow(), 0);
}

// The result code is ignored and the number alone is returned. It starts at 0, so the -1 the tests
// look for once the tables are closed must have been written by RsGetRowNum.
int RowCount(CTERVCliBase& client) {
    int rows = 0;
    client.RsGetRowNum(&rows);
    return rows;
}

std::string CallTag(CTERVCliBase& client) {
    char tag[33] = {};
    client.GetSystemParam(TERVCLI_PARAM_CALL_TAG, tag, 32);
    return tag;
}

// Operations that end the request with pending tables: each runs the finishing step
// (here without a server, so the exchange itself fails).
struct Finisher {
    const char* label;
    // A plain function pointer is enough because the lambdas below capture nothing.
    int (*run)(CTERVCliBase&);
};

// Each Finisher becomes a test of its own with a new client, so no operation sees the state
// another one left.
class FinishingStep : public ::testing::TestWithParam<Finisher> {};

TEST_P(FinishingStep, ClosesTheTablesAndClearsTheCallTagAfterUsingIt) {
    CTERVCliBase client;
    client.SetSystemParam(TERVCLI_PARAM_TRANSACTION_ID, "T-1");
    WriteOneRowTable(client);
    ASSERT_EQ(client.SetSystemParam(TERVCLI_PARAM_CALL_TAG, "TAG"), 0);
    // The row count of 1 shows that a table is pending; the -1 after the call is then the work of
    // the finishing step, which runs even though the exchange fails.
    EXPECT_EQ(RowCount(client), 1);
    EXPECT_NE(GetParam().run(client), 0);
    EXPECT_EQ(RowCount(client), -1);
    // Starts at a value the call must replace, so a result of 0 without a write would be noticed.
    int columns = -1;
    EXPECT_EQ(client.RsGetColNum(&columns), 0);
    EXPECT_EQ(columns, 0);
    EXPECT_EQ(CallTag(client), "");
}

INSTANTIATE_TEST_SUITE_P(Calls, FinishingStep,
                         ::testing::Values(Finisher{"CallProgram", [](CTERVCliBase& c) { return c.CallProgram("p"); }},
                                           Finisher{"CallProgramAndCommit",
                                                    [](CTERVCliBase& c) { return c.CallProgramAndCommit("p"); }},
                                           Finisher{"Commit", [](CTERVCliBase& c) { return c.Commit(); }},
                                           Finisher{"RollBack", [](CTERVCliBase& c) { return c.RollBack(); }}),
                         [](const ::testing::TestParamInfo<Finisher>& info) { return info.param.label; });

// The counterpart of the test above: with no table pending there is no finishing step, so even a
// failed call leaves the tag alone.
TEST(ClientTables, CallWithoutTablesKeepsTheCallTag) {
    CTERVCliBase client;
    ASSERT_EQ(client.BeginWrite(), 0);
    ASSERT_EQ(client.SetSystemParam(TERVCLI_PARAM_CALL_TAG, "TAG"), 0);
    EXPECT_NE(client.CallProgram("p"), 0);
    EXPECT_EQ(CallTag(client), "TAG");
}

// A table that was created but has no saved row does not count as pending. The call leaves it
// open, and its two columns can still be asked for.
TEST(ClientTables, TableWithoutRowsSurvivesTheCall) {
    CTERVCliBase client;
    ASSERT_EQ(client.BeginWrite(), 0);
    ASSERT_EQ(client.RsCreate("T", 2, "a,b"), 0);
    EXPECT_NE(client.CallProgram("p"), 0);
    int columns = 0;
    client.RsGetColNum(&columns);
    EXPECT_EQ(columns, 2);
}

TEST(ClientTables, OptionTwentyTwoClearsTheTablesButKeepsTheBody) {
    CTERVCliBase client;
    WriteOneRowTable(client);
    ASSERT_EQ(client.SetSystemParam(TERVCLI_PARAM_CALL_TAG, "TAG"), 0);
    const std::string body = Body(client);
    ASSERT_EQ(client.SetOption(TERVCLI_OPT_CLEAR_TABLES, nullptr), 0);
    EXPECT_EQ(Body(client), body);
    EXPECT_EQ(RowCount(client), -1);
    EXPECT_EQ(CallTag(client), "");
    // A new table starts again at table 1, row 1: its header replaces the old one.
    ASSERT_EQ(client.RsNewTable("U", 1, "b"), 0);
    // The old row stays in the body as _1=v although the header now describes U, because the
    // option drops the table state and not the pairs already written.
    EXPECT_EQ(Body(client), "_CA=2.3&_ENDIAN=0&_1=v&_RS_1=U;1;b;1");
}

TEST(ClientTables, BeginWriteClearsTheTables) {
    CTERVCliBase client;
    WriteOneRowTable(client);
    ASSERT_EQ(client.BeginWrite(), 0);
    EXPECT_EQ(RowCount(client), -1);
    ASSERT_EQ(client.RsNewTable("U", 1, "b"), 0);
    // Unlike after the option, no _1=v is left here: BeginWrite restarts the body as well as the
    // tables.
    EXPECT_EQ(Body(client), "_CA=2.3&_ENDIAN=0&_RS_1=U;1;b;1");
}

TEST(ClientTables, AnAnswerLeftByAFailedCallIsReadWithoutReceiving) {
    CTERVCliBase client;
    ASSERT_EQ(client.BeginWrite(), 0);
    EXPECT_NE(client.CallProgram("p"), 0);  // a failed call completes the answer
    // Row 1 is x,1. In row 2 the second column holds a reference instead of a value: _BLOB_2_2
    // leads to _BASE64__BLOB_2_2, whose text carries the two bytes expected further down, with its
    // = written as @3D.
    ASSERT_EQ(client.SetValue("",
                              "_ERRNO=0&_RS_1=R;2;a,b;1&_1=x,1&_BLOB_2_2=_BASE64__BLOB_2_2&_BASE64__BLOB_2_2=AAE@3D"
                              "&_2=y,_BLOB_2_2&_EORS_1=2&_TL=2:2;"),
              0);
    ASSERT_EQ(client.RsOpen(), 0);
    char cell[64];
    std::string read;
    while (client.RsFetchRow() == 0) {
        client.RsGetCol(1, cell);
        read += cell;
        client.RsGetColByName("b", cell);
        read += cell;
    }
    // Row 1 gives x and 1, row 2 gives y and the name of the reference: reading a column as text
    // does not follow the reference to its bytes.
    EXPECT_EQ(read, "x1y_BLOB_2_2");
    char* data = nullptr;
    int length = 0;
    // The fetch that ended the loop has not moved off row 2, so this reads that row's column b,
    // and here the reference is followed.
    ASSERT_EQ(client.RsGetValByName("b", &data, &length), 0);
    // The length is passed on both sides because the first byte is zero and would end a C string
    // at once.
    EXPECT_EQ(std::string(data, static_cast<std::size_t>(length)), std::string("\x00\x01", 2));
    EXPECT_EQ(client.RsFetchRowScroll(1, 0), 1);
    EXPECT_EQ(client.RsFetchRowScroll(2, 0), 0);
    EXPECT_EQ(client.RsClose(), 0);
    EXPECT_EQ(client.SQLCloseCursor(), 0);
}

}  // namespace
