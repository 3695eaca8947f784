// The shared store: queues on a Redis server (6 or later) or a Redis Cluster, whose
// nodes it finds from the one it is given and whose slot map and redirects it follows
// (each queue lives whole on one node). Used through the Backend interface by one
// connection at a time.
// Every operation is one atomic script (the messages of a long or batch put are
// stored by plain SETs in the same write before it, and a batch get's messages come
// back by plain GETDELs behind it, so that message bytes stay out of the scripts); a
// waiting get blocks in BLPOP on its own mailbox and is woken by the put that hands it
// a message, never by polling.
#pragma once

#include <memory>
#include <string>

#include "platform/vmsg/Backend.h"

namespace terv::vmsg {

// Connects to host:port (a single server or any node of a cluster) and logs in. On
// failure returns null and sets reason:
// QueueManagerNotAvailable (unreachable), NotAuthorized (login refused) or
// BackendFailure (the server does not run the scripts).
std::unique_ptr<Backend> OpenRedisBackend(const std::string& host, int port, const std::string& user,
                                          const std::string& password, VmsgReason& reason);

}  // namespace terv::vmsg
