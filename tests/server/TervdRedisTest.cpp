// tervd over a real redis-server on a loopback port that requires a password: the
// server logs in to the broker with the password from TERVD_BROKER_PASSWORD and
// serves a login, an echo and a transaction as over the SQLite queues.
#include <gtest/gtest.h>

#include "tests/platform/vmsg/VmsgTestSupport.h"
#include "tests/server/RawClient.h"
#include "tests/support/TervdProcess.h"
#include "transport/Chunking.h"

namespace terv::test {
namespace {

TEST(TervdOverRedis, ServesWithTheBrokerPasswordFromTheEnvironment) {
    vmsg::test::RedisServer redis({"--requirepass", "broker-pw"});
    ASSERT_TRUE(redis.Start());

    TervdOptions refused;
    refused.broker = "127.0.0.1";
    refused.brokerPort = redis.port();
    refused.brokerUser = "default";
    refused.brokerPassword = "wrong";
    TervdProcess wrongPassword(refused);
    std::string error;
    EXPECT_FALSE(wrongPassword.Start(&error, 10));
    EXPECT_NE(error.find("2035"), std::string::npos) << error;

    TervdOptions options = refused;
    options.brokerPassword = "broker-pw";
    TervdProcess server(options);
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

}  // namespace
}  // namespace terv::test
