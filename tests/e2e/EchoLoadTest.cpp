// The echo load in the size CI can carry: client threads against four tervd processes
// serving one request queue over a real redis-server, every answer checked against its
// request; and the check itself, shown to catch an answer that is not its request's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "bench/e2e/EchoLoad.h"
#include "tests/e2e/SessionFixture.h"

namespace terv::e2e {
namespace {

using bench::EchoRequest;

// The load's handles send no login: tervd accepts requests without one.
test::TervdOptions LoadServerOptions(Session& session, int serverNumber) {
    test::TervdOptions options = session.ServerOptions({"--quiet"}, true);
    options.serverNumber = serverNumber;
    return options;
}

TEST(EchoLoad, EveryCallOfEightThreadsOverFourServersIsAnsweredWithItsOwnRequest) {
    Session session(Backend::Redis);
    session.WriteConfiguration({session.GoodServer()});
    std::vector<std::unique_ptr<test::TervdProcess>> servers;
    for (int number = 1; number <= 4; ++number) {
        servers.push_back(std::make_unique<test::TervdProcess>(LoadServerOptions(session, number)));
        std::string error;
        ASSERT_TRUE(servers.back()->Start(&error)) << error;
    }
    bench::LoadSettings settings;
    settings.threads = 8;
    settings.callsPerThread = 50;
    settings.password = "secret";
    const bench::LoadResult result = bench::RunLoad(settings);
    EXPECT_EQ(result.calls, 400);
    EXPECT_EQ(result.errors, 0) << result.firstError;
    EXPECT_EQ(result.mismatches, 0) << result.firstMismatch;
    EXPECT_EQ(result.latencyMicroseconds.size(), 400u);
    EXPECT_TRUE(std::is_sorted(result.latencyMicroseconds.begin(), result.latencyMicroseconds.end()));
    // Random sizes up to 256 KiB: about 128 KiB on average.
    EXPECT_GT(result.requestBytes, 400u * 64 * 1024);
    EXPECT_LT(result.requestBytes, 400u * 192 * 1024);
    for (auto& server : servers) EXPECT_TRUE(server->Running());
}

TEST(EchoLoad, RandomRequestsFillTheirSizeWithPrintableTextAndAnyBytes) {
    std::mt19937_64 generator(7);
    std::array<int, 256> seen{};
    for (const std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{5000}, std::size_t{262144}}) {
        const EchoRequest request = bench::RandomEchoRequest(generator, size, "0.12");
        EXPECT_EQ(request.call, "0.12");
        EXPECT_EQ(request.call.size() + request.text.size() + request.bytes.size(), std::max<std::size_t>(size, 4));
        for (const char character : request.text) {
            EXPECT_GE(character, 0x20);
            EXPECT_LE(character, 0x7e);
        }
        for (const char character : request.bytes) ++seen[static_cast<unsigned char>(character)];
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 0) << "every byte value occurs in 256 KiB of random bytes";
}

// Changes made to the request after its answer came, each of which the check must see.
struct WrongAnswer {
    const char* name;
    void (*change)(EchoRequest&);
    const char* described;
};

constexpr WrongAnswer kWrongAnswers[] = {
    {"another call", [](EchoRequest& r) { r.call = "3.5"; }, "the answer is that of call 3.4"},
    {"a text byte changed", [](EchoRequest& r) { r.text[r.text.size() / 2] ^= 1; }, "text differs"},
    {"a longer text", [](EchoRequest& r) { r.text += "x"; }, "text differs"},
    {"a byte changed", [](EchoRequest& r) { r.bytes[0] ^= 1; }, "bytes differ"},
    {"fewer bytes", [](EchoRequest& r) { r.bytes.pop_back(); }, "bytes differ"},
};

TEST(EchoLoad, AnAnswerThatIsNotItsRequestsIsDescribed) {
    Session session(Backend::Redis);
    session.WriteConfiguration({session.GoodServer()});
    std::string error;
    ASSERT_TRUE(session.StartServer(&error, {"--quiet"})) << error;
    Handle handle;
    ASSERT_EQ(TERVCLI_ConnectServer(handle.get(), "BANK", "tester", "secret"), 0);
    std::mt19937_64 generator(11);
    const EchoRequest sent = bench::RandomEchoRequest(generator, 20000, "3.4");
    ASSERT_FALSE(sent.text.empty());
    ASSERT_FALSE(sent.bytes.empty());
    ASSERT_EQ(bench::WriteEchoRequest(handle.get(), sent), 0);
    ASSERT_EQ(TERVCLI_CallProgramAndCommit(handle.get(), "echo"), 0);
    ASSERT_EQ(bench::EchoMismatch(handle.get(), sent), "");
    for (const WrongAnswer& wrong : kWrongAnswers) {
        SCOPED_TRACE(wrong.name);
        EchoRequest expected = sent;
        wrong.change(expected);
        EXPECT_THAT(bench::EchoMismatch(handle.get(), expected), ::testing::StartsWith(wrong.described));
    }
}

}  // namespace
}  // namespace terv::e2e
