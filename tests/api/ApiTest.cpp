// The C interface and the wrapper class, used as an application uses them.
#include "TERVCli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Handle {
public:
    Handle() { EXPECT_EQ(TERVCLI_Init(&handle_), 0); }
    ~Handle() { EXPECT_EQ(TERVCLI_Exit(handle_), 0); }
    TERVCLI_HANDLE get() const { return handle_; }

private:
    TERVCLI_HANDLE handle_ = nullptr;
};

std::string Body(TERVCLI_HANDLE handle) {
    int length = 0;
    EXPECT_EQ(TERVCLI_GetCommLen(handle, &length), 0);
    std::vector<char> out(static_cast<std::size_t>(length) + 1);
    EXPECT_EQ(TERVCLI_GetValue(handle, "", out.data(), length > 0 ? length : 1), 0);
    return out.data();
}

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
    EXPECT_EQ(Body(h.get()), "_CA=2.3&_ENDIAN=0");
    ASSERT_EQ(TERVCLI_SetValue(h.get(), "note", "50% A&B=X@Y"), 0);
    const unsigned char photo[] = {1, 2};
    ASSERT_EQ(TERVCLI_SetVal(h.get(), "photo", photo, 2), 0);
    EXPECT_EQ(Body(h.get()), "_CA=2.3&_ENDIAN=0&note=50@25 A@26B@3DX@40Y&photo=_BASE64_photo&_BASE64_photo=AQI@3D");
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
