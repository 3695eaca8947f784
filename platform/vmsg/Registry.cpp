/*
 * Maps integer handles to shared connections and to named queues, with one mutex guarding both
 * tables and their counters. Lookups hand out a shared pointer or a copied name, so a result stays
 * usable after another thread removes the handle.
 */
#include "platform/vmsg/Registry.h"

namespace terv::vmsg {

std::int32_t Registry::AddConnection(std::unique_ptr<Backend> backend) {
    auto connection = std::make_shared<Connection>();
    connection->backend = std::move(backend);
    std::lock_guard<std::mutex> guard(lock_);
    const std::int32_t handle = nextConnection_++;
    connections_.emplace(handle, std::move(connection));
    return handle;
}

std::shared_ptr<Connection> Registry::FindConnection(std::int32_t handle) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = connections_.find(handle);
    return found == connections_.end() ? nullptr : found->second;
}

bool Registry::RemoveConnection(std::int32_t handle) {
    std::shared_ptr<Connection> removed;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = connections_.find(handle);
        if (found == connections_.end()) return false;
        // Moving the pointer out leaves erase an empty entry to destroy, so the last reference
        // cannot drop under lock_.
        removed = std::move(found->second);
        connections_.erase(found);
        // FindQueue consults only queues_, so an entry left here would still resolve for the
        // removed connection.
        std::erase_if(queues_, [handle](const auto& entry) { return entry.second.connection == handle; });
    }
    // The connection closes here, outside the table lock, unless a call on another
    // thread still holds it; then it closes when that call ends.
    return true;
}

std::int32_t Registry::AddQueue(std::int32_t connection, std::string name) {
    std::lock_guard<std::mutex> guard(lock_);
    const std::int32_t handle = nextQueue_++;
    queues_.emplace(handle, OpenQueue{connection, std::move(name)});
    return handle;
}

bool Registry::FindQueue(std::int32_t connection, std::int32_t handle, std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = queues_.find(handle);
    // With queue 3 opened on connection 1, a request for it through connection 2 fails and leaves
    // name untouched.
    if (found == queues_.end() || found->second.connection != connection) return false;
    name = found->second.name;
    return true;
}

Registry& ProcessRegistry() {
    // Built on the first call; the language makes concurrent first callers wait for that one
    // construction.
    static Registry registry;
    return registry;
}

}  // namespace terv::vmsg
