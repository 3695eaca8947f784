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
    EXPECT_EQ(h.Body(), "_CA=2.3&_ENDIAN=0");
    ASSERT_EQ(TERVCLI_SetValue(h.get(), "note", "50% A&B=X@Y"), 0);
    const unsigned char photo[] = {1, 2};
    ASSERT_EQ(TERVCLI_SetVal(h.get(), "photo", photo, 2), 0);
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
    std::vector<char> message(32001);
    EXPECT_EQ(TERVCLI_GetErr(h.get(), &number, message.data()), 0);
    EXPECT_EQ(number, 17);
    EXPECT_STREQ(message.data(), "no such account&more");
    number = 0;
    EXPECT_EQ(TERVCLI_GetErrorCode(h.get(), &number), 0);
    EXPECT_EQ(number, 17);
    EXPECT_EQ(TERVCLI_GetErrorMsg(h.get(), message.data()), 0);
}

TEST(Handles, NullArgumentsGiveResultsNotCrashes) {
    Handle h;
    char buffer[8];
    EXPECT_EQ(TERVCLI_SetValue(h.get(), "k", nullptr), 2);
    EXPECT_EQ(TERVCLI_GetValue(h.get(), "k", nullptr, 8), 1);
    EXPECT_EQ(TERVCLI_GetValue(h.get(), "k", buffer, -1), 3);
    EXPECT_EQ(TERVCLI_SetVal(h.get(), nullptr, "x", 1), 11);
    EXPECT_EQ(TERVCLI_GetVal(h.get(), "k", nullptr, nullptr), 11);
    EXPECT_NE(TERVCLI_GetCommLen(h.get(), nullptr), 0);
    EXPECT_NE(TERVCLI_GetVersion(h.get(), nullptr), 0);
    EXPECT_NE(TERVCLI_GetErrorCode(h.get(), nullptr), 0);
    EXPECT_NE(TERVCLI_GetErrorMsg(h.get(), nullptr), 0);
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
    const Case cases[] = {{90, 0, 0}, {91, 0, 0}, {92, 0, 0}, {93, 0, 0}, {94, 0, 0},    {95, 0, 0},
                          {96, 0, 0}, {97, 0, 0}, {98, 0, 0}, {99, 0, 0}, {100, 12, 13}, {101, 12, 12}};
    const unsigned char bytes[] = {0, 0xFF, '&', '='};
    for (const Case& c : cases) {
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
    EXPECT_EQ(length, 21);
    int version = 0;
    EXPECT_EQ(client.GetVersion(&version), 0);
    EXPECT_EQ(version, 1);
}

TEST(Wrapper, AssignedWrappersShareOneClientObjectAndFreeItOnce) {
    auto* first = new CTERVCli();
    {
        CTERVCli second;
        second.BeginWrite();
        second.SetValue("own", "x");
        second = *first;  // lets go of its own client object, shares the first one
        first->BeginWrite();
        first->SetValue("shared", "yes");
        char value[8];
        ASSERT_EQ(second.GetValue("shared", value, 7), 0);
        EXPECT_STREQ(value, "yes");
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
    const char* declaration = "struct r { short s; char c[2]; int i; };";
    const unsigned char big[] = {0x00, 0x01, 'x', 'y', 0x00, 0x00, 0x00, 0x02};
    unsigned char little[8] = {};
    ASSERT_EQ(TERVCLI_Convert(h.get(), declaration, 1, big, 8, 0, little, 8, 12345), 0);
    const unsigned char expected[] = {0x01, 0x00, 'x', 'y', 0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(little, expected, 8), 0);
    EXPECT_EQ(TERVCLI_Convert(h.get(), declaration, 1, big, 8, 0, little, 4, 0), -1);
}

TEST(Exports, CertificateFunctionsCheckTheHandleFirst) {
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
    EXPECT_EQ(std::string(message).rfind("Invalid parameter hHandle = ", 0), 0u);
    char tiny[8];
    EXPECT_EQ(TERVCLI_SSLGetCertInfo(nullptr, "cert.pem", 1, 0, tiny, sizeof tiny), 1);
    EXPECT_EQ(std::strlen(tiny), 7u);
    Handle h;
    EXPECT_EQ(TERVCLI_FreeMemory(h.get(), nullptr), 0);
    EXPECT_NE(TERVCLI_SSLVerifyCertPasswd(h.get(), "/nonexistent/key.pem", "pw"), 0);
}

TEST(Exports, OptionsAndSystemParameters) {
    Handle h;
    char text[16];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(TERVCLI_GetSystemParam(h.get(), TERVCLI_PARAM_LOGIN_NUMBER, text, 10), 0);
    EXPECT_EQ(std::string(text, 11), "         0#");
    EXPECT_EQ(TERVCLI_GetSystemParam(h.get(), TERVCLI_PARAM_LOGIN_NUMBER, text, 9), 1);
    EXPECT_EQ(TERVCLI_SetSystemParam(h.get(), TERVCLI_PARAM_TRANSACTION_ID, std::string(33, 't').c_str()), 1);
    EXPECT_EQ(TERVCLI_SetSystemParam(h.get(), TERVCLI_PARAM_TRANSACTION_ID, std::string(32, 't').c_str()), 0);
    EXPECT_EQ(TERVCLI_SetSystemParam(h.get(), TERVCLI_PARAM_LAST_PROGRAM, "x"), 2);
    EXPECT_EQ(TERVCLI_SetSystemParam(h.get(), TERVCLI_PARAM_MESSAGE_ID, "x"), 2);
    EXPECT_EQ(TERVCLI_SetSystemParam(h.get(), TERVCLI_PARAM_CALL_TAG, nullptr), -1);
    EXPECT_EQ(TERVCLI_GetSystemParam(h.get(), TERVCLI_PARAM_CALL_TAG, nullptr, 4), -1);

    int value = -5;
    EXPECT_EQ(TERVCLI_SetOption(h.get(), TERVCLI_OPT_TIMEOUT, &value), 0);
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

    char identity[25] = {};
    EXPECT_EQ(TERVCLI_GetOption(h.get(), TERVCLI_OPT_CLIENT_IDENTITY, identity), 0);
    EXPECT_EQ(std::strlen(identity), 24u);
    char directory[8] = "logs";
    EXPECT_EQ(TERVCLI_SetOption(h.get(), TERVCLI_OPT_TRACE_DIRECTORY, directory), 0);
    char first[8];
    std::memset(first, '#', sizeof first);
    EXPECT_EQ(TERVCLI_GetOption(h.get(), TERVCLI_OPT_TRACE_DIRECTORY, first), 0);
    EXPECT_EQ(std::string(first, 5), "logs#");
    std::filesystem::remove_all("logs");

    tagTERVConnectOption record{};
    std::strcpy(record.serverName, "S1");
    std::strcpy(record.groupName, "G1");
    std::strcpy(record.qmgrIp, "file:q.db");
    ASSERT_EQ(TERVCLI_SetConnectOption(h.get(), record), 0);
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
    ASSERT_EQ(TERVCLI_SetOption(a.get(), TERVCLI_OPT_REFUSE_DISCONNECT, &refuse), 0);
    EXPECT_EQ(TERVCLI_DisConnect(b.get()), 100);
    EXPECT_EQ(TERVCLI_DisConnectForce(b.get()), 100);
    EXPECT_EQ(TERVCLI_SQLDisconnect(b.get()), 0);
    refuse = 0;
    TERVCLI_SetOption(b.get(), TERVCLI_OPT_REFUSE_DISCONNECT, &refuse);
    EXPECT_EQ(TERVCLI_DisConnect(b.get()), 0);
}

}  // namespace
