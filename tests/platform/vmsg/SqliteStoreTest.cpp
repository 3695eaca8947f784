// What only the SQLite backend has: the database file itself and its wake-up file beside
// it. Expired rows are purged, processes that open a new database file at the same moment
// all get it set up, a writers' lock left by a dead process is taken over, and gets that
// wait for the same kind of message (woken one at a time) each take one and leave none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/platform/vmsg/VmsgTestSupport.h"

namespace terv::vmsg::test {
namespace {

using namespace std::chrono_literals;

int CountRows(const std::string& path) {
    sqlite3* database = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(database, "SELECT count(*) FROM messages", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(database);
    return rows;
}

// Waits for every child; how many exited with 0.
int SucceededChildren(const std::vector<pid_t>& children) {
    int succeeded = 0;
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        succeeded += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
    }
    return succeeded;
}

// Another connection holds the write lock (BEGIN EXCLUSIVE) for longer than the call
// may take: a put and a get that finds a message to take each give up at the call
// deadline plus its grace with 2195, not at the response time-out (30 seconds), and
// the connection works again once the lock is gone.
TEST(SqliteStore, ALockedDatabaseIsLeftAtTheCallDeadline) {
    TemporaryFolder folder;
    const std::string path = folder.File("queues.db");
    Client client;
    ASSERT_TRUE(client.Connect("file:" + path, 0).ok());
    const std::int32_t queue = client.Open("LOCKED");
    ASSERT_TRUE(client.Put(queue, Message{"waiting"}).ok());
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto longest = 1s + std::chrono::milliseconds(kVmsgDeadlineGraceMilliseconds) + 300ms;
    for (const bool putting : {true, false}) {
        const CallDeadlineScope deadline(1000);
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t reason =
            putting ? client.Put(queue, Message{"later"}).reason : client.Get(queue, Match{}, 10).outcome.reason;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(reason, static_cast<std::int32_t>(VmsgReason::BackendFailure)) << (putting ? "put" : "get");
        EXPECT_LE(elapsed, longest) << (putting ? "put" : "get");
    }
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(client.Get(queue, Match{}, 0).body, "waiting");
}

TEST(SqliteStore, ExpiredMessagesArePurgedFromTheFile) {
    TemporaryFolder folder;
    const std::string path = folder.File("queues.db");
    Client client;
    ASSERT_TRUE(client.Connect("file:" + path, 0).ok());
    const std::int32_t queue = client.Open("PURGE");
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.Put(queue, Message{"gone", "", "", "", "", 100}).ok());
    ASSERT_TRUE(client.Put(queue, Message{"stays", "", "", "", "", kVmsgExpiryUnlimited}).ok());
    EXPECT_EQ(CountRows(path), 6);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(client.Get(queue, Match{}, 0).body, "stays");
    EXPECT_EQ(CountRows(path), 0);
}

// A file name that itself begins with "file:" is a file of that name, never a URI whose
// parameters would choose another file, a memory database or no locking.
TEST(SqliteStore, AFileNameThatLooksLikeAUriIsThatFileInTheWorkingFolder) {
    TemporaryFolder folder;
    terv::test::CurrentDirectoryScope inside(folder.Path());
    const std::string name = "file:shared.db?mode=memory&cache=private";
    Client writer, reader;
    ASSERT_TRUE(writer.Connect("file:" + name, 0).ok());
    ASSERT_TRUE(reader.Connect("file:" + name, 0).ok());
    const std::int32_t written = writer.Open("URI.LIKE");
    const std::int32_t read = reader.Open("URI.LIKE");
    ASSERT_TRUE(writer.Put(written, Message{"in the file"}).ok());
    EXPECT_EQ(CountRows(folder.File(name)), 1);
    EXPECT_FALSE(std::filesystem::exists(folder.File("shared.db")));
    const Received got = reader.Get(read, Match{}, 0);
    ASSERT_TRUE(got.outcome.ok());
    EXPECT_EQ(got.body, "in the file");
}

TEST(SqliteStore, ProcessesOpeningANewDatabaseTogetherAllSucceed) {
    TemporaryFolder folder;
    constexpr int kProcesses = 12;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string host = "file:" + folder.File("fresh" + std::to_string(round) + ".db");
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                Client client;
                const bool done =
                    client.Connect(host, 0).ok() && client.Put(client.Open("FRESH"), Message{std::to_string(i)}).ok();
                _exit(done ? 0 : 1);
            }
            ASSERT_GT(child, 0);
            children.push_back(child);
        }
        const int succeeded = SucceededChildren(children);
        EXPECT_EQ(succeeded, kProcesses);
        Client client;
        ASSERT_TRUE(client.Connect(host, 0).ok());
        const std::int32_t queue = client.Open("FRESH");
        int received = 0;
        while (client.Get(queue, Match{}, 0).outcome.ok()) ++received;
        EXPECT_EQ(received, kProcesses);
    }
}

