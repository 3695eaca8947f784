// The C interface and the wrapper class, used as an application uses them.
#include "TERVCli.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/LibraryHandle.h"

namespace {

using terv::test::Handle;

// Drives the library through its handle functions and through the CTERVCli wrapper, and checks
// return codes, the exact text of the request body and what is read back. A test starts with a
// handle or wrapper, normally fills the body after BeginWrite, then compares literal strings. The
// result set tests instead make a call that fails, load a prepared answer under the empty key, and
// move one cursor over it. The wrapper tests repeat part of this work to show that both surfaces
// reach the same state, and the option tests set a value, overwrite the local variable and read it
// back.
TEST(Handles, InitExitAndNullHandles) {
    TERVCLI_HANDLE handle = reinterpret_cast<TERVCLI_HANDLE>(1);
    ASSERT_EQ(TERVCLI_Init(&handle), 0);
    ASSERT_NE(handle, nullptr);
    int version = 0;
    EXPECT_EQ(TERVCLI_GetVersion(handle, &version), 0);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(TERVCLI_Exit(handle), 0);
    EXPECT_EQ(TERVCLI_Exit(nullptr), 1);
    EXPECT_EQ(TERVCLI_Init(nullptr), 1);
}

TEST(Handles, WorkedExampleThroughTheCInterface) {
    Handle h;
    ASSERT_EQ(TERVCLI_BeginWrite(h.get()), 0);
    // BeginWrite does not leave the body empty: it starts with these two pairs, and later values
    // are appended behind them with an ampersand.
    EXPECT_EQ(h.Body(), "_CA=2.3&_ENDIAN=0");
    // The value holds the characters that have a meaning in the body. In the expected text &
    // becomes @26, = becomes @3D and @ becomes @40, while the space and the percent sign stay as
    // they are.
    ASSERT_EQ(TERVCLI_SetValue(h.get(), "note", "50% A&B=X@Y"), 0);
    const unsigned char photo[] = {1, 2};
    ASSERT_EQ(TERVCLI_SetVal(h.get(), "photo", photo, 2), 0);
    // A binary value takes two pairs: the key holds the name of a reference key, and that key
    // holds the Base64 text. Bytes 1 and 2 encode to AQI=, whose padding sign is then escaped,
    // giving AQI@3D.
    EXPECT_EQ(h.Body(), "_CA=2.3&_ENDIAN=0&note=50@25 A@26B@3DX@40Y&photo=_BASE64_photo&_BASE64_photo=AQI@3D");
    char* data = nullptr;
    int length = 0;
    ASSERT_EQ(TERVCLI_GetVal(h.get(), "photo", &data, &length), 0);
    ASSERT_EQ(length, 2);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[1], 2);
}

TEST(Handles, ErrorsOfAnAnswerBody) {
    Handle h;
    // The whole body replaced by an answer as a server writes it.
    ASSERT_EQ(TERVCLI_SetValue(h.get(), "", "_ERRNO=17&_ERRMSG=no such account@26more"), 0);
    int number = 0;
    // GetErr and GetErrorMsg take no buffer size, so the caller must bring a buffer large enough
    // for the longest message.
    std::vector<char> message(32001);
    EXPECT_EQ(TERVCLI_GetErr(h.get(), &number, message.data()), 0);
    EXPECT_EQ(number, 17);
    EXPECT_STREQ(message.data(), "no such account&more");
    // Reset so that the next check cannot pass on the number GetErr left behind.
    number = 0;
    EXPECT_EQ(TERVCLI_GetErrorCode(h.get(), &number), 0);
    EXPECT_EQ(number, 17);
    EXPECT_EQ(TERVCLI_GetErrorMsg(h.get(), message.data()), 0);
}

