// The queue transport itself against tervd: packages of a long answer fetched receive
// by receive, both id modes, and a broker that restarts between two calls; and the
// request chunks it puts, read back off the queue.
#include <gtest/gtest.h>

#include <thread>

#include "tests/e2e/SessionFixture.h"
#include "transport/Chunking.h"
#include "transport/MessageHeader.h"
#include "transport/QueueTransport.h"
#include "transport/TransportCodes.h"

namespace terv::e2e {
namespace {

using vmsg::test::Match;
using vmsg::test::Received;

class TransportExchange : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        session_ = std::make_unique<Session>(GetParam());
        session_->WriteConfiguration({session_->GoodServer()});
        std::string error;
        ASSERT_TRUE(session_->StartServer(&error)) << error;
        transport_ = std::make_unique<QueueTransport>();
        ASSERT_EQ(transport_->Connect("BANK", "tester", "secret"), 0);
        RequestDescriptor login = Request(kRequestLogin, "", "");
        ASSERT_EQ(transport_->Exchange(login), 0);
        loginNumber_ = login.loginNumber;
        ASSERT_NE(loginNumber_, 0);
    }

    RequestDescriptor Request(int kind, const char* program, const std::string& body) {
        RequestDescriptor request;
        request.requestKind = kind;
        request.programName.Set(program);
        request.userName.Set("tester");
        body_ = body;
        request.body = body_.c_str();
        request.bodyLength = static_cast<int>(body_.size());
        request.timeout = 20;
        request.loginNumber = loginNumber_;
        return request;
    }

    std::unique_ptr<Session> session_;
    std::unique_ptr<QueueTransport> transport_;
    std::string body_;
    int loginNumber_ = 0;
};

// An answer whose body fills 19 chunks and part of a twentieth.
constexpr int kTwentyChunkBlob = 19 * 32546 + 1000;

// A request to the packages program for three packages of 8, 8 and 4 chunks, each a
// value of letters: the server sends them as they stand, with the batch mark on
// chunks 7 and 15. *packages is the three joined.
std::string ThreePackageRequest(std::string* packages) {
    const std::size_t sizes[] = {8 * 32546, 8 * 32546, 3 * 32546 + 1000};
    std::string body = "_CA=2.3";
    for (int p = 0; p < 3; ++p) {
        const std::string package = "p=" + std::string(sizes[p] - 2, static_cast<char>('a' + p));
        body += "&" + std::to_string(p + 1) + "=p@3D" + package.substr(2);
        *packages += package;
    }
    return body;
}

TEST_P(TransportExchange, TwentyChunkAnswerComesInThreeReceives) {
    std::string packages;
    RequestDescriptor call = Request(kRequestCall, "packages", ThreePackageRequest(&packages));
    ASSERT_EQ(transport_->Exchange(call), 0);
    std::string answer(call.answer, static_cast<std::size_t>(call.answerLength));
    EXPECT_EQ(call.answerStatus & 1, 0);
    EXPECT_EQ(call.correlationText.View(), "8");
    const int expectedCounts[] = {16, 20};
    for (int expected : expectedCounts) {
        RequestDescriptor more = Request(kRequestLogin, "", "");
        more.exchangeMode = kExchangeReceiveOnly;
        more.messageId = call.messageId;
        more.correlationText = call.correlationText;
        ASSERT_EQ(transport_->Exchange(more), 0) << expected;
        EXPECT_EQ(more.correlationText.View(), std::to_string(expected));
        answer.append(more.answer, static_cast<std::size_t>(more.answerLength));
        call.correlationText = more.correlationText;
        EXPECT_EQ(more.answerStatus & 1, expected == 20 ? 1 : 0);
    }
    // The three packages join to the whole answer.
    EXPECT_EQ(answer, packages);
}

TEST_P(TransportExchange, WithoutBatchStopsOneReceiveTakesTheWholeAnswer) {
    transport_->Settings().batchStop = 0;
    RequestDescriptor call = Request(kRequestCall, "blob", "_CA=2.3&size=" + std::to_string(kTwentyChunkBlob));
    ASSERT_EQ(transport_->Exchange(call), 0);
    EXPECT_EQ(call.answerStatus & 1, 1);
    EXPECT_EQ(call.correlationText.View(), "20");
    EXPECT_GT(call.answerLength, kTwentyChunkBlob);
}

