// The session table over a real SQLite file: login numbers, their owners, idle
// expiry, and what several connections to one file (several tervd, or a restarted
// one) see of each other's sessions.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "server/Sessions.h"
#include "tests/support/TemporaryFolder.h"

namespace terv::server {
namespace {

using Clock = SessionTable::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Each test gets a fresh folder, and so a session file of its own; every Open() within a test
// reaches that same file. Time is passed in by the tests as start_ plus an offset, so expiry is
// checked without waiting.
class SessionsTest : public ::testing::Test {
protected:
    std::unique_ptr<DatabaseConnection> Open() {
        std::string error;
        std::unique_ptr<DatabaseConnection> connection = OpenSessionFile(path_, 2000, &error);
        // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. A
        // failed open therefore comes back as null, and callers must check it before use.
        EXPECT_TRUE(connection) << error;
        return connection;
    }
    // Sets the next login number to try, as a long-running file may hold it.
    static void SetNextNumber(DatabaseConnection& connection, long long next) {
        std::optional<Statement> update = connection.Prepare("UPDATE login_counter SET next = ?1");
        // A failed ASSERT here leaves only this helper; the calling test is marked as failed but
        // runs on.
        ASSERT_TRUE(update && update->Bind(1, next));
        ASSERT_EQ(update->Next(), Statement::Step::Done);
    }
    // Reads the stored time straight from the file, past SessionTable, to tell a written use from
    // one merely accepted. Returns -1 when there is no such row or the query fails. Columns are
    // counted from 1 here.
    static long long LastUsed(DatabaseConnection& connection, std::int64_t number) {
        std::optional<Statement> select = connection.Prepare("SELECT last_used FROM session WHERE number = ?1");
        EXPECT_TRUE(select && select->Bind(1, static_cast<long long>(number)));
        return select && select->Next() == Statement::Step::Row ? select->ColumnInteger(1) : -1;
    }
    // For logins that must succeed; a refusal fails the test. Tests that expect a refusal call the
    // table's Login themselves.
    static std::int64_t Login(SessionTable& table, std::string_view user, Clock::time_point now) {
        std::int64_t number = 0;
        EXPECT_EQ(table.Login(user, now, &number), SessionTable::LoginResult::Given);
        return number;
    }

