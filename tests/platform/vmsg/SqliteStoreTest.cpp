// What only the SQLite backend has: the database file itself. Expired rows are purged,
// and processes that open a new database file at the same moment all get it set up.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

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
        int succeeded = 0;
        for (const pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            succeeded += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
        }
        EXPECT_EQ(succeeded, kProcesses);
        Client client;
        ASSERT_TRUE(client.Connect(host, 0).ok());
        const std::int32_t queue = client.Open("FRESH");
        int received = 0;
        while (client.Get(queue, Match{}, 0).outcome.ok()) ++received;
        EXPECT_EQ(received, kProcesses);
    }
}

}  // namespace
}  // namespace terv::vmsg::test
