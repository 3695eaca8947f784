// What only the SQLite backend has: the database file itself and its wake-up file beside
// it. Expired rows are purged, processes that open a new database file at the same moment
// all get it set up, a writers' lock left by a dead process is taken over, gets that
// wait for the same kind of message (woken one at a time) each take one and leave none,
// a get woken by a message it does not match waits on for its own, the WAL stays short
// under steady traffic on many connections,
// a batch put or get is one transaction that other connections see whole, and a full
// file part-way through a batch put stores exactly the messages it reports put.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/vmsg/VmsgTestSupport.h"
#include "tests/support/FileSizeLimit.h"

namespace terv::vmsg::test {
namespace {

using namespace std::chrono_literals;

// A connection of its own to the database file, for looking at what is stored.
class Inspector {
public:
    explicit Inspector(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &database_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(database_);
            database_ = nullptr;
        }
    }
    ~Inspector() { sqlite3_close(database_); }
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    // How many messages the file holds; -1 when it cannot be read.
    int CountRows() const {
        int rows = -1;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(database_, "SELECT count(*) FROM messages", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
        return rows;
    }

    // The bodies of the queue's messages in put order.
    std::vector<std::string> Bodies(const std::string& queue) const {
        std::vector<std::string> bodies;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(database_, "SELECT body FROM messages WHERE queue = ?1 ORDER BY seq", -1, &statement,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, queue.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(statement) == SQLITE_ROW)
                bodies.emplace_back(static_cast<const char*>(sqlite3_column_blob(statement, 0)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
        }
        sqlite3_finalize(statement);
        return bodies;
    }

    std::string IntegrityCheck() const {
        std::string result;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(database_, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW)
                result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
        return result;
    }

private:
    sqlite3* database_ = nullptr;
};

int CountRows(const std::string& path) { return Inspector(path).CountRows(); }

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

constexpr std::int32_t kBackendFailure = static_cast<std::int32_t>(VmsgReason::BackendFailure);

// The calls that wait for the write lock, each reporting the reason of its first item;
// the batch put also checks that its later items were not attempted.
struct LockedCall {
    const char* name;
    std::int32_t (*call)(Client& client, std::int32_t queue);
};

const LockedCall kLockedCalls[] = {
    {"put", [](Client& client, std::int32_t queue) { return client.Put(queue, Message{"later"}).reason; }},
    {"get", [](Client& client, std::int32_t queue) { return client.Get(queue, Match{}, 10).outcome.reason; }},
    {"batch put",
     [](Client& client, std::int32_t queue) {
         const PutManyResult put = client.PutMany(queue, {Message{"later 1"}, Message{"later 2"}, Message{"later 3"}});
         for (std::size_t i = 1; i < put.items.size(); ++i) EXPECT_EQ(put.items[i].reason, kVmsgReasonNotAttempted);
         return put.items.front().reason;
     }},
    {"batch get",
     [](Client& client, std::int32_t queue) {
         return client.GetMany(queue, {Match{}, Match{}}, 10).items.front().outcome.reason;
     }},
};

// Another connection holds the write lock (BEGIN EXCLUSIVE) for longer than the call
// may take: a put, a get that finds a message to take and their batch forms each give
// up at the call deadline plus its grace with 2195, not at the response time-out (30
// seconds), and the connection works again once the lock is gone, with nothing stored
// by the calls that gave up.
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
    for (const LockedCall& locked : kLockedCalls) {
        SCOPED_TRACE(locked.name);
        const CallDeadlineScope deadline(1000);
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t reason = locked.call(client, queue);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(reason, kBackendFailure);
        EXPECT_LE(elapsed, longest);
    }
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(client.Get(queue, Match{}, 0).body, "waiting");
    EXPECT_EQ(CountRows(path), 0);
}

// A reader polls the number of stored messages while batches of kBatch are put and then
// taken in one call each: it only ever sees whole batches, so each call was one
// transaction. Every message comes back in put order.
TEST(SqliteStore, ABatchPutOrGetIsSeenByOtherConnectionsWhole) {
    constexpr int kBatch = 200;
    constexpr int kBatches = 4;
    TemporaryFolder folder;
    const std::string path = folder.File("queues.db");
    Client client;
    ASSERT_TRUE(client.Connect("file:" + path, 0).ok());
    const std::int32_t queue = client.Open("WHOLE");
    std::atomic<bool> done{false};
    std::set<int> seen;
    std::thread reader([&] {
        const Inspector inspector(path);
        while (!done.load()) seen.insert(inspector.CountRows());
    });
    std::vector<Message> batch;
    for (int i = 0; i < kBatch; ++i) batch.push_back(Message{std::string(300, 'b') + std::to_string(i)});
    for (int round = 0; round < kBatches; ++round) ASSERT_TRUE(client.PutMany(queue, batch).outcome.ok()) << round;
    std::vector<std::string> taken;
    for (int round = 0; round < kBatches; ++round) {
        const GetManyResult got = client.GetMany(queue, std::vector<Match>(kBatch), 0);
        ASSERT_TRUE(got.outcome.ok()) << round << ": " << got.outcome.reason;
        ASSERT_EQ(got.taken, kBatch) << round;
        for (const Received& item : got.items) taken.push_back(item.body);
    }
    done = true;
    reader.join();
    for (const int rows : seen) EXPECT_EQ(rows % kBatch, 0) << rows << " messages seen";
    EXPECT_GT(seen.size(), 1u) << "the reader saw only one state";
    ASSERT_EQ(taken.size(), static_cast<std::size_t>(kBatch * kBatches));
    for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], batch[i % kBatch].body) << i;
}

