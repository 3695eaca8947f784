// The behaviour both backends keep, run with the same cases against an SQLite database
// file, a real redis-server and a real Redis Cluster of three nodes: order, matching, ids, expiry, waits, put-get,
// sizes, and exactly-once delivery among many processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string_view>
#include <thread>

#include "tests/platform/vmsg/VmsgTestSupport.h"

namespace terv::vmsg::test {
namespace {

using namespace std::chrono_literals;

// Runs one set of parameterized cases against three queue backends, chosen by this enum. SetUp
// turns the parameter into a host and port, connects client_ and opens a queue under a generated
// name, so cases that share a server work on queues of their own. The cases put and get through
// the Client wrapper, or through the raw VMSG calls where the descriptor or item bytes matter, and
// then usually drain the queue to prove what was left behind. Concurrent parties are threads or
// forked children with their own connections; threads must be joined before their results are
// read, and children report through exit codes and files.
enum class BackendKind { Sqlite, Redis, RedisCluster };

// One redis-server for the whole test process, started on first use.
RedisServer* SharedRedisServer() {
    // The object lives in a function static, so later tests reuse the running server. Forked
    // children leave through _exit, which runs no static destructors, so a child never destroys
    // its copy of this object.
    static std::unique_ptr<RedisServer> server;
    if (!server) {
        server = std::make_unique<RedisServer>();
        // A failed start drops the object again, so the caller sees null rather than a server that
        // is not running, and the next Redis test makes a new attempt.
        if (!server->Start()) server.reset();
    }
    return server.get();
}

// One Redis Cluster of three nodes for the whole test process, started on first use.
RedisCluster* SharedRedisCluster() {
    static std::unique_ptr<RedisCluster> cluster;
    if (!cluster) {
        cluster = std::make_unique<RedisCluster>();
        // As with the single server, null means the start failed. SetUp checks for it before it
        // asks for a node's port.
        if (!cluster->Start()) cluster.reset();
    }
    return cluster.get();
}

// Waits for a child process until the deadline, then kills it; returns its exit code,
// or -1 when it had to be killed or did not exit normally.
int AwaitChild(pid_t child, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    // Polls with WNOHANG because a blocking waitpid has no timeout. The deadline is tested before
    // each poll, so with a deadline already past the child is not polled but goes straight to the
    // kill and yields -1.
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(5ms);
    }
    kill(child, SIGKILL);
    // Reaps the killed child so that it does not stay behind as a zombie. Blocking is fine here
    // because SIGKILL cannot be caught or ignored.
    waitpid(child, &status, 0);
    return -1;
}

// GoogleTest builds a new fixture object for each test and parameter, so folder, connection and
// queue name are not carried from one case to the next; only the servers are shared. Members are
// destroyed in reverse order, so client_ goes before folder_, which holds the database file it is
// connected to.
class Conformance : public ::testing::TestWithParam<BackendKind> {
protected:
    void SetUp() override {
        if (GetParam() == BackendKind::Redis) {
            RedisServer* server = SharedRedisServer();
            ASSERT_NE(server, nullptr) << "redis-server did not start";
            host_ = "127.0.0.1";
            port_ = server->port();
        } else if (GetParam() == BackendKind::RedisCluster) {
            // Missing tools skip the cluster cases, while a cluster that fails to start with the
            // tools present is a failure. The skip also returns from SetUp, so nothing below runs
            // for it. The single-server branch has no such check and fails when its server does
            // not start.
            if (!RedisCluster::ToolsInstalled()) GTEST_SKIP() << "redis-server or redis-cli is not installed";
            RedisCluster* cluster = SharedRedisCluster();
            ASSERT_NE(cluster, nullptr) << "the Redis Cluster did not start";
            // Any one node is enough: the layer finds the others from its slot map.
            host_ = "127.0.0.1";
            port_ = cluster->port(0);
        } else {
            // The path lies in this fixture's own folder, so no two cases share a database file.
            // Other clients reach the same queues because Connect passes this same string.
            host_ = "file:" + folder_.File("queues.db");
            port_ = 0;
        }
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the bodies can
        // take client_ as connected and queue_ as a valid handle without checking again.
        ASSERT_TRUE(client_.Connect(host_, port_).ok());
        queueName_ = UniqueQueueName("conf");
        queue_ = client_.Open(queueName_);
        ASSERT_NE(queue_, kVmsgNoHandle);
    }

    // Connects another client (in this or a forked process) to the same queue manager.
    bool Connect(Client& client) { return client.Connect(host_, port_).ok(); }

    void DeliverExactlyOnceAmongProcesses(bool batches);

    // A server on a connection of its own: takes one request from the queue, and when
    // its body is requestBody waits delay and puts on answerQueue the answers made from
    // the request's message id; served says whether every put went through.
    std::thread ServeOneRequest(const std::string& answerQueue, std::string requestBody,
                                std::chrono::milliseconds delay,
                                std::function<std::vector<Message>(const std::string& id)> answersFor, bool& served) {
        // The names, the body and the callback are copied into the thread, but served is held by
        // reference and the fixture through this. The caller must therefore join the thread before
        // it reads served or lets it go out of scope.
        return std::thread([=, this, &served] {
            Client server;
            // The early returns leave served as the caller set it, so callers start it at false
            // and a server that never got its request shows up as not served.
            if (!Connect(server)) return;
            const std::int32_t requests = server.Open(queueName_);
            const std::int32_t replies = server.Open(answerQueue);
            // Takes whatever message comes first within 5 seconds. A request with the wrong body
            // is consumed as well, and then no answer is put.
            const Received got = server.Get(requests, Match{}, 5);
            if (!got.outcome.ok() || got.body != requestBody) return;
            std::this_thread::sleep_for(delay);
            bool allPut = true;
            // Put stands on the left of the && so that a failed put does not keep the later
            // answers from being tried; allPut still remembers the failure.
            for (const Message& answer : answersFor(FieldText(got.descriptor.messageId, kVmsgMessageIdSize)))
                allPut = server.Put(replies, answer).ok() && allPut;
            served = allPut;
        });
    }

