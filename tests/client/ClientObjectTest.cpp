/*
 * Checks a client object that has no connection: what a new object and a BeginWrite leave in its
 * body, and how long the registry counts an object. The registry tests take the count first and
 * compare against it, so objects alive elsewhere do not disturb them.
 */
#include "client/ClientObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "client/Registry.h"

namespace {

TEST(ClientObject, FreshObjectStartsAnEmptyBody) {
    CTERVCliBase client;
    int length = -1;
    EXPECT_EQ(client.GetCommLen(&length), 0);
    EXPECT_EQ(length, 0);
    int version = 0;
    EXPECT_EQ(client.GetVersion(&version), 0);
    EXPECT_EQ(version, 1);
    EXPECT_NE(client.GetVersion(nullptr), 0);
    EXPECT_NE(client.GetCommLen(nullptr), 0);
}

TEST(ClientObject, BeginWriteWritesTheTwoStartPairs) {
    CTERVCliBase client;
    // This pair must be gone after BeginWrite, which starts the body anew instead of adding to it.
    client.SetValue("stale", "x");
    ASSERT_EQ(client.BeginWrite(), 0);
    char body[64];
    ASSERT_EQ(client.GetValue("", body, sizeof body - 1), 0);
    EXPECT_STREQ(body, "_CA=2.3&_ENDIAN=0");
    int length = 0;
    client.GetCommLen(&length);
    // 7 characters for _CA=2.3, 1 for the & and 9 for _ENDIAN=0.
    EXPECT_EQ(length, 17);
}

TEST(ClientObject, ObjectsCreatedAndDestroyedOnSixteenThreadsLeaveTheRegistryEmpty) {
    const std::size_t before = terv::RegisteredClientCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([] {
            for (int round = 0; round < 200; ++round) {
                // The vector dies with each round, so registrations and removals from all the
                // threads interleave for the whole run.
                std::vector<std::unique_ptr<CTERVCliBase>> clients;
                for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<CTERVCliBase>());
                clients[0]->BeginWrite();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(terv::RegisteredClientCount(), before);
}

TEST(ClientObject, RegisteredForItsWholeLife) {
    const std::size_t before = terv::RegisteredClientCount();
    {
        CTERVCliBase a, b;
        EXPECT_EQ(terv::RegisteredClientCount(), before + 2);
    }
    EXPECT_EQ(terv::RegisteredClientCount(), before);
}

}  // namespace
