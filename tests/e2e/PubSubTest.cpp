// Publish/subscribe end to end: the six operations of the client library against the
// real tervd and its program "system", over the SQLite queues and over Redis.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/tervcrypt/tervcrypt.h"
#include "tests/e2e/SessionFixture.h"

namespace terv::e2e {
namespace {

constexpr int kNoMessage = 2033;
constexpr int kAddressRefused = 3053;

// The record is cleared as raw bytes before the time-out goes in, so id, msgId and corrId start
// empty and a test that later finds text in them knows a call put it there.
MessageControl ZeroedRecord(int expiry = 0) {
    MessageControl control;
    std::memset(&control, 0, sizeof control);
    control.expiry = expiry;
    return control;
}

class PubSub : public ::testing::TestWithParam<Backend> {
protected:
    // The configuration is written and the server started before a test body connects a handle.
    // The second user exists for the address test, which offers that user's valid credentials on a
    // handle logged in as the first. If the server fails to start, the fatal assertion here keeps
    // the test body from running.
    void SetUp() override {
        session_ = std::make_unique<Session>(GetParam());
        session_->WriteConfiguration({session_->GoodServer()});
        test::TervdOptions options = session_->ServerOptions({"--quiet"});
        options.users = {{"tester", "secret"}, {"other", "guess"}};
        std::string error;
        ASSERT_TRUE(session_->StartServerWith(options, &error)) << error;
    }

    // Returns void because ASSERT_EQ needs that. A failure marks the test as failed but ends just
    // this helper, so the calling test body carries on.
    static void Connect(const Handle& h, const char* user = "tester", const char* password = "secret") {
        ASSERT_EQ(TERVCLI_ConnectServer(h.get(), "BANK", user, password), 0);
    }

    // Receives one publication with a generous buffer; "<rc>" on failure.
    static std::string Receive(const Handle& h, MessageControl& control, int seconds) {
        // The time-out is set anew on every receive, so one record can serve for a waiting read
        // and, with 0, for a check that the queue is empty.
        control.expiry = seconds;
        // Filled with 'x' rather than zeros, so a missing terminator shows as extra characters in
        // the compared text and can't go unnoticed.
        std::vector<char> buffer(4096, 'x');
        const int result =
            TERVCLI_ReceivePublication(h.get(), &control, buffer.data(), static_cast<int>(buffer.size()));
        // Folding the result code into the text lets one comparison cover both outcomes: code 2033
        // comes back as "<2033>", which no message in these tests looks like.
        return result == 0 ? std::string(buffer.data()) : "<" + std::to_string(result) + ">";
    }

    // A subscriber and a publisher of one topic, connected, subscribed and registered.
    struct TopicPair {
        // Each record goes with its own handle. Subscribe and RegisterPublisher fill the records
        // in, and later calls must pass the same ones, since a receive is matched by the ids they
        // hold.
        Handle subscriber, publisher;
        MessageControl subscription = ZeroedRecord(), registration = ZeroedRecord();
    };
    // The subscription is made before the registration, so it is in place for whatever the test
    // publishes next. The pair is passed by reference because both calls write into its records.
    static void Join(TopicPair& pair, const char* topic) {
        Connect(pair.subscriber);
        Connect(pair.publisher);
        ASSERT_EQ(TERVCLI_Subscribe(pair.subscriber.get(), &pair.subscription, topic, ""), 0);
        ASSERT_EQ(TERVCLI_RegisterPublisher(pair.publisher.get(), &pair.registration, topic), 0);
    }