    TemporaryFolder folder_;
    // The address SetUp chose, kept so that threads and forked children can open further
    // connections to the same backend.
    std::string host_;
    std::int32_t port_ = 0;
    Client client_;
    std::string queueName_;
    // Valid for client_ alone. Another client has to open queueName_ itself and use the handle it
    // gets back.
    std::int32_t queue_ = kVmsgNoHandle;
};

TEST_P(Conformance, GetsTakeMessagesInPutOrder) {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(client_.Put(queue_, Message{"message " + std::to_string(i)}).ok());
    for (int i = 0; i < 20; ++i) {
        const Received received = client_.Get(queue_, Match{}, 0);
        ASSERT_TRUE(received.outcome.ok()) << received.outcome.reason;
        EXPECT_EQ(received.body, "message " + std::to_string(i));
        EXPECT_EQ(received.length, static_cast<std::int32_t>(received.body.size()));
    }
    // The 21st get after 20 puts: every message was delivered once and nothing is left over.
    EXPECT_EQ(client_.Get(queue_, Match{}, 0).outcome.reason,
              static_cast<std::int32_t>(VmsgReason::NoMessageAvailable));
}

TEST_P(Conformance, QueuesAreSeparate) {
    const std::int32_t other = client_.Open(UniqueQueueName("other"));
    ASSERT_TRUE(client_.Put(other, Message{"elsewhere"}).ok());
    // The get on the empty queue runs while the other queue holds a message, and the next line
    // shows that the message was not touched by it.
    EXPECT_EQ(client_.Get(queue_, Match{}, 0).outcome.reason,
              static_cast<std::int32_t>(VmsgReason::NoMessageAvailable));
    EXPECT_EQ(client_.Get(other, Match{}, 0).body, "elsewhere");
}

// One row of the matching table. The first number in match is a sum of bits: 1 asks for the
// message id, 2 for the sequence text and 4 for the client identity, so 5 asks for id and identity
// together.
struct MatchCase {
    const char* name;
    Match match;
    const char* expected;  // body taken, or null for none
};

// Four messages with every pairing of two ids, two sequence texts and two identities.
const Message kMatchMessages[] = {
    {"m1", "ID-A", "0", "ID-X", "", kVmsgExpiryUnlimited},
    {"m2", "ID-B", "0", "ID-Y", "", kVmsgExpiryUnlimited},
    {"m3", "ID-A", "1", "ID-Y", "", kVmsgExpiryUnlimited},
    {"m4", "ID-B", "1", "ID-X", "", kVmsgExpiryUnlimited},
};

// Several rows fit more than one message, and then the earliest put wins: "id A" fits m1 and m3
// and takes m1. For "sequence and identity", m1 has sequence 0 but identity ID-X, m3 has ID-Y but
// sequence 1, so m2 is the first to fit both. The last row sets only bit 1, so its "9" and "ID-Z"
// must have no influence.
const MatchCase kMatchCases[] = {
    {"next", {0, "", "", ""}, "m1"},
    {"id A", {1, "ID-A", "", ""}, "m1"},
    {"id B", {1, "ID-B", "", ""}, "m2"},
    {"id unknown", {1, "ID-C", "", ""}, nullptr},
    {"sequence 1", {2, "", "1", ""}, "m3"},
    {"identity Y", {4, "", "", "ID-Y"}, "m2"},
    {"id and sequence", {3, "ID-A", "1", ""}, "m3"},
    {"id and identity", {5, "ID-B", "", "ID-X"}, "m4"},
    {"sequence and identity", {6, "", "0", "ID-Y"}, "m2"},
    {"all three", {7, "ID-B", "1", "ID-X"}, "m4"},
    {"all three, none", {7, "ID-A", "1", "ID-X"}, nullptr},
    {"unrequested fields ignored", {1, "ID-B", "9", "ID-Z"}, "m2"},
};

TEST_P(Conformance, GetsTakeTheFirstMessageMatchingAllRequestedFields) {
    for (const MatchCase& matchCase : kMatchCases) {
        SCOPED_TRACE(matchCase.name);
        // A new queue for each row, so that a failed row cannot leave messages that change the
        // result of the next one.
        const std::int32_t queue = client_.Open(UniqueQueueName("match"));
        for (const Message& message : kMatchMessages) ASSERT_TRUE(client_.Put(queue, message).ok());
        const Received received = client_.Get(queue, matchCase.match, 0);
        std::set<std::string> left{"m1", "m2", "m3", "m4"};
        if (matchCase.expected == nullptr) {
            EXPECT_EQ(received.outcome.reason, static_cast<std::int32_t>(VmsgReason::NoMessageAvailable));
            EXPECT_EQ(received.outcome.completionCode, kVmsgFailed);
        } else {
            ASSERT_TRUE(received.outcome.ok()) << received.outcome.reason;
            EXPECT_EQ(received.body, matchCase.expected);
            left.erase(matchCase.expected);
        }
        // Every other message is still there, in put order.
        std::set<std::string> rest;
        // The bodies m1 to m4 sort in the order they were put, so strictly rising bodies prove the
        // order, and the empty start value is less than any of them. Comparing rest with left
        // afterwards proves that no message was lost or taken besides the expected one.
        std::string previous;
        for (Received next = client_.Get(queue, Match{}, 0); next.outcome.ok(); next = client_.Get(queue, Match{}, 0)) {
            EXPECT_LT(previous, next.body);
            previous = next.body;
            rest.insert(next.body);
        }
        EXPECT_EQ(rest, left);
    }
}

// Uses the raw call because the test needs chosen bytes behind the NUL in the id field, which the
// usual text of a Match does not express.
TEST_P(Conformance, MatchFieldsCompareAsTextsUpToTheirFirstNul) {
    ASSERT_TRUE(client_.Put(queue_, Message{"taken", "ABC", "", ""}).ok());
    Received received;
    received.descriptor = MakeVmsgMessageDescriptor();
    // The literal has 23 characters, the embedded NUL among them, plus its terminating NUL:
    // exactly the 24 bytes of the field, so memcpy stays inside it. A string copy would stop after
    // "ABC" and leave nothing behind the NUL to test.
    std::memcpy(received.descriptor.messageId, "ABC\0junk after the NUL!", kVmsgMessageIdSize);
    VmsgGetOptions options = MakeVmsgGetOptions();
    options.matchBits = kVmsgMatchMessageId;
    char buffer[64];
    VMSG_Get(client_.handle(), queue_, &received.descriptor, &options, sizeof buffer, buffer, &received.length,
             &received.outcome.completionCode, &received.outcome.reason);
    ASSERT_TRUE(received.outcome.ok()) << received.outcome.reason;
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(received.length)), "taken");
    // On success the field holds the stored id, not the caller's bytes: 3 characters and 21 NULs
    // make up the 24, and the junk is gone.
    EXPECT_EQ(std::string(received.descriptor.messageId, kVmsgMessageIdSize),
              std::string("ABC") + std::string(21, '\0'));
}

TEST_P(Conformance, GetFillsTheDescriptorFieldsOfThePut) {
    VmsgMessageDescriptor put = DescriptorFor(Message{"body", "the-id", "7", "the-identity", "ANSWER.QUEUE", 60000});
    // These two bytes and the text fields must come back from the get exactly as the put gave
    // them.
    put.transportByte271 = 0x41;
    put.transportByte272 = 0x03;
    VmsgPutOptions putOptions = MakeVmsgPutOptions();
    Outcome outcome;
    VMSG_Put(client_.handle(), queue_, &put, &putOptions, 4, "body", &outcome.completionCode, &outcome.reason);
    ASSERT_TRUE(outcome.ok());
    const Received received = client_.Get(queue_, Match{}, 0);
    ASSERT_TRUE(received.outcome.ok());
    EXPECT_EQ(FieldText(received.descriptor.messageId, kVmsgMessageIdSize), "the-id");
    EXPECT_EQ(FieldText(received.descriptor.sequenceText, kVmsgSequenceTextSize), "7");
    EXPECT_EQ(FieldText(received.descriptor.clientIdentity, kVmsgClientIdentitySize), "the-identity");
    EXPECT_EQ(FieldText(received.descriptor.replyQueue, kVmsgQueueNameSize), "ANSWER.QUEUE");
    EXPECT_EQ(received.descriptor.transportByte271, 0x41);
    EXPECT_EQ(received.descriptor.transportByte272, 0x03);
    EXPECT_EQ(std::int32_t{received.descriptor.format}, 5);
    // The 4 is the length handed to VMSG_Put for "body".
    EXPECT_EQ(std::int32_t{received.descriptor.messageLength}, 4);
}

TEST_P(Conformance, PutOption64AssignsUniquePrintableIds) {
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        std::string id;
        // The message brings the id "given", which the option must replace; the id that was
        // assigned comes back through the last argument.
        ASSERT_TRUE(client_.Put(queue_, Message{std::to_string(i), "given"}, kVmsgPutNewMessageId, &id).ok());
        ASSERT_EQ(id.size(), 24u);
        // The range 0x21 to 0x7E leaves out NUL and space. An id of 24 such characters fills the
        // whole field without a terminator, so code that reads it must stop at the field size.
        for (const char character : id) ASSERT_TRUE(character > 0x20 && character < 0x7F) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 200u);
    // The assigned id is the one stored: a get by it takes that message.
    const std::string wanted = *ids.begin();
    // The set is sorted by text, so its first id generally belongs to a message in the middle of
    // the queue. The get must find it by id rather than take the head.
    const Received received = client_.Get(queue_, Match{kVmsgMatchMessageId, wanted}, 0);
    ASSERT_TRUE(received.outcome.ok());
    EXPECT_EQ(std::string(received.descriptor.messageId, kVmsgMessageIdSize), wanted);

    std::string kept;
    // Without the option the caller's own id is kept and handed back.
    ASSERT_TRUE(client_.Put(queue_, Message{"x", "my-own-id"}, 0, &kept).ok());
    EXPECT_EQ(FieldText(kept.data(), kept.size()), "my-own-id");
}

// The message with the 150 ms expiry is put first, so a get has to pass over an expired message at
// the head of the queue to reach "forever".
TEST_P(Conformance, ExpiredMessagesAreNeverDelivered) {
    ASSERT_TRUE(client_.Put(queue_, Message{"short", "", "", "", "", 150}).ok());
    ASSERT_TRUE(client_.Put(queue_, Message{"forever", "", "", "", "", kVmsgExpiryUnlimited}).ok());
    ASSERT_TRUE(client_.Put(queue_, Message{"long", "", "", "", "", 60000}).ok());
    // Well beyond 150 ms and far below 60000 ms, so only the first message has expired by now.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(client_.Get(queue_, Match{}, 0).body, "forever");
    EXPECT_EQ(client_.Get(queue_, Match{}, 0).body, "long");
    EXPECT_EQ(client_.Get(queue_, Match{}, 0).outcome.reason,
              static_cast<std::int32_t>(VmsgReason::NoMessageAvailable));
}

