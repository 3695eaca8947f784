// tervd over a real redis-server on a loopback port that requires a password: the
// server logs in to the broker with the password from TERVD_BROKER_PASSWORD and
// serves a login, an echo and a transaction as over the SQLite queues; publications
// for a subscriber on another Redis go there without that password.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <cstdlib>
#include <string>

#include "tests/platform/vmsg/VmsgTestSupport.h"
#include "tests/server/RawClient.h"
#include "tests/support/TervdProcess.h"
#include "transport/Chunking.h"

namespace terv::test {
namespace {

// tervd on the Redis at port, logged in there as "default" with that password.
TervdOptions OnRedis(int port, const std::string& password) {
    TervdOptions options;
    options.broker = "127.0.0.1";
    options.brokerPort = port;
    options.brokerUser = "default";
    options.brokerPassword = password;
    return options;
}

TEST(TervdOverRedis, ServesWithTheBrokerPasswordFromTheEnvironment) {
    vmsg::test::RedisServer redis({"--requirepass", "broker-pw"});
    ASSERT_TRUE(redis.Start());

    TervdProcess wrongPassword(OnRedis(redis.port(), "wrong"));
    std::string error;
    EXPECT_FALSE(wrongPassword.Start(&error, 10));
    EXPECT_NE(error.find("2035"), std::string::npos) << error;

    TervdProcess server(OnRedis(redis.port(), "broker-pw"));
    ASSERT_TRUE(server.Start(&error)) << error;

    RawClient client("127.0.0.1", redis.port(), "TERVD.REQUEST", "ANS.REDIS");
    ASSERT_TRUE(client.Connect(&error, "default", "broker-pw")) << error;
    const int login = client.Login("tester", "secret");
    ASSERT_GT(login, 0);
    const RawAnswer echo = client.Call(RawClient::MakeHeader(2, 0, login, "tester", "secret", "echo"), "k=v");
    ASSERT_EQ(echo.reason, 0);
    EXPECT_EQ(echo.body, "_ERRNO=0&_ERRMSG=&k=v");

    const RawAnswer rows =
        client.Call(RawClient::MakeHeader(2, 0, login, "tester", "secret", "rows"), "rows=20000&cols=3");
    ASSERT_EQ(rows.reason, 0);
    ASSERT_GT(rows.chunks.size(), 8u);
    EXPECT_EQ(rows.chunks[7].chunkFlags, kChunkFlagBatchMark);
    EXPECT_EQ(rows.Last().chunkFlags & kChunkFlagLast, kChunkFlagLast);
    EXPECT_NE(rows.body.find("&_20000=r20000c1,r20000c2,r20000c3&_EORS_1=20000&_TL=3:20000;"), std::string::npos);
}

// The calls of a command a redis-server has served, from INFO commandstats; 0 when none.
long CommandCalls(int port, const std::string& command) {
    redisContext* context = redisConnect("127.0.0.1", port);
    if (context == nullptr || context->err != 0) {
        redisFree(context);
        return -1;
    }
    auto* reply = static_cast<redisReply*>(redisCommand(context, "INFO commandstats"));
    long calls = 0;
    if (reply != nullptr && reply->type == REDIS_REPLY_STRING) {
        const std::string text(reply->str, reply->len);
        const std::string mark = "cmdstat_" + command + ":calls=";
        const std::size_t at = text.find(mark);
        if (at != std::string::npos) calls = std::atol(text.c_str() + at + mark.size());
    }
    freeReplyObject(reply);
    redisFree(context);
    return calls;
}

// A subscriber's address may name any Redis; tervd's own broker login must not go there.
TEST(TervdOverRedis, APublicationForAnotherRedisGoesThereWithoutTheBrokerLogin) {
    vmsg::test::RedisServer own({"--requirepass", "broker-pw"});
    vmsg::test::RedisServer other;
    ASSERT_TRUE(own.Start());
    ASSERT_TRUE(other.Start());
    TervdProcess server(OnRedis(own.port(), "broker-pw"));
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    RawClient client("127.0.0.1", own.port(), "TERVD.REQUEST", "ANS.OWN");
    ASSERT_TRUE(client.Connect(&error, "default", "broker-pw")) << error;
    const int login = client.Login("tester", "secret");
    ASSERT_GT(login, 0);
    std::string published;
    const std::string subscription = client.SubscribeAndPublish(
        login, "tester", "secret", SubscriberAddress("127.0.0.1", other.port(), "tester", "secret", "ANS.OTHER"),
        "rates", "EUR 1.09", &published);
    ASSERT_FALSE(subscription.empty());
    EXPECT_NE(published.find("&subscribers=1"), std::string::npos) << published;

    vmsg::test::Client reader;
    ASSERT_TRUE(reader.Connect("127.0.0.1", other.port()).ok());
    const vmsg::test::Received publication =
        reader.Get(reader.Open("ANS.OTHER"), vmsg::test::Match(kVmsgMatchMessageId, subscription), 10);
    ASSERT_TRUE(publication.outcome.ok());
    EXPECT_NE(publication.body.find("message=EUR 1.09"), std::string::npos);
    EXPECT_EQ(CommandCalls(other.port(), "auth"), 0) << "tervd's broker login went to another Redis";
    EXPECT_EQ(CommandCalls(other.port(), "hello"), 0) << "tervd's broker login went to another Redis";
}

}  // namespace
}  // namespace terv::test