    // Built in SetUp, where the backend parameter is read. Handles are locals of the test body, so
    // they are gone before this session takes down the server and the broker.
    std::unique_ptr<Session> session_;
};

// Publishes to two topics in turn through one handle, then reads both subscriptions in turn. A
// lost, repeated, reordered or misrouted message makes the comparison fail at its index.
TEST_P(PubSub, TwoSubscribersReceiveExactlyTheirTopicInOrder) {
    Handle alpha, beta, publisher;
    Connect(alpha);
    Connect(beta);
    Connect(publisher);
    MessageControl alphaRecord = ZeroedRecord(), betaRecord = ZeroedRecord();
    ASSERT_EQ(TERVCLI_Subscribe(alpha.get(), &alphaRecord, "alpha", ""), 0) << alpha.Body();
    ASSERT_EQ(TERVCLI_Subscribe(beta.get(), &betaRecord, "beta", "*"), 0) << beta.Body();
    // The correlation id equals the server name that GoodServer puts in the configuration. The
    // receive test below shows that a record with another name is refused.
    EXPECT_STREQ(alphaRecord.corrId, "TELLER1");
    EXPECT_EQ(std::strlen(alphaRecord.msgId), 24u);
    EXPECT_STRNE(alphaRecord.id, "");
    EXPECT_STRNE(alphaRecord.id, betaRecord.id);
    EXPECT_GT(std::int64_t{alphaRecord.sendTime}, 1700000000);

    // One handle holds two registrations at once, each with a record of its own. Deregistering at
    // the end is done through the alpha record.
    MessageControl alphaPublisher = ZeroedRecord(), betaPublisher = ZeroedRecord();
    ASSERT_EQ(TERVCLI_RegisterPublisher(publisher.get(), &alphaPublisher, "alpha"), 0) << publisher.Body();
    ASSERT_EQ(TERVCLI_RegisterPublisher(publisher.get(), &betaPublisher, "beta"), 0) << publisher.Body();
    constexpr int kEach = 500;
    for (int i = 0; i < kEach; ++i) {
        // The beta text carries &, =, @ and %, so the comparison on receipt shows that such
        // characters pass unchanged, as in "beta&=@% 7".
        const std::string a = "alpha " + std::to_string(i), b = "beta&=@% " + std::to_string(i);
        ASSERT_EQ(TERVCLI_Publish(publisher.get(), &alphaPublisher, "alpha", a.c_str(), static_cast<int>(a.size())), 0)
            << publisher.Body();
        ASSERT_EQ(TERVCLI_Publish(publisher.get(), &betaPublisher, "beta", b.c_str(), static_cast<int>(b.size())), 0);
    }
    // The last publish went to beta. Its answer counts 1 although two subscriptions exist, because
    // the alpha one does not match the topic.
    EXPECT_EQ(publisher.Value("subscribers"), "1");
    for (int i = 0; i < kEach; ++i) {
        ASSERT_EQ(Receive(alpha, alphaRecord, 10), "alpha " + std::to_string(i));
        ASSERT_EQ(Receive(beta, betaRecord, 10), "beta&=@% " + std::to_string(i));
    }
    // After a receive the handle's body holds the publication's own fields, so its topic and
    // subscription id can be read like those of any answer.
    EXPECT_EQ(alpha.Value("topic"), "alpha");
    EXPECT_EQ(alpha.Value("id"), alphaRecord.id);
    EXPECT_EQ(Receive(alpha, alphaRecord, 0), "<2033>");
    EXPECT_EQ(Receive(beta, betaRecord, 0), "<2033>");

    // After unsubscribing nothing more arrives; deregistered, publishing is refused.
    EXPECT_EQ(TERVCLI_Unsubscribe(alpha.get(), &alphaRecord), 0) << alpha.Body();
    // The record still holds its old ids, but the subscription they name is gone, so a second
    // unsubscribe is an error and not a silent success.
    EXPECT_EQ(TERVCLI_Unsubscribe(alpha.get(), &alphaRecord), 3051);
    // Publishing to a topic without subscribers still succeeds; just the count in the answer, 0,
    // tells that nobody was reached.
    ASSERT_EQ(TERVCLI_Publish(publisher.get(), &alphaPublisher, "alpha", "late", 4), 0);
    EXPECT_EQ(publisher.Value("subscribers"), "0");
    // Waits a full second rather than 0, so that a publication wrongly sent to the ended
    // subscription would have time to turn up.
    EXPECT_EQ(Receive(alpha, alphaRecord, 1), "<2033>");
    EXPECT_EQ(TERVCLI_DeregisterPublisher(publisher.get(), &alphaPublisher), 0) << publisher.Body();
    EXPECT_EQ(TERVCLI_Publish(publisher.get(), &alphaPublisher, "alpha", "after", 5), 3052);
}

// The subscriber neither reconnects nor subscribes again after the restart. It goes on with the
// handle and record it had, so the server must have kept both the subscription and its filter.
TEST_P(PubSub, SubscriptionSurvivesARestartOfTheServer) {
    Handle subscriber;
    Connect(subscriber);
    MessageControl record = ZeroedRecord();
    ASSERT_EQ(TERVCLI_Subscribe(subscriber.get(), &record, "news", "headline*"), 0);
    // Stop and Start act on the same process object, so the server comes back with the options it
    // had before.
    test::TervdProcess& server = session_->Server();
    server.Stop();
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;

    Handle publisher;
    Connect(publisher);
    MessageControl registration = ZeroedRecord();
    ASSERT_EQ(TERVCLI_RegisterPublisher(publisher.get(), &registration, "news"), 0) << publisher.Body();
    // Does not match "headline*", yet the publish itself succeeds. Since the next receive gives
    // the headline and the one after finds nothing, this text was never delivered.
    ASSERT_EQ(TERVCLI_Publish(publisher.get(), &registration, "news", "weather: rain", 13), 0);
    ASSERT_EQ(TERVCLI_Publish(publisher.get(), &registration, "news", "headline: restart", 17), 0);
    EXPECT_EQ(Receive(subscriber, record, 10), "headline: restart");
    EXPECT_EQ(Receive(subscriber, record, 0), "<2033>");
}

// One handle has two things to wait for: the reply to an asynchronous call and a publication. The
// publication is fetched first, and the older reply must still be obtainable afterwards through
// the record of its own call.
TEST_P(PubSub, AnEarlierAsynchronousCallIsStillCollectedAfterAReceive) {
    TopicPair pair;
    Join(pair, "t");
    Handle &subscriber = pair.subscriber, &publisher = pair.publisher;
    // An asynchronous call left outstanding on the subscriber's handle.
    ASSERT_EQ(TERVCLI_BeginWrite(subscriber.get()), 0);
    ASSERT_EQ(TERVCLI_SetValue(subscriber.get(), "marker", "asynchronous"), 0);
    MessageControl call = ZeroedRecord(10);
    ASSERT_EQ(TERVCLI_ACallProgramAndCommit(subscriber.get(), "echo", &call), 0);
    ASSERT_EQ(TERVCLI_Publish(publisher.get(), &pair.registration, "t", "news", 4), 0);
    EXPECT_EQ(Receive(subscriber, pair.subscription, 10), "news");
    // The receive restored the handle's ids: the reply is found by its own record.
    call.expiry = 10;
    ASSERT_EQ(TERVCLI_GetReply(subscriber.get(), &call), 0);
    EXPECT_EQ(call.flags & 1, 1);
    // The receive had left the publication in the handle. Finding the marker here shows that the
    // reply has taken its place.
    EXPECT_EQ(subscriber.Value("marker"), "asynchronous");
    EXPECT_EQ(subscriber.Value("message"), "<1>");
}

TEST_P(PubSub, ReceiveCutsToTheBufferAndKeepsItTerminated) {
    TopicPair pair;
    Join(pair, "t");
    Handle &subscriber = pair.subscriber, &publisher = pair.publisher;
    MessageControl &record = pair.subscription, &registration = pair.registration;
    // The buffer length includes the terminator. With 11 the ten characters just fit and the
    // result is 0; with 10 nine characters and the terminator remain and the result is 100; with 2
    // a single character is left.
    struct Case {
        int bufferLength;
        int result;
        const char* text;
    };
    // The message has 10 characters.
    const Case cases[] = {{11, 0, "0123456789"}, {10, 100, "012345678"}, {2, 100, "0"}, {40, 0, "0123456789"}};
    for (const Case& c : cases) {
        ASSERT_EQ(TERVCLI_Publish(publisher.get(), &registration, "t", "0123456789", 10), 0);
        // Eight guard characters follow the length told to the library. They are compared
        // afterwards, so even one byte written past the stated length is noticed.
        std::vector<char> buffer(static_cast<std::size_t>(c.bufferLength) + 8, '#');
        record.expiry = 10;
        EXPECT_EQ(TERVCLI_ReceivePublication(subscriber.get(), &record, buffer.data(), c.bufferLength), c.result)
            << c.bufferLength;
        EXPECT_STREQ(buffer.data(), c.text) << c.bufferLength;
        EXPECT_EQ(std::string(buffer.data() + c.bufferLength, 8), "########") << c.bufferLength;
    }
}

TEST_P(PubSub, LongMessagesArriveWholeUpToOnePackage) {
    TopicPair pair;
    Join(pair, "long");
    std::string message(200000, 'a');
    // Every seventh character becomes a digit taken from its position, for example '4' at 14, so a
    // piece that is missing or out of place changes the text. A plain run of one letter would hide
    // a swap.
    for (std::size_t i = 0; i < message.size(); i += 7) message[i] = static_cast<char>('0' + i % 10);
    message[100] = '&';
    // The length 0 makes the library take the text up to its terminator; the comparison below
    // shows that all 200,000 characters went out.
    ASSERT_EQ(TERVCLI_Publish(pair.publisher.get(), &pair.registration, "long", message.c_str(), 0), 0)
        << pair.publisher.Body();
    const std::string tooLong(300000, 'b');
    // The oversized text is refused as a whole. The reads below find the first message, then
    // "after", then nothing, so no part of it was queued.
    EXPECT_EQ(TERVCLI_Publish(pair.publisher.get(), &pair.registration, "long", tooLong.c_str(), 0), 3001);
    ASSERT_EQ(TERVCLI_Publish(pair.publisher.get(), &pair.registration, "long", "after", 5), 0);
    // One more than the message for the terminator; with the bare size the last character would be
    // cut off and the result would be 100.
    std::vector<char> buffer(message.size() + 1);
    pair.subscription.expiry = 10;
    ASSERT_EQ(TERVCLI_ReceivePublication(pair.subscriber.get(), &pair.subscription, buffer.data(),
                                         static_cast<int>(buffer.size())),
              0);
    // Compared inside EXPECT_TRUE so that a failure does not print 200,000 characters twice.
    EXPECT_TRUE(message == buffer.data());
    EXPECT_EQ(Receive(pair.subscriber, pair.subscription, 10), "after");
    EXPECT_EQ(Receive(pair.subscriber, pair.subscription, 0), "<2033>");
}

// Publications of several chunks each, put at the same time by two of tervd's workers
// under the one message id of the subscription: each arrives whole, none mixed with
// chunks of another.
TEST_P(PubSub, LongPublicationsPutAtTheSameTimeArriveUnmixed) {
    Handle subscriber;
    Connect(subscriber);
    MessageControl subscription = ZeroedRecord();
    // Subscribed before the threads start, so that all 30 publications find the subscription in
    // place.
    ASSERT_EQ(TERVCLI_Subscribe(subscriber.get(), &subscription, "wide", ""), 0) << subscriber.Body();
    constexpr int kPublishers = 2;
    constexpr int kEach = 15;
    // Message i of publisher p: 100,000 bytes (four chunks) of one letter, its number in front.
    const auto message = [](int p, int i) {
        return std::to_string(p) + "-" + std::to_string(i) + ":" + std::string(100000, static_cast<char>('a' + p));
    };
    // The threads count their failures instead of asserting, because a fatal assertion in a thread
    // would leave just that thread's function and not the test.
    std::atomic<int> failures{0};
    std::vector<std::thread> publishers;
    for (int p = 0; p < kPublishers; ++p) {
        // p is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because the threads are joined before those locals end. Each
        // thread has a handle and a registration of its own.
        publishers.emplace_back([&, p] {
            Handle publisher;
            MessageControl registration = ZeroedRecord();
            if (TERVCLI_ConnectServer(publisher.get(), "BANK", "tester", "secret") != 0 ||
                TERVCLI_RegisterPublisher(publisher.get(), &registration, "wide") != 0) {
                ++failures;
                return;
            }
            for (int i = 0; i < kEach; ++i) {
                const std::string text = message(p, i);
                if (TERVCLI_Publish(publisher.get(), &registration, "wide", text.c_str(), 0) != 0) ++failures;
            }
        });
    }
    // Joining first makes the failure count final and puts every publication in the queue before
    // reading starts, so the last check for an empty queue is meaningful.
    for (std::thread& publisher : publishers) publisher.join();
    ASSERT_EQ(failures.load(), 0);
    // The number expected next from each publisher. The two may be interleaved in any way, but
    // each one's own numbers must rise without a gap.
    int next[kPublishers] = {};
    // message(0, 0) has 100,004 characters. The longest, "1-14:" with its letters, has 100,005 and
    // needs 100,006 bytes with the terminator, which the 16 spare bytes cover.
    std::vector<char> buffer(message(0, 0).size() + 16);
    for (int received = 0; received < kPublishers * kEach; ++received) {
        subscription.expiry = 10;
        ASSERT_EQ(
            TERVCLI_ReceivePublication(subscriber.get(), &subscription, buffer.data(), static_cast<int>(buffer.size())),
            0)
            << received;
        const std::string text(buffer.data());
        const int p = text[0] - '0';
        // Checked before p is used as an index into next: a text that starts in the middle of a
        // message begins with a letter and would give an index out of range.
        ASSERT_TRUE(p >= 0 && p < kPublishers) << text.substr(0, 20);
        // Each publisher's own publications come in the order it made them.
        ASSERT_TRUE(text == message(p, next[p]))
            << "publication " << received << " is not publisher " << p << "'s number " << next[p] << " whole";
        ++next[p];
    }
    EXPECT_EQ(Receive(subscriber, subscription, 0), "<2033>");
}

TEST_P(PubSub, ReceiveChecksTheRecordAndRestoresTheHandle) {
    TopicPair pair;
    Join(pair, "t");
    Handle &subscriber = pair.subscriber, &publisher = pair.publisher;
    MessageControl &record = pair.subscription, &registration = pair.registration;
    // The single publication must outlast all the refused receives below. The last case still gets
    // "one", which shows that a refusal takes nothing from the queue.
    ASSERT_EQ(TERVCLI_Publish(publisher.get(), &registration, "t", "one", 3), 0);

    // Works on a copy, so the real record keeps its message id for the cases that follow.
    MessageControl noMessageId = record;
    std::memset(noMessageId.msgId, 0, sizeof noMessageId.msgId);
    EXPECT_EQ(Receive(subscriber, noMessageId, 1), "<2>");
    struct Case {
        const char* corrId;
        const char* expected;
    };
    // The correlation id must match the whole name: a different ending or a mere beginning of it
    // gives 101. Upper and lower case are not told apart, so "teller1" is accepted and receives
    // the message.
    const Case cases[] = {{"", "<101>"}, {"TELLER2", "<101>"}, {"TELLER", "<101>"}, {"teller1", "one"}};
    for (const Case& c : cases) {
        MessageControl changed = record;
        std::strcpy(changed.corrId, c.corrId);
        EXPECT_EQ(Receive(subscriber, changed, 10), c.expected) << c.corrId;
    }
    // The stored message id and the time-out are those from before the receive.
    ASSERT_EQ(TERVCLI_Unsubscribe(subscriber.get(), &record), 0);
    // The unsubscribe request leaves its own message id in the handle. The next receive looks
    // under the subscription's id instead, so an unchanged value afterwards proves that the
    // handle's id was put back.
    const std::string unsubscribeId = subscriber.SystemParam(TERVCLI_PARAM_MESSAGE_ID);
    EXPECT_EQ(Receive(subscriber, record, 0), "<2033>");
    EXPECT_EQ(subscriber.SystemParam(TERVCLI_PARAM_MESSAGE_ID), unsubscribeId);
    int timeout = 0;
    ASSERT_EQ(TERVCLI_GetOption(subscriber.get(), TERVCLI_OPT_TIMEOUT, &timeout), 0);
    // None of the receives above used 120; they used 0, 1 and 10. One that left its own time-out
    // behind in the handle would show here.
    EXPECT_EQ(timeout, 120);
}

// A missing topic is caught in the library, before a request is built. The half-written body and
// the handle's message id are compared to show that the refused calls touched neither.
TEST_P(PubSub, SubscribeWithoutTopicSendsNothing) {
    Handle h;
    Connect(h);
    TERVCLI_BeginWrite(h.get());
    TERVCLI_SetValue(h.get(), "kept", "yes");
    const std::string before = h.Body();
    MessageControl record = ZeroedRecord();
    EXPECT_EQ(TERVCLI_Subscribe(h.get(), &record, "", ""), 1);
    EXPECT_EQ(TERVCLI_Subscribe(h.get(), &record, nullptr, ""), 1);
    EXPECT_EQ(TERVCLI_Publish(h.get(), &record, "", "m", 1), 1);
    EXPECT_EQ(h.Body(), before);
    EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_MESSAGE_ID), "");
    // A publisher registration with an empty topic is sent, and the server refuses it;
    // the record takes the request's message id and the answer's empty id all the same.
    std::strcpy(record.id, "stale");
    EXPECT_EQ(TERVCLI_RegisterPublisher(h.get(), &record, ""), 3001);
    EXPECT_EQ(h.Value("_ERRNO"), "3001");
    EXPECT_EQ(record.msgId, h.SystemParam(TERVCLI_PARAM_MESSAGE_ID));
    EXPECT_EQ(std::strlen(record.msgId), 24u);
    EXPECT_STREQ(record.id, "");
}

