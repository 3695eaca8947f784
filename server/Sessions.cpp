#include "server/Sessions.h"

#include <random>

namespace terv::server {
namespace {
constexpr std::int64_t kLargestLoginNumber = 999999999;
}

Sessions::Sessions(std::int64_t firstNumber, std::size_t maxSessions)
    : nextNumber_(firstNumber < 1 || firstNumber > kLargestLoginNumber ? 1 : firstNumber), maxSessions_(maxSessions) {}

std::int64_t Sessions::RandomFirstNumber() {
    std::random_device device;
    std::uniform_int_distribution<std::int64_t> distribution(1, kLargestLoginNumber / 2);
    return distribution(device);
}

std::int64_t Sessions::Login(std::string_view user, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (sessions_.size() >= maxSessions_) return 0;
    if (nextNumber_ > kLargestLoginNumber) nextNumber_ = 1;
    // After a wrap, skip numbers still in use so that no live number is given twice.
    while (sessions_.count(nextNumber_) != 0) nextNumber_ = nextNumber_ % kLargestLoginNumber + 1;
    const std::int64_t number = nextNumber_++;
    sessions_.emplace(number, Session{std::string(user), now});
    return number;
}

bool Sessions::Touch(std::int64_t number, std::string_view user, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(number);
    if (found == sessions_.end() || found->second.user != user) return false;
    found->second.lastUsed = now;
    return true;
}

bool Sessions::Logout(std::int64_t number, std::string_view user) {
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(number);
    if (found == sessions_.end() || found->second.user != user) return false;
    sessions_.erase(found);
    return true;
}

std::size_t Sessions::ExpireIdle(Clock::time_point now, Clock::duration idle) {
    std::lock_guard lock(mutex_);
    std::size_t expired = 0;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->second.lastUsed > idle) {
            it = sessions_.erase(it);
            ++expired;
        } else {
            ++it;
        }
    }
    return expired;
}

std::size_t Sessions::Count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

}  // namespace terv::server
