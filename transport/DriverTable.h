// The function table a driver library's factory returns, as the transport reads it:
// slots of pointer size counted from 0, the flags byte at the start of slot 8, the
// driver's functions in slots 10 to 24 and the two host callbacks that the transport
// writes into slots 25 and 26. Shared by the transport and the drivers in drivers/;
// it declares only layout and call signatures, and holds no state.
#pragma once

#include <cstdint>

namespace terv::driver {

enum Slot : int {
    kSlotFlags = 8,
    kSlotOpen = 10,
    kSlotClose = 11,
    kSlotCreate = 20,
    kSlotRelease = 21,
    kSlotSet = 22,
    kSlotReceive = 23,
    kSlotSend = 24,
    kSlotHostCallback1 = 25,
    kSlotHostCallback2 = 26,
};
constexpr int kSlotCount = 27;

// Bit 0 of the flags byte: the driver wants the host callbacks.
constexpr unsigned char kFlagWantsHostCallbacks = 1;

// A set that returns this has taken the setting text too.
constexpr std::int32_t kSetAccepted = -100;

using OpenFunction = std::int32_t (*)(void* handle, const char* openText, std::int32_t index, std::int32_t zero);
using CloseFunction = std::int32_t (*)(void* handle, const char* none, std::int32_t index, std::int32_t zero);
using CreateFunction = std::int32_t (*)(void** handle);
using ReleaseFunction = std::int32_t (*)(void* handle);
using SetFunction = std::int32_t (*)(void* handle, const char* settingText, std::int32_t zero);
// Hands out a buffer allocated with malloc, which the host releases with free.
using ReceiveFunction = std::int32_t (*)(void* handle, char** buffer, std::int32_t* length);
using SendFunction = std::int32_t (*)(void* handle, const char* message, std::int32_t length);
using HostCallback1 = std::int32_t (*)(std::int32_t flag, void* first, void* second, void* third);
using HostCallback2 = std::int32_t (*)(std::int32_t flag, void* first, void* second);

// The table itself; a factory returns a pointer to its first slot.
struct FunctionTable {
    void* slots[kSlotCount];
};
using FactoryFunction = FunctionTable* (*)();

inline unsigned char Flags(const FunctionTable& table) {
    return *reinterpret_cast<const unsigned char*>(&table.slots[kSlotFlags]);
}

// Stores a function in a slot and reads it back, for code on both sides of the table.
template <typename Function>
void Store(FunctionTable& table, Slot slot, Function function) {
    table.slots[slot] = reinterpret_cast<void*>(function);
}
template <typename Function>
Function Read(const FunctionTable& table, Slot slot) {
    return reinterpret_cast<Function>(table.slots[slot]);
}

// The driver's own functions, as a driver fills its table with them.
struct DriverFunctions {
    OpenFunction open;
    CloseFunction close;
    CreateFunction create;
    ReleaseFunction release;
    SetFunction set;
    ReceiveFunction receive;
    SendFunction send;
};

inline void StoreFunctions(FunctionTable& table, const DriverFunctions& functions) {
    Store(table, kSlotOpen, functions.open);
    Store(table, kSlotClose, functions.close);
    Store(table, kSlotCreate, functions.create);
    Store(table, kSlotRelease, functions.release);
    Store(table, kSlotSet, functions.set);
    Store(table, kSlotReceive, functions.receive);
    Store(table, kSlotSend, functions.send);
}

}  // namespace terv::driver
