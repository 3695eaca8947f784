// The answers whose later packages still wait on a reply queue, by cursor id (the
// transaction id a multi-package answer carries), so that a close cursor or a cancel
// can take the rest off the queue whichever tervd process or worker sent it. Kept in
// an SQLite file of its own beside the server's database (its statements are short
// and never wait for an open transaction's write lock). The request handler records
// and drops; the queue worker, which alone touches queues, reports what it has sent.
// Every value goes into SQL through bound parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/Database.h"

namespace terv::server {

// Where an answer's chunks wait: its message id on its reply queue.
struct PendingAnswer {
    std::string messageId;
    std::string answerQueue;
};

// The file of the cursors beside the database file.
std::string CursorFilePath(const std::string& databasePath);

// Opens (creating when absent) the cursor file; none with the reason in *error.
std::unique_ptr<DatabaseConnection> OpenCursorFile(const std::string& path, int busyTimeoutMilliseconds,
                                                   std::string* error);

// A new cursor id: "C", the server number, "-" and 16 random letters and digits (at
// most 26 characters, the width of the header's transaction id).
std::string NewCursorId(int serverNumber);

// Each answer goes through: recorded (being sent) -> sent, or -> dropped. The dropper
// takes what is on the queue; a sender that finds its answer dropped stops putting and
// takes what it put itself, so nothing of a dropped answer stays behind whichever
// side comes first.
class CursorTable {
public:
    explicit CursorTable(DatabaseConnection& connection) : connection_(connection) {}

    // Records an answer about to be sent under cursor id for that login and user; the
    // record is forgotten after expirySeconds. Also forgets records already expired.
    bool Record(const std::string& id, const PendingAnswer& answer, std::int64_t loginNumber, const std::string& user,
                int expirySeconds);
    // Marks every answer of cursor id owned by that login and user dropped and returns
    // them (none for an unknown id or another owner). *found tells whether any
    // record of that id and owner exists.
    std::vector<PendingAnswer> Drop(const std::string& id, std::int64_t loginNumber, const std::string& user,
                                    bool* found);
    // True when the answer was dropped since it was recorded.
    bool Dropped(const PendingAnswer& answer);
    // The sender has put every chunk. False when the answer was dropped meanwhile (the
    // sender then takes the rest off the queue itself and forgets it).
    bool Sent(const PendingAnswer& answer);
    void Forget(const PendingAnswer& answer);

private:
    DatabaseConnection& connection_;
};

}  // namespace terv::server
