// The wake-up board of an SQLite queue file, used by SqliteBackend only: the writers'
// lock that every write transaction runs under, and the change counters that waiting
// gets sleep on and puts raise. WakeBoardPosix.cpp maps a shared file beside the
// database (a robust process-shared mutex and futex words); WakeBoardWin32.cpp has no
// board, so that writers rely on SQLite's own lock and gets sleep in short steps. A
// board never blocks past the time it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace terv::vmsg {

// How many change counters a board holds; SqliteBackend hashes queues and match fields
// onto them.
constexpr std::size_t kWakeSlots = 1024;

// Invariant: board_ is null (no board) or maps a set-up board of the database.
class WakeBoard {
public:
    // The record shared through the board's file; each implementation defines its own.
    struct Layout;

    explicit WakeBoard(const std::string& databasePath);
    ~WakeBoard();
    WakeBoard(const WakeBoard&) = delete;
    WakeBoard& operator=(const WakeBoard&) = delete;

    bool Present() const { return board_ != nullptr; }

    // Takes the writers' lock, giving up after timeoutMilliseconds (false). A lock whose
    // holder died is taken over: SQLite has already undone that holder's open
    // transaction. Without a board it is taken at once.
    bool Lock(std::int64_t timeoutMilliseconds);
    void Unlock();

    // A put's raise wakes one sleeping get of the slot; the get that wakes and takes no
    // message hands the wake-up on to all of them (PassOn), so that a put never wakes a
    // whole crowd of gets that wait for the same kind of message (a server's workers) and
    // still never leaves a message behind for a get that could take it. A counter's
    // upper half counts raises, its lower half hand-ons. A commit of several messages
    // raises each of their slots once, waking as many of its gets as messages it got.
    static constexpr std::uint32_t kRaiseStep = 0x10000;
    static bool RaisedBetween(std::uint32_t before, std::uint32_t after) {
        return (before / kRaiseStep) != (after / kRaiseStep);
    }
    static bool PassedOnBetween(std::uint32_t before, std::uint32_t after) {
        return (before % kRaiseStep) != (after % kRaiseStep);
    }
    void Raise(std::size_t slot, std::size_t messages = 1);
    void PassOn(std::size_t slot);

    // A get announces itself as a sleeper on slot before it reads the counter and
    // looks at the database; a put that commits after that look raises the counter
    // after its commit and so either changes the counter before the sleep or wakes it.
    void Announce(std::size_t slot);
    void Withdraw(std::size_t slot);
    // The slot's counter; 0 without a board.
    std::uint32_t Changes(std::size_t slot) const;

    // Sleeps while the slot's counter still reads seen, at most milliseconds; without a
    // board, milliseconds.
    void Sleep(std::size_t slot, std::uint32_t seen, int milliseconds);

private:
    Layout* board_ = nullptr;
};

}  // namespace terv::vmsg