TEST_P(Conformance, WaitZeroReturnsAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    const Received received = client_.Get(queue_, Match{}, 0);
    EXPECT_EQ(received.outcome.completionCode, kVmsgFailed);
    EXPECT_EQ(received.outcome.reason, static_cast<std::int32_t>(VmsgReason::NoMessageAvailable));
    EXPECT_EQ(received.length, 0);
    // The margin allows for a round trip to the backend but not for a wait of a second, the
    // shortest nonzero wait used in these tests.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
}

TEST_P(Conformance, AShortWaitEndsWithinTenPercentOfItsLength) {
    // A message that does not match must not end the wait early.
    ASSERT_TRUE(client_.Put(queue_, Message{"other", "not-this"}).ok());
    const auto start = std::chrono::steady_clock::now();
    const Received received = client_.Get(queue_, Match{kVmsgMatchMessageId, "this"}, 1);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(received.outcome.reason, static_cast<std::int32_t>(VmsgReason::NoMessageAvailable));
    // Stores the measured time in the test report, so it can be read even when both bounds below
    // hold.
    RecordProperty("elapsed_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    // The lower bound fails if the get gives up early, for example on the message that does not
    // match; the upper bound fails if the end of the wait is noticed more than 100 ms late.
    EXPECT_GE(elapsed, 1000ms);
    EXPECT_LE(elapsed, 1100ms);
}

TEST_P(Conformance, AnUnlimitedWaitEndsWithAPutFromAnotherProcess) {
    // The waiting get matches by id; a non-matching message arrives first.
    const pid_t producer = fork();
    // The child makes a connection of its own and does not use the client_ it inherited, whose
    // connection belongs to the parent. It leaves with _exit, so neither the fixture's destructors
    // nor GoogleTest's shutdown run a second time in the child.
    if (producer == 0) {
        Client client;
        bool done = Connect(client);
        const std::int32_t queue = client.Open(queueName_);
        // Gives the parent time to enter its wait. The non-matching put then comes at about 200 ms
        // and the wanted one at about 400 ms.
        std::this_thread::sleep_for(200ms);
        done = done && client.Put(queue, Message{"not for you", "other"}).ok();
        std::this_thread::sleep_for(200ms);
        done = done && client.Put(queue, Message{"wake up", "wanted"}).ok();
        _exit(done ? 0 : 1);
    }
    ASSERT_GT(producer, 0);
    const auto start = std::chrono::steady_clock::now();
    const Received received = client_.Get(queue_, Match{kVmsgMatchMessageId, "wanted"}, kVmsgWaitUnlimited);
    // The bound lies between the two puts: a get ended by the first message would return at about
    // 200 ms and fail here, while one ended by the second takes about 400 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(AwaitChild(producer, std::chrono::steady_clock::now() + 10s), 0);
    ASSERT_TRUE(received.outcome.ok()) << received.outcome.reason;
    EXPECT_EQ(received.body, "wake up");
    // The message that arrived first was passed over by the waiting get, not consumed.
    EXPECT_EQ(client_.Get(queue_, Match{}, 0).body, "not for you");
}

TEST_P(Conformance, WaitingGetsWithDifferentMatchesEachGetTheirOwn) {
    // Two waiting consumers on one queue; each put must reach the one it matches.
    Client other;
    // The second waiter needs its own connection, because each waiting get occupies the client it
    // runs on for as long as it waits.
    ASSERT_TRUE(Connect(other));
    const std::int32_t otherQueue = other.Open(queueName_);
    Received first;
    Received second;
    std::thread waiterA([&] { first = client_.Get(queue_, Match{kVmsgMatchMessageId, "A"}, 5); });
    std::thread waiterB([&] { second = other.Get(otherQueue, Match{kVmsgMatchMessageId, "B"}, 5); });
    // Lets both gets reach their waits before the puts, so that the messages meet waiting
    // consumers rather than being found on arrival.
    std::this_thread::sleep_for(200ms);
    Client producer;
    // EXPECT rather than ASSERT while the threads run: an ASSERT would return from the test, and
    // destroying a std::thread that is still joinable ends the process.
    EXPECT_TRUE(Connect(producer));
    const std::int32_t producerQueue = producer.Open(queueName_);
    // B's message goes first although A's waiter was started first, so handing messages out by
    // order of waiting would give the wrong body to both. The results may be read only after the
    // joins below.
    EXPECT_TRUE(producer.Put(producerQueue, Message{"for B", "B"}).ok());
    EXPECT_TRUE(producer.Put(producerQueue, Message{"for A", "A"}).ok());
    waiterA.join();
    waiterB.join();
    EXPECT_EQ(first.body, "for A");
    EXPECT_EQ(second.body, "for B");
}

TEST_P(Conformance, PutGetLeavesTheAnswerForGet2) {
    const std::string answerName = UniqueQueueName("answer");
    const std::int32_t answers = client_.Open(answerName);
    VmsgGetOptions getOptions = MakeVmsgGetOptions();
    getOptions.matchBits = kVmsgMatchMessageId;
    getOptions.wait = 0;  // VMSG_Get2 waits as long as the put-get said
    VmsgMessageDescriptor answer = DescriptorFor(Message{"", "request-1"});
    char buffer[64];
    std::int32_t length = -1;
    Outcome outcome;
    // Get2 takes its queue from an earlier put-get on the same connection. None has been made yet,
    // so it must fail with a queue handle error instead of waiting.
    VMSG_Get2(client_.handle(), &answer, &getOptions, sizeof buffer, buffer, &length, &outcome.completionCode,
              &outcome.reason);
    EXPECT_EQ(outcome.reason, static_cast<std::int32_t>(VmsgReason::QueueHandleError)) << "no put-get yet";

    VmsgPutGetOptions putGet = MakeVmsgPutGetOptions();
    putGet.requestQueue = queue_;
    putGet.answerQueue = answers;
    putGet.wait = 5;
    VmsgMessageDescriptor request = DescriptorFor(Message{"", "request-1"});
    std::int32_t replyLength = -1;
    // Called with no reply buffer and capacity 0, so the put-get only sends the request and
    // reports a reply length of 0. The answer is left for VMSG_Get2, which works on the answer
    // queue and wait given here.
    VMSG_PutEx(client_.handle(), &putGet, &request, 5, "hello", nullptr, 0, nullptr, &replyLength,
               &outcome.completionCode, &outcome.reason);
    ASSERT_TRUE(outcome.ok()) << outcome.reason;
    EXPECT_EQ(replyLength, 0);
    EXPECT_EQ(FieldText(request.messageId, kVmsgMessageIdSize), "request-1");

    // A server on its own connection answers under the request's id, after a noise message.
    bool served = false;
    // The answer comes about 300 ms after the server takes the request. With the wait of 0 in
    // getOptions Get2 would return before that, so its success shows that the 5 seconds of the
    // put-get count.
    std::thread server = ServeOneRequest(
        answerName, "hello", 300ms,
        [](const std::string& id) {
            return std::vector<Message>{Message{"noise", "other"}, Message{"the answer", id}};
        },
        served);
    VMSG_Get2(client_.handle(), &answer, &getOptions, sizeof buffer, buffer, &length, &outcome.completionCode,
              &outcome.reason);
    server.join();
    EXPECT_TRUE(served);
    ASSERT_TRUE(outcome.ok()) << outcome.reason;
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), "the answer");
    // The noise message was put before the answer, so Get2 had to pass over it by id; it is still
    // queued and nothing stands before it.
    EXPECT_EQ(client_.Get(answers, Match{}, 0).body, "noise");
}

