#include "platform/vmsg/SqliteBackend.h"

#include <poll.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace terv::vmsg {

namespace {

// Offsets of the match fields inside a stored descriptor.
constexpr std::size_t kMessageIdOffset = offsetof(VmsgMessageDescriptor, messageId);
constexpr std::size_t kSequenceTextOffset = offsetof(VmsgMessageDescriptor, sequenceText);
constexpr std::size_t kClientIdentityOffset = offsetof(VmsgMessageDescriptor, clientIdentity);
constexpr std::size_t kReplyQueueOffset = offsetof(VmsgMessageDescriptor, replyQueue);

// The longest a waiting get sleeps without looking at the database, for file systems
// that report no changes (a network share): a missed wake-up costs at most this.
constexpr int kLongestSleepMilliseconds = 100;
// After a change event: how often, and how far apart, to look for the commit.
constexpr int kVisibilityChecks = 40;
constexpr useconds_t kVisibilityCheckMicroseconds = 50;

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

class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor() {
        if (descriptor_ >= 0) close(descriptor_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

// Transactions here last tens of microseconds, so a connection that finds the write
// lock taken retries soon: it yields first, then sleeps 50 microseconds, then 1 ms,
// until the response time-out (SQLite's own handler sleeps up to 100 ms at a time).
int RetryWhileBusy(void*, int attempt) {
    thread_local Clock::time_point firstAttempt;
    if (attempt == 0) firstAttempt = Clock::now();
    if (Clock::now() - firstAttempt >= std::chrono::seconds(ResponseTimeoutSeconds())) return 0;
    if (attempt < 20)
        sched_yield();
    else if (attempt < 200)
        usleep(50);
    else
        usleep(1000);
    return 1;
}

void InstallBusyHandler(sqlite3* database) { sqlite3_busy_handler(database, RetryWhileBusy, nullptr); }

std::string SelectText(std::int32_t bits, bool whole) {
    std::string text = whole ? "SELECT seq, descriptor, body FROM messages" : "SELECT seq FROM messages";
    text += " WHERE queue = ?1 AND (expires_at = 0 OR expires_at > ?2)";
    if ((bits & kVmsgMatchMessageId) != 0) text += " AND msg_id = ?3";
    if ((bits & kVmsgMatchSequenceText) != 0) text += " AND sequence_text = ?4";
    if ((bits & kVmsgMatchClientIdentity) != 0) text += " AND client_identity = ?5";
    text += " ORDER BY seq LIMIT 1";
    return text;
}

// Invariants: database_ is open in WAL mode with the schema; every statement belongs to
// it; no transaction is open between calls. watch_ is an inotify descriptor watching
// the database's folder, or -1 when the system gave none (then a waiting get sleeps in
// short steps instead).
class SqliteBackend final : public Backend {
public:
    SqliteBackend(Database database, std::string folder, std::string baseName)
        : database_(std::move(database)),
          watch_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          baseName_(std::move(baseName)) {
        if (watch_.get() >= 0) inotify_add_watch(watch_.get(), folder.c_str(), IN_MODIFY | IN_CREATE);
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
               PrepareOne(commit_, "COMMIT") && PrepareOne(rollback_, "ROLLBACK") &&
               PrepareOne(dataVersion_, "PRAGMA data_version") && PrepareMatches();
    }

    VmsgReason Put(const std::string& queue, const StoredMessage& message, std::int32_t expiryMilliseconds) override {
        const std::int64_t now = WallClockMilliseconds();
        if (!Begin()) return VmsgReason::BackendFailure;
        const bool stored = Purge(queue, now) && Insert(queue, message, expiryMilliseconds, now);
        if (!stored) {
            Rollback();
            return VmsgReason::BackendFailure;
        }
        return Commit() ? VmsgReason::None : VmsgReason::BackendFailure;
    }

    GetResult Get(const std::string& queue, const MatchRequest& request, std::int32_t capacity,
                  const Deadline& deadline) override {
        int sleepMilliseconds = 1;
        for (;;) {
            DrainWatch();
            std::int64_t version = 0;
            if (!DataVersion(version)) return Failure();
            bool candidate = false;
            if (!Probe(queue, request, candidate)) return Failure();
            if (candidate) {
                GetResult result = Claim(queue, request, capacity);
                if (result.reason != VmsgReason::NoMessageAvailable) return result;
            }
            if (!WaitForChange(version, deadline, sleepMilliseconds))
                return GetResult{VmsgReason::NoMessageAvailable, {}, 0};
        }
    }

private:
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
        sqlite3_bind_int64(statement, 2, now);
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

    // Under the write lock: purge the expired, take the first match (unless it is too
    // long for the capacity), delete it, commit.
    GetResult Claim(const std::string& queue, const MatchRequest& request, std::int32_t capacity) {
        const std::int64_t now = WallClockMilliseconds();
        if (!Begin()) return Failure();
        if (!Purge(queue, now)) {
            Rollback();
            return Failure();
        }
        GetResult result{VmsgReason::NoMessageAvailable, {}, 0};
        std::int64_t seq = 0;
        {
            sqlite3_stmt* statement = select_[request.bits].get();
            StatementUse use(statement);
            BindMatch(statement, queue, request, now);
            const int step = sqlite3_step(statement);
            if (step == SQLITE_ROW) {
                seq = sqlite3_column_int64(statement, 0);
                const int bodyLength = sqlite3_column_bytes(statement, 2);
                result.fullLength = bodyLength;
                if (bodyLength > capacity) {
                    result.reason = VmsgReason::TruncatedMessageKept;
                } else {
                    result.reason = VmsgReason::None;
                    const auto* descriptor = static_cast<const char*>(sqlite3_column_blob(statement, 1));
                    const int descriptorLength = sqlite3_column_bytes(statement, 1);
                    result.message.descriptor.assign(descriptor, descriptor + descriptorLength);
                    const auto* body = static_cast<const char*>(sqlite3_column_blob(statement, 2));
                    if (bodyLength > 0) result.message.body.assign(body, body + bodyLength);
                }
            } else if (step != SQLITE_DONE) {
                Rollback();
                return Failure();
            }
        }
        if (result.reason == VmsgReason::None) {
            sqlite3_int64 removed = seq;
            sqlite3_bind_int64(remove_.get(), 1, removed);
            if (!StepDone(remove_.get())) {
                Rollback();
                return Failure();
            }
        }
        if (!Commit()) return Failure();
        return result;
    }

    bool DataVersion(std::int64_t& version) {
        sqlite3_stmt* statement = dataVersion_.get();
        StatementUse use(statement);
        if (sqlite3_step(statement) != SQLITE_ROW) return false;
        version = sqlite3_column_int64(statement, 0);
        return true;
    }

    // Reads away pending change events; the caller looks at the database right after.
    void DrainWatch() {
        if (watch_.get() < 0) return;
        alignas(inotify_event) std::array<char, 4096> events;
        while (read(watch_.get(), events.data(), events.size()) > 0) {}
    }

    // True when one of the reported file names belongs to this database.
    bool EventsConcernDatabase() {
        alignas(inotify_event) std::array<char, 4096> events;
        bool concerned = false;
        ssize_t length = 0;
        while ((length = read(watch_.get(), events.data(), events.size())) > 0) {
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events.data() + offset);
                if ((event->mask & IN_Q_OVERFLOW) != 0 ||
                    (event->len > 0 && std::strncmp(event->name, baseName_.c_str(), baseName_.size()) == 0))
                    concerned = true;
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return concerned;
    }

    // Sleeps until another connection has committed since version was read, or the
    // deadline passes (false). Without a watch it sleeps in doubling steps up to
    // kLongestSleepMilliseconds.
    bool WaitForChange(std::int64_t version, const Deadline& deadline, int& sleepMilliseconds) {
        for (;;) {
            int stepMilliseconds = kLongestSleepMilliseconds;
            if (watch_.get() < 0) {
                stepMilliseconds = sleepMilliseconds;
                sleepMilliseconds = std::min(sleepMilliseconds * 2, kLongestSleepMilliseconds);
            }
            if (deadline) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
                if (left.count() <= 0) return false;
                stepMilliseconds = static_cast<int>(std::min<std::int64_t>(stepMilliseconds, left.count()));
            }
            if (watch_.get() >= 0) {
                pollfd descriptor{watch_.get(), POLLIN, 0};
                if (poll(&descriptor, 1, stepMilliseconds) > 0) {
                    if (!EventsConcernDatabase()) continue;
                    if (CommitBecomesVisible(version)) return true;
                }
            } else {
                usleep(static_cast<useconds_t>(stepMilliseconds) * 1000);
            }
            std::int64_t now = 0;
            if (!DataVersion(now) || now != version) return true;
        }
    }

    // A commit writes its last WAL frame (the event) a moment before it publishes the
    // commit in the shared WAL index, so a change may show only shortly after the event.
    bool CommitBecomesVisible(std::int64_t version) {
        for (int attempt = 0; attempt < kVisibilityChecks; ++attempt) {
            std::int64_t now = 0;
            if (!DataVersion(now) || now != version) return true;
            usleep(kVisibilityCheckMicroseconds);
        }
        return false;
    }

    GetResult Failure() { return GetResult{VmsgReason::BackendFailure, {}, 0}; }

    Database database_;
    FileDescriptor watch_;
    std::string baseName_;
    Statement insert_, purge_, remove_, begin_, commit_, rollback_, dataVersion_;
    std::array<Statement, 8> probe_, select_;
};

bool Execute(sqlite3* database, const char* text) {
    return sqlite3_exec(database, text, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Setting up a new database races with other processes that open it at the same
// moment; a step that finds the file locked is tried again until the response time-out.
bool ExecuteWhileLocked(sqlite3* database, const char* text) {
    const auto giveUp = Clock::now() + std::chrono::seconds(ResponseTimeoutSeconds());
    for (;;) {
        const int result = sqlite3_exec(database, text, nullptr, nullptr, nullptr);
        if (result == SQLITE_OK) return true;
        if ((result & 0xFF) != SQLITE_BUSY && (result & 0xFF) != SQLITE_LOCKED) return false;
        if (Clock::now() >= giveUp) return false;
        usleep(1000);
    }
}

bool JournalModeIsWal(sqlite3* database) {
    const auto giveUp = Clock::now() + std::chrono::seconds(ResponseTimeoutSeconds());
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
        usleep(1000);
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
    // WAL lets readers and one writer work at once; NORMAL syncs at checkpoints only,
    // which keeps every committed message across a crash of the process (not of the
    // machine's power). A checkpoint (and its sync) every 4000 pages rather than 1000
    // keeps that cost out of all but about one exchange in 400.
    if (!JournalModeIsWal(database.get()) || !Execute(database.get(), "PRAGMA synchronous=NORMAL") ||
        !Execute(database.get(), "PRAGMA wal_autocheckpoint=4000") || !ExecuteWhileLocked(database.get(), kSchema))
        return nullptr;

    const std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string baseName = slash == std::string::npos ? path : path.substr(slash + 1);
    auto backend = std::make_unique<SqliteBackend>(std::move(database), std::move(folder), std::move(baseName));
    if (!backend->Prepare()) return nullptr;
    reason = VmsgReason::None;
    return backend;
}

}  // namespace terv::vmsg
