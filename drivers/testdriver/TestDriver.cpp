/*
 * Acts out the behaviour a test asks for and records the calls it gets. A factory resets the
 * shared table and the shared record, then replaces or empties single slots; the host then goes
 * through create, open, send, receive, close and release by way of that table. Open stores the
 * text whose words the later calls look up, and send queues an edited echo that receive hands out
 * in order. Because table and record are process-wide, calling another factory changes the table
 * handed out before and clears what was recorded.
 */
#include "drivers/testdriver/TestDriver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "transport/DriverTable.h"
#include "transport/MessageHeader.h"

// C linkage keeps the factory names unmangled and default visibility exports them, so that they
// can be looked up by name in the loaded library.
#define TEST_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using terv::driver::FunctionTable;
using terv::driver::Slot;

TestDriverObservations g_observations;

// What slots 25 and 26 hold until the host writes its callbacks there.
char g_hostSlotMarker1;
// Only the addresses of the two markers matter: they are compared with the slots, and their
// contents are not read.
char g_hostSlotMarker2;

// State of one created handle, freed by Release. Answers still queued then go with it.
struct Driver {
    std::string openText;
    bool closeFailedOnce = false;
    std::deque<std::string> answers;

    // Compares whole words, so "fail-close" does not match "fail-close-once". For
    // "large,send-fails" the first turn compares "large", the second the rest, where no comma is
    // found and the search ends. Blanks are not trimmed.
    bool Has(std::string_view word) const {
        std::string_view rest = openText;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            if (rest.substr(0, comma) == word) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        return false;
    }
};

// Casts without a check; where the handle may be the one of a failing create, IsDriver has to be
// asked first.
Driver* AsDriver(void* handle) { return static_cast<Driver*>(handle); }

// The handle a failing create writes: no driver stands behind it.
char g_writtenHandle;
bool IsDriver(void* handle) { return handle != &g_writtenHandle; }

// Replaces the words of an earlier open on the same handle; a null text counts as no words. The
// text is kept even when the result is a failure, so close still follows it.
std::int32_t Open(void* handle, const char* openText, std::int32_t index, std::int32_t) {
    Driver* driver = AsDriver(handle);
    driver->openText = openText != nullptr ? openText : "";
    g_observations.openIndex = index;
    return driver->Has("fail-open") ? 5 : 0;
}

// Records the call before looking at the handle, so that a close on the handle of a failed create
// is seen too. It frees nothing; that is left to Release.
std::int32_t Close(void* handle, const char*, std::int32_t index, std::int32_t) {
    ++g_observations.closeCalls;
    g_observations.closedHandle = handle;
    g_observations.closeIndex = index;
    if (!IsDriver(handle)) return 0;
    Driver* driver = AsDriver(handle);
    // The flag lives in the driver, so the first close gives 7 and a second one on the same handle
    // gives 0.
    if (driver->Has("fail-close-once") && !driver->closeFailedOnce) {
        driver->closeFailedOnce = true;
        return 7;
    }
    return 0;
}

// Writes a handle that is no driver, then fails.
std::int32_t CreateFailsAfterWriting(void** handle) {
    *handle = &g_writtenHandle;
    g_observations.createdHandle = &g_writtenHandle;
    return 2;
}
// Leaves the recorded created handle null, as Prepare set it.
std::int32_t CreateFails(void**) { return 3; }

std::int32_t Create(void** handle) {
    Driver* driver = new (std::nothrow) Driver;
    if (driver == nullptr) return 1;
    *handle = driver;
    g_observations.createdHandle = driver;
    return 0;
}

// The record keeps the address for comparison only, since the driver behind it is deleted here.
// The handle of a failed create points to a static variable and must not be deleted.
std::int32_t Release(void* handle) {
    ++g_observations.releaseCalls;
    g_observations.releasedHandle = handle;
    if (IsDriver(handle)) delete AsDriver(handle);
    return 0;
}

