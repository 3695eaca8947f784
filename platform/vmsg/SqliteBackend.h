// The embedded store: every queue of a queue manager in one SQLite database file (WAL
// mode), shared by all processes that name the file. Used through the Backend
// interface by one connection at a time. Writers queue on the lock of the database's
// wake-up board (WakeBoard.h); a waiting get sleeps on a counter there that only the
// puts it may take raise; it never spins, and checkpoints run off the callers' path
// (a commit waits for them only when the WAL has outgrown them).
// Without a board (Win32) writers rely on SQLite's lock and gets look in short steps.
// A PutMany is one write transaction: a failed insert keeps the messages before it
// (each reports None), unless the whole transaction is lost (a full file), when the
// first message reports the failure and none is stored; no message is ever stored in
// part. A GetMany takes the messages of all its gets in one transaction, once its
// first get finds one.
#pragma once

#include <memory>
#include <string>

#include "platform/vmsg/Backend.h"

namespace terv::vmsg {

// Opens (creating when absent) the database file at path. On failure returns null and
// sets reason: QueueManagerNotAvailable when the file cannot be opened or set up.
std::unique_ptr<Backend> OpenSqliteBackend(const std::string& path, VmsgReason& reason);

}  // namespace terv::vmsg