    // Must be declared before path_, whose initializer uses it.
    test::TemporaryFolder folder_{"tervd-sessions"};
    std::string path_ = SessionFilePath(folder_.File("data.db"));
    const Clock::time_point start_ = Clock::now();
};

TEST_F(SessionsTest, FileLivesBesideTheDatabase) {
    EXPECT_EQ(SessionFilePath("/var/lib/tervd/data.db"), "/var/lib/tervd/data.db.sessions");
}

// With the counter set to 41, ten logins take 41 to 50. A number counts only together with its
// user: bob can neither use nor end alice's session, and her own logout succeeding afterwards
// shows that his attempt left it alone.
TEST_F(SessionsTest, LoginNumbersAreNonzeroDistinctAndBoundToTheirUser) {
    std::unique_ptr<DatabaseConnection> connection = Open();
    ASSERT_TRUE(connection);
    SetNextNumber(*connection, 41);
    SessionTable sessions(*connection, std::chrono::hours(1), 100);
    std::set<std::int64_t> numbers;
    for (int i = 0; i < 10; ++i) numbers.insert(Login(sessions, "alice", start_));
    EXPECT_EQ(numbers, (std::set<std::int64_t>{41, 42, 43, 44, 45, 46, 47, 48, 49, 50}));
    EXPECT_EQ(sessions.Count(), 10u);
    const std::int64_t number = 41;
    EXPECT_TRUE(sessions.Touch(number, "alice", start_));
    EXPECT_FALSE(sessions.Touch(number, "bob", start_));
    EXPECT_FALSE(sessions.Touch(40, "alice", start_));
    EXPECT_FALSE(sessions.Touch(0, "alice", start_));
    EXPECT_FALSE(sessions.Logout(number, "bob"));
    EXPECT_TRUE(sessions.Logout(number, "alice"));
    EXPECT_FALSE(sessions.Touch(number, "alice", start_));
    EXPECT_FALSE(sessions.Logout(number, "alice"));
    // A number once given is not given again after its logout.
    EXPECT_EQ(Login(sessions, "alice", start_), 51);
}

// Numbers run from 1 to 999999999; after the last one numbering goes on at 1, since 0 is no login
// number.
TEST_F(SessionsTest, FullTableRefusesAndNumberingWrapsPastLiveNumbers) {
    std::unique_ptr<DatabaseConnection> connection = Open();
    ASSERT_TRUE(connection);
    SetNextNumber(*connection, 999999998);
    SessionTable sessions(*connection, std::chrono::hours(1), 3);
    EXPECT_EQ(Login(sessions, "a", start_), 999999998);
    EXPECT_EQ(Login(sessions, "a", start_), 999999999);
    EXPECT_EQ(Login(sessions, "a", start_), 1);
    // Starts at 7 so the check below shows that a refused login overwrites it with 0.
    std::int64_t number = 7;
    EXPECT_EQ(sessions.Login("a", start_, &number), SessionTable::LoginResult::Full);
    EXPECT_EQ(number, 0);
    EXPECT_TRUE(sessions.Logout(999999999, "a"));
    // The logout freed a place but did not turn the numbering back: the next number is 2, not the
    // freed 999999999.
    EXPECT_EQ(Login(sessions, "a", start_), 2);
    // Live now: 999999998, 1 and 2. From 999999998 on, the first free number is
    // 999999999, and after it, past the wrap, 3.
    SessionTable roomy(*connection, std::chrono::hours(1), 10);
    // The limit belongs to the SessionTable object and not to the file, so roomy can add to the
    // three sessions stored through the smaller table. Turning the counter back puts it on a live
    // number, which must be skipped.
    SetNextNumber(*connection, 999999998);
    EXPECT_EQ(Login(roomy, "a", start_), 999999999);
    EXPECT_EQ(Login(roomy, "a", start_), 3);
}

TEST_F(SessionsTest, IdleSessionsExpireByHousekeepingOrAtTheirNextUse) {
    std::unique_ptr<DatabaseConnection> connection = Open();
    ASSERT_TRUE(connection);
    SessionTable sessions(*connection, seconds(60), 10);
    const std::int64_t idle = Login(sessions, "a", start_);
    const std::int64_t busy = Login(sessions, "a", start_);
    const std::int64_t late = Login(sessions, "a", start_);
    EXPECT_TRUE(sessions.Touch(busy, "a", start_ + seconds(50)));
    // Exactly 60 seconds idle is still alive; a session ends only once its idle time is greater.
    // One second later the two sessions last used at start_ go, while busy, used at 50 s, stays.
    EXPECT_EQ(sessions.ExpireIdle(start_ + seconds(60)), 0u);
    EXPECT_EQ(sessions.ExpireIdle(start_ + seconds(61)), 2u);
    EXPECT_FALSE(sessions.Touch(idle, "a", start_ + seconds(61)));
    EXPECT_FALSE(sessions.Touch(late, "a", start_ + seconds(61)));
    EXPECT_TRUE(sessions.Touch(busy, "a", start_ + seconds(61)));
    EXPECT_EQ(sessions.Count(), 1u);
    // Live only asks and does not renew. Busy was last touched at 61 s; had this question at 110 s
    // counted as a use, the session would still be alive at 122 s.
    EXPECT_TRUE(sessions.Live(busy, "a", start_ + seconds(110)));
    EXPECT_FALSE(sessions.Live(busy, "b", start_ + seconds(110)));
    EXPECT_FALSE(sessions.Live(idle, "a", start_ + seconds(61)));
    EXPECT_FALSE(sessions.Live(busy, "a", start_ + seconds(122)));
    // Without housekeeping, the next use finds the session too old and ends it.
    EXPECT_FALSE(sessions.Touch(busy, "a", start_ + seconds(122)));
    EXPECT_EQ(sessions.Count(), 0u);
}

// Touch accepts every use but writes the time only when at least the write interval has passed
// since the last written one. This saves writes at the price of ending a session up to that
// interval early.
TEST_F(SessionsTest, LastUseIsWrittenAtMostOnceASecond) {
    std::unique_ptr<DatabaseConnection> connection = Open();
    ASSERT_TRUE(connection);
    SessionTable sessions(*connection, seconds(60), 10);
    const std::int64_t number = Login(sessions, "a", start_);
    const long long loggedIn = LastUsed(*connection, number);
    ASSERT_GT(loggedIn, 0);
    EXPECT_TRUE(sessions.Touch(number, "a", start_ + milliseconds(999)));
    EXPECT_EQ(LastUsed(*connection, number), loggedIn);
    EXPECT_TRUE(sessions.Touch(number, "a", start_ + milliseconds(1000)));
    // The stored time is in milliseconds, and what is written is the time of the use itself.
    EXPECT_EQ(LastUsed(*connection, number), loggedIn + 1000);
    // The unwritten use counts as idle time: 60 s after the last written use, it ends.
    EXPECT_TRUE(sessions.Touch(number, "a", start_ + milliseconds(1500)));
    // The last written use is at 1000 ms, so 60001 ms have passed and the session ends. Counted
    // from the unwritten use at 1500 ms it would be 59501 ms, still within the limit.
    EXPECT_FALSE(sessions.Touch(number, "a", start_ + milliseconds(61001)));
    // With a short idle time, a quarter of it.
    EXPECT_EQ(SessionTable(*connection, milliseconds(400), 10).WriteInterval(), milliseconds(100));
    // A quarter of 4 s is just the upper limit of one second; longer idle times, such as the 60 s
    // above, keep that second.
    EXPECT_EQ(SessionTable(*connection, seconds(4), 10).WriteInterval(), milliseconds(1000));
}

// The file holds the truth for every connection: numbers given through one table are valid in the
// other, and a logout through two is seen by one at its next Touch.
TEST_F(SessionsTest, ConnectionsToOneFileShareTheSessions) {
    // Two servers on one data file, or one server and its restarted self.
    std::unique_ptr<DatabaseConnection> first = Open();
    std::unique_ptr<DatabaseConnection> second = Open();
    ASSERT_TRUE(first && second);
    SessionTable one(*first, std::chrono::hours(1), 100);
    SessionTable two(*second, std::chrono::hours(1), 100);
    std::set<std::int64_t> numbers;
    for (int i = 0; i < 5; ++i) {
        numbers.insert(Login(one, "alice", start_));
        numbers.insert(Login(two, "alice", start_));
    }
    EXPECT_EQ(numbers.size(), 10u);
    for (const std::int64_t number : numbers) {
        EXPECT_TRUE(one.Touch(number, "alice", start_));
        EXPECT_TRUE(two.Touch(number, "alice", start_));
    }
    const std::int64_t number = *numbers.begin();
    EXPECT_TRUE(two.Logout(number, "alice"));
    EXPECT_FALSE(one.Touch(number, "alice", start_));
    // The file, closed and opened again, keeps its sessions and its numbering.
    first.reset();
    std::unique_ptr<DatabaseConnection> reopened = Open();
    ASSERT_TRUE(reopened);
    SessionTable again(*reopened, std::chrono::hours(1), 100);
    // Ten logins less the one logged out. That one was the lowest number in the set, so the Touch
    // below takes the highest, which is still live.
    EXPECT_EQ(again.Count(), 9u);
    EXPECT_TRUE(again.Touch(*numbers.rbegin(), "alice", start_));
    // The set still contains the number that was logged out, so this also shows that it is not
    // reused after reopening.
    EXPECT_EQ(numbers.count(Login(again, "alice", start_)), 0u);
}

TEST_F(SessionsTest, ANewFileStartsNumberingAtRandom) {
    std::set<std::int64_t> firsts;
    for (int i = 0; i < 3; ++i) {
        // A new folder for each round, because numbering in an existing file would simply go on.
        // It is declared before the connection, so the connection closes before the folder object
        // is destroyed.
        test::TemporaryFolder folder("tervd-sessions");
        std::string error;
        std::unique_ptr<DatabaseConnection> connection =
            OpenSessionFile(SessionFilePath(folder.File("data.db")), 2000, &error);
        ASSERT_TRUE(connection) << error;
        SessionTable sessions(*connection, std::chrono::hours(1), 10);
        firsts.insert(Login(sessions, "a", start_));
    }
    // Three equal starts out of 499999999 would mean no random start at all.
    EXPECT_GT(firsts.size(), 1u);
}

// The file is not opened beforehand, so the six threads may also meet while opening it. The limit
// of 100000 lies far above the 240 logins, so a full table cannot be the cause of a missing
// number.
TEST_F(SessionsTest, ConcurrentLoginsThroughOwnConnectionsNeverShareANumber) {
    constexpr int kThreads = 6;
    constexpr int kLogins = 40;
    std::vector<std::vector<std::int64_t>> given(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. Each thread appends only to
        // its own list, and the outer vector has its full size before the first thread starts, so
        // no lock is needed.
        threads.emplace_back([&, t] {
            std::string error;
            std::unique_ptr<DatabaseConnection> connection = OpenSessionFile(path_, 10000, &error);
            if (!connection) {
                ADD_FAILURE() << error;
                return;
            }
            SessionTable sessions(*connection, std::chrono::hours(1), 100000);
            for (int i = 0; i < kLogins; ++i) {
                std::int64_t number = 0;
                // A login that fails is not recorded; it shows up below as a list shorter than 40.
                if (sessions.Login("u", Clock::now(), &number) == SessionTable::LoginResult::Given)
                    given[t].push_back(number);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<std::int64_t> numbers;
    for (const auto& list : given) {
        EXPECT_EQ(list.size(), static_cast<std::size_t>(kLogins));
        numbers.insert(list.begin(), list.end());
    }
    // A number given twice would collapse in the set and leave fewer than 240.
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kThreads * kLogins));
}

// A confirmation belongs to a number and user together and ends before its interval is up to the
// full: with 250 ms it holds at 249 and no longer at 250.
TEST(RecentLogins, AConfirmationHoldsItsIntervalForItsUserUntilForgotten) {
    RecentLogins recent;
    const RecentLogins::Clock::time_point now = RecentLogins::Clock::now();
    EXPECT_FALSE(recent.Confirmed(7, "alice", now));
    recent.Confirm(7, "alice", now, milliseconds(250));
    EXPECT_TRUE(recent.Confirmed(7, "alice", now + milliseconds(249)));
    EXPECT_FALSE(recent.Confirmed(7, "alice", now + milliseconds(250)));
    EXPECT_FALSE(recent.Confirmed(7, "bob", now));
    EXPECT_FALSE(recent.Confirmed(8, "alice", now));
    recent.Forget(7);
    // Asked at the time of the confirmation, well within its interval, so only Forget can explain
    // the answer.
    EXPECT_FALSE(recent.Confirmed(7, "alice", now));
    // Many logins at once: each keeps its own interval.
    for (std::int64_t number = 1; number <= 5000; ++number) recent.Confirm(number, "u", now, milliseconds(1));
    // Confirmed at 10 ms for 100 ms, so it holds at 20 ms, while number 5000, confirmed at 0 ms
    // for 1 ms, has run out by then.
    recent.Confirm(9999, "u", now + milliseconds(10), milliseconds(100));
    EXPECT_TRUE(recent.Confirmed(9999, "u", now + milliseconds(20)));
    EXPECT_FALSE(recent.Confirmed(5000, "u", now + milliseconds(20)));
}

}  // namespace
}  // namespace terv::server
