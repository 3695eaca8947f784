#include "fuzz/driver/ScriptedDriver.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/ScriptedAnswer.h"
#include "transport/DriverTable.h"
#include "transport/MessageHeader.h"

namespace terv::fuzz {
namespace {

// The largest body of a scripted answer message: four chunks' worth, so that the
// receive buffer grows.
constexpr std::size_t kMostAnswerBody = 4 * kMaxAnswerChunkBody;
// A driver's own failure code, passed on by the transport.
constexpr std::int32_t kScriptedFailure = 17;

FuzzInput*& Script() {
    static FuzzInput* script = nullptr;
    return script;
}

// 0 for most bytes of the input; a failure for a few, and when no input is set.
std::int32_t ScriptedResult() {
    if (Script() == nullptr) return kScriptedFailure;
    return Script()->Byte() < 240 ? 0 : kScriptedFailure;
}

char* Copy(const std::string& bytes) {
    char* buffer = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (buffer != nullptr && !bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    return buffer;
}

std::int32_t Open(void*, const char*, std::int32_t, std::int32_t) { return ScriptedResult(); }
std::int32_t Close(void*, const char*, std::int32_t, std::int32_t) { return ScriptedResult(); }
std::int32_t Create(void**) { return ScriptedResult(); }
std::int32_t Release(void*) { return 0; }
std::int32_t Set(void*, const char*, std::int32_t) { return ScriptedResult(); }
std::int32_t Send(void*, const char*, std::int32_t) { return ScriptedResult(); }

std::int32_t Receive(void*, char** buffer, std::int32_t* length) {
    *buffer = nullptr;
    *length = 0;
    if (Script() == nullptr || Script()->Empty()) return kScriptedFailure;
    FuzzInput& script = *Script();
    const std::uint8_t step = script.Byte();
    std::string message;
    switch (step % 8) {
    case 4: {
        const std::span<const char> raw = script.Bytes(script.Number16() % 600);
        message.assign(raw.begin(), raw.end());
        break;
    }
    case 5:
        // A failure that still hands out a buffer, which the host must release.
        *buffer = Copy("failed");
        *length = 6;
        return kScriptedFailure;
    case 6:
        *buffer = Copy("negative");
        *length = -static_cast<std::int32_t>(script.Byte()) - 1;
        return 0;
    case 7:
        // No buffer with a length: nothing to copy.
        *length = script.Byte();
        return 0;
    default: message = ScriptedAnswerChunk(script, 0, kMostAnswerBody); break;
    }
    *buffer = Copy(message);
    *length = *buffer != nullptr ? static_cast<std::int32_t>(message.size()) : 0;
    return 0;
}

driver::FunctionTable& Table() {
    static driver::FunctionTable table = [] {
        driver::FunctionTable made = {};
        driver::StoreFunctions(made, driver::DriverFunctions{Open, Close, Create, Release, Set, Receive, Send});
        *reinterpret_cast<unsigned char*>(&made.slots[driver::kSlotFlags]) = driver::kFlagWantsHostCallbacks;
        return made;
    }();
    return table;
}

}  // namespace
}  // namespace terv::fuzz

extern "C" {

void ScriptedDriverStart(terv::fuzz::FuzzInput* script) { terv::fuzz::Script() = script; }

__attribute__((visibility("default"))) terv::driver::FunctionTable* ScriptedDriverTable() {
    return &terv::fuzz::Table();
}
}