// The chunks of a batched receive land in the receive buffer one slot each and are
// joined there: answers of one chunk, of exactly one batch of 64 chunks, and of more
// than two batches come whole, byte for byte, and the next call's answer is its own.
TEST_P(TransportExchange, WithoutBatchStopsAnswersOfSeveralBatchesComeWholeInOneReceive) {
    transport_->Settings().batchStop = 0;
    const std::string prefix = "_ERRNO=0&_ERRMSG=&blob=";
    const struct {
        std::size_t chunks;
        std::size_t valueLength;
    } cases[] = {{1, 100}, {64, 64 * 32546 - prefix.size()}, {150, 149 * 32546 + 7 - prefix.size()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.chunks) + " chunks");
        RequestDescriptor call = Request(kRequestCall, "blob", "_CA=2.3&size=" + std::to_string(c.valueLength));
        ASSERT_EQ(transport_->Exchange(call), 0);
        EXPECT_EQ(call.answerStatus & 1, 1);
        EXPECT_EQ(call.correlationText.View(), std::to_string(c.chunks));
        std::string value(c.valueLength, 'A');
        for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>('A' + i % 26);
        ASSERT_EQ(static_cast<std::size_t>(call.answerLength), prefix.size() + value.size());
        EXPECT_TRUE(std::string_view(call.answer, static_cast<std::size_t>(call.answerLength)) == prefix + value);
        RequestDescriptor echo = Request(kRequestCall, "echo", "_CA=2.3&n=after");
        ASSERT_EQ(transport_->Exchange(echo), 0);
        EXPECT_EQ(std::string(echo.answer, static_cast<std::size_t>(echo.answerLength)),
                  "_ERRNO=0&_ERRMSG=&_CA=2.3&n=after");
        // The kept receive buffer ends the short answer where it ends, not where the long one did.
        EXPECT_EQ(echo.answer[echo.answerLength], '\0');
    }
}

TEST_P(TransportExchange, WithoutBatchStopsTheThreePackagesComeInOrderInOneReceive) {
    transport_->Settings().batchStop = 0;
    std::string packages;
    const std::string body = ThreePackageRequest(&packages);
    // Both id modes: with client-made ids the answer's first chunk comes with the
    // combined put-and-get, the rest with the gets that follow.
    for (const int middlewareIds : {1, 0}) {
        SCOPED_TRACE("middleware ids " + std::to_string(middlewareIds));
        transport_->Settings().middlewareIds = middlewareIds;
        RequestDescriptor call = Request(kRequestCall, "packages", body);
        ASSERT_EQ(transport_->Exchange(call), 0);
        EXPECT_EQ(call.answerStatus & 1, 1);
        EXPECT_EQ(call.correlationText.View(), "20");
        EXPECT_EQ(std::string(call.answer, static_cast<std::size_t>(call.answerLength)), packages);
        // Nothing of that answer is left to confuse the next call.
        RequestDescriptor echo = Request(kRequestCall, "echo", "_CA=2.3&n=after");
        ASSERT_EQ(transport_->Exchange(echo), 0);
        EXPECT_EQ(std::string(echo.answer, static_cast<std::size_t>(echo.answerLength)),
                  "_ERRNO=0&_ERRMSG=&_CA=2.3&n=after");
    }
}

TEST_P(TransportExchange, ClientMadeIdsWithPutGet) {
    transport_->Settings().middlewareIds = 0;
    for (int round = 0; round < 3; ++round) {
        const std::string body = "_CA=2.3&r=" + std::to_string(round) + "&pad=" + std::string(9000, 'p');
        RequestDescriptor call = Request(kRequestCall, "echo", body);
        ASSERT_EQ(transport_->Exchange(call), 0) << round;
        EXPECT_EQ(call.messageId.View().size(), 24u);
        const std::string answer(call.answer, static_cast<std::size_t>(call.answerLength));
        EXPECT_NE(answer.find("r=" + std::to_string(round)), std::string::npos);
    }
}

TEST_P(TransportExchange, SendOnlyThenCollectTheAnswer) {
    RequestDescriptor send = Request(kRequestCall, "echo", "_CA=2.3&later=1");
    send.exchangeMode = kExchangeSendOnly;
    ASSERT_EQ(transport_->Exchange(send), 0);
    EXPECT_EQ(send.correlationText.View(), "0");
    EXPECT_FALSE(send.messageId.Empty());
    RequestDescriptor collect = Request(kRequestLogin, "", "");
    collect.exchangeMode = kExchangeReceiveOnly;
    collect.messageId = send.messageId;
    collect.correlationText = send.correlationText;
    ASSERT_EQ(transport_->Exchange(collect), 0);
    EXPECT_NE(std::string(collect.answer, static_cast<std::size_t>(collect.answerLength)).find("later=1"),
              std::string::npos);
    RequestDescriptor bad = Request(kRequestCall, "echo", "");
    bad.exchangeMode = 3;
    EXPECT_EQ(transport_->Exchange(bad), kTransportBadExchangeMode);
}

