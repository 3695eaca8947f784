/*
 * Supplies the fallback batch and announced operations, built on a backend's own Put and Get, and
 * the time limits that bound waits and broker steps. The response time-out is shared by the whole
 * process, while the call deadline belongs to one thread and stays set until that thread replaces
 * it.
 */
#include "platform/vmsg/Backend.h"

#include <algorithm>
#include <atomic>

namespace terv::vmsg {

namespace {
std::atomic<std::int32_t> g_responseTimeoutSeconds{kVmsgDefaultResponseTimeout};
thread_local Deadline t_callDeadline;
}  // namespace

VmsgReason Backend::PutForAnswer(const std::string& queue, const StoredMessage& message,
                                 std::int32_t expiryMilliseconds, const std::string&, const MatchRequest&, std::int32_t,
                                 const Deadline&) {
    // Ignores the announced get, which then finds its message through an ordinary Get.
    return Put(queue, message, expiryMilliseconds);
}

std::vector<VmsgReason> Backend::PutMany(const std::string& queue, const std::vector<BatchPut>& puts) {
    // Starting from kNotAttempted means a stop needs no filling: if the second of four puts fails,
    // the last two keep that reason.
    std::vector<VmsgReason> reasons(puts.size(), kNotAttempted);
    for (std::size_t i = 0; i < puts.size(); ++i) {
        reasons[i] = Put(queue, puts[i].message, puts[i].expiryMilliseconds);
        if (reasons[i] != VmsgReason::None) break;
    }
    return reasons;
}

std::vector<GetResult> Backend::GetMany(const std::string& queue, const std::vector<BatchGet>& gets,
                                        const Deadline& deadline) {
    std::vector<GetResult> results;
    for (const BatchGet& get : gets) {
        // Only the first get waits; a deadline already passed makes a get look once.
        const Deadline wait = results.empty() ? deadline : Deadline{Clock::now()};
        results.push_back(Get(queue, get.request, get.capacity, wait));
        if (results.back().reason != VmsgReason::None) break;
    }
    return results;
}

std::int32_t ResponseTimeoutSeconds() { return g_responseTimeoutSeconds.load(std::memory_order_relaxed); }

void SetResponseTimeoutSeconds(std::int32_t seconds) {
    // Zero or a negative value restores the default, so the time-out stays above 0.
    g_responseTimeoutSeconds.store(seconds > 0 ? seconds : kVmsgDefaultResponseTimeout, std::memory_order_relaxed);
}

void SetCallDeadline(const Deadline& deadline) { t_callDeadline = deadline; }

// An empty deadline means no limit, so the other one decides; with two, the earlier wins.
Deadline WaitDeadline(const Deadline& wait) {
    if (!t_callDeadline) return wait;
    if (!wait) return t_callDeadline;
    return std::min(*wait, *t_callDeadline);
}

Clock::time_point CallLimit() {
    if (!t_callDeadline) return Clock::time_point::max();
    return *t_callDeadline + std::chrono::milliseconds(kVmsgDeadlineGraceMilliseconds);
}

Clock::time_point StepLimit(Clock::time_point start) {
    // With a 30-second time-out and a grace ending in 5 seconds, the step gets 5.
    return std::min(start + std::chrono::seconds(ResponseTimeoutSeconds()), CallLimit());
}

std::int64_t WallClockMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace terv::vmsg