// A put-get that announces its answer's get (the reply descriptor and match bits of
// the Get2 that follows): that get takes its answer whenever it comes within the wait,
// and only its answer.
TEST_P(Conformance, AnAnnouncedAnswerGetTakesItsAnswerWhenItComes) {
    // One timing of the answer: how long the server holds it back after taking the request, the
    // wait given to the put-get in seconds, and whether the answer arrives within that wait.
    struct Case {
        const char* name;
        std::chrono::milliseconds answerAfter;
        std::int32_t wait;
        bool answered;
    };
    const Case cases[] = {
        {"at once", 0ms, 5, true},
        {"after the first slice of a wait", 2500ms, 5, true},
        {"after the wait", 1500ms, 1, false},
    };
    const std::string answerName = UniqueQueueName("announced");
    const std::int32_t answers = client_.Open(answerName);
    // The connection has waited on the answer queue before (its first wait there tidies it).
    ASSERT_TRUE(client_.Put(answers, Message{"earlier"}).ok());
    ASSERT_EQ(client_.Get(answers, Match{}, 1).body, "earlier");
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A different id for each case, "announced-1" and so on, so an answer left from one case
        // cannot satisfy the get of another.
        const std::string id = "announced-" + std::to_string(++number);
        // The noise message is given the same id as the answer but no sequence text, so the
        // sequence "0" is what separates the two. A get that compared the id alone would take the
        // noise, which is put first.
        const Match answer{kVmsgMatchMessageId | kVmsgMatchSequenceText, id, "0"};
        ASSERT_TRUE(client_.PutGet(queue_, answers, Message{"ping", id}, c.wait, answer).ok());
        bool served = false;
        std::thread server = ServeOneRequest(
            answerName, "ping", c.answerAfter,
            [](const std::string& requestId) {
                return std::vector<Message>{Message{"noise", requestId}, Message{"answer", requestId, "0"}};
            },
            served);
        const auto start = std::chrono::steady_clock::now();
        const Received received = client_.Get2(answer);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Joined before the checks, which read served and, in the late case, expect the answer to
        // be on the queue already.
        server.join();
        EXPECT_TRUE(served);
        if (c.answered) {
            ASSERT_TRUE(received.outcome.ok()) << received.outcome.reason;
            EXPECT_EQ(received.body, "answer");
            EXPECT_EQ(FieldText(received.descriptor.messageId, kVmsgMessageIdSize), id);
            EXPECT_GE(elapsed, c.answerAfter);
        } else {
            EXPECT_EQ(received.outcome.reason, static_cast<std::int32_t>(VmsgReason::NoMessageAvailable));
            EXPECT_GE(elapsed, std::chrono::seconds(c.wait));
            // The late answer is put no earlier than 1500 ms after the request is taken, and this
            // bound is 1400 ms for the 1 second wait, so the get has to end by its own wait and
            // not by the answer's arrival.
            EXPECT_LT(elapsed, std::chrono::seconds(c.wait) + 400ms);
            EXPECT_EQ(client_.Get(answers, answer, 1).body, "answer") << "an answer that comes too late stays queued";
        }
        EXPECT_EQ(client_.Get(answers, Match{}, 0).body, "noise");
        // An empty queue shows that the answer was not delivered a second time, and it gives the
        // next case a clean start.
        EXPECT_EQ(client_.Get(answers, Match{}, 0).outcome.reason,
                  static_cast<std::int32_t>(VmsgReason::NoMessageAvailable));
    }
}

// When another get of the connection comes to the answer queue instead of the announced
// one, that get takes what it asks for, and what had come for the announced get stays
// for a get that asks for it.
TEST_P(Conformance, AnotherGetInsteadOfTheAnnouncedOneLeavesTheAnnouncedAnswer) {
    // A replacement get and its wait in seconds, with the body it must take and the body that must
    // then remain.
    struct Case {
        const char* name;
        Match instead;
        std::int32_t wait;
        const char* taken;
        const char* left;
    };
    // The answer with "announced-id" is put before the one with "instead-id". Asking for
    // "instead-id" must pass over the first, asking for "announced-id" takes it even without
    // waiting, and an empty match takes it because it is the earliest.
    const Case cases[] = {
        {"another id, waiting", Match{kVmsgMatchMessageId, "instead-id"}, 2, "for the other get", "announced answer"},
        {"the same id, not waiting", Match{kVmsgMatchMessageId, "announced-id"}, 0, "announced answer",
         "for the other get"},
        {"any message, waiting", Match{}, 2, "announced answer", "for the other get"},
    };
    const std::string answerName = UniqueQueueName("instead");
    const std::int32_t answers = client_.Open(answerName);
    ASSERT_TRUE(client_.Put(answers, Message{"earlier"}).ok());
    ASSERT_EQ(client_.Get(answers, Match{}, 1).body, "earlier");
    Client other;
    // The answers come over a second connection, so they arrive while client_ still has its
    // announcement open and has made no further call on the answer queue.
    ASSERT_TRUE(Connect(other));
    const std::int32_t otherAnswers = other.Open(answerName);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Match announced{kVmsgMatchMessageId, "announced-id"};
        ASSERT_TRUE(client_.PutGet(queue_, answers, Message{"request", "announced-id"}, 5, announced).ok());
        // Takes the request away, as no server runs here; otherwise it would still be at the head
        // of queue_ in the next case.
        ASSERT_EQ(client_.Get(queue_, Match{}, 0).body, "request");
        ASSERT_TRUE(other.Put(otherAnswers, Message{"announced answer", "announced-id"}).ok());
        ASSERT_TRUE(other.Put(otherAnswers, Message{"for the other get", "instead-id"}).ok());
        const Received received = client_.Get(answers, c.instead, c.wait);
        ASSERT_TRUE(received.outcome.ok()) << received.outcome.reason;
        EXPECT_EQ(received.body, c.taken);
        // The message the replacement get did not take must be found without waiting, even if the
        // backend had already set it aside for the announced get.
        EXPECT_EQ(client_.Get(answers, Match{}, 0).body, c.left);
        EXPECT_EQ(client_.Get(answers, Match{}, 0).outcome.reason,
                  static_cast<std::int32_t>(VmsgReason::NoMessageAvailable));
    }
}

// An announced get on a queue where its match already waits takes that match, within
// a wait shorter than a slice as well, and a message too long for it stays.
TEST_P(Conformance, AnAnnouncedGetTakesAMatchThatIsAlreadyThere) {
    const std::string waitingName = UniqueQueueName("already");
    const std::int32_t waiting = client_.Open(waitingName);
    ASSERT_TRUE(client_.Put(waiting, Message{"other", "other-id"}).ok());
    ASSERT_TRUE(client_.Put(waiting, Message{"already there", "wanted-id"}).ok());
    const Match wanted{kVmsgMatchMessageId, "wanted-id"};
    // No server answers here. The only possible match is the message put beforehand, behind
    // another one with a different id.
    ASSERT_TRUE(client_.PutGet(queue_, waiting, Message{"request"}, 1, wanted).ok());
    const Received received = client_.Get2(wanted);
    ASSERT_TRUE(received.outcome.ok()) << received.outcome.reason;
    EXPECT_EQ(received.body, "already there");
    // The request was still put although its answer was already there; taking it empties queue_
    // for the second half.
    EXPECT_EQ(client_.Get(queue_, Match{}, 0).body, "request");

    ASSERT_TRUE(client_.Put(waiting, Message{std::string(100, 'x'), "long-id"}).ok());
    const Match tooLong{kVmsgMatchMessageId, "long-id"};
    // The 10 given at the end here and to Get2 below is less than the 100 byte body. The put-get
    // itself still succeeds, and the refusal is reported by Get2 with the full length of 100.
    const Outcome put = client_.PutGet(queue_, waiting, Message{"request"}, 1, tooLong, 0, nullptr, 10);
    ASSERT_TRUE(put.ok()) << put.reason;
    const Received truncated = client_.Get2(tooLong, 10);
    EXPECT_EQ(truncated.outcome.reason, static_cast<std::int32_t>(VmsgReason::TruncatedMessageKept));
    EXPECT_EQ(truncated.length, 100);
    // The refused message can still be taken by an ordinary get with the same match, and "other"
    // has stayed in its place all along.
    EXPECT_EQ(client_.Get(waiting, tooLong, 0).length, 100);
    EXPECT_EQ(client_.Get(waiting, Match{}, 0).body, "other");
    EXPECT_EQ(client_.Get(queue_, Match{}, 0).body, "request");
}