// A second thread publishes without pause while this one subscribes and unsubscribes 40 times.
// Publications can therefore arrive at the very moment a subscribe waits for its answer, and the
// two must not be confused.
TEST_P(PubSub, SubscribingWhilePublicationsFlowKeepsAnswerAndPublicationsApart) {
    std::atomic<bool> stop{false};
    // Counts successful publishes only. The main thread waits until it leaves 0, so the flow is
    // running before the first subscribe.
    std::atomic<int> published{0};
    std::thread publisherThread([&] {
        Handle publisher;
        Connect(publisher);
        MessageControl registration = ZeroedRecord();
        if (TERVCLI_RegisterPublisher(publisher.get(), &registration, "flow") != 0) return;
        for (int i = 0; !stop.load(); ++i) {
            const std::string message = "p" + std::to_string(i);
            if (TERVCLI_Publish(publisher.get(), &registration, "flow", message.c_str(), 0) == 0) ++published;
        }
    });
    Handle subscriber;
    Connect(subscriber);
    while (published.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int round = 0; round < 40; ++round) {
        // A new record for each round: publications left over from the previous subscription lie
        // under its ids and are not taken for those of this one.
        MessageControl record = ZeroedRecord();
        ASSERT_EQ(TERVCLI_Subscribe(subscriber.get(), &record, "flow", ""), 0) << subscriber.Body();
        // The subscribe answer itself, never a publication.
        EXPECT_EQ(subscriber.Value("message"), "<1>") << round;
        EXPECT_EQ(subscriber.Value("topic"), "flow");
        // Which number arrives depends on timing, so just the leading "p" is checked.
        const std::string first = Receive(subscriber, record, 10);
        EXPECT_EQ(first.substr(0, 1), "p") << first;
        ASSERT_EQ(TERVCLI_Unsubscribe(subscriber.get(), &record), 0);
    }
    // The publishing loop ends only when it sees this flag, so it must be set before the join,
    // which would otherwise wait for ever.
    stop.store(true);
    publisherThread.join();
}

