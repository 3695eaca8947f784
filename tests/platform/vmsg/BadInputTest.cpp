// Bad arguments to every call: each gives completion code 2 with its reason, never a
// crash, and never loses or adds a message. Runs on an SQLite database file.
#include <gtest/gtest.h>

#include <functional>

#include "tests/platform/vmsg/VmsgTestSupport.h"

namespace terv::vmsg::test {
namespace {

// Calls the message library with one wrong argument at a time and compares the reason it reports,
// which this helper converts to the integer form used by the interface. SetUp connects to a
// database file and puts a single message, "kept", on a queue. Tests then run tables of cases,
// either as lambdas through ExpectEachFails or in a loop of their own. Those that could move a
// message end with ExpectQueueUntouched, which takes the message away and therefore has to come
// last and run once per test.
constexpr std::int32_t Code(VmsgReason reason) { return static_cast<std::int32_t>(reason); }

class BadInput : public ::testing::Test {
protected:
    // The steps depend on each other: the queue is opened on the connection, and the message is
    // put through that queue. A fatal failure here makes GoogleTest skip the test body, so the
    // cases can rely on valid handles.
    void SetUp() override {
        host_ = "file:" + folder_.File("queues.db");
        ASSERT_TRUE(client_.Connect(host_, 0).ok());
        queue_ = client_.Open("BAD.INPUT");
        ASSERT_NE(queue_, kVmsgNoHandle);
        ASSERT_TRUE(client_.Put(queue_, Message{"kept"}).ok());
    }

    // The queue still holds exactly the one message put in SetUp.
    void ExpectQueueUntouched() {
        // This get removes the message, and the second one, with a wait of 0, must then find
        // nothing. A lost message shows up as a wrong body here, an extra one as a second get that
        // succeeds.
        const Received received = client_.Get(queue_, Match{}, 0);
        EXPECT_EQ(received.body, "kept");
        EXPECT_EQ(client_.Get(queue_, Match{}, 0).outcome.reason, Code(VmsgReason::NoMessageAvailable));
    }

    // Runs each case's call on the fixture's connection and queue: completion code 2
    // with the case's reason.
    template <typename Cases>
    void ExpectEachFails(const Cases& cases);

