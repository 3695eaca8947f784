// The program "system" over a real SQLite database file: subscriptions and publisher
// registrations, the address checks, filters, expiry by the given clock, and the
// deliveries a publish hands to the queue worker.
#include "server/PubSub.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <utility>

#include "platform/tervcrypt/tervcrypt.h"
#include "server/AnswerBody.h"
#include "tests/support/TemporaryFolder.h"

namespace terv::server {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The buffer is zeroed and one character longer than the 42 asked for, so the text still ends at a
// zero when all 42 are filled.
std::string AddressEnciphered(const char* user, const char* password) {
    char text[43] = {};
    EncryptPassword(user, password, text, 42);
    return text;
}

// Five parts joined by commas: host, port, user, enciphered password, answer queue. Address("bob",
// "pw2") gives "file:q.db,0,bob,", the enciphered text and ",ANS". A sixth part makes the address
// invalid, as a case below shows.
std::string Address(const char* user, const char* password, const char* queue = "ANS") {
    return std::string("file:q.db,0,") + user + "," + AddressEnciphered(user, password) + "," + queue;
}

// Alice's password is a parameter so that a test can swap in a second set of users in which it has
// changed; bob is there for the requests made under a foreign name.
Credentials Users(const char* alicePassword = "pw") {
    std::string error;
    std::optional<Credentials> users =
        Credentials::Parse(*MakeUsersLine("alice", alicePassword) + "\n" + *MakeUsersLine("bob", "pw2"), &error);
    // An ASSERT_ macro returns without a value and would not compile in this function, hence
    // EXPECT_.
    EXPECT_TRUE(users) << error;
    return std::move(*users);
}

class SystemProgramTest : public ::testing::Test {
protected:
    void SetUp() override { Open(); }
    void TearDown() override { database_.reset(); }
    void Open() {
        // Closes the old connection before the same file is opened again; assigning alone would
        // keep it open until the new one exists.
        database_.reset();
        std::string error;
        database_ = DatabaseConnection::Open(folder_.File("data.db"), 200, &error);
        ASSERT_TRUE(database_) << error;
    }

    // Runs "system" in a transaction of its own, committed when it succeeds.
    ProgramResult Run(const Pairs& pairs, std::int64_t now = 1000, const char* user = "alice",
                      const std::string& messageId = "MSG-1", bool insideTransaction = false) {
        // The pairs are written by the body encoder and read back by RequestParameters, so a value
        // such as "sport: 3-1 & more" arrives whole despite its "&".
        AnswerBody body;
        for (const auto& [key, value] : pairs) body.Add(key, value);
        const std::string text = body.TakeText();
        const RequestParameters parameters(text);
        const std::atomic<bool> stopping{false};
        ProgramContext context{parameters, database_.get(), stopping};
        context.userName = user;
        context.messageId = messageId;
        // A pointer to the member, not a set of its own: a test that assigns users_ between two
        // runs changes what the next run checks against.
        context.credentials = &users_;
        context.insideTransaction = insideTransaction;
        EXPECT_TRUE(database_->Begin());
        // The time is handed in, so the expiry tests step through seconds without waiting.
        ProgramResult result = RunSystemAt(context, now);
        // A refusal by "system" still has return code 0 and shows in _ERRNO, so the refused
        // requests in these tests are committed as well. A test that finds nothing stored
        // afterwards therefore does not owe it to the rollback.
        if (result.returnCode == 0)
            EXPECT_TRUE(database_->Commit());
        else
            database_->Rollback();
        return result;
    }

    static std::string Value(const ProgramResult& result, const char* key) {
        return RequestParameters(result.body).Get(key).value_or("<none>");
    }

    // messageId plays the part of the id the request's message had; deliveries for the
    // subscription carry it. The returned id ("S1" and so on) is another one, needed for
    // unsubscribing.
    std::string Subscribe(const std::string& topic, const std::string& filter, const std::string& messageId,
                          std::int64_t now = 1000, const char* expiry = "0") {
        const ProgramResult result = Run({{"function", "subscribe"},
                                          {"expiry", expiry},
                                          {"initstring", Address("alice", "pw")},
                                          {"topic", topic},
                                          {"filter", filter}},
                                         now, "alice", messageId);
        EXPECT_EQ(Value(result, "_ERRNO"), "0") << result.body;
        EXPECT_TRUE(result.commitAfterAnswer);
        return Value(result, "id");
    }

    // Returns the id for deregistering, such as "P1". Publishing names the registration by
    // messageId instead.
    std::string Register(const std::string& topic, const std::string& messageId, std::int64_t now = 1000,
                         const char* expiry = "0") {
        const ProgramResult result =
            Run({{"function", "registerpublisher"}, {"topic", topic}, {"expiry", expiry}}, now, "alice", messageId);
        EXPECT_EQ(Value(result, "_ERRNO"), "0") << result.body;
        return Value(result, "id");
    }

