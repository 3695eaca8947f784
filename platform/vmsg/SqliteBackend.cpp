#include "platform/vmsg/SqliteBackend.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "platform/os/Os.h"
#include "platform/vmsg/WakeBoard.h"

namespace terv::vmsg {

namespace {

// Offsets of the match fields inside a stored descriptor.
constexpr std::size_t kMessageIdOffset = offsetof(VmsgMessageDescriptor, messageId);
constexpr std::size_t kSequenceTextOffset = offsetof(VmsgMessageDescriptor, sequenceText);
constexpr std::size_t kClientIdentityOffset = offsetof(VmsgMessageDescriptor, clientIdentity);
constexpr std::size_t kReplyQueueOffset = offsetof(VmsgMessageDescriptor, replyQueue);

// The longest a waiting get sleeps without looking at the database: a wake-up that
// cannot reach it (a process on another machine sharing the file) costs at most this.
constexpr int kLongestSleepMilliseconds = 100;
// A commit that leaves the WAL this many pages long asks the file's checkpointer thread
// for a checkpoint. A WAL the checkpointer finds still kWalPagesRestart long after
// its copy has not started again from its beginning (see Checkpointer::Run).
constexpr int kWalPagesCheckpoint = 1000;
constexpr int kWalPagesRestart = 16 * kWalPagesCheckpoint;
// A commit that leaves the WAL this long finds the checkpointer behind the writers (a
// machine with more busy threads than cores starves its thread): its caller waits for
// the checkpointer's next round to end, for at most kCatchUpWait, so that writers slow
// down instead of growing the WAL without bound.
constexpr int kWalPagesCatchUp = 2 * kWalPagesRestart;
constexpr auto kCatchUpWait = std::chrono::milliseconds(1000);
// How long the checkpointer waits for the writers' lock, and then for readers of the
// WAL's old frames, before it leaves the restart to its next round. Each restart that
// readers keep from finishing doubles the next one's wait for them, up to the longest:
// on a machine with more busy threads than cores a reader can sit preempted inside its
// read for longer than the first wait, round after round, while the WAL grows.
constexpr int kRestartLockMilliseconds = 1000;
constexpr auto kRestartReadersWait = std::chrono::milliseconds(10);
constexpr auto kLongestRestartReadersWait = std::chrono::milliseconds(160);

// Messages in put order (seq); a get takes the lowest seq that matches. Each index ends
// in the row id, so "ORDER BY seq" within one queue and key reads the index in order.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS messages("
    " seq INTEGER PRIMARY KEY,"
    " queue TEXT NOT NULL,"
    " msg_id BLOB NOT NULL,"
    " sequence_text BLOB NOT NULL,"
    " client_identity BLOB NOT NULL,"
    " reply_queue BLOB NOT NULL,"
    " expires_at INTEGER NOT NULL,"  // ms since the Unix epoch, 0 never
    " descriptor BLOB NOT NULL,"
    " body BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS messages_queue ON messages(queue);"
    "CREATE INDEX IF NOT EXISTS messages_msg_id ON messages(queue, msg_id);"
    "CREATE INDEX IF NOT EXISTS messages_sequence_text ON messages(queue, sequence_text);"
    "CREATE INDEX IF NOT EXISTS messages_client_identity ON messages(queue, client_identity);"
    "CREATE INDEX IF NOT EXISTS messages_expiry ON messages(queue, expires_at)"
    " WHERE expires_at > 0;";

struct DatabaseCloser {
    void operator()(sqlite3* database) const { sqlite3_close_v2(database); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Resets a statement when a step sequence ends, whatever the path out.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
    ~StatementUse() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* statement_;
};

// The slots a put raises and a get sleeps on: the queue alone, or the queue with one
// match field (kind 1 message id, 2 sequence text, 4 client identity).
std::size_t SlotOf(const std::string& queue, std::int32_t kind, const char* field, std::size_t size) {
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    const auto mix = [&hash](const char* bytes, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            hash ^= static_cast<std::uint8_t>(bytes[i]);
            hash *= 1099511628211ULL;
        }
    };
    mix(queue.data(), queue.size());
    const char kindByte = static_cast<char>(kind);
    mix(&kindByte, 1);
    mix(field, size);
    return static_cast<std::size_t>(hash % kWakeSlots);
}

// Transactions here last tens of microseconds, so a connection that finds the write
// lock taken retries soon: it yields first, then sleeps 50 microseconds, then 1 ms,
// until the step's limit (SQLite's own handler sleeps up to 100 ms at a time).
int RetryWhileBusy(void*, int attempt) {
    thread_local Clock::time_point giveUp;
    if (attempt == 0) giveUp = StepLimit();
    if (Clock::now() >= giveUp) return 0;
    if (attempt < 20)
        std::this_thread::yield();
    else if (attempt < 200)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

void InstallBusyHandler(sqlite3* database) { sqlite3_busy_handler(database, RetryWhileBusy, nullptr); }

// A message is live while expires_at is 0 or at least ?2 = now + 1. The comparison is
// written ">=" on purpose: a term "expires_at > ?2" has the form of the expiry index's
// condition "expires_at > 0", and SQLite then ties the prepared plan to the bound value
// and prepares the statement again whenever the clock moves on.
std::string SelectText(std::int32_t bits, bool whole) {
    std::string text = whole ? "SELECT seq, descriptor, body FROM messages" : "SELECT seq FROM messages";
    text += " WHERE queue = ?1 AND (expires_at = 0 OR expires_at >= ?2)";
    if ((bits & kVmsgMatchMessageId) != 0) text += " AND msg_id = ?3";
    if ((bits & kVmsgMatchSequenceText) != 0) text += " AND sequence_text = ?4";
    if ((bits & kVmsgMatchClientIdentity) != 0) text += " AND client_identity = ?5";
    text += " ORDER BY seq LIMIT 1";
    return text;
}

// Holds the writers' lock of a board for one write transaction.
class WriterLock {
public:
    // The lock waits until the step's limit.
    explicit WriterLock(WakeBoard& board)
        : board_(board),
          held_(board_.Lock(std::chrono::ceil<std::chrono::milliseconds>(StepLimit() - Clock::now()).count())) {}
    ~WriterLock() {
        if (held_) board_.Unlock();
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;
    bool Held() const { return held_; }

private:
    WakeBoard& board_;
    bool held_;
};

// Counts a get as a sleeper on its slot for as long as it runs.
class SleeperAnnouncement {
public:
    SleeperAnnouncement(WakeBoard& board, std::size_t slot) : board_(board), slot_(slot) { board_.Announce(slot_); }
    ~SleeperAnnouncement() { board_.Withdraw(slot_); }
    SleeperAnnouncement(const SleeperAnnouncement&) = delete;
    SleeperAnnouncement& operator=(const SleeperAnnouncement&) = delete;

private:
    WakeBoard& board_;
    std::size_t slot_;
};

// The checkpointer's connection waits for the readers of a WAL's old frames only
// briefly (for the duration its context points at), since it holds the writers' lock
// while it does.
int RetryBriefly(void* wait, int attempt) {
    thread_local Clock::time_point giveUp;
    if (attempt == 0) giveUp = Clock::now() + *static_cast<const Clock::duration*>(wait);
    if (Clock::now() >= giveUp) return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    return 1;
}

// A fork must never find a checkpointer thread inside SQLite, holding SQLite's own
// locks, or the table of checkpointers locked: the child would wait for them forever.
// A checkpointer thread holds ForkLock() whenever it is in SQLite, the table is read
// under TableLock(), and the thread that forks takes both first, so that a fork waits
// for the round in progress to end. Both are never destroyed.
std::mutex& ForkLock() {
    static auto& lock = *new std::mutex;
    return lock;
}
std::mutex& TableLock() {
    static auto& lock = *new std::mutex;
    return lock;
}
void LockBeforeFork() {
    ForkLock().lock();
    TableLock().lock();
}
void UnlockAfterFork() {
    TableLock().unlock();
    ForkLock().unlock();
}

// Runs the WAL checkpoints that the commits of a process's connections to one file ask
// for on a thread of its own, with a connection of its own, so that the checkpoint's
// copy and sync never lengthen a put or a get. The thread starts with the first request
// and ends with the object (see CheckpointerOf).
class Checkpointer {
public:
    explicit Checkpointer(std::string path) : path_(std::move(path)), board_(path_), owner_(os::ProcessId()) {}
    ~Checkpointer() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        wanted_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    void Request() {
        std::lock_guard<std::mutex> guard(lock_);
        RequestLocked();
    }

    // The process that made the checkpointer, the only one where its thread runs.
    std::uint32_t Owner() const { return owner_; }

    // Requests a round and waits until a round that began after the request has ended,
    // or until the wait is over.
    void RequestAndWait(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> guard(lock_);
        RequestLocked();
        const std::uint64_t awaited = roundsBegun_ + 1;
        done_.wait_for(guard, wait, [&] { return roundsEnded_ >= awaited || stopping_; });
    }

private:
    // Asks for a round, starting the thread with the first request; lock_ is held.
    void RequestLocked() {
        requested_ = true;
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        wanted_.notify_one();
    }

    // A WAL starts again from its beginning only when a writer begins while every frame
    // is copied back and no reader still reads one, which steady writers and readers on
    // many connections seldom leave room for; until then it grows. So each round first
    // copies without any lock (passive: never waits, never holds anyone up), and when the
    // WAL is still long after that, copies the few frames committed meanwhile under the
    // writers' lock and restarts the WAL there (waiting briefly for readers of its old
    // frames). Writers wait for that short copy and its syncs once in kWalPagesRestart
    // pages; callers never checkpoint.
    void Run() {
        std::unique_lock<std::mutex> inSqlite(ForkLock());
        sqlite3* raw = nullptr;
        sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        Database database(raw);
        sqlite3_busy_handler(database.get(), RetryBriefly, &readersWait_);
        // A connection learns that the file is in WAL mode, and can checkpoint it, only
        // from its first read; until then a checkpoint does nothing.
        sqlite3_exec(database.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        inSqlite.unlock();
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            wanted_.wait(guard, [this] { return requested_ || stopping_; });
            if (stopping_) break;
            requested_ = false;
            ++roundsBegun_;
            guard.unlock();
            inSqlite.lock();
            int walPages = 0;
            sqlite3_wal_checkpoint_v2(database.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &walPages, nullptr);
            if (walPages >= kWalPagesRestart && board_.Lock(kRestartLockMilliseconds)) {
                const int restart =
                    sqlite3_wal_checkpoint_v2(database.get(), nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
                board_.Unlock();
                readersWait_ = restart == SQLITE_BUSY
                                   ? std::min<Clock::duration>(readersWait_ * 2, kLongestRestartReadersWait)
                                   : Clock::duration(kRestartReadersWait);
            }
            inSqlite.unlock();
            guard.lock();
            ++roundsEnded_;
            done_.notify_all();
        }
        guard.unlock();
        inSqlite.lock();
        database.reset();
    }

    std::string path_;
    WakeBoard board_;
    const std::uint32_t owner_;
    Clock::duration readersWait_ = kRestartReadersWait;  // the checkpointer thread's own
    std::mutex lock_;
    std::condition_variable wanted_;
    std::condition_variable done_;
    std::uint64_t roundsBegun_ = 0;
    std::uint64_t roundsEnded_ = 0;
    bool requested_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// The checkpointer of a database file, shared by the process's connections to it: one
// thread copies for all of them instead of one per connection competing for the same
// checkpoint. It lives as long as the last connection that holds it. The table and its
// lock are never destroyed, so that a connection closed during exit still finds them.
// A forked child has none of its parent's threads: the checkpointers the table holds
// from the parent stay with the connections the child inherited, and a connection the
// child opens gets one of the child's own. A relative path is the file of the working
// folder at the connect, so the table knows it by that folder's absolute path (and so
// does the checkpointer, which opens it later).
std::shared_ptr<Checkpointer> CheckpointerOf(const std::string& path) {
    static const bool forkHandled = (os::RunAroundFork(LockBeforeFork, UnlockAfterFork), true);
    static_cast<void>(forkHandled);
    static auto& byPath = *new std::map<std::string, std::weak_ptr<Checkpointer>>;
    std::error_code failed;
    const std::filesystem::path absolute = std::filesystem::absolute(path, failed);
    const std::string file = failed ? path : absolute.string();
    std::lock_guard<std::mutex> guard(TableLock());
    std::shared_ptr<Checkpointer> shared = byPath[file].lock();
    if (!shared || shared->Owner() != os::ProcessId()) {
        std::erase_if(byPath, [](const auto& entry) { return entry.second.expired(); });
        shared = std::make_shared<Checkpointer>(file);
        byPath[file] = shared;
    }
    return shared;
}

// Invariants: database_ is open in WAL mode with the schema; every statement belongs to
// it; no transaction is open between calls; every write transaction runs under the
// board's writers' lock, and every put raises its slots after its commit.
class SqliteBackend final : public Backend {
public:
    SqliteBackend(Database database, const std::string& path)
        : database_(std::move(database)), board_(path), checkpointer_(CheckpointerOf(path)) {
        sqlite3_wal_hook(database_.get(), AfterCommit, this);
    }

    bool Prepare() {
        return PrepareOne(insert_,
                          "INSERT INTO messages(queue, msg_id, sequence_text,"
                          " client_identity, reply_queue, expires_at, descriptor, body)"
                          " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)") &&
               PrepareOne(purge_,
                          "DELETE FROM messages WHERE queue = ?1 AND expires_at > 0"
                          " AND expires_at <= ?2") &&
               PrepareOne(remove_, "DELETE FROM messages WHERE seq = ?1") && PrepareOne(begin_, "BEGIN IMMEDIATE") &&
               PrepareOne(commit_, "COMMIT") && PrepareOne(rollback_, "ROLLBACK") && PrepareMatches();
    }

    VmsgReason Put(const std::string& queue, const StoredMessage& message, std::int32_t expiryMilliseconds) override {
        return PutMany(queue, {BatchPut{message, expiryMilliseconds}}).front();
    }

    // All the messages go in one write transaction (one take of the writers' lock, one
    // purge, one commit), in order. An insert that fails is undone alone and the messages
    // before it are committed; when the whole transaction is lost (SQLite gave it up, or
    // its commit failed, as on a full file) none counts as put and the first message
    // reports the failure. A message is stored whole or not at all. The lock and the
    // database wait until the step's limit; the inserts themselves never wait.
    std::vector<VmsgReason> PutMany(const std::string& queue, const std::vector<BatchPut>& puts) override {
        std::vector<VmsgReason> reasons(puts.size(), kNotAttempted);
        if (puts.empty()) return reasons;
        const std::size_t stored = Store(queue, puts);
        std::fill(reasons.begin(), reasons.begin() + static_cast<std::ptrdiff_t>(stored), VmsgReason::None);
        if (stored < puts.size()) reasons[stored] = VmsgReason::BackendFailure;
        if (stored == 0) return reasons;
        RaiseSlotsOf(queue, std::span<const BatchPut>(puts.data(), stored));
        CheckpointWhenDue();
        return reasons;
    }

    GetResult Get(const std::string& queue, const MatchRequest& request, std::int32_t capacity,
                  const Deadline& deadline) override {
        const BatchGet get{request, capacity};
        return Take(queue, std::span<const BatchGet>(&get, 1), deadline).front();
    }

    // The first get waits as Get does; once it finds a message, it and the later gets
    // take theirs in one write transaction.
    std::vector<GetResult> GetMany(const std::string& queue, const std::vector<BatchGet>& gets,
                                   const Deadline& deadline) override {
        if (gets.empty()) return {};
        return Take(queue, gets, deadline);
    }

private:
    // The messages stored, in one transaction: how many of puts, from the first, were
    // committed.
    std::size_t Store(const std::string& queue, const std::vector<BatchPut>& puts) {
        WriterLock writer(board_);
        if (!writer.Held()) return 0;
        const std::int64_t now = WallClockMilliseconds();
        if (!Begin()) return 0;
        if (!Purge(queue, now)) {
            Rollback();
            return 0;
        }
        std::size_t stored = 0;
        while (stored < puts.size() && Insert(queue, puts[stored].message, puts[stored].expiryMilliseconds, now))
            ++stored;
        if (stored == 0) {
            Rollback();
            return 0;
        }
        // A full file may have made SQLite give up the whole transaction, not only the
        // failed insert: the commit then fails too.
        return Commit() ? stored : 0;
    }

    // After a commit: each slot of the committed messages is raised once, for as many
    // gets as messages it got.
    void RaiseSlotsOf(const std::string& queue, std::span<const BatchPut> puts) {
        std::vector<std::size_t> slots;
        slots.reserve(3 * puts.size());
        for (const BatchPut& put : puts) {
            const char* descriptor = put.message.descriptor.data();
            slots.push_back(SlotOf(queue, kVmsgMatchMessageId, descriptor + kMessageIdOffset, kVmsgMessageIdSize));
            slots.push_back(
                SlotOf(queue, kVmsgMatchSequenceText, descriptor + kSequenceTextOffset, kVmsgSequenceTextSize));
            slots.push_back(
                SlotOf(queue, kVmsgMatchClientIdentity, descriptor + kClientIdentityOffset, kVmsgClientIdentitySize));
        }
        std::sort(slots.begin(), slots.end());
        board_.Raise(SlotOf(queue, 0, nullptr, 0), puts.size());
        for (auto first = slots.begin(); first != slots.end();) {
            const auto last = std::upper_bound(first, slots.end(), *first);
            board_.Raise(*first, static_cast<std::size_t>(last - first));
            first = last;
        }
    }

    // Waits, as Get describes, until the first get finds a message, then claims for it
    // and the gets after it. Returns the outcome of each get tried.
    std::vector<GetResult> Take(const std::string& queue, std::span<const BatchGet> gets, const Deadline& deadline) {
        const MatchRequest& request = gets.front().request;
        const std::size_t slot = SleepSlot(queue, request);
        SleeperAnnouncement sleeper(board_, slot);
        int sleepMilliseconds = 1;
        std::uint32_t seen = board_.Changes(slot);
        // A put's wake-up reached this get, which has not taken a message since.
        bool owesPassOn = false;
        // Only puts moved the counter while this get slept: it was woken for a message it
        // may take, and claims at once, since a read transaction first would only say so
        // again. A hand-on wakes every get of the slot, which read first, so that they do
        // not all queue on the writers' lock.
        bool claimAtOnce = false;
        for (;;) {
            std::vector<GetResult> results{GetResult{VmsgReason::NoMessageAvailable, {}, 0}};
            bool candidate = claimAtOnce;
            if (!candidate && !Probe(queue, request, candidate)) {
                results.front() = Failure();
            } else if (candidate) {
                results = Claim(queue, gets);
                CheckpointWhenDue();
            }
            const VmsgReason reason = results.front().reason;
            if (reason == VmsgReason::None) return results;
            if (owesPassOn) board_.PassOn(slot);
            owesPassOn = false;
            if (reason != VmsgReason::NoMessageAvailable) return results;
            const bool waiting = SleepForChange(slot, seen, deadline, sleepMilliseconds);
            const std::uint32_t now = board_.Changes(slot);
            owesPassOn = WakeBoard::RaisedBetween(seen, now);
            claimAtOnce = owesPassOn && !WakeBoard::PassedOnBetween(seen, now);
            seen = now;
            if (!waiting) {
                if (owesPassOn) board_.PassOn(slot);
                return results;
            }
        }
    }

    // The slot of the most specific field the request matches: a put of a message the
    // request can take always raises it.
    static std::size_t SleepSlot(const std::string& queue, const MatchRequest& request) {
        if ((request.bits & kVmsgMatchMessageId) != 0)
            return SlotOf(queue, kVmsgMatchMessageId, request.messageId.data(), request.messageId.size());
        if ((request.bits & kVmsgMatchSequenceText) != 0)
            return SlotOf(queue, kVmsgMatchSequenceText, request.sequenceText.data(), request.sequenceText.size());
        if ((request.bits & kVmsgMatchClientIdentity) != 0)
            return SlotOf(queue, kVmsgMatchClientIdentity, request.clientIdentity.data(),
                          request.clientIdentity.size());
        return SlotOf(queue, 0, nullptr, 0);
    }

    // Called by SQLite after each commit of this connection, still under the writers'
    // lock, with the WAL's length.
    static int AfterCommit(void* self, sqlite3*, const char*, int pages) {
        static_cast<SqliteBackend*>(self)->walPages_ = pages;
        return SQLITE_OK;
    }

    // After the writers' lock is released: a long WAL is the checkpointer's to copy.
    void CheckpointWhenDue() {
        if (walPages_ >= kWalPagesCatchUp)
            checkpointer_->RequestAndWait(kCatchUpWait);
        else if (walPages_ >= kWalPagesCheckpoint)
            checkpointer_->Request();
        walPages_ = 0;
    }

    bool PrepareOne(Statement& statement, const std::string& text) {
        sqlite3_stmt* raw = nullptr;
        const int result = sqlite3_prepare_v3(database_.get(), text.c_str(), static_cast<int>(text.size()),
                                              SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
        statement.reset(raw);
        return result == SQLITE_OK;
    }

    bool PrepareMatches() {
        for (std::int32_t bits = 0; bits < 8; ++bits) {
            if (!PrepareOne(probe_[bits], SelectText(bits, false)) ||
                !PrepareOne(select_[bits], SelectText(bits, true)))
                return false;
        }
        return true;
    }

    bool StepDone(sqlite3_stmt* statement) {
        StatementUse use(statement);
        return sqlite3_step(statement) == SQLITE_DONE;
    }

    bool Begin() { return StepDone(begin_.get()); }
    bool Commit() {
        if (StepDone(commit_.get())) return true;
        Rollback();
        return false;
    }
    void Rollback() {
        if (sqlite3_get_autocommit(database_.get()) == 0) StepDone(rollback_.get());
    }

    static void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
    static void BindBlob(sqlite3_stmt* statement, int index, const char* data, std::size_t size) {
        sqlite3_bind_blob(statement, index, data, static_cast<int>(size), SQLITE_STATIC);
    }

    bool Purge(const std::string& queue, std::int64_t now) {
        sqlite3_stmt* statement = purge_.get();
        BindText(statement, 1, queue);
        sqlite3_bind_int64(statement, 2, now);
        return StepDone(statement);
    }

    bool Insert(const std::string& queue, const StoredMessage& message, std::int32_t expiryMilliseconds,
                std::int64_t now) {
        sqlite3_stmt* statement = insert_.get();
        const char* descriptor = message.descriptor.data();
        BindText(statement, 1, queue);
        BindBlob(statement, 2, descriptor + kMessageIdOffset, kVmsgMessageIdSize);
        BindBlob(statement, 3, descriptor + kSequenceTextOffset, kVmsgSequenceTextSize);
        BindBlob(statement, 4, descriptor + kClientIdentityOffset, kVmsgClientIdentitySize);
        BindBlob(statement, 5, descriptor + kReplyQueueOffset, kVmsgQueueNameSize);
        sqlite3_bind_int64(statement, 6, expiryMilliseconds > 0 ? now + expiryMilliseconds : 0);
        BindBlob(statement, 7, descriptor, message.descriptor.size());
        BindBlob(statement, 8, message.body.data(), message.body.size());
        return StepDone(statement);
    }

    static void BindMatch(sqlite3_stmt* statement, const std::string& queue, const MatchRequest& request,
                          std::int64_t now) {
        BindText(statement, 1, queue);
        sqlite3_bind_int64(statement, 2, now + 1);
        if ((request.bits & kVmsgMatchMessageId) != 0)
            BindBlob(statement, 3, request.messageId.data(), request.messageId.size());
        if ((request.bits & kVmsgMatchSequenceText) != 0)
            BindBlob(statement, 4, request.sequenceText.data(), request.sequenceText.size());
        if ((request.bits & kVmsgMatchClientIdentity) != 0)
            BindBlob(statement, 5, request.clientIdentity.data(), request.clientIdentity.size());
    }

    // A read without a write lock: is there a matching message at all?
    bool Probe(const std::string& queue, const MatchRequest& request, bool& candidate) {
        sqlite3_stmt* statement = probe_[request.bits].get();
        StatementUse use(statement);
        BindMatch(statement, queue, request, WallClockMilliseconds());
        const int result = sqlite3_step(statement);
        candidate = result == SQLITE_ROW;
        return result == SQLITE_ROW || result == SQLITE_DONE;
    }

    // Under the write lock, in one transaction: purge the expired, then for each get in
    // turn take its first match (unless it is too long for the capacity: it stays) and
    // delete it, stopping after the first get that takes nothing; commit. Returns the
    // outcome of each get tried; a failure undoes the whole transaction, takes nothing
    // and is the one outcome.
    std::vector<GetResult> Claim(const std::string& queue, std::span<const BatchGet> gets) {
        WriterLock writer(board_);
        if (!writer.Held()) return {Failure()};
        const std::int64_t now = WallClockMilliseconds();
        if (!Begin()) return {Failure()};
        if (!Purge(queue, now)) {
            Rollback();
            return {Failure()};
        }
        std::vector<GetResult> results;
        for (const BatchGet& get : gets) {
            results.push_back(GetResult{VmsgReason::NoMessageAvailable, {}, 0});
            if (!ClaimOne(queue, get, now, results.back())) {
                Rollback();
                return {Failure()};
            }
            if (results.back().reason != VmsgReason::None) break;
        }
        if (!Commit()) return {Failure()};
        return results;
    }

    // Inside Claim's transaction: takes the first match of one get into result (left as
    // it is when there is none). False when the database failed.
    bool ClaimOne(const std::string& queue, const BatchGet& get, std::int64_t now, GetResult& result) {
        std::int64_t seq = 0;
        {
            sqlite3_stmt* statement = select_[get.request.bits].get();
            StatementUse use(statement);
            BindMatch(statement, queue, get.request, now);
            const int step = sqlite3_step(statement);
            if (step == SQLITE_DONE) return true;
            if (step != SQLITE_ROW) return false;
            seq = sqlite3_column_int64(statement, 0);
            const int bodyLength = sqlite3_column_bytes(statement, 2);
            result.fullLength = bodyLength;
            if (bodyLength > get.capacity) {
                result.reason = VmsgReason::TruncatedMessageKept;
                return true;
            }
            result.reason = VmsgReason::None;
            const auto* descriptor = static_cast<const char*>(sqlite3_column_blob(statement, 1));
            const int descriptorLength = sqlite3_column_bytes(statement, 1);
            result.message.descriptor.assign(descriptor, descriptor + descriptorLength);
            const auto* body = static_cast<const char*>(sqlite3_column_blob(statement, 2));
            if (bodyLength > 0) result.message.body.assign(body, body + bodyLength);
        }
        sqlite3_bind_int64(remove_.get(), 1, seq);
        return StepDone(remove_.get());
    }

    // Sleeps until the slot's counter moves on from seen, at most kLongestSleepMilliseconds
    // at a time, or the deadline passes (false). Without a board it sleeps in doubling
    // steps up to kLongestSleepMilliseconds.
    bool SleepForChange(std::size_t slot, std::uint32_t seen, const Deadline& deadline, int& sleepMilliseconds) {
        int stepMilliseconds = kLongestSleepMilliseconds;
        if (!board_.Present()) {
            stepMilliseconds = sleepMilliseconds;
            sleepMilliseconds = std::min(sleepMilliseconds * 2, kLongestSleepMilliseconds);
        }
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) return false;
            stepMilliseconds = static_cast<int>(std::min<std::int64_t>(stepMilliseconds, left.count()));
        }
        board_.Sleep(slot, seen, stepMilliseconds);
        return true;
    }

    GetResult Failure() { return GetResult{VmsgReason::BackendFailure, {}, 0}; }

    Database database_;
    WakeBoard board_;
    std::shared_ptr<Checkpointer> checkpointer_;
    int walPages_ = 0;  // the WAL's length after this connection's last commit
    Statement insert_, purge_, remove_, begin_, commit_, rollback_;
    std::array<Statement, 8> probe_, select_;
};

bool Execute(sqlite3* database, const char* text) {
    return sqlite3_exec(database, text, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Setting up a new database races with other processes that open it at the same
// moment; a step that finds the file locked is tried again until the step's limit.
bool ExecuteWhileLocked(sqlite3* database, const char* text) {
    const auto giveUp = StepLimit();
    for (;;) {
        const int result = sqlite3_exec(database, text, nullptr, nullptr, nullptr);
        if (result == SQLITE_OK) return true;
        if ((result & 0xFF) != SQLITE_BUSY && (result & 0xFF) != SQLITE_LOCKED) return false;
        if (Clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool JournalModeIsWal(sqlite3* database) {
    const auto giveUp = StepLimit();
    for (;;) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(database, "PRAGMA journal_mode=WAL", -1, &raw, nullptr) != SQLITE_OK) return false;
        Statement statement(raw);
        const int result = sqlite3_step(statement.get());
        if (result == SQLITE_ROW) {
            const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
            return mode != nullptr && std::strcmp(mode, "wal") == 0;
        }
        if ((result & 0xFF) != SQLITE_BUSY && (result & 0xFF) != SQLITE_LOCKED) return false;
        if (Clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

std::unique_ptr<Backend> OpenSqliteBackend(const std::string& path, VmsgReason& reason) {
    reason = VmsgReason::QueueManagerNotAvailable;
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    Database database(raw);
    if (opened != SQLITE_OK) return nullptr;
    InstallBusyHandler(database.get());
    // A checkpoint syncs every WAL frame written since the last one, and a put or a get
    // changes about six pages (the row and its five index entries): 1 KiB pages instead
    // of SQLite's 4 KiB make that a quarter of the bytes. Takes effect only when the file
    // is new; an existing file keeps its page size.
    // WAL lets readers and one writer work at once; NORMAL syncs at checkpoints only,
    // which keeps every committed message across a crash of the process (not of the
    // machine's power). Checkpoints run off the callers' path (CheckpointWhenDue).
    if (!Execute(database.get(), "PRAGMA page_size=1024") || !JournalModeIsWal(database.get()) ||
        !Execute(database.get(), "PRAGMA synchronous=NORMAL") || !ExecuteWhileLocked(database.get(), kSchema))
        return nullptr;

    auto backend = std::make_unique<SqliteBackend>(std::move(database), path);
    if (!backend->Prepare()) return nullptr;
    reason = VmsgReason::None;
    return backend;
}

}  // namespace terv::vmsg
