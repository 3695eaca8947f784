// The keys of the five publish/subscribe requests, in order, and the record updates.
// Fields of the packed record are compared by value: a reference to one may be misaligned.
#include "pubsub/PubSubRequests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace terv::pubsub {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copying the keys into plain string pairs lets a whole request be compared with one EXPECT_EQ.
// Vector equality goes element by element, so a swapped, missing or additional key fails just as a
// wrong value does.
Pairs PairsOf(const RequestKeys& keys) {
    Pairs pairs;
    for (const RequestKey& key : keys) pairs.emplace_back(key.key, key.value);
    return pairs;
}

// The memset comes first because the members not set below, such as sendTime and corrId, would
// otherwise hold indeterminate bytes.
MessageControl FilledRecord() {
    MessageControl control;
    std::memset(&control, 0, sizeof control);
    control.flags = 5;
    std::strcpy(control.id, "S17");
    std::strcpy(control.msgId, "ABCDEFGHIJKLMNOPQRSTUVWX");
    control.expiry = -3;
    control.priority = 9;
    return control;
}

TEST(PubSubRequests, EachRequestWritesItsKeysInOrder) {
    const MessageControl control = FilledRecord();
    // Must stay equal to the msgId text that FilledRecord copies in.
    const std::string id = "ABCDEFGHIJKLMNOPQRSTUVWX";
    struct Case {
        const char* name;
        RequestKeys keys;
        Pairs expected;
    };
    // The expiry of -3 shows that a negative number is written with its sign. Unsubscribe carries
    // the id alone and deregisterpublisher both ids. Keys without a value, such as trigger, are
    // still expected, with an empty text. The message "a&b=c" is expected unchanged, so no
    // escaping happens at this stage.
    const Case cases[] = {
        {"subscribe",
         SubscribeKeys(control, "h,1,u,e,q", "topic", "filter*"),
         {{"function", "subscribe"},
          {"expiry", "-3"},
          {"flags", "5"},
          {"msgid", id},
          {"initstring", "h,1,u,e,q"},
          {"topic", "topic"},
          {"filter", "filter*"},
          {"trigger", ""}}},
        {"unsubscribe", UnsubscribeKeys(control), {{"function", "unsubscribe"}, {"id", "S17"}}},
        {"registerpublisher",
         RegisterPublisherKeys(control, ""),
         {{"function", "registerpublisher"}, {"topic", ""}, {"expiry", "-3"}, {"flags", "5"}, {"msgid", id}}},
        {"deregisterpublisher",
         DeregisterPublisherKeys(control),
         {{"function", "deregisterpublisher"}, {"expiry", "-3"}, {"flags", "5"}, {"id", "S17"}, {"msgid", id}}},
        {"publish",
         PublishKeys(control, "news", "a&b=c", 99),
         {{"function", "publish"},
          {"expiry", "-3"},
          {"flags", "5"},
          {"msgid", id},
          {"priority", "9"},
          {"topic", "news"},
          {"length", "99"},
          {"message", "a&b=c"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(PairsOf(c.keys), c.expected) << c.name;
}

// Zero numbers arrive as "0" and empty texts as empty values; neither makes a key drop out of the
// list.
TEST(PubSubRequests, ZeroedRecordSendsEmptyTextsAndZeros) {
    MessageControl control;
    std::memset(&control, 0, sizeof control);
    const Pairs pairs = PairsOf(DeregisterPublisherKeys(control));
    EXPECT_EQ(pairs,
              (Pairs{{"function", "deregisterpublisher"}, {"expiry", "0"}, {"flags", "0"}, {"id", ""}, {"msgid", ""}}));
}

TEST(PubSubRequests, FieldsWithoutTerminatorAreReadWithinTheirWidth) {
    MessageControl control;
    // With 'z' in every byte no text field has a null in it, so a reader that searched for one
    // would run on into the neighbouring field. The fill also lands in expiry and flags, which are
    // therefore set back to 0.
    std::memset(&control, 'z', sizeof control);
    control.expiry = 0;
    control.flags = 0;
    const Pairs pairs = PairsOf(DeregisterPublisherKeys(control));
    // Positions 3 and 4 are id and msgid in the key order of deregisterpublisher. The expected
    // lengths are the full widths, 27 and 33, one more than the longest texts that leave room for
    // a terminator.
    EXPECT_EQ(pairs[3].second, std::string(27, 'z'));
    EXPECT_EQ(pairs[4].second, std::string(33, 'z'));
}

TEST(PubSubRequests, SubscriptionFillsTheFourFields) {
    MessageControl control = FilledRecord();
    // Filling corrId to its end means a name stored without a terminator would show up with 'q'
    // characters behind it.
    std::memset(control.corrId, 'q', sizeof control.corrId);
    // The server name of 40 characters and the id of 30 are too long on purpose: they must be cut
    // to 32 and 26, each still followed by a null.
    RecordSubscription(control, 1234567890123LL, std::string(40, 'N'), "MID", std::string(30, 'i'));
    EXPECT_EQ(std::int64_t{control.sendTime}, 1234567890123LL);
    EXPECT_EQ(std::string(control.corrId), std::string(32, 'N'));
    // "MID" and its terminator take bytes 0 to 3. FilledRecord had put 24 letters here, so
    // leftovers of the old id would be found from byte 4 on.
    EXPECT_STREQ(control.msgId, "MID");
    EXPECT_EQ(std::string(control.id), std::string(26, 'i'));
    // The rest of each field is cleared.
    for (std::size_t i = 4; i < sizeof control.msgId; ++i) EXPECT_EQ(control.msgId[i], '\0') << i;
    // These three belong to the caller's request and must survive the update.
    EXPECT_EQ(std::int64_t{control.flags}, 5);
    EXPECT_EQ(std::int64_t{control.expiry}, -3);
    EXPECT_EQ(std::int64_t{control.priority}, 9);
}

TEST(PubSubRequests, RegistrationLeavesSendTimeAndServerName) {
    MessageControl control = FilledRecord();
    control.sendTime = 77;
    std::strcpy(control.corrId, "TELLER1");
    // Only msgId and id may change here. The empty last argument has to overwrite the "S17" from
    // FilledRecord, not leave it standing.
    RecordRegistration(control, "NEWID", "");
    EXPECT_EQ(std::int64_t{control.sendTime}, 77);
    EXPECT_STREQ(control.corrId, "TELLER1");
    EXPECT_STREQ(control.msgId, "NEWID");
    EXPECT_STREQ(control.id, "");
}

}  // namespace
}  // namespace terv::pubsub