TEST_P(TransportExchange, TextBodyEndsAtItsFirstNulAndABinaryBodyGoesWhole) {
    const std::string body = "_CA=2.3&k=v" + std::string("\0hidden\xff", 8);
    struct Case {
        bool binary;
        std::string sent;
    };
    const Case cases[] = {{false, "_CA=2.3&k=v"}, {true, body}};
    for (const Case& c : cases) {
        std::string directory = c.binary ? "binary" : "text";
        transport_->Trace().SetDirectory(directory.c_str());
        transport_->Trace().SetSwitch(1);
        RequestDescriptor call = Request(kRequestCall, "echo", body);
        call.binaryBody = c.binary;
        ASSERT_EQ(transport_->Exchange(call), 0) << c.binary;
        transport_->Trace().SetSwitch(0);
        const std::vector<std::string> sent = SentRecords(directory, kHeaderSize + body.size() + 1);
        ASSERT_EQ(sent.size(), 1u) << c.binary;
        // The header's length field and the bytes behind it: exactly what was sent.
        EXPECT_EQ(sent[0].substr(header_field::kBodyLength.offset, 5), "000" + std::to_string(c.sent.size()))
            << c.binary;
        EXPECT_EQ(sent[0].substr(kHeaderSize, c.sent.size() + 1), c.sent + "\n") << c.binary;
    }
}

// The request chunks a send-only exchange leaves on the request queue when no server
// takes them, read back with the middleware's own gets.
class RequestChunks : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        session_ = std::make_unique<Session>(GetParam());
        const ServerSection server = session_->GoodServer();
        session_->WriteConfiguration({server});
        ASSERT_EQ(transport_.Connect("BANK", "tester", "secret"), 0);
        ASSERT_TRUE(reader_.Connect(server.queueManagerIp, server.queueManagerPort).ok());
        queue_ = reader_.Open(server.requestQueue);
        ASSERT_NE(queue_, kVmsgNoHandle);
    }

    // Sends `body` as a send-only request; the message id its chunks went under.
    int Send(const std::string& body, std::string* messageId, const char* presetId = "") {
        RequestDescriptor request;
        request.exchangeMode = kExchangeSendOnly;
        request.requestKind = kRequestCall;
        request.programName.Set("echo");
        request.messageId.Set(presetId);
        request.body = body.c_str();
        request.bodyLength = static_cast<int>(body.size());
        request.timeout = 20;
        const int result = transport_.Exchange(request);
        *messageId = std::string(request.messageId.View());
        return result;
    }

    // Takes chunks 0, 1, ... of messageId off the queue and checks each against the
    // chunk of `body` it must be: 3958 body bytes each but the last, sequence number,
    // flags, checksum and descriptor; then that no chunk is left behind the last.
    void ExpectChunks(const std::string& messageId, const std::string& body, std::size_t expectedChunks) {
        std::string identity;
        for (std::size_t k = 0; k < expectedChunks; ++k) {
            SCOPED_TRACE("chunk " + std::to_string(k));
            const Received got = reader_.Get(
                queue_, Match(kVmsgMatchMessageId | kVmsgMatchSequenceText, messageId, std::to_string(k)), 1);
            ASSERT_TRUE(got.outcome.ok()) << got.outcome.reason;
            const std::size_t bodyBytes = std::min<std::size_t>(3958, body.size() - k * 3958);
            ASSERT_EQ(got.body.size(), 126 + bodyBytes);
            ReceivedChunk chunk;
            ASSERT_EQ(ReadReceivedChunk(got.body, chunk), 0);
            EXPECT_EQ(chunk.header.chunkSequence, static_cast<int>(k));
            const bool last = k + 1 == expectedChunks;
            const bool eighth = (k + 1) % 8 == 0;
            EXPECT_EQ(chunk.header.chunkFlags, (last ? 1 : 0) | (eighth ? 2 : 0));
            EXPECT_EQ(chunk.header.programName.View(), "echo");
            EXPECT_EQ(std::string(chunk.body.data(), chunk.body.size()), body.substr(k * 3958, bodyBytes));
            EXPECT_TRUE(ChecksumMatches(got.body));
            EXPECT_EQ(FieldView(got.descriptor.replyQueue, kVmsgQueueNameSize), "BANK.ANS");
            const std::string_view chunkIdentity = FieldView(got.descriptor.clientIdentity, kVmsgClientIdentitySize);
            if (k == 0) identity = std::string(chunkIdentity);
            EXPECT_FALSE(chunkIdentity.empty());
            EXPECT_EQ(chunkIdentity, identity);
        }
        const Received after = reader_.Get(queue_, Match(kVmsgMatchMessageId, messageId), 0);
        EXPECT_EQ(after.outcome.reason, static_cast<std::int32_t>(VmsgReason::NoMessageAvailable));
    }

    std::unique_ptr<Session> session_;
    QueueTransport transport_;
    vmsg::test::Client reader_;
    std::int32_t queue_ = kVmsgNoHandle;
};