// A subscribe request written by hand, with the subscriber address given.
int SubscribeWithAddress(const Handle& h, const std::string& address) {
    TERVCLI_BeginWrite(h.get());
    TERVCLI_SetValue(h.get(), "function", "subscribe");
    TERVCLI_SetValue(h.get(), "initstring", address.c_str());
    TERVCLI_SetValue(h.get(), "topic", "secret");
    const int result = TERVCLI_CallProgramAndCommit(h.get(), "system");
    int number = -1;
    TERVCLI_GetErrorCode(h.get(), &number);
    // A failed call is reported by its own code; otherwise the program's error number decides, so
    // a refusal and a success (0) can be told apart in one value.
    return result != 0 ? result : number;
}

// The array is one longer than the length passed and starts zeroed, so the text stays terminated
// even when all 42 characters are used.
std::string Enciphered(const char* user, const char* password) {
    char text[43] = {};
    EncryptPassword(user, password, text, 42);
    return text;
}

TEST_P(PubSub, AddressWithAnotherUsersNameOrAWrongPasswordGetsNothing) {
    Handle subscriber, publisher;
    Connect(subscriber);
    Connect(publisher);
    const ServerSection server = session_->GoodServer();
    const std::string where = server.queueManagerIp + "," + std::to_string(server.queueManagerPort) + ",";
    struct Case {
        std::string address;
        int result;
    };
    // In order: the right user with a wrong password, another user with that user's own valid
    // password, a cut enciphered password, a field too many, and the correct address. The second
    // shows that valid credentials are not enough; they must belong to the user logged in on the
    // handle.
    const Case cases[] = {
        {where + "tester," + Enciphered("tester", "guess") + ",BANK.ANS", kAddressRefused},
        {where + "other," + Enciphered("other", "guess") + ",BANK.ANS", kAddressRefused},
        {where + "tester," + Enciphered("tester", "secret").substr(0, 12) + ",BANK.ANS", kAddressRefused},
        {where + "tester," + Enciphered("tester", "secret") + ",BANK.ANS,extra", kAddressRefused},
        {where + "tester," + Enciphered("tester", "secret") + ",BANK.ANS", 0},
    };
    std::vector<MessageControl> records;
    for (const Case& c : cases) {
        ASSERT_EQ(SubscribeWithAddress(subscriber, c.address), c.result) << c.address;
        // The request was written by hand, so no record was filled in. It is put together here
        // from the server name and the request's message id, for the refused requests too, to be
        // able to look for publications under each.
        MessageControl record = ZeroedRecord();
        std::strcpy(record.corrId, "TELLER1");
        std::strcpy(record.msgId, subscriber.SystemParam(TERVCLI_PARAM_MESSAGE_ID).c_str());
        records.push_back(record);
    }
    MessageControl registration = ZeroedRecord();
    ASSERT_EQ(TERVCLI_RegisterPublisher(publisher.get(), &registration, "secret"), 0);
    ASSERT_EQ(TERVCLI_Publish(publisher.get(), &registration, "secret", "for tester only", 15), 0);
    EXPECT_EQ(publisher.Value("subscribers"), "1");
    // Runs over all but the last record, the accepted one. The publication has already been put,
    // so a time-out of 0 is enough to show that the refused ones got nothing.
    for (std::size_t i = 0; i + 1 < records.size(); ++i) EXPECT_EQ(Receive(subscriber, records[i], 0), "<2033>") << i;
    EXPECT_EQ(Receive(subscriber, records.back(), 10), "for tester only");
}

