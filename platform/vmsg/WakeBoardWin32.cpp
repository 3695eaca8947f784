// Win32 has no board: a Win32 process shares the database with others through SQLite's
// own locks, and its waiting gets look at the database in short steps.
#include <chrono>
#include <thread>

#include "platform/vmsg/WakeBoard.h"

namespace terv::vmsg {

struct WakeBoard::Layout {};

WakeBoard::WakeBoard(const std::string&) {}
WakeBoard::~WakeBoard() = default;

bool WakeBoard::Lock(std::int64_t) { return true; }
void WakeBoard::Unlock() {}
void WakeBoard::Raise(std::size_t, std::size_t) {}
void WakeBoard::PassOn(std::size_t) {}
void WakeBoard::Announce(std::size_t) {}
void WakeBoard::Withdraw(std::size_t) {}
std::uint32_t WakeBoard::Changes(std::size_t) const { return 0; }

void WakeBoard::Sleep(std::size_t, std::uint32_t, int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace terv::vmsg
