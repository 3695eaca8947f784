// The process-wide tables behind the handles of the VMSG_* calls: connections and the
// queues opened on them, each named by a small positive integer that is never reused
// while the process lives. Used only by VmsgApi.cpp; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/vmsg/Backend.h"

namespace terv::vmsg {

// One broker connection. Calls on it hold its lock, so two threads sharing a handle
// take turns. Once lost is set, only VMSG_Disconn does anything with it.
struct Connection {
    std::mutex lock;
    std::unique_ptr<Backend> backend;
    bool lost = false;
    // The answer queue and wait of the last VMSG_PutEx, for VMSG_Get2.
    std::int32_t answerQueue = kVmsgNoHandle;
    std::int32_t answerWait = 0;
};

struct OpenQueue {
    std::int32_t connection = kVmsgNoHandle;
    std::string name;
};

class Registry {
public:
    std::int32_t AddConnection(std::unique_ptr<Backend> backend);
    // Null when the handle names no connection.
    std::shared_ptr<Connection> FindConnection(std::int32_t handle);
    // Forgets the connection and its queues; false when the handle names none.
    bool RemoveConnection(std::int32_t handle);

    std::int32_t AddQueue(std::int32_t connection, std::string name);
    // The queue's name when the handle names a queue open on that connection.
    bool FindQueue(std::int32_t connection, std::int32_t handle, std::string& name);

private:
    std::mutex lock_;
    std::map<std::int32_t, std::shared_ptr<Connection>> connections_;
    std::map<std::int32_t, OpenQueue> queues_;
    std::int32_t nextConnection_ = 1;
    std::int32_t nextQueue_ = 1;
};

Registry& ProcessRegistry();

}  // namespace terv::vmsg
