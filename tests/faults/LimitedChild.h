// Test helper for faults of a full file system without root: runs a piece of a test in
// a forked child process that ignores SIGXFSZ, so that a write past the child's
// file-size limit (RLIMIT_FSIZE, set and lifted by the piece itself) fails with EFBIG
// as on a full disk instead of killing it. The child hands back one text; the parent
// learns whether it exited, was killed by a signal or overran its time (it is then
// killed). Never leaves a child behind.
#pragma once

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

// A description of the outcome for a failure message.
std::string Describe(const ChildOutcome& outcome);

}  // namespace terv::test
