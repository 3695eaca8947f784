/*
 * Keeps one row per answer in an SQLite file, through which the side that drops a cursor and the
 * side that sends its chunks settle who clears the queue. A row starts as being sent; Sent and
 * Drop change it only from the state they expect, so whichever writes first decides and the other
 * sees it. Drop needs a transaction for its three statements, while the other methods work with
 * single statements.
 */
#include "server/Cursors.h"

#include <ctime>
#include <mutex>
#include <random>

namespace terv::server {
namespace {

// These numbers are stored in a file that outlasts the process, so changing them would give
// existing rows another meaning.
enum CursorState : int { kBeingSent = 0, kSent = 1, kDropped = 2 };

// The key is the answer, not the cursor id: one id may cover several answers, and the index serves
// Drop's search by id.
constexpr const char* kCursorSchema =
    "CREATE TABLE IF NOT EXISTS cursor ("
    " message_id TEXT NOT NULL,"
    " answer_queue TEXT NOT NULL,"
    " id TEXT NOT NULL,"
    " login INTEGER NOT NULL,"
    " user TEXT NOT NULL,"
    " state INTEGER NOT NULL,"
    " expires INTEGER NOT NULL,"
    " PRIMARY KEY (message_id, answer_queue));"
    "CREATE INDEX IF NOT EXISTS cursor_id ON cursor (id)";

// Fits only statements that return no rows: a row counts as failure, as does a statement that
// could not be prepared.
bool Run(std::optional<Statement>& statement) { return statement && statement->Next() == Statement::Step::Done; }

}  // namespace

std::string CursorFilePath(const std::string& databasePath) { return databasePath + ".cursors"; }

std::unique_ptr<DatabaseConnection> OpenCursorFile(const std::string& path, int busyTimeoutMilliseconds,
                                                   std::string* error) {
    return DatabaseConnection::Open(path, busyTimeoutMilliseconds, error, kCursorSchema);
}

std::string NewCursorId(int serverNumber) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    // sizeof counts the closing zero too: 37 - 2 = 35, the index of the last character, '9'.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
    std::string id = "C" + std::to_string(serverNumber % 100000) + "-";
    // The generator is shared by all callers in the process, and drawing from it changes its
    // state.
    std::lock_guard lock(mutex);
    for (int i = 0; i < 16; ++i) id += kLetters[pick(generator)];
    return id;
}

bool CursorTable::Record(const std::string& id, const PendingAnswer& answer, std::int64_t loginNumber,
                         const std::string& user, int expirySeconds) {
    const long long now = static_cast<long long>(std::time(nullptr));
    std::optional<Statement> expired = connection_.Prepare("DELETE FROM cursor WHERE expires < ?1");
    if (!expired || !expired->Bind(1, now) || !Run(expired)) return false;
    // A second record for the same message id and queue replaces the first and starts again as
    // being sent, instead of failing on the key.
    std::optional<Statement> insert = connection_.Prepare(
        "INSERT OR REPLACE INTO cursor (message_id, answer_queue, id, login, user, state, expires)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    return insert && insert->Bind(1, answer.messageId) && insert->Bind(2, answer.answerQueue) && insert->Bind(3, id) &&
           insert->Bind(4, static_cast<long long>(loginNumber)) && insert->Bind(5, user) &&
           insert->Bind(6, static_cast<long long>(kBeingSent)) && insert->Bind(7, now + expirySeconds) && Run(insert);
}

std::vector<PendingAnswer> CursorTable::Drop(const std::string& id, std::int64_t loginNumber, const std::string& user,
                                             bool* found) {
    *found = false;
    std::vector<PendingAnswer> answers;
    // Inside one transaction, the answers returned are the same rows that are deleted or marked
    // below; a sender cannot change a state in between.
    if (!connection_.Begin()) return answers;
    std::optional<Statement> select =
        connection_.Prepare("SELECT message_id, answer_queue FROM cursor WHERE id = ?1 AND login = ?2 AND user = ?3");
    if (select && select->Bind(1, id) && select->Bind(2, static_cast<long long>(loginNumber)) &&
        select->Bind(3, user)) {
        while (select->Next() == Statement::Step::Row)
            answers.push_back({select->ColumnText(1), select->ColumnText(2)});
    }
    select.reset();
    // Sent answers are forgotten now; those still being sent are marked, and their
    // sender forgets them when it sees the mark.
    std::optional<Statement> forget =
        connection_.Prepare("DELETE FROM cursor WHERE id = ?1 AND login = ?2 AND user = ?3 AND state = ?4");
    std::optional<Statement> mark =
        connection_.Prepare("UPDATE cursor SET state = ?4 WHERE id = ?1 AND login = ?2 AND user = ?3 AND state = ?5");
    // A row already marked dropped matches neither statement but was still selected, so a repeated
    // Drop returns it again until its sender forgets it.
    const bool done = forget && forget->Bind(1, id) && forget->Bind(2, static_cast<long long>(loginNumber)) &&
                      forget->Bind(3, user) && forget->Bind(4, static_cast<long long>(kSent)) && Run(forget) && mark &&
                      mark->Bind(1, id) && mark->Bind(2, static_cast<long long>(loginNumber)) && mark->Bind(3, user) &&
                      mark->Bind(4, static_cast<long long>(kDropped)) &&
                      mark->Bind(5, static_cast<long long>(kBeingSent)) && Run(mark);
    forget.reset();
    mark.reset();
    // A failure undoes both changes and leaves *found false, so the caller sees the same result as
    // for an unknown id.
    if (!done || !connection_.Commit()) {
        connection_.Rollback();
        return {};
    }
    *found = !answers.empty();
    return answers;
}

bool CursorTable::Dropped(const PendingAnswer& answer) {
    std::optional<Statement> select =
        connection_.Prepare("SELECT state FROM cursor WHERE message_id = ?1 AND answer_queue = ?2");
    // A failed look-up counts as not dropped, so the sender carries on.
    if (!select || !select->Bind(1, answer.messageId) || !select->Bind(2, answer.answerQueue)) return false;
    return select->Next() == Statement::Step::Row && select->ColumnInteger(1) == kDropped;
}

bool CursorTable::Sent(const PendingAnswer& answer) {
    std::optional<Statement> update =
        connection_.Prepare("UPDATE cursor SET state = ?3 WHERE message_id = ?1 AND answer_queue = ?2 AND state = ?4");
    // If the update cannot be made, the answer is taken as sent rather than dropped.
    if (!update || !update->Bind(1, answer.messageId) || !update->Bind(2, answer.answerQueue) ||
        !update->Bind(3, static_cast<long long>(kSent)) || !update->Bind(4, static_cast<long long>(kBeingSent)) ||
        !Run(update))
        return true;
    // One changed row means the answer went from being sent to sent. With none changed, the row is
    // either marked dropped, which gives false, or gone, for example expired, which gives true.
    return connection_.Changes() == 1 || !Dropped(answer);
}

void CursorTable::Forget(const PendingAnswer& answer) {
    std::optional<Statement> forget =
        connection_.Prepare("DELETE FROM cursor WHERE message_id = ?1 AND answer_queue = ?2");
    // The row goes whatever its state; if the delete fails, a later Record removes it once it has
    // expired.
    if (forget && forget->Bind(1, answer.messageId) && forget->Bind(2, answer.answerQueue)) Run(forget);
}

}  // namespace terv::server
