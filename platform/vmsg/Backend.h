// The small interface between the VMSG_* calls and the two stores behind them (an
// SQLite database file and a Redis server). The calls check their arguments and
// handles; a backend only stores, matches and hands over messages. A backend never
// delivers one message twice, never drops one it accepted, and never blocks past the
// wait it is given (plus the response time-out of one broker call, both cut to the
// calling thread's call deadline and its grace: StepLimit).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transport/vmsgapi.h"

namespace terv::vmsg {

// A message as stored: the descriptor of its put (414 bytes, match fields normalized
// so that bytes after a field's first NUL are NULs) and its body.
struct StoredMessage {
    std::string descriptor;
    std::string body;
};

// What a get asks for: the match bits and the normalized 24-byte fields they name.
struct MatchRequest {
    std::int32_t bits = 0;
    std::string messageId;       // 24 bytes
    std::string sequenceText;    // 24 bytes
    std::string clientIdentity;  // 24 bytes
    bool operator==(const MatchRequest& other) const = default;
};

using Clock = std::chrono::steady_clock;

// When a waiting get gives up; no value means it never does.
using Deadline = std::optional<Clock::time_point>;

// The outcome of a get. Taken: message holds it, or only its descriptor when
// bodyInDestination says the backend wrote the body (fullLength bytes) into the get's
// destination itself. TruncatedMessageKept: the first match is longer than the
// capacity and stays on the queue; fullLength says how long.
struct GetResult {
    VmsgReason reason = VmsgReason::None;
    StoredMessage message;
    std::int32_t fullLength = 0;
    bool bodyInDestination = false;
};

// One message of a batch put.
struct BatchPut {
    StoredMessage message;
    std::int32_t expiryMilliseconds = 0;  // 0 means never
};

// One get of a batch get. destination (capacity bytes, may be null) is the caller's
// buffer, where a backend may write a taken body straight from what the broker sent.
struct BatchGet {
    MatchRequest request;
    std::int32_t capacity = 0;
    char* destination = nullptr;
};

// The reason given to the items of a batch that come after its first failure.
constexpr VmsgReason kNotAttempted = static_cast<VmsgReason>(kVmsgReasonNotAttempted);

class Backend {
public:
    virtual ~Backend() = default;

    // Appends a message to the queue; expiryMilliseconds 0 means never.
    virtual VmsgReason Put(const std::string& queue, const StoredMessage& message, std::int32_t expiryMilliseconds) = 0;

    // Takes the first message of the queue, in put order, that matches the request and
    // has not expired, waiting for one until the deadline. Reasons: None,
    // NoMessageAvailable, TruncatedMessageKept, ConnectionLost, BackendFailure.
    virtual GetResult Get(const std::string& queue, const MatchRequest& request, std::int32_t capacity,
                          const Deadline& deadline) = 0;

    // Puts the message as Put does. Where the backend can, it also claims in that same
    // step for the connection's next get on answerQueue, for answer with capacity and
    // waiting until answerDeadline: a match already there is handed to it, else it is
    // registered as waiting, so that get (the next Get on answerQueue with the same
    // request and capacity) then only waits or takes what it was handed. A connection
    // whose gets keep finding their message at once may take that match with the put and
    // keep it for that get. Any other get of the connection on answerQueue, a batch get
    // there and the end of the connection first hand back what the announced get was
    // given or taken. This default makes one Put.
    virtual VmsgReason PutForAnswer(const std::string& queue, const StoredMessage& message,
                                    std::int32_t expiryMilliseconds, const std::string& answerQueue,
                                    const MatchRequest& answer, std::int32_t capacity, const Deadline& answerDeadline);

    // Puts the messages in order, each as Put would, and stops at the first that fails.
    // Returns one reason per message: None for each one put, the failure, then
    // kNotAttempted for the rest. This default makes one Put per message.
    virtual std::vector<VmsgReason> PutMany(const std::string& queue, const std::vector<BatchPut>& puts);

    // The first get as Get with the deadline; each later one only takes a message that
    // is already there (no wait). Stops after the first get that takes nothing and
    // returns the outcome of each get tried: all None but perhaps the last. This
    // default makes one Get per item.
    virtual std::vector<GetResult> GetMany(const std::string& queue, const std::vector<BatchGet>& gets,
                                           const Deadline& deadline);
};

// The process-wide response time-out of VMSG_SetOption option 0, in seconds (> 0).
std::int32_t ResponseTimeoutSeconds();
void SetResponseTimeoutSeconds(std::int32_t seconds);

// Sets the calling thread's call deadline (VMSG_SetOption option 1); no value: none.
void SetCallDeadline(const Deadline& deadline);
// The deadline of a wait that would end at `wait`: no later than the call deadline.
Deadline WaitDeadline(const Deadline& wait);
// When a broker or database step begun at `start` gives up: the response time-out
// after start, or the end of the call deadline's grace when that comes first.
Clock::time_point StepLimit(Clock::time_point start);
inline Clock::time_point StepLimit() { return StepLimit(Clock::now()); }
// The end of the call deadline's grace; time_point::max() without a call deadline.
Clock::time_point CallLimit();

// Milliseconds since the Unix epoch: the clock every process sharing a database uses
// for expiry.
std::int64_t WallClockMilliseconds();

}  // namespace terv::vmsg