// A server's worker that answers each request with a put-get announcing its next get on
// the request queue, while requests queue up: every request reaches it once and in put
// order, also when a get of another kind, a batch get or the end of the connection comes
// between an answer and the announced get (another worker then takes what was next).
TEST_P(Conformance, AWorkerAnnouncingItsNextGetTakesEveryRequestOnceInOrder) {
    constexpr int kRequests = 60;
    const std::string requestName = UniqueQueueName("worker.requests");
    const std::string answerName = UniqueQueueName("worker.answers");
    const std::int32_t requests = client_.Open(requestName);
    for (int i = 0; i < kRequests; ++i)
        ASSERT_TRUE(client_.Put(requests, Message{"request " + std::to_string(i), "r" + std::to_string(i)}).ok());
    // Held by pointer so that the connection can be ended and replaced in the middle of the run.
    auto worker = std::make_unique<Client>();
    ASSERT_TRUE(Connect(*worker));
    std::int32_t workerRequests = worker->Open(requestName);
    std::int32_t workerAnswers = worker->Open(answerName);
    std::vector<std::string> taken;
    int answersPut = 0;
    Received next = worker->Get(workerRequests, Match{}, 1);
    while (next.outcome.ok()) {
        taken.push_back(next.body);
        // Puts the answer and announces an unrestricted get on the request queue. The Get at the
        // end of the loop body is that announced get, unless one of the branches below comes
        // first.
        ASSERT_TRUE(worker->PutGet(workerAnswers, workerRequests, Message{"answer"}, 1, Match{}).ok());
        ++answersPut;
        if (taken.size() == 20) {
            // Requests 0 to 19 have been taken and request 20 is next. This get takes request 45
            // out of turn; it is not added to taken, so the expected list leaves it out too.
            EXPECT_EQ(worker->Get(workerRequests, Match{kVmsgMatchMessageId, "r45"}, 0).body, "request 45");
        } else if (taken.size() == 30) {
            // With 30 bodies taken, the batch must bring requests 30 and 31, including one the
            // backend may already hold for the announced get. They are recorded but get no
            // answers, so answersPut falls two behind taken.
            const GetManyResult batch = worker->GetMany(workerRequests, {Match{}, Match{}}, 0);
            ASSERT_EQ(batch.taken, 2);
            for (const Received& item : batch.items) taken.push_back(item.body);
        } else if (taken.size() == 40) {
            // Assigning the new client destroys the old one and its connection while an announced
            // get is outstanding. Request 40 must then go to the new connection, not be lost with
            // the old one. The handles belonged to the old client, so both queues are opened
            // again.
            worker = std::make_unique<Client>();
            ASSERT_TRUE(Connect(*worker));
            workerRequests = worker->Open(requestName);
            workerAnswers = worker->Open(answerName);
        }
        next = worker->Get(workerRequests, Match{}, 1);
    }
    EXPECT_EQ(next.outcome.reason, static_cast<std::int32_t>(VmsgReason::NoMessageAvailable));
    std::vector<std::string> expected;
    for (int i = 0; i < kRequests; ++i) {
        if (i != 45) expected.push_back("request " + std::to_string(i));
    }
    // Comparing whole vectors checks order, losses and duplicates at once.
    EXPECT_EQ(taken, expected);
    const std::int32_t answers = client_.Open(answerName);
    int answered = 0;
    while (client_.Get(answers, Match{}, 0).outcome.ok()) ++answered;
    // Of the 60 requests, one was taken by id and two by the batch without an answer, so 57
    // answers are expected when the run goes as planned.
    EXPECT_EQ(answered, answersPut);
}

TEST_P(Conformance, MessagesOfTheLargestSizeRoundTrip) {
    // The fixed seed makes the same body in each run. The bytes take arbitrary values, so a
    // backend that treats bodies as text or stops at a NUL fails here.
    std::mt19937 random(7);
    std::string body(kVmsgMaximumMessageLength, '\0');
    for (char& byte : body) byte = static_cast<char>(random());
    ASSERT_TRUE(client_.Put(queue_, Message{body}).ok());
    const Received received = client_.Get(queue_, Match{}, 0, kVmsgMaximumMessageLength);
    ASSERT_TRUE(received.outcome.ok());
    EXPECT_EQ(received.length, kVmsgMaximumMessageLength);
    // Compared inside EXPECT_TRUE so that a failure does not print two bodies of the largest size.
    EXPECT_TRUE(received.body == body);
}

TEST_P(Conformance, AMessageLongerThanTheBufferStaysOnTheQueue) {
    const std::string body(1000, 'x');
    ASSERT_TRUE(client_.Put(queue_, Message{body, "big"}).ok());
    // Runs the refusal without a wait and with one. The buffer is one byte short, and the caller
    // still learns the full length of 1000, which is the capacity the final get uses to take the
    // message.
    for (const std::int32_t wait : {0, 2}) {
        const Received refused = client_.Get(queue_, Match{kVmsgMatchMessageId, "big"}, wait, 999);
        EXPECT_EQ(refused.outcome.completionCode, kVmsgFailed);
        EXPECT_EQ(refused.outcome.reason, static_cast<std::int32_t>(VmsgReason::TruncatedMessageKept));
        EXPECT_EQ(refused.length, 1000);
        EXPECT_EQ(std::int32_t{refused.descriptor.messageLength}, 1000);
    }
    const Received taken = client_.Get(queue_, Match{}, 0, 1000);
    ASSERT_TRUE(taken.outcome.ok());
    EXPECT_EQ(taken.body, body);
}

TEST_P(Conformance, AWaitingGetWithTooSmallABufferIsToldAndTheMessageStays) {
    Received refused;
    // The waiter runs on client_, so this thread uses another connection for the put and leaves
    // client_ alone until the join.
    std::thread waiter([&] { refused = client_.Get(queue_, Match{}, 5, 10); });
    std::this_thread::sleep_for(200ms);
    Client producer;
    EXPECT_TRUE(Connect(producer));
    EXPECT_TRUE(producer.Put(producer.Open(queueName_), Message{"eleven char"}).ok());
    waiter.join();
    EXPECT_EQ(refused.outcome.reason, static_cast<std::int32_t>(VmsgReason::TruncatedMessageKept));
    // "eleven char" has 11 bytes against a capacity of 10, so the message that ends the wait is
    // refused, and it has to be on the queue for the next get.
    EXPECT_EQ(refused.length, 11);
    EXPECT_EQ(client_.Get(queue_, Match{}, 0).body, "eleven char");
}

// Producers and consumers in separate processes; with batches, producers put 50
// messages a call and consumers take up to 8 a call.
void Conformance::DeliverExactlyOnceAmongProcesses(bool batches) {
    // Four producers with 2500 messages each make 10000 in all; in batch mode each producer makes
    // 50 calls of 50 messages.
    constexpr int kProducers = 4;
    constexpr int kConsumers = 4;
    constexpr int kPerProducer = 2500;
    constexpr int kPutBatch = 50;
    constexpr int kGetBatch = 8;
    // One deadline for all children together, set before the first fork, so the whole run is
    // bounded rather than each child separately.
    const auto deadline = std::chrono::steady_clock::now() + 90s;

    std::vector<pid_t> consumers;
    for (int c = 0; c < kConsumers; ++c) {
        // Each consumer writes to its own file, so lines of different processes cannot mix, and
        // the parent can count the deliveries after the children have ended.
        const std::string file = folder_.File("consumer" + std::to_string(c));
        const pid_t child = fork();
        if (child == 0) {
            Client client;
            // The exit codes tell failures apart: 3 no connection, 2 a failed get or put, 5 a stop
            // that could not be put back, 4 an output file that was not written.
            if (!Connect(client)) _exit(3);
            const std::int32_t queue = client.Open(queueName_);
            std::ofstream out(file);
            for (bool stopped = false; !stopped;) {
                std::vector<std::string> bodies;
                if (batches) {
                    const GetManyResult got = client.GetMany(queue, std::vector<Match>(kGetBatch), 20);
                    if (!got.outcome.ok() || got.taken < 1) _exit(2);
                    for (int i = 0; i < got.taken; ++i) bodies.push_back(got.items[static_cast<std::size_t>(i)].body);
                } else {
                    const Received received = client.Get(queue, Match{}, 20);
                    if (!received.outcome.ok()) _exit(2);
                    bodies.push_back(received.body);
                }
                // One stop per consumer: stops taken beyond the first go back.
                for (const std::string& body : bodies) {
                    // The whole batch was already taken from the queue, so it is worked through
                    // even after a stop. For "1-9", "stop", "stop" the body is written, the first
                    // stop ends this consumer after the batch, and the second goes back for
                    // another consumer, which would otherwise wait in vain.
                    if (body != "stop")
                        out << body << '\n';
                    else if (!stopped)
                        stopped = true;
                    else if (!client.Put(queue, Message{"stop"}).ok())
                        _exit(5);
                }
            }
            // Closing flushes the buffered lines, which _exit would not do, and a failed flush
            // shows in the stream state tested on the next line.
            out.close();
            _exit(out ? 0 : 4);
        }
        ASSERT_GT(child, 0);
        consumers.push_back(child);
    }
    std::vector<pid_t> producers;
    for (int p = 0; p < kProducers; ++p) {
        const pid_t child = fork();
        if (child == 0) {
            Client client;
            if (!Connect(client)) _exit(3);
            const std::int32_t queue = client.Open(queueName_);
            std::vector<Message> batch;
            for (int i = 0; i < kPerProducer; ++i) {
                // Producer and index together, such as "2-17", make each body unique, which the
                // count of duplicates relies on.
                const Message message{std::to_string(p) + "-" + std::to_string(i)};
                if (!batches) {
                    if (!client.Put(queue, message).ok()) _exit(2);
                    continue;
                }
                batch.push_back(message);
                // The second condition sends a last, shorter batch if kPerProducer is not a
                // multiple of kPutBatch; with 2500 and 50 the last batch is full.
                if (batch.size() == kPutBatch || i + 1 == kPerProducer) {
                    if (!client.PutMany(queue, batch).outcome.ok()) _exit(2);
                    batch.clear();
                }
            }
            _exit(0);
        }
        ASSERT_GT(child, 0);
        producers.push_back(child);
    }
    // The producers must be finished before the stops are put. A stop ahead of remaining messages
    // could end the consumers while work is still queued.
    for (const pid_t child : producers) EXPECT_EQ(AwaitChild(child, deadline), 0) << "producer";
    // In put order the stops come after every message.
    for (int c = 0; c < kConsumers; ++c) ASSERT_TRUE(client_.Put(queue_, Message{"stop"}).ok());
    for (const pid_t child : consumers) EXPECT_EQ(AwaitChild(child, deadline), 0) << "consumer";

    std::map<std::string, int> seen;
    for (int c = 0; c < kConsumers; ++c) {
        std::ifstream in(folder_.File("consumer" + std::to_string(c)));
        for (std::string line; std::getline(in, line);) ++seen[line];
    }
    // Together with the check for missing bodies, exactly 10000 distinct lines also rule out
    // bodies that no producer sent, such as damaged ones.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProducers * kPerProducer));
    int duplicates = 0;
    // A body seen three times counts as two duplicates.
    for (const auto& [body, count] : seen) duplicates += count - 1;
    EXPECT_EQ(duplicates, 0);
    int missing = 0;
    for (int p = 0; p < kProducers; ++p) {
        for (int i = 0; i < kPerProducer; ++i)
            missing += seen.count(std::to_string(p) + "-" + std::to_string(i)) == 1 ? 0 : 1;
    }
    EXPECT_EQ(missing, 0);
    // The queue is empty, so each of the four stops was used up by one consumer and none was put
    // back without a taker.
    EXPECT_EQ(client_.Get(queue_, Match{}, 0).outcome.reason,
              static_cast<std::int32_t>(VmsgReason::NoMessageAvailable));
}

