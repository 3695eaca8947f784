/*
 * Runs a piece of test code in a forked child and sets file-size limits on this or another
 * process. The child sends its text through a pipe; RunInChild collects it until the pipe closes
 * or time runs out, then reaps the child and records how it ended. The limit functions move only
 * the soft limit, and SIGXFSZ has to be ignored for a write past it to fail with EFBIG instead of
 * ending the process.
 */
#include "tests/support/FileSizeLimit.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>

namespace terv::test {

namespace {

// Repeats because write may take only part of the text; on an error it gives up, and the parent
// gets a shorter report.
void WriteAll(int descriptor, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t step = write(descriptor, text.data() + written, text.size() - written);
        if (step <= 0) return;
        written += static_cast<std::size_t>(step);
    }
}

}  // namespace

ChildOutcome RunInChild(const std::function<std::string()>& piece, int timeLimitSeconds) {
    ChildOutcome outcome;
    int channel[2];
    if (pipe(channel) != 0) return outcome;
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return outcome;
    }
    if (child == 0) {
        close(channel[0]);
        const IgnoredFileSizeSignal ignored;
        int status = 0;
        std::string report;
        try {
            report = piece();
        } catch (const std::exception& failure) {
            report = std::string("exception: ") + failure.what();
            status = 3;
        }
        WriteAll(channel[1], report);
        close(channel[1]);
        // _exit skips the exit handlers and stream buffers copied from the parent, which could
        // otherwise run or be flushed twice.
        _exit(status);
    }
    // The parent's own write end must go, or read would never see the end of the pipe after the
    // child closes its copy.
    close(channel[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
    // Reads before waiting for the child: a report larger than the pipe's buffer keeps the child
    // in write until someone reads.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.timedOut = true;
            break;
        }
        pollfd readable{channel[0], POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(channel[0], buffer, sizeof buffer);
        if (got <= 0) break;
        outcome.report.append(buffer, static_cast<std::size_t>(got));
    }
    close(channel[0]);
    if (outcome.timedOut) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    outcome.exited = !outcome.timedOut && WIFEXITED(status);
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return outcome;
}

bool LimitFileSizeOf(pid_t process, off_t bytes) {
    rlimit limit{};
    if (prlimit(process, RLIMIT_FSIZE, nullptr, &limit) != 0) return false;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    return prlimit(process, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

bool LiftFileSizeLimitOf(pid_t process) {
    rlimit limit{};
    if (prlimit(process, RLIMIT_FSIZE, nullptr, &limit) != 0) return false;
    limit.rlim_cur = limit.rlim_max;
    return prlimit(process, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

// Process 0 means the calling process to prlimit.
bool LimitFileSize(off_t bytes) { return LimitFileSizeOf(0, bytes); }

bool LiftFileSizeLimit() { return LiftFileSizeLimitOf(0); }

IgnoredFileSizeSignal::IgnoredFileSizeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &earlier_);
}

IgnoredFileSizeSignal::~IgnoredFileSizeSignal() { sigaction(SIGXFSZ, &earlier_, nullptr); }

off_t LargestDatabaseFile(const std::string& databasePath) {
    std::uintmax_t largest = 0;
    for (const char* suffix : {"", "-wal", "-shm", "-wake"}) {
        std::error_code ignored;
        const std::uintmax_t size = std::filesystem::file_size(databasePath + suffix, ignored);
        // A file that does not exist counts as nothing: 4096 for the database and 32768 for its
        // -wal give 32768.
        if (!ignored) largest = std::max(largest, size);
    }
    return static_cast<off_t>(largest);
}

std::string Describe(const ChildOutcome& outcome) {
    // Asked first, since a child killed at the time limit normally has SIGKILL as its signal too.
    if (outcome.timedOut) return "the child hung and was killed";
    if (outcome.signal != 0) return "the child was killed by signal " + std::to_string(outcome.signal);
    return "the child exited with " + std::to_string(outcome.exitStatus);
}

}  // namespace terv::test
