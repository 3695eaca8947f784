// The client object's publish/subscribe operations without a server: refused
// arguments, the checks made before anything is sent, and a failed call that leaves
// the record as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/ClientObject.h"
#include "codes/LibraryCodes.h"

namespace {

// The refusal of a null argument, as applications see it.
constexpr int kNull = -1;
// Ties the literal to the library's constant: if one of them changes, the build stops here.
static_assert(terv::kPublishNullArgument == kNull);

// The memset fixes the bytes behind the short strings too, so that the tests can compare whole
// records with memcmp.
MessageControl PatternRecord() {
    MessageControl control;
    std::memset(&control, 0, sizeof control);
    std::strcpy(control.id, "S1");
    std::strcpy(control.msgId, "MESSAGE-ID");
    std::strcpy(control.corrId, "TELLER1");
    control.expiry = 1;
    return control;
}

std::string Body(CTERVCliBase& client) {
    // The array starts as zeros and its last byte is not offered to GetValue, so the text stays
    // terminated.
    char body[256] = {};
    client.GetValue("", body, sizeof body - 1);
    return body;
}

// The calls run while the case array is being filled, all on the same client and record. The
// comparisons after the loop therefore cover every call at once. The expected codes also fix the
// order of the checks: Subscribe with an empty topic and a null record gives 1, so the topic is
// looked at before the record. A null topic gives 1 from Subscribe and Publish but kNull from
// RegisterPublisher.
TEST(ClientPubSub, NullArgumentsAndMissingTopicsChangeNothing) {
    CTERVCliBase client;
    client.BeginWrite();
    client.SetValue("kept", "1");
    const std::string before = Body(client);
    MessageControl record = PatternRecord();
    const MessageControl original = record;
    // Seven marks and the terminator fill the eight bytes, so text delivered by a refused receive
    // would show.
    char buffer[8] = "#######";
    struct Case {
        const char* name;
        int result;
        int expected;
    };
    const Case cases[] = {
        {"subscribe null topic", client.Subscribe(&record, nullptr, ""), 1},
        {"subscribe empty topic", client.Subscribe(&record, "", ""), 1},
        {"subscribe empty topic, null record", client.Subscribe(nullptr, "", ""), 1},
        {"subscribe null record", client.Subscribe(nullptr, "t", ""), kNull},
        {"subscribe null filter", client.Subscribe(&record, "t", nullptr), kNull},
        {"unsubscribe null record", client.Unsubscribe(nullptr), kNull},
        {"register null record", client.RegisterPublisher(nullptr, "t"), kNull},
        {"register null topic", client.RegisterPublisher(&record, nullptr), kNull},
        {"deregister null record", client.DeregisterPublisher(nullptr), kNull},
        {"publish empty topic", client.Publish(&record, "", "m", 1), 1},
        {"publish null topic", client.Publish(&record, nullptr, "m", 1), 1},
        {"publish null record", client.Publish(nullptr, "t", "m", 1), kNull},
        {"publish null message", client.Publish(&record, "t", nullptr, 1), kNull},
        {"receive null record", client.ReceivePublication(nullptr, buffer, 8), kNull},
        {"receive null buffer", client.ReceivePublication(&record, nullptr, 8), kNull},
        {"receive length 0", client.ReceivePublication(&record, buffer, 0), kNull},
        {"receive length -1", client.ReceivePublication(&record, buffer, -1), kNull},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
    EXPECT_EQ(Body(client), before);
    EXPECT_EQ(std::memcmp(&record, &original, sizeof record), 0);
    EXPECT_STREQ(buffer, "#######");
}

TEST(ClientPubSub, ReceiveForAnotherServerEntryIsRefusedBeforeWaiting) {
    CTERVCliBase client;
    MessageControl record = PatternRecord();
    char buffer[8] = "#######";
    // Not connected: the entry in use has no name, which no record's corrId matches.
    EXPECT_EQ(client.ReceivePublication(&record, buffer, 8), 101);
    // An empty corrId is the near miss: as plain text it would equal the missing name of the
    // entry, yet the call must still give 101.
    std::memset(record.corrId, 0, sizeof record.corrId);
    EXPECT_EQ(client.ReceivePublication(&record, buffer, 8), 101);
    EXPECT_STREQ(buffer, "#######");
}

// These arguments pass the null and empty checks, so the calls fail later, for want of a server.
// Only a result other than 0 is asked for, not a particular code; what counts is that no byte of
// the record has changed.
TEST(ClientPubSub, FailedCallLeavesTheRecord) {
    CTERVCliBase client;
    MessageControl record = PatternRecord();
    const MessageControl original = record;
    EXPECT_NE(client.Subscribe(&record, "t", ""), 0);
    EXPECT_NE(client.RegisterPublisher(&record, "t"), 0);
    EXPECT_NE(client.Publish(&record, "t", "m", 1), 0);
    EXPECT_EQ(std::memcmp(&record, &original, sizeof record), 0);
}

}  // namespace
