// The servers' announcements in a real session file: who counts as alive for how
// long, per request queue and server number, and the names of their own queues.
#include <gtest/gtest.h>

#include "server/Peers.h"
#include "server/Sessions.h"
#include "tests/support/TemporaryFolder.h"

namespace terv::server {
namespace {

using std::chrono::milliseconds;

TEST(Peers, OwnQueueNameIsTheRequestQueueAndTheNumberWhileItFits) {
    EXPECT_EQ(OwnQueueName("BANK.REQ", 2), "BANK.REQ.2");
    EXPECT_EQ(OwnQueueName("BANK.REQ", 32767), "BANK.REQ.32767");
    EXPECT_EQ(OwnQueueName(std::string(30, 'Q'), 7), std::string(30, 'Q') + ".7");
    EXPECT_EQ(OwnQueueName(std::string(30, 'Q'), 12), "");
}

TEST(Peers, AnAnnouncementHoldsItsLifetimePerQueueAndNumber) {
    test::TemporaryFolder folder("tervd-peers");
    std::string error;
    const std::string path = SessionFilePath(folder.File("data.db"));
    std::unique_ptr<DatabaseConnection> first = OpenSessionFile(path, 2000, &error);
    std::unique_ptr<DatabaseConnection> second = OpenSessionFile(path, 2000, &error);
    ASSERT_TRUE(first && second) << error;
    PeerTable announcer(*first), reader(*second);
    const PeerTable::Clock::time_point now = PeerTable::Clock::now();
    EXPECT_FALSE(reader.Alive("BANK.REQ", 1, now));
    ASSERT_TRUE(announcer.Announce("BANK.REQ", 1, now));
    struct Case {
        const char* queue;
        int number;
        milliseconds later;
        bool alive;
    };
    const Case cases[] = {
        {"BANK.REQ", 1, milliseconds(0), true},       {"BANK.REQ", 1, PeerTable::kLifetime - milliseconds(1), true},
        {"BANK.REQ", 1, PeerTable::kLifetime, false}, {"BANK.REQ", 2, milliseconds(0), false},
        {"OTHER.REQ", 1, milliseconds(0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.queue) + " " + std::to_string(c.number) + " +" + std::to_string(c.later.count()));
        EXPECT_EQ(reader.Alive(c.queue, c.number, now + c.later), c.alive);
    }
    // A later announcement moves the lifetime on; a withdrawal ends it at once.
    ASSERT_TRUE(announcer.Announce("BANK.REQ", 1, now + milliseconds(2000)));
    EXPECT_TRUE(reader.Alive("BANK.REQ", 1, now + PeerTable::kLifetime));
    ASSERT_TRUE(announcer.Withdraw("BANK.REQ", 1));
    EXPECT_FALSE(reader.Alive("BANK.REQ", 1, now));
}

}  // namespace
}  // namespace terv::server