    // publisherId is the message id given to Register, not the "P1" it returned. The length is a
    // fixed 77 that does not follow the message, so a delivery showing 77 has passed on the
    // publisher's value.
    ProgramResult Publish(const std::string& topic, const std::string& message, const std::string& publisherId,
                          std::int64_t now = 1000, const char* user = "alice") {
        return Run({{"function", "publish"},
                    {"expiry", "0"},
                    {"msgid", publisherId},
                    {"priority", "4"},
                    {"topic", topic},
                    {"length", "77"},
                    {"message", message}},
                   now, user);
    }

    // Members are destroyed in reverse order, so the folder object must stay declared before the
    // connection to a file in it.
    test::TemporaryFolder folder_{"tervd-pubsub"};
    std::unique_ptr<DatabaseConnection> database_;
    Credentials users_ = Users();
};

TEST(FilterMatches, AnyPrefixOrExact) {
    struct Case {
        const char* filter;
        const char* message;
        bool matches;
    };
    // A star counts as a wildcard at the end of the filter; in "a*c" it is an ordinary character.
    // "abc*" also takes "abc" itself, with nothing after the prefix, and case matters.
    const Case cases[] = {
        {"", "anything", true},   {"*", "", true},       {"*", "x", true},        {"abc*", "abc", true},
        {"abc*", "abcdef", true}, {"abc*", "ab", false}, {"abc*", "xabc", false}, {"abc", "abc", true},
        {"abc", "abcd", false},   {"a*c", "abc", false}, {"a*c", "a*c", true},    {"ABC*", "abc", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FilterMatches(c.filter, c.message), c.matches) << c.filter << " " << c.message;
}

// Three subscriptions, two on the published topic. "S" and "P" ids are numbered separately, so the
// registration made after S3 is P1. The "*" filter on "weather" takes any message but must not
// reach across topics.
TEST_F(SystemProgramTest, PublishDeliversToEveryMatchingSubscriptionOnly) {
    const std::string wide = Subscribe("news", "", "SUB-WIDE");
    const std::string prefix = Subscribe("news", "sport*", "SUB-SPORT");
    const std::string other = Subscribe("weather", "*", "SUB-WEATHER");
    EXPECT_EQ(wide, "S1");
    EXPECT_EQ(prefix, "S2");
    EXPECT_EQ(other, "S3");
    Register("news", "PUB-1");

    ProgramResult result = Publish("news", "sport: 3-1 & more", "PUB-1");
    EXPECT_EQ(Value(result, "_ERRNO"), "0");
    EXPECT_EQ(Value(result, "id"), "P1");
    EXPECT_EQ(Value(result, "subscribers"), "2");
    // ASSERT_ because the lines below index the list; its order is that in which the subscriptions
    // were made.
    ASSERT_EQ(result.deliveries.size(), 2u);
    EXPECT_EQ(result.deliveries[0].messageId, "SUB-WIDE");
    EXPECT_EQ(result.deliveries[1].messageId, "SUB-SPORT");
    // A reference into result, so its checks must come before result is assigned again for the
    // second publish.
    const PublicationDelivery& delivery = result.deliveries[1];
    EXPECT_EQ(delivery.address.queueManagerIp, "file:q.db");
    EXPECT_EQ(delivery.address.answerQueue, "ANS");
    EXPECT_EQ(delivery.expirySeconds, 0);
    const RequestParameters body(delivery.body);
    EXPECT_EQ(body.Get("_ERRNO"), "0");
    EXPECT_EQ(body.Get("id"), "S2");
    EXPECT_EQ(body.Get("topic"), "news");
    EXPECT_EQ(body.Get("message"), "sport: 3-1 & more");
    EXPECT_EQ(body.Get("priority"), "4");
    EXPECT_EQ(body.Get("length"), "77");
    EXPECT_EQ(body.Get("publisher"), "P1");

    // "politics" does not begin with "sport", which leaves the subscription with the empty filter.
    result = Publish("news", "politics", "PUB-1");
    ASSERT_EQ(result.deliveries.size(), 1u);
    EXPECT_EQ(result.deliveries[0].messageId, "SUB-WIDE");
}

TEST_F(SystemProgramTest, SubscriberAddressMustBeTheUsersOwnWithItsPassword) {
    const std::string good = Address("alice", "pw");
    struct Case {
        std::string address;
        const char* errorNumber;
    };
    // The request is alice's throughout. Bob's address is refused although his password is right,
    // because it is not the requester's own; cutting the enciphered password from 42 to 41
    // characters is enough for a refusal too.
    const Case cases[] = {
        {good, "0"},
        {Address("alice", "wrong"), "3053"},
        {Address("bob", "pw2"), "3053"},
        {Address("nobody", "pw"), "3053"},
        {"file:q.db,0,alice," + AddressEnciphered("alice", "pw").substr(0, 41) + ",ANS", "3053"},
        {good + ",more", "3053"},
        {"", "3053"},
    };
    for (const Case& c : cases) {
        const ProgramResult result =
            Run({{"function", "subscribe"}, {"initstring", c.address}, {"topic", "t"}}, 1000, "alice");
        EXPECT_EQ(Value(result, "_ERRNO"), c.errorNumber) << c.address;
        EXPECT_EQ(result.returnCode, 0);
    }
    // Only the accepted one exists: one delivery.
    Register("t", "PUB");
    EXPECT_EQ(Publish("t", "m", "PUB").deliveries.size(), 1u);
}

TEST_F(SystemProgramTest, ChangedPasswordStopsDeliveries) {
    Subscribe("t", "", "SUB");
    Register("t", "PUB");
    EXPECT_EQ(Publish("t", "m", "PUB").deliveries.size(), 1u);
    // The stored subscription still holds the address made with "pw", which no longer fits alice's
    // entry. Publishing looks at the current users, so the subscription gets nothing though it was
    // never cancelled.
    users_ = Users("new password");
    EXPECT_EQ(Publish("t", "m", "PUB").deliveries.size(), 0u);
}

TEST_F(SystemProgramTest, PublishNeedsALiveRegistrationOfTheUserForTheTopic) {
    Register("t", "PUB");
    struct Case {
        const char* topic;
        const char* publisherId;
        const char* user;
        const char* errorNumber;
    };
    // A wrong topic, message id or user gives 3052, as no registration fits all three. The empty
    // topic is refused as a bad parameter, 3001, instead.
    const Case cases[] = {
        {"t", "PUB", "alice", "0"},  {"t", "OTHER", "alice", "3052"}, {"u", "PUB", "alice", "3052"},
        {"t", "PUB", "bob", "3052"}, {"t", "", "alice", "3052"},      {"", "PUB", "alice", "3001"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Value(Publish(c.topic, "m", c.publisherId, 1000, c.user), "_ERRNO"), c.errorNumber)
            << c.topic << " " << c.publisherId << " " << c.user;
}

// An entry ends at its start plus its expiry, and that second no longer counts. PUB-5, made at
// 1000, publishes at 1004 and is refused at 1005; SUB-10 is served at 1009 and gone at 1010,
// taking the deliveries from 3 to 2.
TEST_F(SystemProgramTest, ExpiryInSecondsZeroOrNegativeNever) {
    Subscribe("t", "", "SUB-10", 1000, "10");
    Subscribe("t", "", "SUB-0", 1000, "0");
    Subscribe("t", "", "SUB-NEG", 1000, "-5");
    Register("t", "PUB-5", 1000, "5");
    Register("t", "PUB-0", 1000, "0");
    EXPECT_EQ(Publish("t", "m", "PUB-5", 1004).deliveries.size(), 3u);
    EXPECT_EQ(Value(Publish("t", "m", "PUB-5", 1005), "_ERRNO"), "3052");
    EXPECT_EQ(Publish("t", "m", "PUB-0", 1009).deliveries.size(), 3u);
    EXPECT_EQ(Publish("t", "m", "PUB-0", 1010).deliveries.size(), 2u);
    // Far in the future the entries with expiry 0 and -5 are still there.
    EXPECT_EQ(Publish("t", "m", "PUB-0", 2000000000).deliveries.size(), 2u);
}

TEST_F(SystemProgramTest, UnsubscribeAndDeregisterOnlyTheUsersOwnLiveEntries) {
    const std::string subscription = Subscribe("t", "", "SUB", 1000, "100");
    const std::string registration = Register("t", "PUB");
    struct Case {
        const char* function;
        std::string id;
        const char* user;
        std::int64_t now;
        const char* errorNumber;
    };
    // The rows run in this order on one database: a refused attempt must leave the entry in place
    // for the owner's successful one, and repeating that one must fail. Ids of the other kind, or
    // without a number, count as not found.
    const Case cases[] = {
        {"unsubscribe", subscription, "bob", 1000, "3051"},
        {"unsubscribe", "X1", "alice", 1000, "3051"},
        {"unsubscribe", registration, "alice", 1000, "3051"},
        {"unsubscribe", "S", "alice", 1000, "3051"},
        {"unsubscribe", subscription, "alice", 1000, "0"},
        {"unsubscribe", subscription, "alice", 1000, "3051"},
        {"deregisterpublisher", registration, "bob", 1000, "3052"},
        {"deregisterpublisher", subscription, "alice", 1000, "3052"},
        {"deregisterpublisher", registration, "alice", 1000, "0"},
        {"deregisterpublisher", registration, "alice", 1000, "3052"},
    };
    for (const Case& c : cases) {
        const ProgramResult result = Run({{"function", c.function}, {"id", c.id}}, c.now, c.user);
        EXPECT_EQ(Value(result, "_ERRNO"), c.errorNumber) << c.function << " " << c.id << " " << c.user;
        // The answer repeats the requested id, also when the request is refused.
        EXPECT_EQ(Value(result, "id"), c.id);
    }
    // An expired subscription cannot be cancelled any more.
    const std::string expiring = Subscribe("t", "", "SUB2", 1000, "10");
    // 1000 + 10 = 1010, so this comes in the first second in which the subscription has expired.
    EXPECT_EQ(Value(Run({{"function", "unsubscribe"}, {"id", expiring}}, 1010), "_ERRNO"), "3051");
}

TEST_F(SystemProgramTest, EveryAnswerCarriesErrorNumberAndId) {
    const Pairs requests[] = {
        {{"function", "nothing"}},
        {},
        {{"function", "subscribe"}},
        {{"function", "subscribe"}, {"topic", "t"}, {"expiry", "soon"}, {"initstring", Address("alice", "pw")}},
        {{"function", "registerpublisher"}, {"topic", ""}},
        {{"function", "publish"}, {"topic", "t"}, {"priority", "high"}},
        {{"function", "unsubscribe"}},
        {{"function", "deregisterpublisher"}},
    };
    // One number per request above, by position; a new request needs its number here at the same
    // place.
    const char* expected[] = {"3050", "3050", "3001", "3001", "3001", "3001", "3051", "3052"};
    for (std::size_t i = 0; i < std::size(requests); ++i) {
        const ProgramResult result = Run(requests[i]);
        EXPECT_EQ(Value(result, "_ERRNO"), expected[i]) << i;
        EXPECT_NE(Value(result, "id"), "<none>") << i;
        EXPECT_NE(Value(result, "_ERRMSG"), "") << i;
        EXPECT_EQ(result.returnCode, 0) << i;
    }
}

// A request without a message id (one that came through a driver) can neither
// subscribe nor register: publications and publishers are found by that id.
TEST_F(SystemProgramTest, SubscribeAndRegisterNeedTheRequestsMessageId) {
    const Pairs requests[] = {
        {{"function", "subscribe"}, {"initstring", Address("alice", "pw")}, {"topic", "t"}},
        {{"function", "registerpublisher"}, {"topic", "t"}},
    };
    for (const Pairs& request : requests) {
        const ProgramResult result = Run(request, 1000, "alice", "");
        EXPECT_EQ(Value(result, "_ERRNO"), "3001") << request[0].second;
        // 3001 is shared with other parameter errors, so the text has to show that the missing
        // message id was the cause.
        EXPECT_NE(Value(result, "_ERRMSG").find("no message id"), std::string::npos) << Value(result, "_ERRMSG");
        EXPECT_FALSE(result.commitAfterAnswer);
    }
    // Registering with an id works, so the publish itself is accepted and its empty delivery list
    // speaks for the subscription.
    Register("t", "PUB");
    EXPECT_EQ(Publish("t", "m", "PUB").deliveries.size(), 0u) << "no subscription was kept";
}

TEST_F(SystemProgramTest, RefusedInsideATransaction) {
    // The last argument sets insideTransaction in the context. Run opens a database transaction
    // for other requests too, so the refusal depends on that flag.
    const ProgramResult result =
        Run({{"function", "subscribe"}, {"initstring", Address("alice", "pw")}, {"topic", "t"}}, 1000, "alice", "MSG",
            true);
    EXPECT_EQ(Value(result, "_ERRNO"), "3054");
    Register("t", "PUB");
    EXPECT_EQ(Publish("t", "m", "PUB").deliveries.size(), 0u);
}

TEST_F(SystemProgramTest, SubscriptionsSurviveReopeningTheDatabase) {
    Subscribe("t", "", "SUB");
    Register("t", "PUB");
    // Run has committed both entries, so the new connection must find them in the file.
    Open();
    const ProgramResult result = Publish("t", "m", "PUB");
    ASSERT_EQ(result.deliveries.size(), 1u);
    EXPECT_EQ(result.deliveries[0].messageId, "SUB");
}

}  // namespace
}  // namespace terv::server
