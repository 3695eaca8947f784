// Login numbers of the server's sessions.
#include <gtest/gtest.h>

#include <set>

#include "server/Sessions.h"

namespace terv::server {
namespace {

using Clock = Sessions::Clock;

TEST(Sessions, LoginNumbersAreNonzeroDistinctAndBoundToTheirUser) {
    Sessions sessions(41, 100);
    const Clock::time_point now = Clock::now();
    std::set<std::int64_t> numbers;
    for (int i = 0; i < 10; ++i) numbers.insert(sessions.Login("alice", now));
    EXPECT_EQ(numbers.size(), 10u);
    EXPECT_EQ(numbers.count(0), 0u);
    EXPECT_EQ(*numbers.begin(), 41);
    const std::int64_t number = *numbers.begin();
    EXPECT_TRUE(sessions.Touch(number, "alice", now));
    EXPECT_FALSE(sessions.Touch(number, "bob", now));
    EXPECT_FALSE(sessions.Touch(40, "alice", now));
    EXPECT_FALSE(sessions.Touch(0, "alice", now));
    EXPECT_FALSE(sessions.Logout(number, "bob"));
    EXPECT_TRUE(sessions.Logout(number, "alice"));
    EXPECT_FALSE(sessions.Touch(number, "alice", now));
    EXPECT_FALSE(sessions.Logout(number, "alice"));
    // A number once given is not given again after its logout.
    EXPECT_NE(sessions.Login("alice", now), number);
}

TEST(Sessions, FullTableRefusesAndNumberingWrapsPastLiveNumbers) {
    Sessions sessions(999999998, 3);
    const Clock::time_point now = Clock::now();
    EXPECT_EQ(sessions.Login("a", now), 999999998);
    EXPECT_EQ(sessions.Login("a", now), 999999999);
    EXPECT_EQ(sessions.Login("a", now), 1);
    EXPECT_EQ(sessions.Login("a", now), 0);
    EXPECT_TRUE(sessions.Logout(999999999, "a"));
    EXPECT_EQ(sessions.Login("a", now), 2);
}

TEST(Sessions, IdleSessionsExpire) {
    Sessions sessions(1, 10);
    const Clock::time_point start = Clock::now();
    const std::int64_t idle = sessions.Login("a", start);
    const std::int64_t busy = sessions.Login("a", start);
    EXPECT_TRUE(sessions.Touch(busy, "a", start + std::chrono::seconds(50)));
    EXPECT_EQ(sessions.ExpireIdle(start + std::chrono::seconds(61), std::chrono::seconds(60)), 1u);
    EXPECT_FALSE(sessions.Touch(idle, "a", start + std::chrono::seconds(61)));
    EXPECT_TRUE(sessions.Touch(busy, "a", start + std::chrono::seconds(61)));
    EXPECT_EQ(sessions.Count(), 1u);
}

}  // namespace
}  // namespace terv::server
