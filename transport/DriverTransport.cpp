#include "transport/DriverTransport.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "transport/DriverCodes.h"
#include "util/TextFields.h"

namespace terv {
namespace {

// A text field of a record handed in by the host, as a terminated text.
template <std::size_t Width>
std::string FieldText(const char (&field)[Width]) {
    return std::string(FieldView(field, Width));
}

constexpr std::int32_t kHostCallbackNoFlag = -3;
constexpr std::int32_t kHostCallbackFlag = -1;

// Held while a driver library is loaded or unloaded, its factory called and its host
// slots filled. Every handle that loads a library shares the library's one table and
// the state its initialisation sets up: under this lock that initialisation, done
// by whichever thread loads the library first, comes before any other thread's use,
// and the slots are written once, not by every handle at the same time.
os::Lock& LibraryLock() {
    static os::Lock lock;
    return lock;
}

// Writes `function` into `slot` unless it is there already, so that handles that
// load the library after the first one only read the table.
template <typename Function>
void StoreOnce(driver::FunctionTable& table, driver::Slot slot, Function function) {
    if (driver::Read<Function>(table, slot) != function) driver::Store(table, slot, function);
}

}  // namespace

std::int32_t DriverHostCallback1(std::int32_t flag, void*, void*, void*) {
    return flag == 0 ? kHostCallbackNoFlag : kHostCallbackFlag;
}

std::int32_t DriverHostCallback2(std::int32_t flag, void*, void*) {
    return flag == 0 ? kHostCallbackNoFlag : kHostCallbackFlag;
}

DriverTransport::~DriverTransport() {
    if (Unload(0) != 0) CloseLibrary();
}

void DriverTransport::CloseLibrary() {
    if (library_ == nullptr) return;
    std::lock_guard<os::Lock> guard(LibraryLock());
    os::CloseLibrary(library_);
    library_ = nullptr;
    table_ = nullptr;
}

int DriverTransport::Load(const DriverEntry* entries, int index) {
    if (index < 0 || index >= kEntryCount) return kDriverIndexTooLarge;
    const DriverEntry& entry = entries[index];
    {
        std::lock_guard<os::Lock> guard(LibraryLock());
        library_ = os::OpenLibrary(FieldText(entry.libraryPath).c_str());
        if (library_ == nullptr) return kDriverNotLoaded;
        const auto factory =
            reinterpret_cast<driver::FactoryFunction>(os::FindSymbol(library_, FieldText(entry.factoryName).c_str()));
        if (factory == nullptr) return kDriverNoFactory;
        table_ = factory();
        if (table_ == nullptr) return kDriverNoTable;
        if ((driver::Flags(*table_) & driver::kFlagWantsHostCallbacks) != 0) {
            StoreOnce(*table_, driver::kSlotHostCallback1, &DriverHostCallback1);
            StoreOnce(*table_, driver::kSlotHostCallback2, &DriverHostCallback2);
        }
    }
    // The driver may replace this placeholder with a handle of its own.
    void* const placeholder = this;
    handle_ = placeholder;
    const auto create = driver::Read<driver::CreateFunction>(*table_, driver::kSlotCreate);
    if (create == nullptr || create(&handle_) != 0) {
        if (handle_ == placeholder) handle_ = nullptr;
        return kDriverCreateFailed;
    }
    const auto open = driver::Read<driver::OpenFunction>(*table_, driver::kSlotOpen);
    const std::string openText = FieldText(entry.openText);
    if (open == nullptr || open(handle_, openText.c_str(), index, 0) != 0) return kDriverOpenFailed;
    const std::string settingText = FieldText(entry.settingText);
    if (!settingText.empty()) {
        const auto set = driver::Read<driver::SetFunction>(*table_, driver::kSlotSet);
        const std::int32_t result = set != nullptr ? set(handle_, settingText.c_str(), 0) : -1;
        if (result != 0 && result != driver::kSetAccepted) return kDriverSetFailed;
    }
    return 0;
}

int DriverTransport::Unload(int index) {
    if (table_ != nullptr && handle_ != nullptr) {
        const auto close = driver::Read<driver::CloseFunction>(*table_, driver::kSlotClose);
        if (close != nullptr && close(handle_, nullptr, index, 0) != 0) return kDriverCloseFailed;
        const auto release = driver::Read<driver::ReleaseFunction>(*table_, driver::kSlotRelease);
        if (release != nullptr && release(handle_) == 0) handle_ = nullptr;
    }
    CloseLibrary();
    return 0;
}

int DriverTransport::Send(const char* message, std::size_t length) {
    if (table_ == nullptr) return kDriverSendNoTable;
    const auto send = driver::Read<driver::SendFunction>(*table_, driver::kSlotSend);
    if (send == nullptr) return kDriverSendNoFunction;
    try {
        return send(handle_, message, static_cast<std::int32_t>(length));
    } catch (...) {
        return kDriverSendException;
    }
}

int DriverTransport::Receive(ReceiveBuffer& buffer, std::size_t* length) {
    *length = 0;
    if (buffer.Capacity() > 0) buffer.Data()[0] = '\0';
    if (table_ == nullptr) return kDriverReceiveNoTable;
    const auto receive = driver::Read<driver::ReceiveFunction>(*table_, driver::kSlotReceive);
    if (receive == nullptr) return kDriverReceiveNoFunction;
    char* answer = nullptr;
    std::int32_t answerLength = 0;
    std::int32_t result = 0;
    try {
        result = receive(handle_, &answer, &answerLength);
    } catch (...) {
        std::free(answer);
        return kDriverReceiveException;
    }
    if (result == 0) {
        // A negative length is an answer that no buffer holds.
        if (answerLength < 0 || !buffer.GrowTo(static_cast<std::size_t>(answerLength) + 1)) {
            std::free(answer);
            return kDriverReceiveBufferCannotGrow;
        }
        const std::size_t copied = answer != nullptr ? static_cast<std::size_t>(answerLength) : 0;
        if (copied > 0) std::memcpy(buffer.Data(), answer, copied);
        buffer.Data()[copied] = '\0';
        *length = copied;
    }
    std::free(answer);
    return result;
}

}  // namespace terv
