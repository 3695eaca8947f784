/*
 * Answers the middleware's C calls from a fuzz input, with no queue behind them: puts just check
 * the descriptor and settle a message id, and gets turn the next script bytes into a chunk or a
 * failure. Calls share the one ScriptState behind State(), and outcomes reach the caller through
 * Report as completion code and reason. ScriptedMiddlewareStart has to set a script before a get
 * can deliver, and VMSG_Get2 works only on a connection that made a successful VMSG_PutEx. The
 * state has no lock, so calls must not overlap.
 */
#define VMSG_BUILDING_LIBRARY
#include "fuzz/client/ScriptedMiddleware.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/ScriptedAnswer.h"
#include "transport/MessageHeader.h"
#include "transport/vmsgapi.h"
#include "util/TextFields.h"

namespace terv::fuzz {
namespace {

// The outcome of a failure that gives no reason (completion code 2, reason 0).
constexpr std::int32_t kFailureWithoutReason = -1;
// Reasons a scripted get may fail with.
constexpr std::int32_t kFailureReasons[] = {
    static_cast<std::int32_t>(VmsgReason::NoMessageAvailable),
    static_cast<std::int32_t>(VmsgReason::ConnectionLost),
    static_cast<std::int32_t>(VmsgReason::BackedOut),
    static_cast<std::int32_t>(VmsgReason::BackendFailure),
    kFailureWithoutReason,
};

// The script is borrowed: whoever passes it keeps it alive until the next ScriptedMiddlewareStart.
// The two next counters run on across starts, so handles and made ids do not repeat from one input
// to the next.
struct ScriptState {
    FuzzInput* script = nullptr;
    int failingConnect = 0;
    int connects = 0;
    std::int32_t nextHandle = 1;
    std::int64_t nextMessageId = 1;
    // The id of the last message put: the answer's id when a get does not name one.
    char lastPutId[kVmsgMessageIdSize] = {};
    // Connections whose last call was a put-get, which a VMSG_Get2 needs.
    std::vector<std::int32_t> putGetConnections;
    // TakeChunk builds here before it compares the size with the caller's capacity, and copies in
    // without a bound of its own. The capacity must therefore cover 599 raw bytes and the longest
    // text ScriptedAnswerChunk returns.
    std::vector<char> chunk = std::vector<char>(kReceiveChunkCapacity);
};

ScriptState& State() {
    static ScriptState state;
    return state;
}

// An outcome (0, a reason or kFailureWithoutReason) as completion code and reason.
void Report(std::int32_t* completionCode, std::int32_t* reason, std::int32_t outcome) {
    *reason = outcome == kFailureWithoutReason ? 0 : outcome;
    *completionCode = outcome == 0 ? kVmsgOk : kVmsgFailed;
}

std::int32_t Put(VmsgMessageDescriptor* descriptor, std::int32_t options) {
    if (descriptor == nullptr) return static_cast<std::int32_t>(VmsgReason::BadMessageDescriptor);
    ScriptState& state = State();
    // The whole value is compared, not one bit, so this option combined with another leaves the
    // caller's id in place.
    if (options == kVmsgPutNewMessageId) {
        char id[kVmsgMessageIdSize + 1];
        // FUZZ and 20 digits make 24 characters, the first id ending in 19 zeros and a 1. The
        // extra byte of the array is for snprintf's NUL.
        std::snprintf(id, sizeof id, "FUZZ%020lld", static_cast<long long>(state.nextMessageId++));
        std::memcpy(descriptor->messageId, id, kVmsgMessageIdSize);
    }
    // Ids the caller chose are remembered too, since a get that matches no id answers under
    // whichever came last.
    std::memcpy(state.lastPutId, descriptor->messageId, kVmsgMessageIdSize);
    return 0;
}

// One get's outcome: the reason (0 when a chunk was delivered into buffer).
std::int32_t TakeChunk(VmsgMessageDescriptor* descriptor, const VmsgGetOptions* options, std::int32_t capacity,
                       void* buffer, std::int32_t* length) {
    // Refused arguments return before the script is touched, so they do not shift the bytes later
    // gets read.
    if (descriptor == nullptr) return static_cast<std::int32_t>(VmsgReason::BadMessageDescriptor);
    if (options == nullptr) return static_cast<std::int32_t>(VmsgReason::BadGetOptions);
    if (buffer == nullptr || length == nullptr || capacity < 0) return static_cast<std::int32_t>(VmsgReason::BadLength);
    ScriptState& state = State();
    if (state.script == nullptr || state.script->Empty())
        return static_cast<std::int32_t>(VmsgReason::NoMessageAvailable);
    FuzzInput& script = *state.script;
    const std::uint8_t step = script.Byte();
    // The number asked for goes into the built chunk; without the match bit it is 0.
    const int sequence = (options->matchBits & kVmsgMatchSequenceText) != 0
                             ? LeadingDecimal(FieldView(descriptor->sequenceText, kVmsgSequenceTextSize))
                             : 0;
    std::size_t delivered = 0;
    char* chunk = state.chunk.data();
    // The low three bits choose the kind of answer: 0 to 3 and 6 build a chunk, 4 gives raw bytes,
    // 5 and 7 fail.
    switch (step % 8) {
    case 4: {
        const std::span<const char> raw = script.Bytes(script.Number16() % 600);
        std::memcpy(chunk, raw.data(), raw.size());
        delivered = raw.size();
        break;
    }
    // The upper bits pick the reason: step 13 gives 13 / 8 = 1, ConnectionLost, and step 37 gives
    // index 4, the failure that Report turns into reason 0.
    case 5: return kFailureReasons[(step / 8) % (sizeof kFailureReasons / sizeof kFailureReasons[0])];
    // Claims a length above any capacity offered and leaves the buffer alone: capacity 100 and a
    // script byte of 9 report 110.
    case 7:
        *length = capacity + 1 + script.Byte();
        descriptor->messageLength = *length;
        return static_cast<std::int32_t>(VmsgReason::TruncatedMessageKept);
    default: {
        const std::string built = ScriptedAnswerChunk(script, sequence, kMaxAnswerChunkBody);
        std::memcpy(chunk, built.data(), built.size());
        delivered = built.size();
        break;
    }
    }
    // The script bytes of a chunk that does not fit are already spent, so a repeated get with a
    // larger buffer receives the next scripted answer, not this one.
    if (delivered > static_cast<std::size_t>(capacity)) {
        *length = static_cast<std::int32_t>(delivered);
        descriptor->messageLength = *length;
        return static_cast<std::int32_t>(VmsgReason::TruncatedMessageKept);
    }
    std::memcpy(buffer, chunk, delivered);
    *length = static_cast<std::int32_t>(delivered);
    // A get that matches by id already holds the wanted id in its descriptor. Before the first put
    // after a start, lastPutId is all zeros.
    if ((options->matchBits & kVmsgMatchMessageId) == 0)
        std::memcpy(descriptor->messageId, state.lastPutId, kVmsgMessageIdSize);
    // Step 6: the chunk of another message.
    if (step % 8 == 6) descriptor->messageId[0] = descriptor->messageId[0] == 'X' ? 'Y' : 'X';
    if ((options->matchBits & kVmsgMatchSequenceText) == 0)
        std::snprintf(descriptor->sequenceText, kVmsgSequenceTextSize, "%d", sequence);
    descriptor->messageLength = *length;
    return 0;
}

bool PutGetMade(std::int32_t connection) {
    const std::vector<std::int32_t>& made = State().putGetConnections;
    return std::find(made.begin(), made.end(), connection) != made.end();
}

}  // namespace
}  // namespace terv::fuzz