// The wake-up file "<database>-wake": the writers' lock (a robust process-shared mutex)
// lies 64 bytes from its start.
constexpr off_t kWritersLockOffset = 64;

TEST(SqliteStore, AWritersLockLeftByADeadProcessIsTakenOver) {
    TemporaryFolder folder;
    const std::string path = folder.File("queues.db");
    Client client;
    ASSERT_TRUE(client.Connect("file:" + path, 0).ok());
    const std::int32_t queue = client.Open("ORPHAN");
    ASSERT_TRUE(client.Put(queue, Message{"before"}).ok());

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int file = open((path + "-wake").c_str(), O_RDWR);
        void* mapped = file < 0 ? MAP_FAILED : mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        if (mapped == MAP_FAILED) _exit(2);
        auto* lock = reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(mapped) + kWritersLockOffset);
        // Dies holding the lock, as a writer killed inside its transaction would.
        _exit(pthread_mutex_lock(lock) == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_TRUE(client.Put(queue, Message{"after"}).ok());
    EXPECT_EQ(client.Get(queue, Match{}, 0).body, "before");
    EXPECT_EQ(client.Get(queue, Match{}, 0).body, "after");
    EXPECT_EQ(client.Get(queue, Match{}, 0).outcome.reason, static_cast<std::int32_t>(VmsgReason::NoMessageAvailable));
}

TEST(SqliteStore, GetsWaitingForTheSameKindOfMessageEachTakeOneAndLeaveNone) {
    TemporaryFolder folder;
    const std::string host = "file:" + folder.File("queues.db");
    constexpr int kWaiters = 8;
    // Round 0: every waiter sleeps before the puts come one by one; round 1: the puts
    // come in a burst while the waiters are still starting.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::string queueName = "SAME" + std::to_string(round);
        int pipes[2];
        ASSERT_EQ(pipe(pipes), 0);
        std::vector<pid_t> children;
        for (int waiter = 0; waiter < kWaiters; ++waiter) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(pipes[0]);
                Client client;
                if (!client.Connect(host, 0).ok()) _exit(1);
                const Received received =
                    client.Get(client.Open(queueName), Match{kVmsgMatchSequenceText, "", "0"}, 20);
                if (!received.outcome.ok()) _exit(2);
                const std::string line = received.body + "\n";
                _exit(write(pipes[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 3);
            }
            children.push_back(child);
        }
        close(pipes[1]);
        Client producer;
        ASSERT_TRUE(producer.Connect(host, 0).ok());
        const std::int32_t queue = producer.Open(queueName);
        if (round == 0) std::this_thread::sleep_for(300ms);
        for (int message = 0; message < kWaiters; ++message) {
            // A message that no waiter matches goes between the ones they take.
            ASSERT_TRUE(producer.Put(queue, Message{"other" + std::to_string(message), "", "1"}).ok());
            ASSERT_TRUE(producer.Put(queue, Message{"m" + std::to_string(message), "", "0"}).ok());
            if (round == 0) std::this_thread::sleep_for(5ms);
        }
        const int succeeded = SucceededChildren(children);
        EXPECT_EQ(succeeded, kWaiters);
        std::string lines;
        char buffer[256];
        ssize_t length = 0;
        while ((length = read(pipes[0], buffer, sizeof buffer)) > 0)
            lines.append(buffer, static_cast<std::size_t>(length));
        close(pipes[0]);
        std::multiset<std::string> taken;
        for (std::size_t start = 0, end = 0; (end = lines.find('\n', start)) != std::string::npos; start = end + 1)
            taken.insert(lines.substr(start, end - start));
        std::multiset<std::string> expected;
        for (int message = 0; message < kWaiters; ++message) expected.insert("m" + std::to_string(message));
        EXPECT_EQ(taken, expected);
        EXPECT_EQ(producer.Get(queue, Match{kVmsgMatchSequenceText, "", "0"}, 0).outcome.reason,
                  static_cast<std::int32_t>(VmsgReason::NoMessageAvailable));
        for (int message = 0; message < kWaiters; ++message)
            EXPECT_EQ(producer.Get(queue, Match{}, 0).body, "other" + std::to_string(message));
    }
}

}  // namespace
}  // namespace terv::vmsg::test
