// What the client does with what arrives on its answer queue: a stand-in server in a
// thread of the test answers each request as the case says (garbage, foreign ids,
// nothing at all), and the next good answer must always work.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "tests/e2e/SessionFixture.h"
#include "transport/Chunking.h"
#include "transport/MessageHeader.h"

namespace terv::e2e {
namespace {

using vmsg::test::Client;
using vmsg::test::Match;
using vmsg::test::Message;

// One good answer chunk for a request, as a server writes it.
std::string AnswerChunk(const std::string& body) {
    // The body length is counted from the body itself, so a chunk made here is consistent. Tests
    // that need a broken one overwrite single fields afterwards.
    MessageHeader header;
    header.chunkFlags = kChunkFlagLast;
    header.bodyLength = static_cast<int>(body.size());
    header.loginNumber = 0;
    std::string chunk(kHeaderSize, ' ');
    WriteHeader(header, chunk.data());
    chunk += body;
    // The checksum goes in last because it is taken over the finished chunk, body included. A
    // field changed later leaves it stale until it is stored again.
    StoreChecksum(chunk.data(), chunk.size());
    return chunk;
}

// Answers requests on BANK.REQ by a function of the request's message id.
class StandInServer {
public:
    using Answer = std::function<void(Client&, std::int32_t answerQueue, const std::string& messageId)>;

    explicit StandInServer(std::string host) : host_(std::move(host)) {}
    // Joining here keeps the worker from reading host_ after the object is gone, and from a
    // std::terminate on a thread that is still joinable.
    ~StandInServer() { Join(); }

    // Takes one request and answers it with `answer` (on a thread of its own).
    void AnswerNext(Answer answer) {
        // Assigning to a std::thread that is still joinable ends the process, so an earlier worker
        // is waited for first.
        Join();
        // The answer function is copied into the thread, but what it captured by reference must
        // stay alive until Join().
        worker_ = std::thread([this, answer] {
            Client client;
            if (!client.Connect(host_, 0).ok()) return;
            const std::int32_t requests = client.Open("BANK.REQ");
            const std::int32_t answers = client.Open("BANK.ANS");
            const auto request = client.Get(requests, Match(), 10);
            // A failed connect or an empty request queue ends the worker silently; the test
            // notices it by the result of its own call.
            if (!request.outcome.ok()) return;
            // The id is handed over at its full fixed size, so it can still hold NUL bytes;
            // ChunkFor cuts them off.
            answer(client, answers, std::string(request.descriptor.messageId, kVmsgMessageIdSize));
        });
    }
    void Join() {
        if (worker_.joinable()) worker_.join();
    }

private:
    std::string host_;
    std::thread worker_;
};

// The id is cut at its first NUL. Without one, find() gives npos and substr() keeps the whole id.
// The sequence "0" is what the client expects of the first answer chunk; other values make the
// chunk foreign to it.
Message ChunkFor(const std::string& messageId, std::string bytes, const std::string& sequence = "0") {
    return Message(std::move(bytes), messageId.substr(0, messageId.find('\0')), sequence);
}

// It has the signature of StandInServer::Answer, so it can be passed to AnswerNext as it is.
void Good(Client& client, std::int32_t answers, const std::string& id) {
    client.Put(answers, ChunkFor(id, AnswerChunk("_ERRNO=0&_ERRMSG=&ok=yes")));
}

class AnswerQueue : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<Session>(Backend::Sqlite);
        session_->WriteConfiguration({session_->GoodServer()});
        int off = 0;
        TERVCLI_SetOption(handle_.get(), TERVCLI_OPT_LOGIN, &off);
        ASSERT_EQ(TERVCLI_ConnectServer(handle_.get(), "BANK", "tester", "secret"), 0);
        // Three seconds bound the calls for which no fitting answer arrives.
        TERVCLI_SetCliTimeOut(handle_.get(), 3);
    }

    int Call() {
        TERVCLI_BeginWrite(handle_.get());
        const int result = TERVCLI_CallProgramAndCommit(handle_.get(), "echo");
        // After the join the worker no longer uses anything the test's lambda captured, so locals
        // of the test may go out of scope.
        server_.Join();
        return result;
    }

    // Run after a bad answer, this shows that nothing left over from it disturbs the following
    // call.
    void ExpectNextCallWorks() {
        server_.AnswerNext(Good);
        EXPECT_EQ(Call(), 0);
        EXPECT_EQ(handle_.Value("ok"), "yes");
    }

    std::unique_ptr<Session> session_;
    // Only the host text is stored at construction; the queue file is opened later, by the worker.
    // Declared after session_, the server is destroyed, and its thread joined, before the session
    // goes.
    StandInServer server_{"file:" + std::string("queues.db")};
    Handle handle_;
};

TEST_F(AnswerQueue, GoodAnswerFromTheStandIn) { ExpectNextCallWorks(); }