// Letters that change from byte to byte, so a chunk cut in the wrong place shows.
std::string Letters(std::size_t length) {
    std::string text(length, 'a');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 3958) % 26);
    return text;
}

TEST_P(RequestChunks, EveryChunkGoesWithItsSequenceFlagsAndBytes) {
    struct Case {
        std::size_t bodyLength;
        std::size_t chunks;
    };
    // One chunk, two, twenty (two batch marks), and more than one batch of puts.
    const Case cases[] = {{100, 1}, {3959, 2}, {19 * 3958 + 7, 20}, {300 * 3958 + 5, 301}};
    for (const Case& c : cases) {
        SCOPED_TRACE("body of " + std::to_string(c.bodyLength) + " bytes");
        const std::string body = Letters(c.bodyLength);
        std::string messageId;
        ASSERT_EQ(Send(body, &messageId), 0);
        ASSERT_EQ(messageId.size(), kVmsgMessageIdSize);
        ExpectChunks(messageId, body, c.chunks);
    }
}

TEST_P(RequestChunks, ARequestThatAlreadyHasAnIdPutsEveryChunkUnderIt) {
    const std::string body = Letters(10 * 3958);
    std::string messageId;
    ASSERT_EQ(Send(body, &messageId, "PRESET-ID-0123456789ABCD"), 0);
    EXPECT_EQ(messageId, "PRESET-ID-0123456789ABCD");
    ExpectChunks(messageId, body, 10);
}

// Only a broker that runs as a process of its own can be stopped.
class RequestChunksLostBroker : public RequestChunks {};

TEST_P(RequestChunksLostBroker, APutOfSeveralChunksOnAStoppedBrokerFailsBeforeTheExchangeReturns) {
    const std::string body = Letters(10 * 3958);
    std::string messageId;
    session_->Redis()->Kill();
    // Under a given id every chunk goes in the one batched put, which finds the broker gone.
    EXPECT_TRUE(VmsgIsConnectionLost(Send(body, &messageId, "PRESET-ID-0123456789ABCD")));
    ASSERT_TRUE(session_->Redis()->Start());
    int result = -1;
    for (int attempt = 0; attempt < 20 && result != 0; ++attempt) {
        result = Send(body, &messageId, "PRESET-ID-0123456789ABCE");
        if (result != 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(reader_.Connect("127.0.0.1", session_->GoodServer().queueManagerPort).ok());
    queue_ = reader_.Open("BANK.REQ");
    ExpectChunks(messageId, body, 10);
}

// Only a broker that runs as a process of its own can be restarted.
class BrokerRestart : public TransportExchange {};

TEST_P(BrokerRestart, BrokerRestartedBetweenTwoCalls) {
    RequestDescriptor first = Request(kRequestCall, "echo", "_CA=2.3&n=1");
    ASSERT_EQ(transport_->Exchange(first), 0);
    session_->Redis()->Kill();
    ASSERT_TRUE(session_->Redis()->Start());
    // The call that finds the connection gone may fail with a lost-connection reason;
    // it rebuilds the connection, and the next call works.
    RequestDescriptor second = Request(kRequestCall, "echo", "_CA=2.3&n=2");
    const int result = transport_->Exchange(second);
    EXPECT_TRUE(result == 0 || VmsgIsConnectionLost(result)) << result;
    int third = -1;
    for (int attempt = 0; attempt < 20 && third != 0; ++attempt) {
        RequestDescriptor next = Request(kRequestCall, "echo", "_CA=2.3&n=3");
        next.timeout = 5;
        third = transport_->Exchange(next);
        if (third != 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(third, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, TransportExchange, ::testing::Values(Backend::Sqlite, Backend::Redis),
                         [](const auto& info) { return BackendName(info.param); });
INSTANTIATE_TEST_SUITE_P(Backends, RequestChunks, ::testing::Values(Backend::Sqlite, Backend::Redis),
                         [](const auto& info) { return BackendName(info.param); });
INSTANTIATE_TEST_SUITE_P(Backends, RequestChunksLostBroker, ::testing::Values(Backend::Redis),
                         [](const auto& info) { return BackendName(info.param); });
INSTANTIATE_TEST_SUITE_P(Backends, BrokerRestart, ::testing::Values(Backend::Redis),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace terv::e2e