TEST_P(Conformance, ManyProcessesDeliverEveryMessageExactlyOnce) { DeliverExactlyOnceAmongProcesses(false); }

TEST_P(Conformance, BatchPutsAndGetsAmongManyProcessesDeliverEveryMessageExactlyOnce) {
    DeliverExactlyOnceAmongProcesses(true);
}

// The calls report reasons as std::int32_t, so the enumerators need this cast to be compared with
// them or stored in the constant tables below.
constexpr std::int32_t Reason(VmsgReason reason) { return static_cast<std::int32_t>(reason); }

TEST_P(Conformance, PutManyPutsInOrderEachAsAPutWould) {
    std::vector<Message> messages;
    for (int i = 0; i < 12; ++i)
        messages.push_back(Message{"batch " + std::to_string(i), "given-" + std::to_string(i)});
    // Message 4 is given a short life and message 7 its own matching fields, to show that settings
    // of one item apply to that item and not to the whole batch.
    messages[4].expiry = 150;
    messages[7].sequenceText = "7";
    messages[7].clientIdentity = "who";
    const PutManyResult kept = client_.PutMany(queue_, messages);
    ASSERT_TRUE(kept.outcome.ok()) << kept.outcome.reason;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_TRUE(kept.items[i].ok()) << i;
        EXPECT_EQ(FieldText(kept.ids[i].data(), kVmsgMessageIdSize), messages[i].messageId);
    }
    // Option 64: a new unique printable id for each, written back.
    const PutManyResult assigned = client_.PutMany(queue_, {Message{"new a"}, Message{"new b"}}, kVmsgPutNewMessageId);
    ASSERT_TRUE(assigned.outcome.ok());
    std::set<std::string> ids(assigned.ids.begin(), assigned.ids.end());
    EXPECT_EQ(ids.size(), 2u);
    for (const std::string& id : assigned.ids) {
        for (const char character : id) EXPECT_TRUE(character > 0x20 && character < 0x7F) << id;
    }
    // Takes the last message of the queue by its assigned id, so the id written back must be the
    // one stored with that item, not its neighbour's.
    EXPECT_EQ(client_.Get(queue_, Match{kVmsgMatchMessageId, assigned.ids[1]}, 0).body, "new b");
    EXPECT_EQ(client_.Get(queue_, Match{kVmsgMatchSequenceText | kVmsgMatchClientIdentity, "", "7", "who"}, 0).body,
              "batch 7");

    std::this_thread::sleep_for(400ms);  // message 4 expires
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // Message 4 has expired and message 7 was taken above, so the other ten must follow in
        // order, with "new a" from the second batch behind them.
        if (i == 4 || i == 7) continue;
        const Received received = client_.Get(queue_, Match{}, 0);
        ASSERT_TRUE(received.outcome.ok()) << i;
        EXPECT_EQ(received.body, messages[i].body);
        EXPECT_EQ(FieldText(received.descriptor.messageId, kVmsgMessageIdSize), messages[i].messageId);
    }
    EXPECT_EQ(client_.Get(queue_, Match{}, 0).body, "new a");
    EXPECT_EQ(client_.Get(queue_, Match{}, 0).outcome.reason, Reason(VmsgReason::NoMessageAvailable));
}

TEST_P(Conformance, PutManyOfManyMegabytesKeepsOrderAndBytes) {
    // 18 MiB in one call: more than one broker call carries it where a call is bounded.
    std::vector<Message> messages;
    for (int i = 0; i < 6; ++i) {
        // Each body repeats its own letter and has one '#' at a different offset, such as 2000 for
        // the third, so swapped messages and shifted pieces both show in the comparison.
        std::string body(3 * 1024 * 1024, static_cast<char>('a' + i));
        body[static_cast<std::size_t>(i) * 1000] = '#';
        messages.push_back(Message{std::move(body), "big-" + std::to_string(i)});
    }
    const PutManyResult put = client_.PutMany(queue_, messages);
    ASSERT_TRUE(put.outcome.ok()) << put.outcome.reason;
    for (const Message& message : messages) {
        const Received received = client_.Get(queue_, Match{}, 0, 3 * 1024 * 1024);
        ASSERT_TRUE(received.outcome.ok()) << received.outcome.reason;
        EXPECT_EQ(FieldText(received.descriptor.messageId, kVmsgMessageIdSize), message.messageId);
        EXPECT_TRUE(received.body == message.body) << message.messageId;
    }
    EXPECT_EQ(client_.Get(queue_, Match{}, 0).outcome.reason,
              static_cast<std::int32_t>(VmsgReason::NoMessageAvailable));
}

// A way to spoil one valid item, and the reason that both this item and the whole call must then
// report. A plain function pointer is enough because the lambdas capture nothing.
struct BadPutCase {
    const char* name;
    std::int32_t expected;
    void (*spoil)(VmsgPutItem& item);
};

// Value-initialized instead of made by MakeVmsgPutOptions, so it lacks the id the call looks for.
// It has static storage, so the pointer a spoiled item keeps stays valid during the call.
const VmsgPutOptions kBadPutOptions{};

const BadPutCase kBadPutCases[] = {
    {"no descriptor", Reason(VmsgReason::BadMessageDescriptor),
     [](VmsgPutItem& item) { item.messageDescriptor = nullptr; }},
    {"descriptor without its id", Reason(VmsgReason::BadMessageDescriptor),
     [](VmsgPutItem& item) { item.messageDescriptor->id[0] = 'X'; }},
    {"no put options", Reason(VmsgReason::BadPutOptions), [](VmsgPutItem& item) { item.putOptions = nullptr; }},
    {"put options without their id", Reason(VmsgReason::BadPutOptions),
     [](VmsgPutItem& item) { item.putOptions = &kBadPutOptions; }},
    {"negative length", Reason(VmsgReason::BadLength), [](VmsgPutItem& item) { item.length = -1; }},
    {"no buffer", Reason(VmsgReason::BadLength), [](VmsgPutItem& item) { item.buffer = nullptr; }},
    {"too long", Reason(VmsgReason::MessageTooBig), [](VmsgPutItem& item) { item.length = kVmsgMaximumPutLength + 1; }},
};

