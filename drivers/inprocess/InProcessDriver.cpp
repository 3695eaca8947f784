// libtervinprocess.so: the driver whose factory InProcessDriverTable hands the
// transport a table over an InProcessServer. Open takes the open text
// "data=PATH;users=PATH"; send runs the request at once; each receive hands back the
// next answer message (one package). The driver wants no host callbacks and has no
// settings (a setting text is refused).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "drivers/inprocess/InProcessServer.h"
#include "transport/DriverTable.h"
#include "transport/vmsgapi.h"

#define IN_PROCESS_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using terv::inprocess::InProcessServer;

// Results of the driver's functions.
constexpr std::int32_t kDone = 0;
constexpr std::int32_t kRefused = 1;
constexpr std::int32_t kNoMemory = 2;
// Receive with no answer waiting: the middleware's code for an empty wait.
constexpr std::int32_t kNoAnswerWaiting = static_cast<std::int32_t>(terv::VmsgReason::NoMessageAvailable);

struct Driver {
    std::unique_ptr<InProcessServer> server;
};

Driver* AsDriver(void* handle) { return static_cast<Driver*>(handle); }

std::int32_t Create(void** handle) {
    Driver* driver = new (std::nothrow) Driver;
    if (driver == nullptr) return kNoMemory;
    *handle = driver;
    return kDone;
}

std::int32_t Release(void* handle) {
    delete AsDriver(handle);
    return kDone;
}

std::int32_t Open(void* handle, const char* openText, std::int32_t, std::int32_t) {
    terv::inprocess::ServerFiles files;
    std::string error;
    if (openText == nullptr || !terv::inprocess::ParseOpenText(openText, &files, &error)) return kRefused;
    AsDriver(handle)->server = InProcessServer::Open(files, &error);
    return AsDriver(handle)->server ? kDone : kRefused;
}

std::int32_t Close(void* handle, const char*, std::int32_t, std::int32_t) {
    AsDriver(handle)->server.reset();
    return kDone;
}

std::int32_t Set(void*, const char*, std::int32_t) { return kRefused; }

std::int32_t Send(void* handle, const char* message, std::int32_t length) {
    InProcessServer* server = AsDriver(handle)->server.get();
    if (server == nullptr || message == nullptr || length < 0) return kRefused;
    try {
        server->Take(std::span<const char>(message, static_cast<std::size_t>(length)));
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    return kDone;
}

std::int32_t Receive(void* handle, char** buffer, std::int32_t* length) {
    InProcessServer* server = AsDriver(handle)->server.get();
    if (server == nullptr) return kRefused;
    std::string message;
    if (!server->Next(&message)) return kNoAnswerWaiting;
    *buffer = static_cast<char*>(std::malloc(message.size()));
    if (*buffer == nullptr) return kNoMemory;
    std::memcpy(*buffer, message.data(), message.size());
    *length = static_cast<std::int32_t>(message.size());
    return kDone;
}

terv::driver::FunctionTable MakeTable() {
    terv::driver::FunctionTable table{};
    terv::driver::StoreFunctions(table, {&Open, &Close, &Create, &Release, &Set, &Receive, &Send});
    return table;
}

terv::driver::FunctionTable g_table = MakeTable();

}  // namespace

IN_PROCESS_DRIVER_EXPORT terv::driver::FunctionTable* InProcessDriverTable() { return &g_table; }
