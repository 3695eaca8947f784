// The embedded store: every queue of a queue manager in one SQLite database file (WAL
// mode), shared by all processes that name the file. Used through the Backend
// interface by one connection at a time. A waiting get sleeps on an inotify watch of
// the database's folder and wakes when another connection commits; it never spins.
#pragma once

#include <memory>
#include <string>

#include "platform/vmsg/Backend.h"

namespace terv::vmsg {

// Opens (creating when absent) the database file at path. On failure returns null and
// sets reason: QueueManagerNotAvailable when the file cannot be opened or set up.
std::unique_ptr<Backend> OpenSqliteBackend(const std::string& path, VmsgReason& reason);

}  // namespace terv::vmsg