TEST_F(AnswerQueue, MalformedChunksAreRefusedWithoutReadingPastThem) {
    // The last two cases have a three-byte body but claim 9000 and -5 bytes. Their checksum is
    // stale as well, which does not matter while checking is off, so 103 comes from the length.
    const std::function<std::string()> cases[] = {
        [] { return std::string(50, 'x'); },  // shorter than a header
        [] {
            std::string c = AnswerChunk("abc");
            WriteNumberField(c.data(), header_field::kBodyLength, 9000);
            return c;
        },
        [] {
            std::string c = AnswerChunk("abc");
            WriteNumberField(c.data(), header_field::kBodyLength, -5);
            return c;
        },
    };
    for (const auto& make : cases) {
        const std::string chunk = make();
        server_.AnswerNext([&](Client& client, std::int32_t answers, const std::string& id) {
            client.Put(answers, ChunkFor(id, chunk));
        });
        EXPECT_EQ(Call(), 103);
        // Starting at -1 shows that the 0 below was really written.
        int length = -1;
        TERVCLI_GetCommLen(handle_.get(), &length);
        EXPECT_EQ(length, 0);
        ExpectNextCallWorks();
    }
}

TEST_F(AnswerQueue, WrongChecksumCountsOnlyWhenChecked) {
    const auto corrupted = [](Client& client, std::int32_t answers, const std::string& id) {
        std::string chunk = AnswerChunk("_ERRNO=0&_ERRMSG=&ok=yes");
        // Adding one modulo 255 gives a number in range that differs from the right one: 7 becomes
        // 8, and 254 becomes 0.
        WriteNumberField(chunk.data(), header_field::kChecksum,
                         (ComputeChecksum(chunk.data(), chunk.size()) + 1) % 255);
        client.Put(answers, ChunkFor(id, chunk));
    };
    server_.AnswerNext(corrupted);
    EXPECT_EQ(Call(), 0);
    int on = 1;
    TERVCLI_SetOption(handle_.get(), TERVCLI_OPT_VERIFY_CHECKSUM, &on);
    server_.AnswerNext(corrupted);
    EXPECT_EQ(Call(), 101);
    // Checking stays switched on here, so this also shows that a correct checksum passes it.
    ExpectNextCallWorks();
}

TEST_F(AnswerQueue, ForeignMessagesAreLeftAlone) {
    server_.AnswerNext([](Client& client, std::int32_t answers, const std::string& id) {
        // The foreign chunks are queued ahead of the good one, so a client that took whatever came
        // first would not find "ok" in its answer.
        client.Put(answers, ChunkFor("SOMEBODY-ELSE-00000001", AnswerChunk("_ERRNO=0&other=1")));
        // This one has the right id but sequence "5", while the client waits for "0".
        client.Put(answers, ChunkFor(id, AnswerChunk("_ERRNO=0&late=1"), "5"));
        client.Put(answers, ChunkFor("", "junk"));
        Good(client, answers, id);
    });
    EXPECT_EQ(Call(), 0);
    EXPECT_EQ(handle_.Value("ok"), "yes");
}

TEST_F(AnswerQueue, SequenceMatchingCanBeSwitchedOff) {
    // An answer under the right id but another chunk number is only taken when answers
    // are matched on the message id alone.
    const auto misnumbered = [](Client& client, std::int32_t answers, const std::string& id) {
        client.Put(answers, ChunkFor(id, AnswerChunk("_ERRNO=0&ok=yes"), "7"));
    };
    // A shorter wait keeps the first call, which has to run out of time, from slowing the test.
    TERVCLI_SetCliTimeOut(handle_.get(), 1);
    server_.AnswerNext(misnumbered);
    EXPECT_EQ(Call(), static_cast<int>(VmsgReason::NoMessageAvailable));
    // The variable takes effect on a handle that is already connected.
    setenv("TERVCORRELID", "NO", 1);
    server_.AnswerNext(misnumbered);
    EXPECT_EQ(Call(), 0);
    // It is removed before the next step, so that the last call can succeed by the option alone
    // and later tests in the process do not inherit it.
    unsetenv("TERVCORRELID");
    int off = 0;
    TERVCLI_SetOption(handle_.get(), TERVCLI_OPT_MATCH_SEQUENCE, &off);
    server_.AnswerNext(misnumbered);
    EXPECT_EQ(Call(), 0);
}

TEST_F(AnswerQueue, ServerThatNeverAnswers) {
    // The request is taken off the queue and no answer is put.
    server_.AnswerNext([](Client&, std::int32_t, const std::string&) {});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Call(), static_cast<int>(VmsgReason::NoMessageAvailable));
    // The limit is the three-second time-out from SetUp plus half a second of slack.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500));
    ExpectNextCallWorks();
}

TEST_F(AnswerQueue, ServerReturnCodeStillHandsBackTheAnswer) {
    server_.AnswerNext([](Client& client, std::int32_t answers, const std::string& id) {
        std::string chunk = AnswerChunk("_ERRNO=123&_ERRMSG=refused");
        WriteNumberField(chunk.data(), header_field::kReturnCode, 123);
        // The return code was written after AnswerChunk had stored the checksum, so it is stored
        // anew.
        StoreChecksum(chunk.data(), chunk.size());
        client.Put(answers, ChunkFor(id, chunk));
    });
    EXPECT_EQ(Call(), 123);
    EXPECT_EQ(handle_.Value("_ERRMSG"), "refused");
}

}  // namespace
}  // namespace terv::e2e