TEST_P(Conformance, PutManyStopsAtTheFirstItemThatFails) {
    // One byte longer than the limit, so in the "too long" case the buffer really holds as many
    // bytes as the item claims.
    const std::string big(static_cast<std::size_t>(kVmsgMaximumPutLength) + 1, 'b');
    for (const BadPutCase& badCase : kBadPutCases) {
        SCOPED_TRACE(badCase.name);
        const std::int32_t queue = client_.Open(UniqueQueueName("badput"));
        std::vector<VmsgMessageDescriptor> descriptors(5, DescriptorFor(Message{""}));
        const VmsgPutOptions options = MakeVmsgPutOptions();
        std::vector<VmsgPutItem> items;
        // The items point into descriptors, which must not grow after this. Result fields start at
        // -1, a value the checks below do not accept, so an item the call leaves unwritten is
        // noticed.
        for (auto& descriptor : descriptors) items.push_back(VmsgPutItem{&descriptor, &options, 1, "x", -1, -1});
        items[2].buffer = big.data();
        // Item 2 gets a valid length first, so the single defect in it is the one that spoil adds.
        items[2].length = 2;
        badCase.spoil(items[2]);
        Outcome outcome;
        VMSG_PutMany(client_.handle(), queue, 5, items.data(), &outcome.completionCode, &outcome.reason);
        EXPECT_EQ(outcome.completionCode, kVmsgFailed);
        EXPECT_EQ(outcome.reason, badCase.expected);
        EXPECT_EQ(items[0].completionCode, kVmsgOk);
        EXPECT_EQ(items[1].reason, 0);
        EXPECT_EQ(items[2].completionCode, kVmsgFailed);
        EXPECT_EQ(items[2].reason, badCase.expected);
        // Items behind the failed one are well formed and still must not be put; they are marked
        // as not attempted, which differs from having failed themselves.
        for (int i = 3; i < 5; ++i) {
            EXPECT_EQ(items[static_cast<std::size_t>(i)].completionCode, kVmsgFailed);
            EXPECT_EQ(items[static_cast<std::size_t>(i)].reason, kVmsgReasonNotAttempted);
        }
        // Exactly the two items before the bad one are on the queue.
        EXPECT_TRUE(client_.Get(queue, Match{}, 0).outcome.ok());
        EXPECT_TRUE(client_.Get(queue, Match{}, 0).outcome.ok());
        EXPECT_EQ(client_.Get(queue, Match{}, 0).outcome.reason, Reason(VmsgReason::NoMessageAvailable));
    }
}

TEST_P(Conformance, GetManyTakesMatchesAlreadyThereAndStopsAtTheFirstMiss) {
    ASSERT_TRUE(client_
                    .PutMany(queue_, {Message{"a0", "A", "0"}, Message{"b2", "B", "2"}, Message{"a1", "A", "1"},
                                      Message{"c3", "C", "3"}})
                    .outcome.ok());
    // The second match passes over "b2" to reach "a1". The third finds nothing and ends the batch,
    // so the fourth is not attempted although "b2" would fit it. The call succeeds because it took
    // at least one message.
    const GetManyResult got = client_.GetMany(
        queue_,
        {Match{kVmsgMatchMessageId, "A"}, Match{kVmsgMatchMessageId, "A"}, Match{kVmsgMatchMessageId, "Z"}, Match{}},
        0);
    ASSERT_TRUE(got.outcome.ok()) << got.outcome.reason;
    EXPECT_EQ(got.taken, 2);
    EXPECT_EQ(got.items[0].body, "a0");
    EXPECT_EQ(got.items[1].body, "a1");
    EXPECT_EQ(FieldText(got.items[1].descriptor.sequenceText, kVmsgSequenceTextSize), "1");
    EXPECT_EQ(std::int32_t{got.items[1].descriptor.messageLength}, 2);
    EXPECT_EQ(got.items[2].outcome.completionCode, kVmsgFailed);
    EXPECT_EQ(got.items[2].outcome.reason, Reason(VmsgReason::NoMessageAvailable));
    EXPECT_EQ(got.items[2].length, 0);
    EXPECT_EQ(got.items[3].outcome.reason, kVmsgReasonNotAttempted);
    // The rest stay, in put order.
    const GetManyResult rest = client_.GetMany(queue_, {Match{}, Match{}, Match{}}, 0);
    EXPECT_EQ(rest.taken, 2);
    EXPECT_EQ(rest.items[0].body, "b2");
    EXPECT_EQ(rest.items[1].body, "c3");
    EXPECT_EQ(rest.items[2].outcome.reason, Reason(VmsgReason::NoMessageAvailable));

    const GetManyResult none = client_.GetMany(queue_, {Match{}, Match{}}, 0);
    EXPECT_EQ(none.taken, 0);
    // When the very first item finds nothing, the call as a whole fails with that item's reason.
    EXPECT_EQ(none.outcome.completionCode, kVmsgFailed);
    EXPECT_EQ(none.outcome.reason, Reason(VmsgReason::NoMessageAvailable));
    EXPECT_EQ(none.items[1].outcome.reason, kVmsgReasonNotAttempted);
}

TEST_P(Conformance, GetManyTakesTheChunksOfOneAnswerAmongOthersInOrder) {
    // More chunks than a broker call reads or indexes at once, behind and before
    // messages of another id that a later get by order still finds.
    constexpr int kChunks = 300;
    ASSERT_TRUE(client_.PutMany(queue_, {Message{"x0", "X"}, Message{"x1", "X"}}).outcome.ok());
    std::vector<Message> chunks;
    std::vector<Match> matches;
    for (int i = 0; i < kChunks; ++i) {
        const std::string sequence = std::to_string(i);
        chunks.push_back(Message{"chunk " + sequence, "A", sequence, "", "", 600});
        matches.push_back(Match{kVmsgMatchMessageId | kVmsgMatchSequenceText, "A", sequence});
    }
    ASSERT_TRUE(client_.PutMany(queue_, chunks).outcome.ok());
    // "a-late" has the same id and sequence as chunk 0. The first match must take chunk 0, which
    // was put earlier, and leave this one on the queue.
    ASSERT_TRUE(client_.PutMany(queue_, {Message{"x2", "X"}, Message{"a-late", "A", "0"}}).outcome.ok());

    // A 301st match for the sequence "300", which does not exist, so the batch ends on a miss
    // after the 300 chunks.
    matches.push_back(Match{kVmsgMatchMessageId | kVmsgMatchSequenceText, "A", std::to_string(kChunks)});
    const GetManyResult got = client_.GetMany(queue_, matches, 0);
    ASSERT_EQ(got.taken, kChunks);
    for (int i = 0; i < kChunks; ++i)
        ASSERT_EQ(got.items[static_cast<std::size_t>(i)].body, chunks[static_cast<std::size_t>(i)].body);
    EXPECT_EQ(got.items.back().outcome.reason, Reason(VmsgReason::NoMessageAvailable));

    // Five matches for four messages: two put before the chunks, two after them, and a miss that
    // proves nothing else is left.
    const GetManyResult rest = client_.GetMany(queue_, {Match{}, Match{}, Match{}, Match{}, Match{}}, 0);
    ASSERT_EQ(rest.taken, 4);
    EXPECT_EQ(rest.items[0].body, "x0");
    EXPECT_EQ(rest.items[1].body, "x1");
    EXPECT_EQ(rest.items[2].body, "x2");
    EXPECT_EQ(rest.items[3].body, "a-late");
    EXPECT_EQ(rest.items[4].outcome.reason, Reason(VmsgReason::NoMessageAvailable));
}

TEST_P(Conformance, PutManyHandsALaterMessageOfTheBatchToTheGetWaitingForIt) {
    // A get that waits for chunk 7 of an answer gets it from the put, though the chunks
    // before it found no get and another id comes between them; the others stay in put
    // order. Its wait is shorter than a Redis get's first slice, so a chunk that was
    // only stored would not reach it by a renewed claim either.
    Client waiter;
    ASSERT_TRUE(Connect(waiter));
    const std::int32_t waiterQueue = waiter.Open(queueName_);
    Received handed;
    std::thread waiting([&] {
        handed = waiter.Get(waiterQueue, Match{kVmsgMatchMessageId | kVmsgMatchSequenceText, "A", "7"}, 1);
    });
    // The waiter is by now about 300 ms into its wait of 1 second, so the batch meets a get that
    // is already waiting.
    std::this_thread::sleep_for(300ms);
    std::vector<Message> batch;
    for (int i = 0; i < 10; ++i) {
        batch.push_back(Message{"a" + std::to_string(i), "A", std::to_string(i)});
        if (i == 3) batch.push_back(Message{"b", "B"});
    }
    const PutManyResult put = client_.PutMany(queue_, batch);
    // Joined before the ASSERT on the put, since returning with a joinable thread would end the
    // process.
    waiting.join();
    ASSERT_TRUE(put.outcome.ok()) << put.outcome.reason;
    ASSERT_TRUE(handed.outcome.ok()) << handed.outcome.reason;
    EXPECT_EQ(handed.body, "a7");
    // The batch had 11 messages and the waiter received one, so the eleventh match has to miss.
    const GetManyResult rest = client_.GetMany(queue_, std::vector<Match>(11), 0);
    ASSERT_EQ(rest.taken, 10);
    const std::vector<std::string> expected{"a0", "a1", "a2", "a3", "b", "a4", "a5", "a6", "a8", "a9"};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rest.items[i].body, expected[i]) << i;
    EXPECT_EQ(rest.items[10].outcome.reason, Reason(VmsgReason::NoMessageAvailable));
}