TEST(Handles, NullArgumentsGiveResultsNotCrashes) {
    Handle h;
    char buffer[8];
    // The results tell the cases apart: 2 for a null value, 1 for a null buffer, 3 for a negative
    // length, and 11 for a null key or null outputs in the binary calls.
    EXPECT_EQ(TERVCLI_SetValue(h.get(), "k", nullptr), 2);
    EXPECT_EQ(TERVCLI_GetValue(h.get(), "k", nullptr, 8), 1);
    EXPECT_EQ(TERVCLI_GetValue(h.get(), "k", buffer, -1), 3);
    EXPECT_EQ(TERVCLI_SetVal(h.get(), nullptr, "x", 1), 11);
    EXPECT_EQ(TERVCLI_GetVal(h.get(), "k", nullptr, nullptr), 11);
    EXPECT_NE(TERVCLI_GetCommLen(h.get(), nullptr), 0);
    EXPECT_NE(TERVCLI_GetVersion(h.get(), nullptr), 0);
    EXPECT_NE(TERVCLI_GetErrorCode(h.get(), nullptr), 0);
    EXPECT_NE(TERVCLI_GetErrorMsg(h.get(), nullptr), 0);
    // Both outputs of GetErr are optional, so two null pointers still count as success, unlike the
    // single-output calls above.
    EXPECT_EQ(TERVCLI_GetErr(h.get(), nullptr, nullptr), 0);
}

TEST(Handles, EveryByteValueSetValAcceptsCanBeReadBack) {
    // Keys up to 99 characters are accepted and their values read back, whatever the
    // length of the reference key "_BASE64_" + key; 100 and more are refused with 12.
    struct Case {
        std::size_t keyLength;
        int setResult;
        int getResult;
    };
    // "_BASE64_" adds 8 characters, so a key of 91 has a reference key of 99 and a key of 92 one
    // of 100; the row of lengths crosses that point. The two directions differ at 100: the write
    // is refused with 12 and the read gives 13, while at 101 both give 12.
    const Case cases[] = {{90, 0, 0}, {91, 0, 0}, {92, 0, 0}, {93, 0, 0}, {94, 0, 0},    {95, 0, 0},
                          {96, 0, 0}, {97, 0, 0}, {98, 0, 0}, {99, 0, 0}, {100, 12, 13}, {101, 12, 12}};
    // A zero byte, a byte above the ASCII range and the two separators of the body. Because of the
    // zero, the result has to be compared by length and memcmp, not as a string.
    const unsigned char bytes[] = {0, 0xFF, '&', '='};
    for (const Case& c : cases) {
        // A new handle for each length, so that a value stored for one key cannot affect the next
        // case.
        Handle h;
        ASSERT_EQ(TERVCLI_BeginWrite(h.get()), 0);
        const std::string key(c.keyLength, 'k');
        EXPECT_EQ(TERVCLI_SetVal(h.get(), key.c_str(), bytes, sizeof bytes), c.setResult) << c.keyLength;
        char* data = nullptr;
        int length = -1;
        EXPECT_EQ(TERVCLI_GetVal(h.get(), key.c_str(), &data, &length), c.getResult) << c.keyLength;
        if (c.getResult != 0) continue;
        ASSERT_EQ(length, static_cast<int>(sizeof bytes)) << c.keyLength;
        EXPECT_EQ(std::memcmp(data, bytes, sizeof bytes), 0) << c.keyLength;
    }
}

TEST(Wrapper, MethodsReachTheSameOperations) {
    CTERVCli client;
    ASSERT_EQ(client.BeginWrite(), 0);
    ASSERT_EQ(client.SetValue("a", "1"), 0);
    char value[4];
    ASSERT_EQ(client.GetValue("a", value, 3), 0);
    EXPECT_STREQ(value, "1");
    int length = 0;
    client.GetCommLen(&length);
    // The opening pairs _CA=2.3&_ENDIAN=0 take 17 characters and &a=1 adds 4, which makes 21; no
    // terminator is counted.
    EXPECT_EQ(length, 21);
    int version = 0;
    EXPECT_EQ(client.GetVersion(&version), 0);
    EXPECT_EQ(version, 1);
}

