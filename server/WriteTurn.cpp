/*
 * Hands out one turn at a time and keeps the requests that could not have it in a queue.
 * Destroying a Hold only marks the turn free; the next request gets it when NextReady is called.
 */
#include "server/WriteTurn.h"

#include <utility>

namespace terv::server {

WriteTurn::Hold::Hold(Hold&& other) noexcept : turn_(std::exchange(other.turn_, nullptr)) {}

WriteTurn::Hold& WriteTurn::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        // A turn already held is given back before it is replaced, so none stays taken.
        if (turn_ != nullptr) turn_->GiveBack();
        turn_ = std::exchange(other.turn_, nullptr);
    }
    return *this;
}

WriteTurn::Hold::~Hold() {
    if (turn_ != nullptr) turn_->GiveBack();
}

std::optional<WriteTurn::Hold> WriteTurn::TakeOrSetAside(const Request& request, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!taken_ && waiting_.empty()) {
        taken_ = true;
        return Hold(*this);
    }
    waiting_.push_back({request, now});
    return std::nullopt;
}

std::optional<WriteTurn::Ready> WriteTurn::NextReady(Clock::time_point now, Clock::duration longestWait) {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return std::nullopt;
    const bool turnFree = !taken_;
    // Requests join at the back, so the front one has waited longest and is the only one to test.
    if (!turnFree && now - waiting_.front().since <= longestWait) return std::nullopt;
    Ready ready{std::move(waiting_.front().request), std::nullopt};
    waiting_.pop_front();
    if (turnFree) {
        taken_ = true;
        ready.turn.emplace(Hold(*this));
    }
    return ready;
}

std::size_t WriteTurn::Waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void WriteTurn::GiveBack() {
    std::lock_guard lock(mutex_);
    taken_ = false;
}

}  // namespace terv::server