TEST_P(Conformance, GetManyStopsAtAMatchLongerThanItsBufferAndLeavesIt) {
    ASSERT_TRUE(
        client_.PutMany(queue_, {Message{"short"}, Message{std::string(100, 'L')}, Message{"after"}}).outcome.ok());
    // The capacity of 50 fits "short" and "after" but not the 100 bytes between them. The batch
    // stops there rather than going on to "after", and the call still succeeds because one message
    // was taken.
    const GetManyResult got = client_.GetMany(queue_, {Match{}, Match{}, Match{}}, 0, 50);
    EXPECT_TRUE(got.outcome.ok()) << got.outcome.reason;
    EXPECT_EQ(got.taken, 1);
    EXPECT_EQ(got.items[0].body, "short");
    EXPECT_EQ(got.items[1].outcome.reason, Reason(VmsgReason::TruncatedMessageKept));
    EXPECT_EQ(got.items[1].length, 100);
    EXPECT_EQ(std::int32_t{got.items[1].descriptor.messageLength}, 100);
    EXPECT_EQ(got.items[2].outcome.reason, kVmsgReasonNotAttempted);
    EXPECT_EQ(client_.Get(queue_, Match{}, 0).body, std::string(100, 'L'));
    EXPECT_EQ(client_.Get(queue_, Match{}, 0).body, "after");
}

TEST_P(Conformance, GetManyWaitsOnlyForItsFirstItem) {
    // Every item's options ask for 5 s; only item 0 may wait.
    Client producer;
    ASSERT_TRUE(Connect(producer));
    const std::int32_t producerQueue = producer.Open(queueName_);
    // The puts come at about 200 ms and 1700 ms. The producer connection is used by this thread
    // alone from here on.
    std::thread later([&] {
        std::this_thread::sleep_for(200ms);
        producer.Put(producerQueue, Message{"first"});
        std::this_thread::sleep_for(1500ms);
        producer.Put(producerQueue, Message{"too late"});
    });
    const auto start = std::chrono::steady_clock::now();
    const GetManyResult got = client_.GetMany(queue_, {Match{}, Match{}, Match{}}, 5);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    later.join();
    EXPECT_GE(elapsed, 200ms);
    // If item 1 were allowed to wait as well, the call would last until the second put at about
    // 1700 ms, or longer, and fail this bound.
    EXPECT_LT(elapsed, 1200ms);
    ASSERT_TRUE(got.outcome.ok()) << got.outcome.reason;
    EXPECT_EQ(got.taken, 1);
    EXPECT_EQ(got.items[0].body, "first");
    EXPECT_EQ(got.items[1].outcome.reason, Reason(VmsgReason::NoMessageAvailable));
    // The join above guarantees that this message has been put, so a get without a wait is enough
    // to find it.
    EXPECT_EQ(client_.Get(queue_, Match{}, 0).body, "too late");
}

TEST_P(Conformance, GetManyReportsABadLaterItemAfterTakingTheOnesBefore) {
    ASSERT_TRUE(client_.PutMany(queue_, {Message{"one"}, Message{"two"}, Message{"three"}}).outcome.ok());
    std::vector<VmsgMessageDescriptor> descriptors(3, MakeVmsgMessageDescriptor());
    const VmsgGetOptions options = MakeVmsgGetOptions();
    char buffers[3][16];
    std::vector<VmsgGetItem> items;
    for (int i = 0; i < 3; ++i) items.push_back(VmsgGetItem{&descriptors[i], &options, 16, buffers[i], -1, -1, -1});
    // Item 1 becomes invalid while the items around it stay usable.
    items[1].messageDescriptor = nullptr;
    std::int32_t taken = -1;
    Outcome outcome;
    VMSG_GetMany(client_.handle(), queue_, 3, items.data(), &taken, &outcome.completionCode, &outcome.reason);
    // The first message has been taken and delivered even though the call reports a failure. That
    // differs from a later item that merely finds nothing, where the call succeeds, so a caller
    // must read taken even after an error.
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(outcome.reason, Reason(VmsgReason::BadMessageDescriptor));
    EXPECT_EQ(std::string(buffers[0], static_cast<std::size_t>(items[0].length)), "one");
    EXPECT_EQ(items[1].reason, Reason(VmsgReason::BadMessageDescriptor));
    EXPECT_EQ(items[2].reason, kVmsgReasonNotAttempted);
    // "two" was next in line for the bad item and is still here, so the item was refused without
    // taking a message.
    EXPECT_EQ(client_.Get(queue_, Match{}, 0).body, "two");
}

TEST_P(Conformance, GetManyWritesEachBodyIntoItsOwnBufferAndNoFurther) {
    // Bodies of the buffer's size, one byte less and empty, taken into buffers that lie
    // one behind the other: each lands at the start of its own buffer, and the bytes
    // behind a shorter body keep what the caller had there.
    constexpr std::int32_t kCapacity = 40000;
    const std::vector<std::string> bodies{std::string(kCapacity, 'F'), std::string(kCapacity - 1, 'S'), "",
                                          std::string(3, 'T')};
    std::vector<Message> messages;
    for (const std::string& body : bodies) messages.push_back(Message{body});
    ASSERT_TRUE(client_.PutMany(queue_, messages).outcome.ok());
    const std::size_t count = bodies.size();
    std::vector<VmsgMessageDescriptor> descriptors(count, MakeVmsgMessageDescriptor());
    const VmsgGetOptions options = MakeVmsgGetOptions();
    // One block for the four buffers, 160000 bytes filled with '#', so that a write beyond a
    // buffer's end lands in the next one, where it can be seen.
    std::string buffers(count * kCapacity, '#');
    std::vector<VmsgGetItem> items;
    // Buffer i starts at i * 40000, so the four lie directly behind one another with no gap.
    for (std::size_t i = 0; i < count; ++i)
        items.push_back(VmsgGetItem{&descriptors[i], &options, kCapacity, buffers.data() + i * kCapacity, -1, -1, -1});
    std::int32_t taken = -1;
    Outcome outcome;
    VMSG_GetMany(client_.handle(), queue_, static_cast<std::int32_t>(count), items.data(), &taken,
                 &outcome.completionCode, &outcome.reason);
    ASSERT_TRUE(outcome.ok()) << outcome.reason;
    ASSERT_EQ(taken, static_cast<std::int32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view buffer(buffers.data() + i * kCapacity, kCapacity);
        ASSERT_EQ(items[i].length, static_cast<std::int32_t>(bodies[i].size())) << i;
        EXPECT_EQ(std::int32_t{descriptors[i].messageLength}, items[i].length) << i;
        EXPECT_EQ(buffer.substr(0, bodies[i].size()), bodies[i]) << i;
        // The untouched tails are 0, 1, 40000 and 39997 bytes long. Even a single terminating NUL
        // behind the 39999 byte body or the empty one would fail here.
        EXPECT_EQ(buffer.substr(bodies[i].size()), std::string(kCapacity - bodies[i].size(), '#')) << i;
    }
}

// Runs each case once per backend. The lambda supplies the last part of the test name, which lets
// a filter select one backend.
INSTANTIATE_TEST_SUITE_P(Backends, Conformance,
                         ::testing::Values(BackendKind::Sqlite, BackendKind::Redis, BackendKind::RedisCluster),
                         [](const ::testing::TestParamInfo<BackendKind>& info) {
                             switch (info.param) {
                             case BackendKind::Sqlite: return "Sqlite";
                             case BackendKind::Redis: return "Redis";
                             case BackendKind::RedisCluster: return "RedisCluster";
                             }
                             // Reached only by a value outside the three enumerators, as the
                             // switch returns for each of them.
                             return "Unknown";
                         });

}  // namespace
}  // namespace terv::vmsg::test