// Occurrences of `word` in `text`.
int Count(const std::string& text, const std::string& word) {
    int count = 0;
    // The search resumes one character after the last hit, so overlapping occurrences count too:
    // "aa" is found twice in "aaa".
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

TEST_P(PubSub, TwoServersOnOneQueueDeliverEachPublicationOnce) {
    // The fixture's server would take requests from the same queue, so it has to go before the two
    // servers of this test start.
    session_->Server().Stop();
    // These clients do not log in: both servers take their requests of login number 0.
    test::TervdOptions options = session_->ServerOptions({}, true);
    options.users = {{"tester", "secret"}};
    test::TervdProcess one(options);
    options.serverNumber = 2;
    // The second server uses the first one's database, so a subscription or registration taken by
    // one is known to the other, whichever serves a publish.
    options.extraArguments = {"--data", one.DatabaseFile()};
    test::TervdProcess two(options);
    std::string error;
    ASSERT_TRUE(one.Start(&error)) << error;
    ASSERT_TRUE(two.Start(&error)) << error;

    Handle subscriber, publisher;
    int off = 0;
    // Set before connecting, since it is the connect call that would log in.
    TERVCLI_SetOption(subscriber.get(), TERVCLI_OPT_LOGIN, &off);
    TERVCLI_SetOption(publisher.get(), TERVCLI_OPT_LOGIN, &off);
    Connect(subscriber);
    Connect(publisher);
    MessageControl record = ZeroedRecord(), registration = ZeroedRecord();
    ASSERT_EQ(TERVCLI_Subscribe(subscriber.get(), &record, "shared", ""), 0) << subscriber.Body();
    ASSERT_EQ(TERVCLI_RegisterPublisher(publisher.get(), &registration, "shared"), 0) << publisher.Body();
    constexpr int kCount = 300;
    for (int i = 0; i < kCount; ++i) {
        const std::string message = "m" + std::to_string(i);
        ASSERT_EQ(TERVCLI_Publish(publisher.get(), &registration, "shared", message.c_str(), 0), 0) << publisher.Body();
    }
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(Receive(subscriber, record, 10), "m" + std::to_string(i));
    // Waits a second, to give a second copy delivered by the other server time to arrive.
    EXPECT_EQ(Receive(subscriber, record, 1), "<2033>");
    // Both servers took publish requests (each request is logged by the one that served it).
    const int servedByOne = Count(one.LogText(), "program 'system'");
    const int servedByTwo = Count(two.LogText(), "program 'system'");
    // 300 publishes plus one subscribe and one registration make 302 requests. A higher sum would
    // mean that both servers had served the same request.
    EXPECT_EQ(servedByOne + servedByTwo, kCount + 2);
    EXPECT_GT(servedByOne, 0);
    EXPECT_GT(servedByTwo, 0);
}

// Runs every test above once per backend. The function supplies the last part of the test's name,
// such as "Sqlite", in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Backends, PubSub, ::testing::Values(Backend::Sqlite, Backend::Redis),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace terv::e2e