std::int32_t Set(void*, const char* settingText, std::int32_t) {
    const std::string_view text = settingText != nullptr ? settingText : "";
    if (text == "fail") return -7;
    if (text == "accept") return terv::driver::kSetAccepted;
    return 0;
}

// Counts and records the request before any chosen failure, so a test sees the attempt even when
// the call throws or is refused.
std::int32_t Send(void* handle, const char* message, std::int32_t length) {
    Driver* driver = AsDriver(handle);
    ++g_observations.sendCalls;
    g_observations.lastSendLength = length;
    // Copies at most 160 bytes. A shorter request overwrites only the beginning, so the rest keeps
    // bytes of an earlier one; lastSendLength tells how many are current.
    if (message != nullptr && length > 0)
        std::memcpy(g_observations.lastSendStart, message,
                    std::min<std::size_t>(static_cast<std::size_t>(length), kTestDriverRecordedBytes));
    if (driver->Has("throw-send")) throw std::runtime_error("send refused");
    if (driver->Has("send-fails")) return kTestDriverSendFailure;
    // The fields written below lie in the header, so a request shorter than one cannot be echoed.
    if (length < static_cast<std::int32_t>(terv::kHeaderSize)) return 1;
    std::string answer(message, static_cast<std::size_t>(length));
    if (driver->Has("large")) {
        // Keeps the request's header and makes the answer exactly 40000 bytes, cutting or
        // extending it. The letters start right after the header and repeat every 26 bytes: body
        // offset 25 holds 'z' and offset 26 'a' again.
        answer.resize(kTestDriverAnswerLength);
        for (std::size_t i = terv::kHeaderSize; i < answer.size(); ++i)
            answer[i] = static_cast<char>('a' + (i - terv::kHeaderSize) % 26);
    }
    // The echo is the whole answer: last package, return code 0.
    terv::WriteNumberField(answer.data(), terv::header_field::kChunkFlags, terv::kChunkFlagLast);
    terv::WriteNumberField(answer.data(), terv::header_field::kReturnCode, 0);
    // Taken from the final size, so this has to follow the resizing: a large answer gets 39874, a
    // plain echo the length of its own body.
    terv::WriteNumberField(answer.data(), terv::header_field::kBodyLength,
                           static_cast<int>(answer.size() - terv::kHeaderSize));
    driver->answers.push_back(std::move(answer));
    return 0;
}

// The throw and failure words are tested before the queue, so they work without a request sent and
// leave waiting answers in place. An empty queue gives 1. With "negative-length" the buffer is
// still allocated and filled; only the reported length is wrong.
std::int32_t Receive(void* handle, char** buffer, std::int32_t* length) {
    Driver* driver = AsDriver(handle);
    if (driver->Has("throw-receive")) throw std::runtime_error("receive refused");
    if (driver->Has("receive-fails")) return kTestDriverReceiveFailure;
    if (driver->answers.empty()) return 1;
    const std::string answer = std::move(driver->answers.front());
    driver->answers.pop_front();
    *buffer = static_cast<char*>(std::malloc(answer.size()));
    if (*buffer == nullptr) return 1;
    std::memcpy(*buffer, answer.data(), answer.size());
    *length = driver->Has("negative-length") ? -1 : static_cast<std::int32_t>(answer.size());
    return 0;
}

// A table with every function, the flags byte as given, markers in slots 25 and 26.
FunctionTable* Prepare(FunctionTable& table, unsigned char flags) {
    // Clears what an earlier factory left in the shared table, such as a replaced create or an
    // emptied slot.
    table = FunctionTable{};
    g_observations = TestDriverObservations{};
    *reinterpret_cast<unsigned char*>(&table.slots[terv::driver::kSlotFlags]) = flags;
    terv::driver::StoreFunctions(table, {&Open, &Close, &Create, &Release, &Set, &Receive, &Send});
    table.slots[terv::driver::kSlotHostCallback1] = &g_hostSlotMarker1;
    table.slots[terv::driver::kSlotHostCallback2] = &g_hostSlotMarker2;
    return &table;
}