TEST(Wrapper, AssignedWrappersShareOneClientObjectAndFreeItOnce) {
    // Allocated by hand so that its end can be placed after the inner block, where the second
    // wrapper has already been destroyed.
    auto* first = new CTERVCli();
    {
        CTERVCli second;
        second.BeginWrite();
        second.SetValue("own", "x");
        second = *first;  // lets go of its own client object, shares the first one
        // Written through the first wrapper after the assignment and read through the second,
        // which works only if both refer to one client object and not to a copy.
        first->BeginWrite();
        first->SetValue("shared", "yes");
        char value[8];
        ASSERT_EQ(second.GetValue("shared", value, 7), 0);
        EXPECT_STREQ(value, "yes");
        // Self-assignment must not let go of the object that is about to be kept; the read below
        // would then use a released one.
        second = second;
        EXPECT_EQ(second.GetValue("shared", value, 7), 0);
    }
    // The second wrapper is gone; the client object lives on for the first.
    char value[8];
    EXPECT_EQ(first->GetValue("shared", value, 7), 0);
    delete first;
}

}  // namespace

namespace {

TEST(Exports, ConvertThroughTheHandle) {
    Handle h;
    // The members take 2, 2 and 4 bytes, which gives the 8 bytes passed for both buffers with no
    // padding between them.
    const char* declaration = "struct r { short s; char c[2]; int i; };";
    const unsigned char big[] = {0x00, 0x01, 'x', 'y', 0x00, 0x00, 0x00, 0x02};
    unsigned char little[8] = {};
    // The 1 before the source stands for big-endian and the 0 before the destination for
    // little-endian. The short 00 01 becomes 01 00 and the int 00 00 00 02 becomes 02 00 00 00,
    // while the two characters keep their order.
    ASSERT_EQ(TERVCLI_Convert(h.get(), declaration, 1, big, 8, 0, little, 8, 12345), 0);
    const unsigned char expected[] = {0x01, 0x00, 'x', 'y', 0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(little, expected, 8), 0);
    // The record needs 8 bytes, so a destination of 4 is refused with -1.
    EXPECT_EQ(TERVCLI_Convert(h.get(), declaration, 1, big, 8, 0, little, 4, 0), -1);
}

TEST(Exports, CertificateFunctionsCheckTheHandleFirst) {
    // The outputs start with values other than null and zero, so the checks below prove that the
    // refused call itself cleared them.
    char* out = reinterpret_cast<char*>(1);
    int length = 7;
    EXPECT_EQ(TERVCLI_SSLEncrypt(nullptr, "key.pem", "pw", "abc", 3, &out, &length), 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0);
    out = reinterpret_cast<char*>(1);
    EXPECT_EQ(TERVCLI_SSLDecrypt(nullptr, "key.pem", "pw", "abc", 3, &out, &length), 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(TERVCLI_SSLVerifyCertPasswd(nullptr, "key.pem", "pw"), 1);
    EXPECT_EQ(TERVCLI_SSLModifyCertPasswd(nullptr, "key.pem", "pw", "new"), 1);
    EXPECT_EQ(TERVCLI_FreeMemory(nullptr, nullptr), 1);
    char message[64];
    EXPECT_EQ(TERVCLI_SSLGetCertInfo(nullptr, "cert.pem", 1, 0, message, sizeof message), 1);
    // Searching from position 0 for a match at 0 is a test for a prefix; what follows the equals
    // sign is left open.
    EXPECT_EQ(std::string(message).rfind("Invalid parameter hHandle = ", 0), 0u);
    char tiny[8];
    EXPECT_EQ(TERVCLI_SSLGetCertInfo(nullptr, "cert.pem", 1, 0, tiny, sizeof tiny), 1);
    // With 8 bytes the message is cut to 7 characters and still terminated.
    EXPECT_EQ(std::strlen(tiny), 7u);
    Handle h;
    EXPECT_EQ(TERVCLI_FreeMemory(h.get(), nullptr), 0);
    EXPECT_NE(TERVCLI_SSLVerifyCertPasswd(h.get(), "/nonexistent/key.pem", "pw"), 0);
}

TEST(Exports, OptionsAndSystemParameters) {
    Handle h;
    char text[16];
    // The filler shows how far a call writes, since an untouched byte stays #.
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(TERVCLI_GetSystemParam(h.get(), TERVCLI_PARAM_LOGIN_NUMBER, text, 10), 0);
    // The number is right-aligned in the 10 bytes asked for: nine spaces and a 0. The eleventh
    // byte is still #, so no terminator follows and the caller has to add one.
    EXPECT_EQ(std::string(text, 11), "         0#");
    EXPECT_EQ(TERVCLI_GetSystemParam(h.get(), TERVCLI_PARAM_LOGIN_NUMBER, text, 9), 1);
    // The limit for this parameter is 32 characters: 33 are refused with 1 and 32 are accepted.
    EXPECT_EQ(TERVCLI_SetSystemParam(h.get(), TERVCLI_PARAM_TRANSACTION_ID, std::string(33, 't').c_str()), 1);
    EXPECT_EQ(TERVCLI_SetSystemParam(h.get(), TERVCLI_PARAM_TRANSACTION_ID, std::string(32, 't').c_str()), 0);
    EXPECT_EQ(TERVCLI_SetSystemParam(h.get(), TERVCLI_PARAM_LAST_PROGRAM, "x"), 2);
    EXPECT_EQ(TERVCLI_SetSystemParam(h.get(), TERVCLI_PARAM_MESSAGE_ID, "x"), 2);
    EXPECT_EQ(TERVCLI_SetSystemParam(h.get(), TERVCLI_PARAM_CALL_TAG, nullptr), -1);
    EXPECT_EQ(TERVCLI_GetSystemParam(h.get(), TERVCLI_PARAM_CALL_TAG, nullptr, 4), -1);

    int value = -5;
    EXPECT_EQ(TERVCLI_SetOption(h.get(), TERVCLI_OPT_TIMEOUT, &value), 0);
    // Cleared before reading, so that the -5 below must come from the library; a negative timeout
    // is stored unchanged.
    value = 0;
    EXPECT_EQ(TERVCLI_GetOption(h.get(), TERVCLI_OPT_TIMEOUT, &value), 0);
    EXPECT_EQ(value, -5);
    EXPECT_EQ(TERVCLI_SetOptions(h.get(), TERVCLI_OPT_TRACE, &value, 0), 1);
    int off = 0;
    EXPECT_EQ(TERVCLI_SetOptions(h.get(), TERVCLI_OPT_LOGIN, &off, 0), 0);
    EXPECT_EQ(TERVCLI_GetOption(h.get(), TERVCLI_OPT_LOGIN, &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(TERVCLI_SetOption(h.get(), 99, &value), 0);
    EXPECT_EQ(TERVCLI_GetOption(h.get(), -3, &value), 0);

    // Zero-filled and one byte longer than the 24 characters expected, so strlen finds an end even
    // if the call writes none.
    char identity[25] = {};
    EXPECT_EQ(TERVCLI_GetOption(h.get(), TERVCLI_OPT_CLIENT_IDENTITY, identity), 0);
    EXPECT_EQ(std::strlen(identity), 24u);
    char directory[8] = "logs";
    EXPECT_EQ(TERVCLI_SetOption(h.get(), TERVCLI_OPT_TRACE_DIRECTORY, directory), 0);
    char first[8];
    std::memset(first, '#', sizeof first);
    EXPECT_EQ(TERVCLI_GetOption(h.get(), TERVCLI_OPT_TRACE_DIRECTORY, first), 0);
    // The four characters are copied without a terminator, as the # in the fifth byte shows.
    EXPECT_EQ(std::string(first, 5), "logs#");
    std::filesystem::remove_all("logs");

    tagTERVConnectOption record{};
    std::strcpy(record.serverName, "S1");
    std::strcpy(record.groupName, "G1");
    std::strcpy(record.qmgrIp, "file:q.db");
    ASSERT_EQ(TERVCLI_SetConnectOption(h.get(), record), 0);
    // Changing the caller's record after the call must not reach the stored options, so the read
    // below still expects S1.
    std::strcpy(record.serverName, "changed");
    tagTERVConnectOption back{};
    ASSERT_EQ(TERVCLI_GetConnectOption(h.get(), &back), 0);
    EXPECT_STREQ(back.serverName, "S1");
    EXPECT_STREQ(back.groupName, "G1");
}

TEST(Exports, DisconnectRefusalIsProcessWide) {
    Handle a, b;
    int off = 0;
    TERVCLI_SetOption(b.get(), TERVCLI_OPT_LOGIN, &off);  // no logout to send
    int refuse = 1;
    // Set through a but tested through b, because the refusal is not kept per handle. Both
    // disconnect calls then give 100, while SQLDisconnect still reports 0.
    ASSERT_EQ(TERVCLI_SetOption(a.get(), TERVCLI_OPT_REFUSE_DISCONNECT, &refuse), 0);
    EXPECT_EQ(TERVCLI_DisConnect(b.get()), 100);
    EXPECT_EQ(TERVCLI_DisConnectForce(b.get()), 100);
    EXPECT_EQ(TERVCLI_SQLDisconnect(b.get()), 0);
    refuse = 0;
    // The flag has to be cleared again, here through the other handle, or it would stay in force
    // for later tests in the same process.
    TERVCLI_SetOption(b.get(), TERVCLI_OPT_REFUSE_DISCONNECT, &refuse);
    EXPECT_EQ(TERVCLI_DisConnect(b.get()), 0);
}

// An answer that a failed call left complete, loaded as a whole body.
void LoadAnswer(TERVCLI_HANDLE handle, const char* answer) {
    // The order matters: the failed call comes before the load, so the answer replaces whatever
    // the call left in the body. A failed ASSERT here ends this helper, not the test that called
    // it.
    TERVCLI_BeginWrite(handle);
    EXPECT_NE(TERVCLI_CallProgram(handle, "p"), 0);
    ASSERT_EQ(TERVCLI_SetValue(handle, "", answer), 0);
}

// A set header holds name, column count, column names and the number of its first row; _EORS_
// holds the last row number. Row numbers run on across sets, so the second one has the single row
// 3. Cells are escaped twice: x@402Cy becomes x@2Cy as a body value and then x,y as a cell, so its
// comma does not split the row.
constexpr const char* kTwoSets =
    "_ERRNO=0&_RS_1=R;2; a ,b;1&_1=x@402Cy,1&_2=z,2&_EORS_1=2&_RS_2=S;1;c;3&_3=w&_EORS_2=3";

TEST(Exports, RequestTablesThroughBothSurfaces) {
    Handle h;
    ASSERT_EQ(TERVCLI_BeginWrite(h.get()), 0);
    ASSERT_EQ(TERVCLI_RsCreate(h.get(), "T", 2, "a, b"), 0);
    ASSERT_EQ(TERVCLI_RsAddRow(h.get()), 0);
    ASSERT_EQ(TERVCLI_RsSetCol(h.get(), 1, "1"), 0);
    // The names were given as "a, b", yet the column is found as b: the space is ignored in the
    // lookup but kept in the header written to the body.
    ASSERT_EQ(TERVCLI_RsSetColByName(h.get(), "b", "2"), 0);
    ASSERT_EQ(TERVCLI_RsSaveRow(h.get()), 0);
    ASSERT_EQ(TERVCLI_RsNewTable(h.get(), "U", 1, "c"), 0);
    ASSERT_EQ(TERVCLI_RsAddRow(h.get()), 0);
    const unsigned char bytes[] = {0xFB};
    // The byte goes into pairs of its own and the cell receives the name of their key. 0xFB
    // encodes to +w==, which the body shows as +w@3D@3D.
    ASSERT_EQ(TERVCLI_RsSetVal(h.get(), 1, bytes, 1), 0);
    ASSERT_EQ(TERVCLI_RsSaveRow(h.get()), 0);
    // With no row open after the save, this still returns 0, and the expected body shows no trace
    // of it.
    ASSERT_EQ(TERVCLI_RsSetValByName(h.get(), "c", "t", 0), 0);
    const std::string cBody = h.Body();

    CTERVCli client;
    ASSERT_EQ(client.BeginWrite(), 0);
    ASSERT_EQ(client.RsCreate("T", 2, "a, b"), 0);
    ASSERT_EQ(client.RsAddRow(), 0);
    ASSERT_EQ(client.RsSetCol(1, "1"), 0);
    ASSERT_EQ(client.RsSetCol("b", "2"), 0);
    ASSERT_EQ(client.RsSaveRow(), 0);
    ASSERT_EQ(client.RsNewTable("U", 1, "c"), 0);
    ASSERT_EQ(client.RsAddRow(), 0);
    // Writes the reference as plain text, so this body has the same row as the other one but lacks
    // the two pairs with the bytes.
    ASSERT_EQ(client.RsSetColByName("c", "_BLOB_2_1"), 0);
    ASSERT_EQ(client.RsSaveRow(), 0);
    int length = 0;
    ASSERT_EQ(client.GetCommLen(&length), 0);
    // GetCommLen leaves out the terminator, so the buffer needs one more byte; the empty key reads
    // the whole body.
    std::vector<char> body(static_cast<std::size_t>(length) + 1);
    ASSERT_EQ(client.GetValue("", body.data(), length), 0);
    // The end mark of the first table appears once a second one is begun; the second has none,
    // since nothing followed it. The row pair comes last because a row is written when it is
    // saved.
    EXPECT_EQ(cBody,
              "_CA=2.3&_ENDIAN=0&_RS_1=T;2;a, b;1&_1=1,2&_EORS_1=1&_RS_2=U;1;c;2"
              "&_BLOB_2_1=_BASE64__BLOB_2_1&_BASE64__BLOB_2_1=+w@3D@3D&_2=_BLOB_2_1");
    EXPECT_EQ(std::string(body.data()),
              "_CA=2.3&_ENDIAN=0&_RS_1=T;2;a, b;1&_1=1,2&_EORS_1=1&_RS_2=U;1;c;2&_2=_BLOB_2_1");
}

// The cursor operations under their two names read the same answer the same way; a
// fetch past the end leaves the cells of the last row.
TEST(Exports, ResultSetNamesAgree) {
    // One set of function pointers per naming family, so the same steps run over both and the
    // results can be compared as text.
    struct Surface {
        int (*fetch)(TERVCLI_HANDLE);
        int (*more)(TERVCLI_HANDLE);
        int (*scroll)(TERVCLI_HANDLE, int, int);
        int (*cursorName)(TERVCLI_HANDLE, char*, int);
        int (*colNames)(TERVCLI_HANDLE, char*, int);
        int (*colName)(TERVCLI_HANDLE, int, char*, int);
    };
    const Surface rs{TERVCLI_RsFetchRow,      TERVCLI_RsMore,        TERVCLI_RsFetchRowScroll,
                     TERVCLI_RsGetCursorName, TERVCLI_RsGetColNames, TERVCLI_RsGetColName};
    const Surface sql{TERVCLI_SQLFetch,         TERVCLI_SQLMoreResults, TERVCLI_SQLFetchScroll,
                      TERVCLI_SQLGetCursorName, TERVCLI_SQLGetColNames, TERVCLI_SQLGetColName};
    std::vector<std::string> transcripts;
    for (const Surface* surface : {&rs, &sql}) {
        Handle h;
        LoadAnswer(h.get(), kTwoSets);
        int columns = 0;
        ASSERT_EQ(TERVCLI_SQLNumResultCols(h.get(), &columns), 0);
        std::string transcript = std::to_string(columns);
        char text[64];
        // Three fetches over two rows: the third returns 1 and the cells still read z and 2.
        for (int step = 0; step < 3; ++step) {
            transcript += " f" + std::to_string(surface->fetch(h.get()));
            TERVCLI_RsGetCol(h.get(), 1, text);
            transcript += text;
            TERVCLI_RsGetColByName(h.get(), "b", text);
            transcript += text;
        }
        transcript += " s" + std::to_string(surface->scroll(h.get(), 2, 0));
        surface->cursorName(h.get(), text, sizeof text);
        transcript += std::string(" ") + text;
        surface->colNames(h.get(), text, sizeof text);
        transcript += std::string(" ") + text;
        surface->colName(h.get(), 1, text, sizeof text);
        transcript += std::string(" [") + text + "]";
        // The first call moves to set S with 0; the second finds no further set, returns 1 and
        // stays on S.
        transcript += " m" + std::to_string(surface->more(h.get()));
        surface->cursorName(h.get(), text, sizeof text);
        transcript += std::string(" ") + text + " m" + std::to_string(surface->more(h.get()));
        int rows = 0, tableRows = 0, tableColumns = 0;
        TERVCLI_RsGetRowNum(h.get(), &rows);
        TERVCLI_RsGetColNum(h.get(), &columns);
        transcript += " " + std::to_string(rows) + "x" + std::to_string(columns);
        transcript += " tl" + std::to_string(TERVCLI_RsGetTableRowNum(h.get(), 1, &tableRows)) +
                      std::to_string(TERVCLI_RsGetTableColNum(h.get(), 1, &tableColumns));
        char* data = nullptr;
        int length = 0;
        transcript += " v" + std::to_string(TERVCLI_RsGetVal(h.get(), 1, &data, &length)) +
                      std::to_string(TERVCLI_RsGetValByName(h.get(), "c", &data, &length));
        transcript += " o" + std::to_string(TERVCLI_RsOpen(h.get())) + " c" + std::to_string(TERVCLI_RsClose(h.get()));
        transcripts.push_back(transcript);
    }
    EXPECT_EQ(transcripts[0], "2 f0x,y1 f0z2 f1z2 s0 R  a ,b [a] m0 S m1 1x1 tl44 v00 o0 c0");
    // Differs from the line above in one place: the Rs call trims the column name to a, while the
    // SQL call returns it with its spaces.
    EXPECT_EQ(transcripts[1], "2 f0x,y1 f0z2 f1z2 s0 R  a ,b [ a ] m0 S m1 1x1 tl44 v00 o0 c0");
}

TEST(Exports, ClassOverloadsByNameAreTheByNameOperations) {
    CTERVCli client;
    ASSERT_EQ(client.BeginWrite(), 0);
    EXPECT_NE(client.CallProgram("p"), 0);
    ASSERT_EQ(client.SetValue("", kTwoSets), 0);
    ASSERT_EQ(client.RsOpen(), 0);
    ASSERT_EQ(client.SQLFetch(), 0);
    char byName[16], overload[16];
    // Includes a name with spaces around it and one that does not exist, so the overload must
    // agree on trimming and on failure too.
    for (const char* name : {"a", "b", " a ", "missing"}) {
        const int expected = client.RsGetColByName(name, byName);
        EXPECT_EQ(client.RsGetCol(name, overload), expected) << name;
        EXPECT_STREQ(overload, byName) << name;
    }
    int columns = 0, rows = 0;
    EXPECT_EQ(client.SQLNumResultCols(&columns), 0);
    EXPECT_EQ(client.RsGetColNum(&columns), 0);
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(client.RsGetRowNum(&rows), 0);
    EXPECT_EQ(rows, 2);
    char text[32];
    EXPECT_EQ(client.RsGetColName(2, text, sizeof text), 0);
    EXPECT_EQ(client.SQLGetColName(2, text, sizeof text), 0);
    EXPECT_EQ(client.RsGetColNames(text, sizeof text), 0);
    EXPECT_EQ(client.SQLGetColNames(text, sizeof text), 0);
    EXPECT_EQ(client.RsGetCursorName(text, sizeof text), 0);
    EXPECT_EQ(client.SQLGetCursorName(text, sizeof text), 0);
    EXPECT_EQ(client.RsGetTableColNum(1, &columns), 4);
    EXPECT_EQ(client.RsGetTableRowNum(1, &rows), 4);
    // The row was first moved by SQLFetch, so this reaches the second one: both families drive the
    // same cursor. In the same way RsMore takes the last set and SQLMoreResults then gives 1.
    EXPECT_EQ(client.RsFetchRow(), 0);
    EXPECT_EQ(client.RsMore(), 0);
    EXPECT_EQ(client.SQLMoreResults(), 1);
    EXPECT_EQ(client.RsClose(), 0);
}

}  // namespace
