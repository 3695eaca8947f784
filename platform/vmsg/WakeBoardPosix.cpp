// The board of POSIX processes: a small file beside the database ("<database>-wake"),
// mapped shared by every process that uses the database. It holds
// - the writers' lock, a robust process-shared mutex taken around every write
//   transaction, so that writers queue in the kernel instead of polling SQLite's lock
//   (a process that dies holding it hands it to the next one, see Lock);
// - kWakeSlots change counters. A put raises the counter of its queue and of each of
//   its queue's match fields (message id, sequence text, client identity) and wakes
//   the gets sleeping on them; a waiting get sleeps on the one counter of its most
//   specific match, so that a put wakes only the gets it may satisfy (and the few
//   whose keys share its slots).
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>

#include "platform/vmsg/WakeBoard.h"

#include <algorithm>

namespace terv::vmsg {

namespace {

constexpr std::uint32_t kWakeBoardMagic = 0x5456574B;  // "TVWK"
constexpr std::uint32_t kWakeBoardVersion = 1;

struct WakeSlot {
    std::atomic<std::uint32_t> changes;  // the futex word
    std::atomic<std::uint32_t> sleepers;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(sizeof(WakeSlot) == 8);

class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor() {
        if (descriptor_ >= 0) close(descriptor_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

long Futex(std::atomic<std::uint32_t>* word, int operation, std::uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), operation, value, timeout, nullptr, 0);
}

}  // namespace

struct WakeBoard::Layout {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint8_t reservedHeader[56];
    pthread_mutex_t writers;
    std::uint8_t reservedLock[128 - sizeof(pthread_mutex_t)];
    WakeSlot slots[kWakeSlots];
};
static_assert(sizeof(pthread_mutex_t) <= 128);
static_assert(offsetof(WakeBoard::Layout, writers) == 64);
static_assert(offsetof(WakeBoard::Layout, slots) == 192);
static_assert(sizeof(WakeBoard::Layout) == 192 + 8 * kWakeSlots);

namespace {

bool SetUp(WakeBoard::Layout& board) {
    std::memset(static_cast<void*>(&board), 0, sizeof(board));
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return false;
    const bool made = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                      pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                      pthread_mutex_init(&board.writers, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    board.version = kWakeBoardVersion;
    return made;
}

void Signal(WakeBoard::Layout* board, std::size_t slot, std::uint32_t step, int wakers) {
    if (board == nullptr) return;
    WakeSlot& wake = board->slots[slot];
    wake.changes.fetch_add(step);
    if (wake.sleepers.load() != 0) Futex(&wake.changes, FUTEX_WAKE, static_cast<std::uint32_t>(wakers), nullptr);
}

}  // namespace

WakeBoard::WakeBoard(const std::string& databasePath) {
    const int descriptor = open((databasePath + "-wake").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) return;
    FileDescriptor file(descriptor);
    // Processes opening a new database at once: the first one sets the board up
    // under the file's lock, the others wait for it and see the magic.
    if (flock(file.get(), LOCK_EX) != 0) return;
    struct stat status {};
    void* mapped = MAP_FAILED;
    if (fstat(file.get(), &status) == 0 &&
        (status.st_size >= static_cast<off_t>(sizeof(Layout)) || ftruncate(file.get(), sizeof(Layout)) == 0))
        mapped = mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
    if (mapped != MAP_FAILED) {
        auto* board = static_cast<Layout*>(mapped);
        if (board->magic != kWakeBoardMagic && SetUp(*board)) board->magic = kWakeBoardMagic;
        if (board->magic == kWakeBoardMagic && board->version == kWakeBoardVersion)
            board_ = board;
        else
            munmap(mapped, sizeof(Layout));
    }
    flock(file.get(), LOCK_UN);
}

WakeBoard::~WakeBoard() {
    if (board_ != nullptr) munmap(board_, sizeof(Layout));
}

bool WakeBoard::Lock(std::int64_t timeoutMilliseconds) {
    if (board_ == nullptr) return true;
    // The lock's wait is on the real-time clock.
    timespec giveUp{};
    clock_gettime(CLOCK_REALTIME, &giveUp);
    const long long nanoseconds = giveUp.tv_nsec + std::max<long long>(0, timeoutMilliseconds) * 1000000LL;
    giveUp.tv_sec += static_cast<time_t>(nanoseconds / 1000000000LL);
    giveUp.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
    const int result = pthread_mutex_timedlock(&board_->writers, &giveUp);
    if (result == EOWNERDEAD) return pthread_mutex_consistent(&board_->writers) == 0;
    return result == 0;
}

void WakeBoard::Unlock() {
    if (board_ != nullptr) pthread_mutex_unlock(&board_->writers);
}

void WakeBoard::Raise(std::size_t slot, std::size_t messages) {
    Signal(board_, slot, kRaiseStep, static_cast<int>(std::min<std::size_t>(messages, INT32_MAX)));
}
void WakeBoard::PassOn(std::size_t slot) { Signal(board_, slot, 1, INT32_MAX); }

void WakeBoard::Announce(std::size_t slot) {
    if (board_ != nullptr) board_->slots[slot].sleepers.fetch_add(1);
}
void WakeBoard::Withdraw(std::size_t slot) {
    if (board_ != nullptr) board_->slots[slot].sleepers.fetch_sub(1);
}
std::uint32_t WakeBoard::Changes(std::size_t slot) const {
    return board_ == nullptr ? 0 : board_->slots[slot].changes.load();
}

void WakeBoard::Sleep(std::size_t slot, std::uint32_t seen, int milliseconds) {
    const timespec timeout{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    if (board_ == nullptr) {
        nanosleep(&timeout, nullptr);
        return;
    }
    Futex(&board_->slots[slot].changes, FUTEX_WAIT, seen, &timeout);
}

}  // namespace terv::vmsg