// OpenAndCallBack reads this table directly, because a driver function is given only its handle
// and not the table it was called through.
FunctionTable g_table;

// Open also looks at the host slots and calls what the host put there.
std::int32_t OpenAndCallBack(void* handle, const char* openText, std::int32_t index, std::int32_t zero) {
    // Read at open and not in the factory, since the host can write to the slots only once it has
    // the table.
    void* const first = g_table.slots[terv::driver::kSlotHostCallback1];
    void* const second = g_table.slots[terv::driver::kSlotHostCallback2];
    g_observations.hostSlotsUntouched = first == &g_hostSlotMarker1 && second == &g_hostSlotMarker2;
    // With both markers in place there is nothing to call, and the results stay 0 from Prepare.
    if (!g_observations.hostSlotsUntouched) {
        const auto callback1 =
            terv::driver::Read<terv::driver::HostCallback1>(g_table, terv::driver::kSlotHostCallback1);
        const auto callback2 =
            terv::driver::Read<terv::driver::HostCallback2>(g_table, terv::driver::kSlotHostCallback2);
        g_observations.callbackResults[0] = callback1(0, nullptr, nullptr, nullptr);
        g_observations.callbackResults[1] = callback1(1, nullptr, nullptr, nullptr);
        g_observations.callbackResults[2] = callback2(0, nullptr, nullptr);
        g_observations.callbackResults[3] = callback2(1, nullptr, nullptr);
    }
    return Open(handle, openText, index, zero);
}

// The open slot is replaced after Prepare, which would otherwise put the plain Open back.
FunctionTable* PrepareObserved(unsigned char flags) {
    Prepare(g_table, flags);
    terv::driver::Store(g_table, terv::driver::kSlotOpen, &OpenAndCallBack);
    return &g_table;
}

}  // namespace

// Gives the live record, not a copy: later calls show through the pointer, and the next factory
// that prepares a table clears it.
TEST_DRIVER_EXPORT TestDriverObservations* TestDriverObservationsRecord() { return &g_observations; }

TEST_DRIVER_EXPORT FunctionTable* TestDriverTable() { return PrepareObserved(terv::driver::kFlagWantsHostCallbacks); }

TEST_DRIVER_EXPORT FunctionTable* TestDriverTableWithoutCallbacks() { return PrepareObserved(0xFE); }

// Prepares nothing, so the table and the record keep what an earlier factory or call left.
TEST_DRIVER_EXPORT FunctionTable* TestDriverNullTable() { return nullptr; }

TEST_DRIVER_EXPORT FunctionTable* TestDriverCreateFails() {
    FunctionTable* table = PrepareObserved(0);
    terv::driver::Store(*table, terv::driver::kSlotCreate, &CreateFails);
    return table;
}

// Close and release stay in the table and accept the written handle, so a test can see whether the
// host calls them after the failure.
TEST_DRIVER_EXPORT FunctionTable* TestDriverCreateFailsAfterWriting() {
    FunctionTable* table = PrepareObserved(0);
    terv::driver::Store(*table, terv::driver::kSlotCreate, &CreateFailsAfterWriting);
    return table;
}

// Emptied after the preparation, which fills every function slot; the other functions work as
// usual.
TEST_DRIVER_EXPORT FunctionTable* TestDriverWithoutSend() {
    FunctionTable* table = PrepareObserved(0);
    table->slots[terv::driver::kSlotSend] = nullptr;
    return table;
}

TEST_DRIVER_EXPORT FunctionTable* TestDriverWithoutReceive() {
    FunctionTable* table = PrepareObserved(0);
    table->slots[terv::driver::kSlotReceive] = nullptr;
    return table;
}
