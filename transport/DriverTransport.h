// The driver side of a QueueTransport: loads the driver library of a DriverEntry,
// creates and opens the driver through its function table, hands it whole request
// messages and takes whole answer messages back, and closes, releases and unloads it.
// Called only by QueueTransport in driver mode; it never touches the middleware, never
// writes a trace record, and no exception from a driver's send or receive leaves it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TERVCli.h"
#include "platform/os/Os.h"
#include "transport/Chunking.h"
#include "transport/DriverTable.h"

namespace terv {

class DriverTransport {
public:
    static constexpr int kEntryCount = 16;

    DriverTransport() = default;
    DriverTransport(const DriverTransport&) = delete;
    DriverTransport& operator=(const DriverTransport&) = delete;
    // Unloads the driver; when its close keeps failing the library is released anyway.
    ~DriverTransport();

    // Loads entry `index` of `entries` (16 of them): 0 or a DriverCode (1700-1706).
    // After a failure past loading the library, it stays loaded until Unload. Called
    // with nothing loaded: the transport unloads first, and loads nothing over a
    // driver whose close failed.
    int Load(const DriverEntry* entries, int index);
    // Closes and releases the driver (told the entry index in use), then unloads the
    // library: 0, or kDriverCloseFailed with the driver left loaded.
    int Unload(int index);
    // The whole message to the driver: its result, or 1721-1723.
    int Send(const char* message, std::size_t length);
    // The driver's next answer message into `buffer`, followed by a NUL byte; its
    // length in *length. The driver's result, or 1731-1733, 1741.
    int Receive(ReceiveBuffer& buffer, std::size_t* length);

    bool HandleSet() const { return handle_ != nullptr; }
    bool Loaded() const { return library_ != nullptr; }
    void* Handle() const { return handle_; }

private:
    // Unloads the library (under the lock that Load takes) and forgets its table.
    void CloseLibrary();

    os::LibraryHandle library_ = nullptr;
    driver::FunctionTable* table_ = nullptr;
    void* handle_ = nullptr;
};

// What the transport writes into slots 25 and 26 for a driver that wants them: both
// answer -3 for flag 0 and -1 for any other flag.
std::int32_t DriverHostCallback1(std::int32_t flag, void* first, void* second, void* third);
std::int32_t DriverHostCallback2(std::int32_t flag, void* first, void* second);

}  // namespace terv
