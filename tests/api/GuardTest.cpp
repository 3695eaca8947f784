// Every export refuses a null handle with 1 before it touches anything: one row per
// export, called with a null handle and arguments that would be valid otherwise. A
// function that is built (in the interface list and off the not-built list of the
// export test) without a row here fails EveryBuiltExportHasARow.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "TERVCli.h"

namespace {

// Pairs an export's name with a callable that supplies arguments and takes the handle last of all,
// so one table can serve three checks. The first runs the rows with a null handle, the second runs
// a few chosen rows on a live handle, and the third compares the row names with two list files.
// The names are stored without the TERVCLI_ prefix, which the tests add for messages and for the
// comparison. A new export therefore needs both its entry in the interface list and a row in the
// table.
struct Export {
    std::string name;
    std::function<int(TERVCLI_HANDLE)> call;
};

std::vector<Export> EveryExport() {
    // Static storage lets the lambdas use these without capturing them and keeps them alive after
    // the function has returned, when the calls are really made. They are shared between rows and
    // between calls of this function, so a result written by one row is still there for the next,
    // and no row may rely on a fresh value.
    static char text[64];
    static char* pointer = nullptr;
    static int number = 0;
    static tagTERVConnectOption option{};
    static MessageControl control{};
    static const unsigned char data[2] = {1, 2};
    // The order of the rows counts on a live handle. BeginWrite comes before the value rows,
    // SetValue before GetValue, and SetVal before GetVal, all on the key named key, so each read
    // finds what an earlier row stored. Moving a read above its write would change its result in
    // the test with a valid handle.
    return {
        {"Exit", [](TERVCLI_HANDLE h) { return TERVCLI_Exit(h); }},
        {"FreeMemory", [](TERVCLI_HANDLE h) { return TERVCLI_FreeMemory(h, nullptr); }},
        {"GetVersion", [](TERVCLI_HANDLE h) { return TERVCLI_GetVersion(h, &number); }},
        {"ConnectServer", [](TERVCLI_HANDLE h) { return TERVCLI_ConnectServer(h, "group", "user", "password"); }},
        {"SQLConnect", [](TERVCLI_HANDLE h) { return TERVCLI_SQLConnect(h, "group", "user", "password"); }},
        {"DisConnect", [](TERVCLI_HANDLE h) { return TERVCLI_DisConnect(h); }},
        {"SQLDisconnect", [](TERVCLI_HANDLE h) { return TERVCLI_SQLDisconnect(h); }},
        {"DisConnectForce", [](TERVCLI_HANDLE h) { return TERVCLI_DisConnectForce(h); }},
        {"BeginWrite", [](TERVCLI_HANDLE h) { return TERVCLI_BeginWrite(h); }},
        {"CallProgram", [](TERVCLI_HANDLE h) { return TERVCLI_CallProgram(h, "echo"); }},
        {"CallProgramAndCommit", [](TERVCLI_HANDLE h) { return TERVCLI_CallProgramAndCommit(h, "echo"); }},
        {"SQLExecute", [](TERVCLI_HANDLE h) { return TERVCLI_SQLExecute(h, "echo"); }},
        {"Commit", [](TERVCLI_HANDLE h) { return TERVCLI_Commit(h); }},
        {"RollBack", [](TERVCLI_HANDLE h) { return TERVCLI_RollBack(h); }},
        {"SQLEndTran", [](TERVCLI_HANDLE h) { return TERVCLI_SQLEndTran(h, TERVCLI_END_COMMIT); }},
        {"SQLCloseCursor", [](TERVCLI_HANDLE h) { return TERVCLI_SQLCloseCursor(h); }},
        {"GetCommLen", [](TERVCLI_HANDLE h) { return TERVCLI_GetCommLen(h, &number); }},
        {"SetCliTimeOut", [](TERVCLI_HANDLE h) { return TERVCLI_SetCliTimeOut(h, 5); }},
        {"SetOption", [](TERVCLI_HANDLE h) { return TERVCLI_SetOption(h, TERVCLI_OPT_TIMEOUT, &number); }},
        {"GetOption", [](TERVCLI_HANDLE h) { return TERVCLI_GetOption(h, TERVCLI_OPT_TIMEOUT, &number); }},
        {"SetOptions", [](TERVCLI_HANDLE h) { return TERVCLI_SetOptions(h, TERVCLI_OPT_TIMEOUT, &number, 4); }},
        {"GetOptions",
         [](TERVCLI_HANDLE h) {
             // GetOptions takes the size by address, so this row needs a variable. It is local,
             // which gives each call the full 4 again whatever an earlier call wrote there.
             int size = 4;
             return TERVCLI_GetOptions(h, TERVCLI_OPT_TIMEOUT, &number, &size);
         }},
        {"SetConnectOption", [](TERVCLI_HANDLE h) { return TERVCLI_SetConnectOption(h, option); }},
        {"GetConnectOption", [](TERVCLI_HANDLE h) { return TERVCLI_GetConnectOption(h, &option); }},
        {"SetSystemParam", [](TERVCLI_HANDLE h) { return TERVCLI_SetSystemParam(h, TERVCLI_PARAM_CALL_TAG, "tag"); }},
        {"GetSystemParam",
         [](TERVCLI_HANDLE h) { return TERVCLI_GetSystemParam(h, TERVCLI_PARAM_CALL_TAG, text, sizeof text); }},
        {"SetValue", [](TERVCLI_HANDLE h) { return TERVCLI_SetValue(h, "key", "value"); }},
        {"GetValue", [](TERVCLI_HANDLE h) { return TERVCLI_GetValue(h, "key", text, sizeof text); }},
        {"SetVal", [](TERVCLI_HANDLE h) { return TERVCLI_SetVal(h, "key", data, sizeof data); }},
        {"GetVal", [](TERVCLI_HANDLE h) { return TERVCLI_GetVal(h, "key", &pointer, &number); }},
        {"GetErr", [](TERVCLI_HANDLE h) { return TERVCLI_GetErr(h, &number, text); }},
        {"GetErrorCode", [](TERVCLI_HANDLE h) { return TERVCLI_GetErrorCode(h, &number); }},
        {"GetErrorMsg", [](TERVCLI_HANDLE h) { return TERVCLI_GetErrorMsg(h, text); }},
        {"ACallProgram", [](TERVCLI_HANDLE h) { return TERVCLI_ACallProgram(h, "echo", nullptr); }},
        {"ACallProgramAndCommit", [](TERVCLI_HANDLE h) { return TERVCLI_ACallProgramAndCommit(h, "echo", nullptr); }},
        {"GetReply", [](TERVCLI_HANDLE h) { return TERVCLI_GetReply(h, &control); }},
        {"Cancel", [](TERVCLI_HANDLE h) { return TERVCLI_Cancel(h, 0); }},
        {"CallEx", [](TERVCLI_HANDLE h) { return TERVCLI_CallEx(h, "echo", 0, "a=1", 3, &pointer, &number); }},
        {"GetCommArea", [](TERVCLI_HANDLE h) { return TERVCLI_GetCommArea(h, &pointer); }},
        {"SetCommArea", [](TERVCLI_HANDLE h) { return TERVCLI_SetCommArea(h, "a=1"); }},
        {"Subscribe", [](TERVCLI_HANDLE h) { return TERVCLI_Subscribe(h, &control, "topic", "*"); }},
        {"Unsubscribe", [](TERVCLI_HANDLE h) { return TERVCLI_Unsubscribe(h, &control); }},
        {"RegisterPublisher", [](TERVCLI_HANDLE h) { return TERVCLI_RegisterPublisher(h, &control, "topic"); }},
        {"DeregisterPublisher", [](TERVCLI_HANDLE h) { return TERVCLI_DeregisterPublisher(h, &control); }},
        {"Publish", [](TERVCLI_HANDLE h) { return TERVCLI_Publish(h, &control, "topic", "message", 7); }},
        {"ReceivePublication",
         [](TERVCLI_HANDLE h) { return TERVCLI_ReceivePublication(h, &control, text, sizeof text); }},
        {"RsCreate", [](TERVCLI_HANDLE h) { return TERVCLI_RsCreate(h, "T", 1, "a"); }},
        {"RsNewTable", [](TERVCLI_HANDLE h) { return TERVCLI_RsNewTable(h, "T", 1, "a"); }},
        {"RsAddRow", [](TERVCLI_HANDLE h) { return TERVCLI_RsAddRow(h); }},
        {"RsSaveRow", [](TERVCLI_HANDLE h) { return TERVCLI_RsSaveRow(h); }},
        {"RsSetCol", [](TERVCLI_HANDLE h) { return TERVCLI_RsSetCol(h, 1, "v"); }},
        {"RsSetColByName", [](TERVCLI_HANDLE h) { return TERVCLI_RsSetColByName(h, "a", "v"); }},
        {"RsSetVal", [](TERVCLI_HANDLE h) { return TERVCLI_RsSetVal(h, 1, data, sizeof data); }},
        {"RsSetValByName", [](TERVCLI_HANDLE h) { return TERVCLI_RsSetValByName(h, "a", data, sizeof data); }},
        {"RsOpen", [](TERVCLI_HANDLE h) { return TERVCLI_RsOpen(h); }},
        {"RsMore", [](TERVCLI_HANDLE h) { return TERVCLI_RsMore(h); }},
        {"RsClose", [](TERVCLI_HANDLE h) { return TERVCLI_RsClose(h); }},
        {"RsFetchRow", [](TERVCLI_HANDLE h) { return TERVCLI_RsFetchRow(h); }},
        {"RsFetchRowScroll", [](TERVCLI_HANDLE h) { return TERVCLI_RsFetchRowScroll(h, 1, 0); }},
        {"RsGetCol", [](TERVCLI_HANDLE h) { return TERVCLI_RsGetCol(h, 1, text); }},
        {"RsGetColByName", [](TERVCLI_HANDLE h) { return TERVCLI_RsGetColByName(h, "a", text); }},
        {"RsGetVal", [](TERVCLI_HANDLE h) { return TERVCLI_RsGetVal(h, 1, &pointer, &number); }},
        {"RsGetValByName", [](TERVCLI_HANDLE h) { return TERVCLI_RsGetValByName(h, "a", &pointer, &number); }},
        {"RsGetColName", [](TERVCLI_HANDLE h) { return TERVCLI_RsGetColName(h, 1, text, sizeof text); }},
        {"RsGetColNames", [](TERVCLI_HANDLE h) { return TERVCLI_RsGetColNames(h, text, sizeof text); }},
        {"RsGetColNum", [](TERVCLI_HANDLE h) { return TERVCLI_RsGetColNum(h, &number); }},
        {"RsGetRowNum", [](TERVCLI_HANDLE h) { return TERVCLI_RsGetRowNum(h, &number); }},
        {"RsGetCursorName", [](TERVCLI_HANDLE h) { return TERVCLI_RsGetCursorName(h, text, sizeof text); }},
        {"RsGetTableColNum", [](TERVCLI_HANDLE h) { return TERVCLI_RsGetTableColNum(h, 1, &number); }},
        {"RsGetTableRowNum", [](TERVCLI_HANDLE h) { return TERVCLI_RsGetTableRowNum(h, 1, &number); }},
        {"SQLFetch", [](TERVCLI_HANDLE h) { return TERVCLI_SQLFetch(h); }},
        {"SQLFetchScroll", [](TERVCLI_HANDLE h) { return TERVCLI_SQLFetchScroll(h, 1, 0); }},
        {"SQLMoreResults", [](TERVCLI_HANDLE h) { return TERVCLI_SQLMoreResults(h); }},
        {"SQLNumResultCols", [](TERVCLI_HANDLE h) { return TERVCLI_SQLNumResultCols(h, &number); }},
        {"SQLGetCursorName", [](TERVCLI_HANDLE h) { return TERVCLI_SQLGetCursorName(h, text, sizeof text); }},
        {"SQLGetColNames", [](TERVCLI_HANDLE h) { return TERVCLI_SQLGetColNames(h, text, sizeof text); }},
        {"SQLGetColName", [](TERVCLI_HANDLE h) { return TERVCLI_SQLGetColName(h, 1, text, sizeof text); }},
        {"Convert",
         [](TERVCLI_HANDLE h) {
             // The declaration has a single int, so source and destination are 4 bytes each. The
             // order flags 0 and 1 ask for a real conversion, and the buffers are local because no
             // other row needs them.
             int source = 1;
             int destination = 0;
             return TERVCLI_Convert(h, "struct a { int b; };", 0, &source, 4, 1, &destination, 4, 0);
         }},
        {"SSLVerifyCertPasswd", [](TERVCLI_HANDLE h) { return TERVCLI_SSLVerifyCertPasswd(h, "key.pem", "secret"); }},
        {"SSLModifyCertPasswd",
         [](TERVCLI_HANDLE h) { return TERVCLI_SSLModifyCertPasswd(h, "key.pem", "old", "new"); }},
        {"SSLEncrypt",
         [](TERVCLI_HANDLE h) { return TERVCLI_SSLEncrypt(h, "key.pem", "secret", "abc", 3, &pointer, &number); }},
        {"SSLDecrypt",
         [](TERVCLI_HANDLE h) { return TERVCLI_SSLDecrypt(h, "key.pem", "secret", "abc", 3, &pointer, &number); }},
        {"SSLGetCertInfo",
         [](TERVCLI_HANDLE h) { return TERVCLI_SSLGetCertInfo(h, "cert.pem", 0, 0, text, sizeof text); }},
    };
}

TEST(NullHandle, EveryExportGivesOne) {
    // EXPECT lets the loop go on after a failure, so one run names each export that lacks the
    // check. The name is added to the message because the line number is the same for all rows.
    for (const Export& entry : EveryExport()) EXPECT_EQ(entry.call(nullptr), 1) << "TERVCLI_" << entry.name;
}

TEST(NullHandle, TheSameCallsWorkOnAValidHandle) {
    // The rows really reach their operations: on a live handle none of the value and
    // version rows gives the null-handle result.
    TERVCLI_HANDLE handle = nullptr;
    ASSERT_EQ(TERVCLI_Init(&handle), 0);
    // The table also holds Exit as its first row, which would end the handle before the other
    // calls, and rows that need a server or files. For this reason the rows are picked by name and
    // the rest are passed over.
    for (const Export& entry : EveryExport()) {
        if (entry.name == "BeginWrite" || entry.name == "SetValue" || entry.name == "GetVersion" ||
            entry.name == "GetValue" || entry.name == "SetVal" || entry.name == "GetVal" ||
            entry.name == "GetCommLen") {
            // A 0 here shows that the arguments in the row are usable, so the 1 in the null-handle
            // test comes from the handle and not from a bad argument.
            EXPECT_EQ(entry.call(handle), 0) << "TERVCLI_" << entry.name;
        }
    }
    // Called directly, after the loop, since the Exit row was left out of it.
    EXPECT_EQ(TERVCLI_Exit(handle), 0);
}

// The names of a list file of the export test, without its comment lines.
std::set<std::string> NamesOf(const char* file) {
    // A file that cannot be opened raises no error: the loop ends at once and the set is empty.
    // Callers have to notice that themselves.
    std::ifstream in(file);
    std::set<std::string> names;
    for (std::string line; std::getline(in, line);) {
        // Lines are kept exactly as read, with no trimming, so a space at the end would make a
        // different name. A # counts as a comment sign only in the first column, and a name listed
        // twice is held once.
        if (!line.empty() && line[0] != '#') names.insert(line);
    }
    return names;
}

TEST(NullHandle, EveryBuiltExportHasARow) {
    // Built: the functions of the interface that are not on the not-built list. Init
    // has its own case below, since it takes the address of a handle.
    const std::set<std::string> notBuilt = NamesOf(NOT_BUILT_NAMES_FILE);
    std::set<std::string> built;
    for (const std::string& name : NamesOf(INTERFACE_NAMES_FILE)) {
        // The search at position 0 tests for the prefix, so entries of the interface list that do
        // not begin with TERVCLI_ are skipped.
        if (name.rfind("TERVCLI_", 0) == 0 && name != "TERVCLI_Init" && notBuilt.count(name) == 0) built.insert(name);
    }
    // Stops here when the interface list could not be read or holds no usable name, which is a
    // clearer failure than a long difference between the two sets.
    ASSERT_FALSE(built.empty());
    std::set<std::string> rows;
    // The prefix is put back so that the names have the same form as in the list files. Because
    // this is a set, a row entered twice does not show up.
    for (const Export& entry : EveryExport()) rows.insert("TERVCLI_" + entry.name);
    // Equality works in both directions: it fails for a built function without a row, and also for
    // a row whose function is missing from the interface list or stands on the not-built list.
    EXPECT_EQ(rows, built);
}

// Kept out of the table because its argument is the address of a handle, which does not fit the
// callable type of the rows.
TEST(NullHandle, InitWithANullAddressGivesOne) { EXPECT_EQ(TERVCLI_Init(nullptr), 1); }

}  // namespace
