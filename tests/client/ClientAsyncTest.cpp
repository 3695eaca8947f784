// The client object's asynchronous and raw-body operations where no server is
// involved: GetReply's refusals, failed sends, and the communication area.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "client/ClientObject.h"

namespace {

MessageControl ZeroedRecord() {
    MessageControl record;
    std::memset(&record, 0, sizeof record);
    return record;
}

std::string Area(CTERVCliBase& client) {
    char* area = nullptr;
    EXPECT_EQ(client.GetCommArea(&area), 0);
    return area != nullptr ? std::string(area) : std::string();
}

struct RefusalCase {
    const char* name;
    std::function<void(MessageControl&)> fill;
    int expected;
};

// A client object that never connected has no server entry in use: its name is empty.
TEST(ClientAsync, GetReplyRefusesInOrderAndChangesNothing) {
    const RefusalCase cases[] = {
        {"another server entry", [](MessageControl& r) { std::strcpy(r.id, "TELLER1"); }, 50},
        {"another server entry even when complete",
         [](MessageControl& r) {
             std::strcpy(r.id, "TELLER1");
             r.flags = 1;
         },
         50},
        {"last package received",
         [](MessageControl& r) {
             r.flags = 3;
             std::strcpy(r.msgId, "ID");
         },
         1},
        {"no message id", [](MessageControl& r) { std::strcpy(r.corrId, "5"); }, 2},
    };
    CTERVCliBase client;
    for (const RefusalCase& refusal : cases) {
        ASSERT_EQ(client.SetCommArea("_CA=2.3&kept=1"), 0);
        MessageControl record = ZeroedRecord();
        refusal.fill(record);
        const MessageControl before = record;
        EXPECT_EQ(client.GetReply(&record), refusal.expected) << refusal.name;
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << refusal.name;
        EXPECT_EQ(Area(client), "_CA=2.3&kept=1") << refusal.name;
    }
    EXPECT_EQ(client.GetReply(nullptr), 2);
}

TEST(ClientAsync, FailedSendLeavesTheRecordAsItWas) {
    CTERVCliBase client;
    for (const bool commit : {false, true}) {
        client.BeginWrite();
        client.SetValue("k", "v");
        MessageControl record = ZeroedRecord();
        std::strcpy(record.msgId, "EARLIER");
        record.expiry = 1;
        const MessageControl before = record;
        const int result =
            commit ? client.ACallProgramAndCommit("echo", &record) : client.ACallProgram("echo", &record);
        EXPECT_NE(result, 0) << commit;
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << commit;
        EXPECT_EQ(Area(client), "") << "no answer came: the request is gone";
    }
}

TEST(ClientAsync, FailedCallExWritesNoOutArgumentsAndKeepsNoRequest) {
    CTERVCliBase client;
    client.SetCommArea("_CA=2.3&kept=1");
    const char body[] = {'a', '\0', 'b'};
    char* answer = nullptr;
    int answerLength = -3;
    EXPECT_NE(client.CallEx("echo", body, sizeof body, &answer, &answerLength), 0);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(answerLength, -3);
    EXPECT_EQ(Area(client), "");
}

TEST(ClientAsync, CommunicationAreaIsTheRequestBuffer) {
    CTERVCliBase client;
    client.BeginWrite();
    EXPECT_EQ(Area(client), "_CA=2.3&_ENDIAN=0");
    const std::string texts[] = {"a=1&b=2", "", std::string(50000, 'x'), "_CA=2.3&after=growth"};
    for (const std::string& text : texts) {
        ASSERT_EQ(client.SetCommArea(text.c_str()), 0) << text.size();
        EXPECT_EQ(Area(client), text);
        int length = -1;
        client.GetCommLen(&length);
        EXPECT_EQ(length, static_cast<int>(text.size()));
    }
    char value[16] = {};
    EXPECT_EQ(client.GetValue("after", value, sizeof value - 1), 0);
    EXPECT_STREQ(value, "growth");
    EXPECT_EQ(client.GetCommArea(nullptr), 1);
    EXPECT_NE(client.SetCommArea(nullptr), 0);
    EXPECT_EQ(Area(client), "_CA=2.3&after=growth");
}

}  // namespace