// The body of message `index` of a batch: its own bytes, so that a message stored in
// place of another or in part shows.
std::string NumberedBody(int index, std::size_t length) {
    std::string body(length, static_cast<char>('A' + index % 26));
    const std::string number = "#" + std::to_string(index) + "#";
    body.replace(0, number.size(), number);
    return body;
}

// A batch put runs out of room in the file part-way: the file-size limit of a child
// process lets its database files grow by a few messages' worth only. Each item reports
// put (0), then the failure (2195) at the first one not stored, then "not attempted";
// the file holds exactly the messages reported put, each whole, and nothing else. With
// room again the same connection puts and takes the whole batch.
TEST(SqliteStore, AFullFilePartWayThroughABatchPutStoresExactlyTheMessagesReportedPut) {
    constexpr int kBatch = 160;
    constexpr std::size_t kBodyLength = 16 * 1024;
    const off_t kRooms[] = {0, 256 * 1024, 1024 * 1024};
    TemporaryFolder folder;
    const std::string path = folder.File("queues.db");
    std::vector<Message> batch;
    for (int i = 0; i < kBatch; ++i) batch.push_back(Message{NumberedBody(i, kBodyLength), "full"});
    const terv::test::ChildOutcome outcome = terv::test::RunInChild(
        [&] {
            Client client;
            if (!client.Connect("file:" + path, 0).ok()) return std::string("connect failed");
            std::ostringstream report;
            for (std::size_t round = 0; round < std::size(kRooms); ++round) {
                const std::int32_t queue = client.Open("FULL" + std::to_string(round));
                if (!client.Put(queue, Message{"before"}).ok()) return report.str() + "put before failed";
                if (!terv::test::LimitFileSize(terv::test::LargestDatabaseFile(path) + kRooms[round]))
                    return report.str();
                const PutManyResult limited = client.PutMany(queue, batch);
                if (!terv::test::LiftFileSizeLimit()) return report.str();
                for (const Outcome& item : limited.items) report << item.reason << ' ';
                report << '\n';
            }
            const std::int32_t queue = client.Open("ROOM");
            const bool put = client.PutMany(queue, batch).outcome.ok();
            const GetManyResult got = client.GetMany(queue, std::vector<Match>(kBatch), 0, kBodyLength);
            bool same = got.taken == kBatch;
            for (int i = 0; same && i < kBatch; ++i) same = got.items[i].body == batch[i].body;
            report << (put && same ? "room again: all put and taken" : "room again: failed");
            return report.str();
        },
        60);
    ASSERT_TRUE(outcome.exited && outcome.exitStatus == 0) << terv::test::Describe(outcome) << "\n" << outcome.report;
    std::istringstream lines(outcome.report);
    const Inspector inspector(path);
    EXPECT_EQ(inspector.IntegrityCheck(), "ok");
    bool limitBit = false;
    for (std::size_t round = 0; round < std::size(kRooms); ++round) {
        SCOPED_TRACE("room " + std::to_string(kRooms[round]));
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << outcome.report;
        std::istringstream reasons(line);
        std::vector<std::int32_t> items;
        for (std::int32_t reason = 0; reasons >> reason;) items.push_back(reason);
        ASSERT_EQ(items.size(), static_cast<std::size_t>(kBatch)) << line;
        const std::size_t put = static_cast<std::size_t>(
            std::find_if(items.begin(), items.end(), [](std::int32_t r) { return r != 0; }) - items.begin());
        if (put < items.size()) {
            limitBit = true;
            EXPECT_EQ(items[put], kBackendFailure) << line;
            for (std::size_t i = put + 1; i < items.size(); ++i) EXPECT_EQ(items[i], kVmsgReasonNotAttempted) << line;
        }
        std::vector<std::string> expected{"before"};
        for (std::size_t i = 0; i < put; ++i) expected.push_back(batch[i].body);
        EXPECT_TRUE(inspector.Bodies("FULL" + std::to_string(round)) == expected)
            << put << " reported put, " << inspector.Bodies("FULL" + std::to_string(round)).size() - 1 << " stored";
    }
    EXPECT_TRUE(limitBit) << "the limit never stopped a batch:\n" << outcome.report;
    std::string last;
    std::getline(lines, last);
    EXPECT_EQ(last, "room again: all put and taken");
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
    // come in a burst while the waiters are still starting; round 2: every waiter sleeps
    // before all the puts come in one batch, which raises each slot once.
    for (int round = 0; round < 3; ++round) {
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
        if (round != 1) std::this_thread::sleep_for(300ms);
        std::vector<Message> batch;
        for (int message = 0; message < kWaiters; ++message) {
            // A message that no waiter matches goes between the ones they take.
            batch.push_back(Message{"other" + std::to_string(message), "", "1"});
            batch.push_back(Message{"m" + std::to_string(message), "", "0"});
            if (round == 2) continue;
            ASSERT_TRUE(producer.Put(queue, batch[batch.size() - 2]).ok());
            ASSERT_TRUE(producer.Put(queue, batch.back()).ok());
            if (round == 0) std::this_thread::sleep_for(5ms);
        }
        if (round == 2) {
            ASSERT_TRUE(producer.PutMany(queue, batch).outcome.ok());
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

// A waiting get sleeps on the slot of its most specific field and claims at once when a
// put raises it. A put that shares that field but not another of the get's fields wakes
// it for nothing: the get must go on waiting, take the message it matches when it
// comes, and leave the other on the queue.
TEST(SqliteStore, AGetWokenByAMessageItDoesNotMatchWaitsOnForItsOwn) {
    struct Case {
        const char* name;
        Match wanted;
        Message decoy;
        Message match;
    };
    const Case cases[] = {
        {"same id, other sequence", Match{kVmsgMatchMessageId | kVmsgMatchSequenceText, "REQ1", "2"},
         Message{"decoy", "REQ1", "3"}, Message{"match", "REQ1", "2"}},
        {"same sequence, other client", Match{kVmsgMatchSequenceText | kVmsgMatchClientIdentity, "", "1", "CLIENTA"},
         Message{"decoy", "", "1", "CLIENTB"}, Message{"match", "", "1", "CLIENTA"}},
    };
    TemporaryFolder folder;
    const std::string host = "file:" + folder.File("queues.db");
    int round = 0;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const std::string queueName = "WOKEN" + std::to_string(round++);
        Client waiter;
        ASSERT_TRUE(waiter.Connect(host, 0).ok());
        const std::int32_t waiterQueue = waiter.Open(queueName);
        // Connected before the thread starts, so that a failed assertion leaves no
        // thread behind to end the process.
        Client producer;
        ASSERT_TRUE(producer.Connect(host, 0).ok());
        const std::int32_t queue = producer.Open(queueName);
        std::atomic<bool> finished{false};
        Received received;
        std::thread waiting([&] {
            received = waiter.Get(waiterQueue, each.wanted, 10);
            finished = true;
        });
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(producer.Put(queue, each.decoy).ok());
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(finished.load()) << "the get ended on a message it does not match: " << received.outcome.reason;
        EXPECT_TRUE(producer.Put(queue, each.match).ok());
        waiting.join();
        ASSERT_TRUE(received.outcome.ok()) << received.outcome.reason;
        EXPECT_EQ(received.body, "match");
        EXPECT_EQ(producer.Get(queue, Match{}, 0).body, "decoy");
        EXPECT_EQ(producer.Get(queue, Match{}, 0).outcome.reason,
                  static_cast<std::int32_t>(VmsgReason::NoMessageAvailable));
    }
}

// Connections that put and take messages steadily and all at once never leave the WAL
// wholly copied back when a writer begins, so it starts again from its beginning only
// when the checkpointer restarts it; a WAL that is never restarted grows with every
// commit (8 KiB or so each here, hundreds of megabytes in this test). On an idle machine
// it stays near 18 MB; when the checkpointer's thread gets too little processor time
// (several copies of this test at once), writers wait for it once the WAL passes about
// 33 MB, so it still ends well below the bound.
TEST(SqliteStore, TheWalStaysShortUnderSteadyPutsAndGetsOnManyConnections) {
    TemporaryFolder folder;
    const std::string path = folder.File("queues.db");
    constexpr int kConnections = 8;
    constexpr int kRounds = 2500;
    const std::string body(600, 'w');
    // Keeps the WAL file from being removed with the last of the others.
    Client keeper;
    ASSERT_TRUE(keeper.Connect("file:" + path, 0).ok());
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int connection = 0; connection < kConnections; ++connection) {
        workers.emplace_back([&, connection] {
            Client client;
            if (!client.Connect("file:" + path, 0).ok()) {
                ++failures;
                return;
            }
            const std::int32_t queue = client.Open("STEADY" + std::to_string(connection));
            for (int round = 0; round < kRounds; ++round) {
                if (!client.Put(queue, Message{body}).ok() || client.Get(queue, Match{}, 5).body != body) ++failures;
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(failures.load(), 0);
    const auto walBytes = std::filesystem::file_size(path + "-wal");
    EXPECT_LT(walBytes, 64u * 1024 * 1024) << kConnections * kRounds * 2 << " commits";
}

// Commits of 1 MiB, about 58 MB of WAL frames: copied back, the WAL starts again from
// its beginning near 17 MB, and a checkpointer thread that gets little processor time
// still keeps it below about 34 MB (a commit past twice the restart length waits for
// its round); never copied back, it holds them all.
constexpr int kMebibyteCommits = 56;
constexpr std::uintmax_t kCopiedBackWalBound = 40u * 1024 * 1024;

// A forked child has none of its parent's threads: a connection it opens to a file its
// parent already has a checkpointer for needs one of its own, or nothing copies the
// child's commits back and its WAL grows with every one (each commit past twice the
// restart length then also waits for a round that never comes).
TEST(SqliteStore, AForkedChildsCommitsAreCopiedBackByItsOwnCheckpointer) {
    TemporaryFolder folder;
    const std::string path = folder.File("queues.db");
    const std::string body(1024 * 1024, 'c');
    Client parent;
    ASSERT_TRUE(parent.Connect("file:" + path, 0).ok());
    // One commit of a thousand pages or more starts the parent's checkpointer thread.
    ASSERT_TRUE(parent.Put(parent.Open("PARENT"), Message{body}).ok());
    // The fork comes while that thread's round (a copy of a thousand pages) may still
    // run: it waits for the round to end, so the child finds SQLite's locks free.

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Client client;
        if (!client.Connect("file:" + path, 0).ok()) _exit(1);
        const std::int32_t queue = client.Open("CHILD");
        for (int put = 0; put < kMebibyteCommits; ++put) {
            if (!client.Put(queue, Message{body}).ok()) _exit(2);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(std::filesystem::file_size(path + "-wal"), kCopiedBackWalBound);
}

// A fork that comes while the parent's checkpointer thread is inside SQLite (copying
// back the WAL a large commit left) waits for that round to end: a child forked in the
// middle of it would find SQLite's locks held by a thread it does not have, and wait
// for them forever at its first connect.
TEST(SqliteStore, AForkDuringACheckpointLeavesTheChildFreeToConnect) {
    TemporaryFolder folder;
    const std::string path = folder.File("queues.db");
    const std::string body(2 * 1024 * 1024, 'f');
    Client parent;
    ASSERT_TRUE(parent.Connect("file:" + path, 0).ok());
    const std::int32_t queue = parent.Open("FORKS");
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(parent.Put(queue, Message{body}).ok());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Client client;
            _exit(client.Connect("file:" + path, 0).ok() && client.Put(client.Open("CHILD"), Message{"c"}).ok() ? 0
                                                                                                                : 1);
        }
        int status = 0;
        pid_t ended = 0;
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
        if (ended == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the child forked in round " << round << " hung";
        }
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "round " << round;
    }
}

// A relative file name is the file of the working folder at the connect. Connections
// to "queues.db" made in two folders are connections to two files: the second file's
// commits are copied back by a checkpointer of that file, not by the first file's.
TEST(SqliteStore, TheSameRelativeNameInAnotherFolderIsAnotherFilesCheckpointer) {
    TemporaryFolder first;
    TemporaryFolder second;
    const std::filesystem::path before = std::filesystem::current_path();
    const std::string body(1024 * 1024, 'r');
    std::filesystem::current_path(first.Path());
    Client inFirst;
    const bool firstConnected = inFirst.Connect("file:queues.db", 0).ok();
    std::filesystem::current_path(second.Path());
    Client inSecond;
    const bool secondConnected = inSecond.Connect("file:queues.db", 0).ok();
    std::filesystem::current_path(before);
    ASSERT_TRUE(firstConnected);
    ASSERT_TRUE(secondConnected);
    const std::int32_t queue = inSecond.Open("SECOND");
    for (int put = 0; put < kMebibyteCommits; ++put) ASSERT_TRUE(inSecond.Put(queue, Message{body}).ok()) << put;
    EXPECT_LT(std::filesystem::file_size(second.File("queues.db-wal")), kCopiedBackWalBound);
}

}  // namespace
}  // namespace terv::vmsg::test
