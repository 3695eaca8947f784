// The queue transport itself against tervd: packages of a long answer fetched receive
// by receive, both id modes, and a broker that restarts between two calls.
#include <gtest/gtest.h>

#include <thread>

#include "tests/e2e/SessionFixture.h"
#include "transport/MessageHeader.h"
#include "transport/QueueTransport.h"
#include "transport/TransportCodes.h"

namespace terv::e2e {
namespace {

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

TEST_P(TransportExchange, TwentyChunkAnswerComesInThreeReceives) {
    // Three packages of 8, 8 and 4 chunks, each a value of letters: the server sends
    // them as they stand, with the batch mark on chunks 7 and 15.
    const std::size_t sizes[] = {8 * 32546, 8 * 32546, 3 * 32546 + 1000};
    std::string body = "_CA=2.3";
    std::string packages;
    for (int p = 0; p < 3; ++p) {
        const std::string package = "p=" + std::string(sizes[p] - 2, static_cast<char>('a' + p));
        body += "&" + std::to_string(p + 1) + "=p@3D" + package.substr(2);
        packages += package;
    }
    RequestDescriptor call = Request(kRequestCall, "packages", body);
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
INSTANTIATE_TEST_SUITE_P(Backends, BrokerRestart, ::testing::Values(Backend::Redis),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace terv::e2e