using terv::VmsgGetItem;
using terv::VmsgGetOptions;
using terv::VmsgMessageDescriptor;
using terv::VmsgObjectDescriptor;
using terv::VmsgPutGetOptions;
using terv::VmsgPutItem;
using terv::VmsgPutOptions;
using terv::VmsgReason;
using terv::fuzz::Report;
using terv::fuzz::State;

extern "C" {

void ScriptedMiddlewareStart(terv::fuzz::FuzzInput* script, int failingConnect) {
    terv::fuzz::ScriptState& state = State();
    state.script = script;
    state.failingConnect = failingConnect;
    state.connects = 0;
    state.putGetConnections.clear();
    std::memset(state.lastPutId, 0, sizeof state.lastPutId);
}

void VMSG_Connect(std::int32_t, const char*, std::int32_t, const char*, const char*, const char*, const char*,
                  std::int32_t* connection, std::int32_t* completionCode, std::int32_t* reason) {
    terv::fuzz::ScriptState& state = State();
    // Counting before comparing makes 0 mean that no connect fails. With 2, the first connect
    // succeeds, the second fails and the third succeeds again.
    if (++state.connects == state.failingConnect) {
        *connection = terv::kVmsgNoHandle;
        Report(completionCode, reason, static_cast<std::int32_t>(VmsgReason::QueueManagerNotAvailable));
        return;
    }
    *connection = state.nextHandle++;
    Report(completionCode, reason, 0);
}

void VMSG_Open(std::int32_t, const VmsgObjectDescriptor*, std::int32_t, std::int32_t* queue,
               std::int32_t* completionCode, std::int32_t* reason) {
    *queue = State().nextHandle++;
    Report(completionCode, reason, 0);
}

void VMSG_Disconn(std::int32_t* connection, void*, std::int32_t* completionCode, std::int32_t* reason) {
    // Must come before the handle is overwritten, which is the key to the entry.
    std::erase(State().putGetConnections, *connection);
    *connection = terv::kVmsgNoHandle;
    Report(completionCode, reason, 0);
}

void VMSG_Put(std::int32_t, std::int32_t, VmsgMessageDescriptor* descriptor, const VmsgPutOptions* options,
              std::int32_t, const void*, std::int32_t* completionCode, std::int32_t* reason) {
    Report(completionCode, reason, terv::fuzz::Put(descriptor, options != nullptr ? options->options : 0));
}

void VMSG_Put2(std::int32_t connection, std::int32_t queue, VmsgMessageDescriptor* descriptor,
               const VmsgPutOptions* options, std::int32_t length, const void* buffer, std::int32_t* completionCode,
               std::int32_t* reason) {
    VMSG_Put(connection, queue, descriptor, options, length, buffer, completionCode, reason);
}

// Does only the put half: the reply length is 0 and the answer waits for VMSG_Get2. The connection
// is listed once and stays listed until it disconnects or a new start, so several VMSG_Get2 calls
// may follow one put-get.
void VMSG_PutEx(std::int32_t connection, const VmsgPutGetOptions* options, VmsgMessageDescriptor* descriptor,
                std::int32_t, const void*, VmsgMessageDescriptor*, std::int32_t, void*, std::int32_t* replyLength,
                std::int32_t* completionCode, std::int32_t* reason) {
    if (replyLength != nullptr) *replyLength = 0;
    const std::int32_t failure = terv::fuzz::Put(descriptor, options != nullptr ? options->putOptions : 0);
    if (failure == 0 && !terv::fuzz::PutGetMade(connection)) State().putGetConnections.push_back(connection);
    Report(completionCode, reason, failure);
}

void VMSG_Get(std::int32_t, std::int32_t, VmsgMessageDescriptor* descriptor, const VmsgGetOptions* options,
              std::int32_t capacity, void* buffer, std::int32_t* length, std::int32_t* completionCode,
              std::int32_t* reason) {
    Report(completionCode, reason, terv::fuzz::TakeChunk(descriptor, options, capacity, buffer, length));
}

void VMSG_Get2(std::int32_t connection, VmsgMessageDescriptor* descriptor, const VmsgGetOptions* options,
               std::int32_t capacity, void* buffer, std::int32_t* length, std::int32_t* completionCode,
               std::int32_t* reason) {
    // A refused call takes nothing from the script.
    if (!terv::fuzz::PutGetMade(connection)) {
        Report(completionCode, reason, static_cast<std::int32_t>(VmsgReason::QueueHandleError));
        return;
    }
    VMSG_Get(connection, terv::kVmsgNoHandle, descriptor, options, capacity, buffer, length, completionCode, reason);
}

// Checks the option and its size but stores nothing, so the timeout has no effect on gets.
std::int32_t VMSG_SetOption(std::int32_t option, const void* value, std::int32_t size) {
    if (option != terv::kVmsgOptionResponseTimeout) return static_cast<std::int32_t>(VmsgReason::BadOptionCode);
    if (value == nullptr || size != 4) return static_cast<std::int32_t>(VmsgReason::BadLength);
    return 0;
}

void VMSG_PutMany(std::int32_t, std::int32_t, std::int32_t count, VmsgPutItem* items, std::int32_t* completionCode,
                  std::int32_t* reason) {
    // The call as a whole succeeds even when items fail; each item carries its own outcome, and a
    // failed one does not stop those after it.
    Report(completionCode, reason, 0);
    for (std::int32_t i = 0; i < count; ++i) {
        VmsgPutItem& item = items[i];
        Report(&item.completionCode, &item.reason,
               terv::fuzz::Put(item.messageDescriptor, item.putOptions != nullptr ? item.putOptions->options : 0));
    }
}

void VMSG_GetMany(std::int32_t, std::int32_t, std::int32_t count, VmsgGetItem* items, std::int32_t* taken,
                  std::int32_t* completionCode, std::int32_t* reason) {
    *taken = 0;
    Report(completionCode, reason, 0);
    bool stopped = false;
    // Items are filled in order until the first failure, and the rest are marked as not attempted
    // without using script bytes.
    for (std::int32_t i = 0; i < count; ++i) {
        VmsgGetItem& item = items[i];
        if (stopped) {
            item.completionCode = terv::kVmsgFailed;
            item.reason = terv::kVmsgReasonNotAttempted;
            continue;
        }
        const std::int32_t outcome =
            terv::fuzz::TakeChunk(item.messageDescriptor, item.getOptions, item.capacity, item.buffer, &item.length);
        Report(&item.completionCode, &item.reason, outcome);
        if (outcome == 0) {
            ++*taken;
            continue;
        }
        stopped = true;
        const bool normalStop = outcome == static_cast<std::int32_t>(VmsgReason::NoMessageAvailable) ||
                                outcome == static_cast<std::int32_t>(VmsgReason::TruncatedMessageKept);
        // Running out after at least one chunk is a success: with three items and no message at
        // the second, taken is 1 and the call reports 0. A lost connection there fails the whole
        // call, though taken stays 1. A failure at the first item is reported whatever its reason.
        if (i == 0 || !normalStop) Report(completionCode, reason, outcome);
    }
}

}  // extern "C"
