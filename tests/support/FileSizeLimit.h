// Test helpers for faults of a full file system without root: a process whose
// file-size limit (RLIMIT_FSIZE) stops its files from growing, and which ignores
// SIGXFSZ, sees EFBIG on writes past the limit as it would see a full disk. RunInChild
// runs a piece of a test in a forked child that sets and lifts its own limit and hands
// back one text; the parent learns whether it exited, was killed by a signal or overran
// its time (it is then killed, never left behind). The limit of another process (a
// server the test started) is set and lifted from outside.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace terv::test {

struct ChildOutcome {
    bool exited = false;  // exited normally, with exitStatus
    int exitStatus = -1;
    int signal = 0;         // the signal that ended it, 0 when none
    bool timedOut = false;  // still running at the time limit: killed
    std::string report;     // what the piece returned
};

// Runs `piece` in a child and waits at most timeLimitSeconds. The child exits with 0
// once its report is written, or with 3 when the piece threw (the report then names
// the exception).
ChildOutcome RunInChild(const std::function<std::string()>& piece, int timeLimitSeconds);

// In the child: limits every file the process writes to `bytes` (the soft limit; the
// hard limit stays, so that LiftFileSizeLimit can raise it again). False on failure.
bool LimitFileSize(off_t bytes);
// In the child: the soft limit back to the hard one: the space has returned.
bool LiftFileSizeLimit();

// The same for another process of this user (Linux prlimit).
bool LimitFileSizeOf(pid_t process, off_t bytes);
bool LiftFileSizeLimitOf(pid_t process);

// While it lives, this process ignores SIGXFSZ, and so does every program it starts
// (an ignored signal stays ignored across exec); the earlier handling comes back after.
class IgnoredFileSizeSignal {
public:
    IgnoredFileSizeSignal();
    ~IgnoredFileSizeSignal();
    IgnoredFileSizeSignal(const IgnoredFileSizeSignal&) = delete;
    IgnoredFileSizeSignal& operator=(const IgnoredFileSizeSignal&) = delete;

private:
    struct sigaction earlier_ {};
};

// A description of the outcome for a failure message.
std::string Describe(const ChildOutcome& outcome);

// The largest of an SQLite queue database's files (the database, its "-wal", "-shm"
// and "-wake" files): a limit this far above it lets every one of them grow by the
// same room.
off_t LargestDatabaseFile(const std::string& databasePath);

}  // namespace terv::test