    // Declared before client_ and so destroyed after it: the folder object outlives the client
    // that works on the database file inside.
    TemporaryFolder folder_;
    std::string host_;
    Client client_;
    std::int32_t queue_ = kVmsgNoHandle;
};

// One bad call. The lambda receives the fixture's valid connection and queue and leaves out the
// one it replaces by a bad value. Only the Outcome is judged, so a lambda with further checks has
// to report their failure through it.
struct CallCase {
    const char* name;
    VmsgReason expected;
    std::function<void(BadInput&, std::int32_t connection, std::int32_t queue, Outcome&)> call;
};

// Defined after CallCase because the body names that type, while CallCase in turn needs BadInput
// for its signature. Being a template, it accepts arrays of different lengths.
template <typename Cases>
void BadInput::ExpectEachFails(const Cases& cases) {
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Outcome for each case keeps the codes of the previous case from satisfying the
        // checks.
        Outcome outcome;
        c.call(*this, client_.handle(), queue_, outcome);
        EXPECT_EQ(outcome.completionCode, kVmsgFailed);
        EXPECT_EQ(outcome.reason, Code(c.expected));
    }
}

TEST_F(BadInput, PutsWithBadArgumentsFailAndStoreNothing) {
    Client other;
    ASSERT_TRUE(other.Connect(host_, 0).ok());
    // This handle is valid, but only together with the connection of other. The case below pairs
    // it with the fixture's connection, so other has to stay connected until the cases have run.
    const std::int32_t foreignQueue = other.Open("BAD.INPUT");
    // Static storage lets the lambdas below use the array without capturing it.
    static char body[] = "body";
    const CallCase cases[] = {
        {"unknown connection", VmsgReason::ConnectionHandleError,
         [](BadInput&, std::int32_t, std::int32_t queue, Outcome& o) {
             VmsgMessageDescriptor md = MakeVmsgMessageDescriptor();
             const VmsgPutOptions pmo = MakeVmsgPutOptions();
             VMSG_Put(987654, queue, &md, &pmo, 4, body, &o.completionCode, &o.reason);
         }},
        {"unknown queue", VmsgReason::QueueHandleError,
         [](BadInput&, std::int32_t connection, std::int32_t, Outcome& o) {
             VmsgMessageDescriptor md = MakeVmsgMessageDescriptor();
             const VmsgPutOptions pmo = MakeVmsgPutOptions();
             // VMSG_Put2 takes the same arguments as VMSG_Put here and has to refuse an unknown
             // queue with the same reason.
             VMSG_Put2(connection, 987654, &md, &pmo, 4, body, &o.completionCode, &o.reason);
         }},
        {"queue of another connection", VmsgReason::QueueHandleError,
         [foreignQueue](BadInput&, std::int32_t connection, std::int32_t, Outcome& o) {
             VmsgMessageDescriptor md = MakeVmsgMessageDescriptor();
             const VmsgPutOptions pmo = MakeVmsgPutOptions();
             VMSG_Put(connection, foreignQueue, &md, &pmo, 4, body, &o.completionCode, &o.reason);
         }},
        {"null descriptor", VmsgReason::BadMessageDescriptor,
         [](BadInput&, std::int32_t connection, std::int32_t queue, Outcome& o) {
             const VmsgPutOptions pmo = MakeVmsgPutOptions();
             VMSG_Put(connection, queue, nullptr, &pmo, 4, body, &o.completionCode, &o.reason);
         }},
        {"descriptor without its id", VmsgReason::BadMessageDescriptor,
         [](BadInput&, std::int32_t connection, std::int32_t queue, Outcome& o) {
             // Empty braces in place of MakeVmsgMessageDescriptor leave the id unset, so a
             // descriptor that is present but was never prepared is refused like a null one.
             VmsgMessageDescriptor md{};
             const VmsgPutOptions pmo = MakeVmsgPutOptions();
             VMSG_Put(connection, queue, &md, &pmo, 4, body, &o.completionCode, &o.reason);
         }},
        {"null put options", VmsgReason::BadPutOptions,
         [](BadInput&, std::int32_t connection, std::int32_t queue, Outcome& o) {
             VmsgMessageDescriptor md = MakeVmsgMessageDescriptor();
             VMSG_Put(connection, queue, &md, nullptr, 4, body, &o.completionCode, &o.reason);
         }},
        {"negative length", VmsgReason::BadLength,
         [](BadInput&, std::int32_t connection, std::int32_t queue, Outcome& o) {
             VmsgMessageDescriptor md = MakeVmsgMessageDescriptor();
             const VmsgPutOptions pmo = MakeVmsgPutOptions();
             VMSG_Put(connection, queue, &md, &pmo, -1, body, &o.completionCode, &o.reason);
         }},
        {"length without buffer", VmsgReason::BadLength,
         [](BadInput&, std::int32_t connection, std::int32_t queue, Outcome& o) {
             VmsgMessageDescriptor md = MakeVmsgMessageDescriptor();
             const VmsgPutOptions pmo = MakeVmsgPutOptions();
             // The length promises 4 bytes that the null pointer cannot supply; the mismatch is
             // reported as a bad length.
             VMSG_Put(connection, queue, &md, &pmo, 4, nullptr, &o.completionCode, &o.reason);
         }},
        {"longer than a put takes", VmsgReason::MessageTooBig,
         [](BadInput&, std::int32_t connection, std::int32_t queue, Outcome& o) {
             VmsgMessageDescriptor md = MakeVmsgMessageDescriptor();
             const VmsgPutOptions pmo = MakeVmsgPutOptions();
             // The array holds 5 bytes only, so the call has to refuse the length before it reads
             // any of the body.
             VMSG_Put(connection, queue, &md, &pmo, kVmsgMaximumPutLength + 1, body, &o.completionCode, &o.reason);
         }},
        {"put-get without options", VmsgReason::BadPutOptions,
         [](BadInput&, std::int32_t connection, std::int32_t, Outcome& o) {
             VmsgMessageDescriptor md = MakeVmsgMessageDescriptor();
             // The queues of a put-get travel in its options, which is why this case has no use
             // for the queue it is given.
             VMSG_PutEx(connection, nullptr, &md, 4, body, nullptr, 0, nullptr, nullptr, &o.completionCode, &o.reason);
         }},
        {"put-get to an unknown answer queue", VmsgReason::QueueHandleError,
         [](BadInput&, std::int32_t connection, std::int32_t queue, Outcome& o) {
             VmsgMessageDescriptor md = MakeVmsgMessageDescriptor();
             VmsgPutGetOptions pgo = MakeVmsgPutGetOptions();
             // The request queue is valid and only the answer queue is wrong. Had the request been
             // put before the answer queue was checked, ExpectQueueUntouched would find a message
             // "body" behind "kept".
             pgo.requestQueue = queue;
             pgo.answerQueue = 987654;
             VMSG_PutEx(connection, &pgo, &md, 4, body, nullptr, 0, nullptr, nullptr, &o.completionCode, &o.reason);
         }},
    };
    ExpectEachFails(cases);
    ExpectQueueUntouched();
}

TEST_F(BadInput, GetsWithBadArgumentsFailAndTakeNothing) {
    // The cases share one VMSG_Get call, so each row holds the values and switches that decide
    // which argument goes wrong. A row should deviate in one place only; with two errors the
    // reason would depend on the order of the library's checks.
    struct GetCase {
        const char* name;
        VmsgReason expected;
        bool nullDescriptor;
        bool nullOptions;
        std::int32_t matchBits;
        std::int32_t wait;
        std::int32_t capacity;
        bool nullBuffer;
        bool nullLength;
        bool unknownQueue;
    };
    // In the last row the buffer takes 3 bytes while "kept" has 4. That get reaches a real
    // message, so it is the row that could lose it.
    const GetCase cases[] = {
        {"unknown queue", VmsgReason::QueueHandleError, false, false, 0, 0, 64, false, false, true},
        {"null descriptor", VmsgReason::BadMessageDescriptor, true, false, 0, 0, 64, false, false, false},
        {"null get options", VmsgReason::BadGetOptions, false, true, 0, 0, 64, false, false, false},
        {"unknown match bit", VmsgReason::BadGetOptions, false, false, 8, 0, 64, false, false, false},
        {"wait below -1", VmsgReason::BadGetOptions, false, false, 0, -2, 64, false, false, false},
        {"negative capacity", VmsgReason::BadLength, false, false, 0, 0, -1, false, false, false},
        {"capacity without buffer", VmsgReason::BadLength, false, false, 0, 0, 64, true, false, false},
        {"no length output", VmsgReason::BadLength, false, false, 0, 0, 64, false, true, false},
        {"buffer too small", VmsgReason::TruncatedMessageKept, false, false, 0, 0, 3, false, false, false},
    };
    for (const GetCase& c : cases) {
        SCOPED_TRACE(c.name);
        VmsgMessageDescriptor md = MakeVmsgMessageDescriptor();
        VmsgGetOptions gmo = MakeVmsgGetOptions();
        gmo.matchBits = c.matchBits;
        gmo.wait = c.wait;
        char buffer[64];
        // Starts at -1 so that a length of 4 further down must have come from the call.
        std::int32_t length = -1;
        Outcome outcome;
        // The switches replace a valid argument by null or by an unknown handle at the moment of
        // the call; descriptor, options and buffer themselves are built afresh in each round.
        VMSG_Get(client_.handle(), c.unknownQueue ? 987654 : queue_, c.nullDescriptor ? nullptr : &md,
                 c.nullOptions ? nullptr : &gmo, c.capacity, c.nullBuffer ? nullptr : buffer,
                 c.nullLength ? nullptr : &length, &outcome.completionCode, &outcome.reason);
        EXPECT_EQ(outcome.completionCode, kVmsgFailed);
        EXPECT_EQ(outcome.reason, Code(c.expected));
        if (c.expected == VmsgReason::TruncatedMessageKept) {
            // The failed get still reports the full length of the message, 4 and not the 3 bytes
            // of room, so a caller can come back with a large enough buffer. The message has to be
            // on the queue for that.
            EXPECT_EQ(length, 4);
        }
    }
    Outcome outcome;
    VmsgMessageDescriptor md = MakeVmsgMessageDescriptor();
    const VmsgGetOptions gmo = MakeVmsgGetOptions();
    char buffer[8];
    std::int32_t length = 0;
    // VMSG_Get2 takes a single handle, and an unknown one counts as a connection error, whereas
    // the unknown queue given to VMSG_Get above is a queue error.
    VMSG_Get2(987654, &md, &gmo, sizeof buffer, buffer, &length, &outcome.completionCode, &outcome.reason);
    EXPECT_EQ(outcome.reason, Code(VmsgReason::ConnectionHandleError));
    ExpectQueueUntouched();
}

TEST_F(BadInput, BatchCallsWithBadArgumentsFailAndMoveNothing) {
    static char body[] = "body";
    const CallCase cases[] = {
        {"put: unknown connection", VmsgReason::ConnectionHandleError,
         [](BadInput&, std::int32_t, std::int32_t queue, Outcome& o) {
             // A count of 0 with no items succeeds on valid handles, as the end of this test
             // shows. The error here therefore means that handles are checked even when there is
             // nothing to put.
             VMSG_PutMany(987654, queue, 0, nullptr, &o.completionCode, &o.reason);
         }},
        {"put: unknown queue", VmsgReason::QueueHandleError,
         [](BadInput&, std::int32_t connection, std::int32_t, Outcome& o) {
             VMSG_PutMany(connection, 987654, 0, nullptr, &o.completionCode, &o.reason);
         }},
        {"put: negative count", VmsgReason::BadLength,
         [](BadInput&, std::int32_t connection, std::int32_t queue, Outcome& o) {
             VmsgMessageDescriptor md = MakeVmsgMessageDescriptor();
             const VmsgPutOptions pmo = MakeVmsgPutOptions();
             VmsgPutItem item{&md, &pmo, 4, body, -1, -1};
             // The item is complete, which leaves the count of -1 as the only thing to refuse.
             VMSG_PutMany(connection, queue, -1, &item, &o.completionCode, &o.reason);
         }},
        {"put: no items", VmsgReason::BadLength,
         [](BadInput&, std::int32_t connection, std::int32_t queue, Outcome& o) {
             // A null array is acceptable with a count of 0 but not with 2.
             VMSG_PutMany(connection, queue, 2, nullptr, &o.completionCode, &o.reason);
         }},
        {"get: no items", VmsgReason::BadLength,
         [](BadInput&, std::int32_t connection, std::int32_t queue, Outcome& o) {
             std::int32_t taken = -1;
             VMSG_GetMany(connection, queue, 1, nullptr, &taken, &o.completionCode, &o.reason);
         }},
        {"get: count 0", VmsgReason::BadLength,
         [](BadInput&, std::int32_t connection, std::int32_t queue, Outcome& o) {
             std::int32_t taken = -1;
             VmsgGetItem item{};
             // Unlike a put batch, a get batch of 0 items is an error, although the item array and
             // the taken output are both present.
             VMSG_GetMany(connection, queue, 0, &item, &taken, &o.completionCode, &o.reason);
         }},
        {"get: no taken output", VmsgReason::BadLength,
         [](BadInput&, std::int32_t connection, std::int32_t queue, Outcome& o) {
             VmsgMessageDescriptor md = MakeVmsgMessageDescriptor();
             const VmsgGetOptions gmo = MakeVmsgGetOptions();
             char buffer[64];
             VmsgGetItem item{&md, &gmo, sizeof buffer, buffer, -1, -1, -1};
             // Everything but the taken output is valid and "kept" is waiting, so a call that took
             // the message before noticing the null pointer would be caught by
             // ExpectQueueUntouched.
             VMSG_GetMany(connection, queue, 1, &item, nullptr, &o.completionCode, &o.reason);
         }},
        {"get: unknown queue", VmsgReason::QueueHandleError,
         [](BadInput&, std::int32_t connection, std::int32_t, Outcome& o) {
             std::int32_t taken = -1;
             // The item is empty too, without descriptor or options, yet the queue's reason is
             // expected: the handle is checked before the items.
             VmsgGetItem item{};
             VMSG_GetMany(connection, 987654, 1, &item, &taken, &o.completionCode, &o.reason);
         }},
        {"get: item 0 without options", VmsgReason::BadGetOptions,
         [](BadInput&, std::int32_t connection, std::int32_t queue, Outcome& o) {
             VmsgMessageDescriptor md = MakeVmsgMessageDescriptor();
             char buffer[64];
             VmsgGetItem item{&md, nullptr, sizeof buffer, buffer, -1, -1, -1};
             std::int32_t taken = -1;
             VMSG_GetMany(connection, queue, 1, &item, &taken, &o.completionCode, &o.reason);
             // Two further results are checked here: nothing was taken, and the item carries the
             // reason itself instead of its initial -1. If either is wrong, the reason is
             // overwritten with -1, which matches no expected code and makes ExpectEachFails
             // report the case.
             if (taken != 0 || item.reason != Code(VmsgReason::BadGetOptions)) o.reason = -1;
         }},
    };
    ExpectEachFails(cases);
    // An empty put batch is a success that puts nothing.
    Outcome empty;
    VMSG_PutMany(client_.handle(), queue_, 0, nullptr, &empty.completionCode, &empty.reason);
    EXPECT_TRUE(empty.ok());
    ExpectQueueUntouched();
}

TEST_F(BadInput, CallsWithoutCompletionCodeOrReasonDoNothing) {
    VmsgMessageDescriptor md = MakeVmsgMessageDescriptor();
    const VmsgPutOptions pmo = MakeVmsgPutOptions();
    std::int32_t code = 0;
    // The arguments are otherwise good, so this put would succeed if it were carried out. With one
    // of the two outputs null the caller could not learn the result, and ExpectQueueUntouched
    // shows that no "lost" message was stored.
    VMSG_Put(client_.handle(), queue_, &md, &pmo, 4, "lost", nullptr, &code);
    VMSG_Put(client_.handle(), queue_, &md, &pmo, 4, "lost", &code, nullptr);
    std::int32_t connection = kVmsgNoHandle;
    // Both outputs are null here, and the host is a database that does accept connections, so a
    // handle would come back if the call went ahead.
    VMSG_Connect(1, host_.c_str(), 0, "", "", "", "", &connection, nullptr, nullptr);
    EXPECT_EQ(connection, kVmsgNoHandle);
    ExpectQueueUntouched();
}

TEST_F(BadInput, QueueNames) {
    // A row says whether the name opens a queue; those that don't must all give the same reason,
    // BadQueueName.
    struct NameCase {
        const char* name;
        std::string queueName;
        bool opens;
    };
    const NameCase cases[] = {
        {"32 characters", std::string(32, 'N'), true},
        {"trailing blanks", "PADDED   ", true},
        {"empty", "", false},
        {"only blanks", "    ", false},
        {"inner blank", "TWO WORDS", false},
        {"control character", "TAB\tNAME", false},
        {"above ASCII", "CAF\xC9", false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t queue = client_.Open(c.queueName);
        // The handle alone decides whether the open worked; the codes are read from the client's
        // last call only for the names that must be refused.
        EXPECT_EQ(queue != kVmsgNoHandle, c.opens);
        if (!c.opens) {
            EXPECT_EQ(client_.last().completionCode, kVmsgFailed);
            EXPECT_EQ(client_.last().reason, Code(VmsgReason::BadQueueName));
        }
    }

    // A 32-character name without terminator names the queue of exactly those 32.
    VmsgObjectDescriptor full = MakeVmsgObjectDescriptor(nullptr);
    // Fills the whole field and leaves no room for a NUL, so the library has to stop at the size
    // of the field.
    std::memset(full.queueName, 'N', sizeof full.queueName);
    // If the name were read on into these bytes, the Z's would make it a different name, and the
    // get through the 32-character name below would not find the message.
    std::memset(full.reserved, 'Z', sizeof full.reserved);
    std::int32_t unterminated = kVmsgNoHandle;
    Outcome outcome;
    VMSG_Open(client_.handle(), &full, kVmsgOpenOptions, &unterminated, &outcome.completionCode, &outcome.reason);
    ASSERT_TRUE(outcome.ok());
    // One character shorter, to show that the last character of a full name counts and is not
    // given up for a terminator.
    const std::int32_t shorter = client_.Open(std::string(31, 'N'));
    ASSERT_TRUE(client_.Put(unterminated, Message{"thirty-two"}).ok());
    // This has to come before the get that takes the message. Afterwards the queue would be empty
    // anyway, and the check would pass even if both names led to the same queue.
    EXPECT_EQ(client_.Get(shorter, Match{}, 0).outcome.reason, Code(VmsgReason::NoMessageAvailable));
    EXPECT_EQ(client_.Get(client_.Open(std::string(32, 'N')), Match{}, 0).body, "thirty-two");
    // "PADDED   " and "PADDED" are one queue.
    ASSERT_TRUE(client_.Put(client_.Open("PADDED   "), Message{"padded"}).ok());
    EXPECT_EQ(client_.Get(client_.Open("PADDED"), Match{}, 0).body, "padded");
}

TEST_F(BadInput, OpenWithBadArguments) {
    const VmsgObjectDescriptor good = MakeVmsgObjectDescriptor("Q");
    VmsgObjectDescriptor noId = good;
    // Two letters, five blanks and the NUL make up the 8 bytes copied. Only the id changes; the
    // rest of the descriptor stays as valid as the one it was copied from.
    std::memcpy(noId.id, "XX     ", 8);
    struct OpenCase {
        const char* name;
        std::int32_t connection;
        const VmsgObjectDescriptor* descriptor;
        bool nullQueue;
        VmsgReason expected;
    };
    const OpenCase cases[] = {
        {"unknown connection", 987654, &good, false, VmsgReason::ConnectionHandleError},
        {"null descriptor", client_.handle(), nullptr, false, VmsgReason::BadObjectDescriptor},
        {"descriptor without its id", client_.handle(), &noId, false, VmsgReason::BadObjectDescriptor},
        {"no queue output", client_.handle(), &good, true, VmsgReason::BadLength},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts without a handle and must end that way, so a failed open may not hand out a
        // queue.
        std::int32_t queue = kVmsgNoHandle;
        Outcome outcome;
        VMSG_Open(c.connection, c.descriptor, kVmsgOpenOptions, c.nullQueue ? nullptr : &queue, &outcome.completionCode,
                  &outcome.reason);
        EXPECT_EQ(outcome.completionCode, kVmsgFailed);
        EXPECT_EQ(outcome.reason, Code(c.expected));
        EXPECT_EQ(queue, kVmsgNoHandle);
    }
}

TEST_F(BadInput, ConnectWithBadArguments) {
    // The parent folders are missing as well as the file, so the database cannot simply be created
    // on connecting.
    const std::string missingFolder = "file:" + folder_.File("no/such/folder/q.db");
    // Like missingFolder it is a named variable because the table keeps only the pointer from
    // c_str(), which is valid as long as the string lives.
    const std::string longHost(5000, 'h');
    struct ConnectCase {
        const char* name;
        const char* host;
        std::int32_t port;
        const char* proxy;
        const char* ssl;
        VmsgReason expected;
    };
    // The last two rows use the fixture's working database, so the SSL or proxy text is the only
    // reason to refuse. The rows with a bad address leave both texts empty.
    const ConnectCase cases[] = {
        {"folder does not exist", missingFolder.c_str(), 0, "", "", VmsgReason::QueueManagerNotAvailable},
        {"file without path", "file:", 0, "", "", VmsgReason::BadQueueManagerAddress},
        {"null host", nullptr, 0, "", "", VmsgReason::BadQueueManagerAddress},
        {"empty host", "", 6379, "", "", VmsgReason::BadQueueManagerAddress},
        {"host too long", longHost.c_str(), 6379, "", "", VmsgReason::BadQueueManagerAddress},
        {"port out of range", "127.0.0.1", 70000, "", "", VmsgReason::BadQueueManagerAddress},
        {"ssl on the database", host_.c_str(), 0, "", "TLS_RSA_WITH_AES_256_CBC_SHA256", VmsgReason::SslNotSupported},
        {"proxy on the database", host_.c_str(), 0, "proxy:8080", "", VmsgReason::ProxyNotSupported},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A value other than kVmsgNoHandle, so the check after the call proves that a failed
        // connect resets the output and doesn't just leave it alone.
        std::int32_t connection = 55;
        Outcome outcome;
        VMSG_Connect(1, c.host, c.port, "", "", c.proxy, c.ssl, &connection, &outcome.completionCode, &outcome.reason);
        EXPECT_EQ(outcome.completionCode, kVmsgFailed);
        EXPECT_EQ(outcome.reason, Code(c.expected));
        EXPECT_EQ(connection, kVmsgNoHandle);
    }
    Outcome outcome;
    // Valid in all but the missing place for the handle. The caller could never use or close such
    // a connection, and the call reports BadLength, as VMSG_Open does for a missing queue output.
    VMSG_Connect(1, host_.c_str(), 0, "", "", "", "", nullptr, &outcome.completionCode, &outcome.reason);
    EXPECT_EQ(outcome.reason, Code(VmsgReason::BadLength));
}

TEST_F(BadInput, DisconnectTwiceAndUnknownHandles) {
    Client second;
    ASSERT_TRUE(second.Connect(host_, 0).ok());
    // A copy, because VMSG_Disconn changes the variable it is pointed to.
    std::int32_t handle = second.handle();
    const std::int32_t kept = handle;
    Outcome outcome;
    VMSG_Disconn(&handle, nullptr, &outcome.completionCode, &outcome.reason);
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(handle, kVmsgNoHandle);
    // Puts the old number back, as a caller with a second copy of the handle would still have it.
    // The closed handle must be refused, and on failure the variable keeps its value instead of
    // being cleared.
    handle = kept;
    VMSG_Disconn(&handle, nullptr, &outcome.completionCode, &outcome.reason);
    EXPECT_EQ(outcome.reason, Code(VmsgReason::ConnectionHandleError));
    EXPECT_EQ(handle, kept);
    VMSG_Disconn(nullptr, nullptr, &outcome.completionCode, &outcome.reason);
    EXPECT_EQ(outcome.reason, Code(VmsgReason::BadLength));
    // Its queues went with it.
    const Received received = [&] {
        Received r;
        VmsgMessageDescriptor md = MakeVmsgMessageDescriptor();
        const VmsgGetOptions gmo = MakeVmsgGetOptions();
        char buffer[8];
        // Queue handle 1 need not exist: the closed connection is checked first, so the reason
        // names the connection and not the queue.
        VMSG_Get(kept, 1, &md, &gmo, sizeof buffer, buffer, &r.length, &r.outcome.completionCode, &r.outcome.reason);
        return r;
    }();
    EXPECT_EQ(received.outcome.reason, Code(VmsgReason::ConnectionHandleError));
}

TEST(VmsgSetOption, ResponseTimeout) {
    const std::int32_t seconds = 5;
    EXPECT_EQ(VMSG_SetOption(kVmsgOptionResponseTimeout, &seconds, 4), 0);
    // The value is a 32-bit integer, so a length of 2 is refused although the pointer is good.
    EXPECT_EQ(VMSG_SetOption(kVmsgOptionResponseTimeout, &seconds, 2), Code(VmsgReason::BadLength));
    EXPECT_EQ(VMSG_SetOption(kVmsgOptionResponseTimeout, nullptr, 4), Code(VmsgReason::BadLength));
    // Value and length are those accepted above, which leaves the option code as the only error.
    EXPECT_EQ(VMSG_SetOption(2, &seconds, 4), Code(VmsgReason::BadOptionCode));
    const std::int32_t none = -1;
    // -1 is accepted as a value. The option is set without naming a connection, so ending on it
    // also replaces the 5 seconds set at the start.
    EXPECT_EQ(VMSG_SetOption(kVmsgOptionResponseTimeout, &none, 4), 0);
}

TEST(VmsgSetOption, CallDeadline) {
    const std::int32_t milliseconds = 1000;
    EXPECT_EQ(VMSG_SetOption(kVmsgOptionCallDeadline, &milliseconds, 2), Code(VmsgReason::BadLength));
    EXPECT_EQ(VMSG_SetOption(kVmsgOptionCallDeadline, nullptr, 4), Code(VmsgReason::BadLength));
    // The same value with its full length of 4 is accepted, so the two refusals before it were due
    // to the length and the null pointer.
    EXPECT_EQ(VMSG_SetOption(kVmsgOptionCallDeadline, &milliseconds, 4), 0);
    const std::int32_t none = kVmsgNoCallDeadline;
    // Has to be the last call: it takes back the deadline of 1000 ms, which could otherwise still
    // apply to calls made after this test.
    EXPECT_EQ(VMSG_SetOption(kVmsgOptionCallDeadline, &none, 4), 0);
}

}  // namespace
}  // namespace terv::vmsg::test
