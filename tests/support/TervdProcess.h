// Test fixture helper: starts the real tervd program as a child process on a given
// broker and request queue, with a temporary data folder of its own (database, users
// file, ready file, log), waits until it serves, and stops it with SIGTERM. Used by
// the server's end-to-end tests and the client library's. Never leaves a process or
// a folder behind: the destructor stops the server and removes the folder.
#pragma once

#include <sys/types.h>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TemporaryFolder.h"

namespace terv::test {

struct TervdOptions {
    // "file:PATH" (SQLite queues) or a Redis host with brokerPort.
    std::string broker;
    int brokerPort = 0;
    // The broker login; the password reaches tervd through TERVD_BROKER_PASSWORD.
    std::string brokerUser;
    std::string brokerPassword;
    std::string requestQueue = "TERVD.REQUEST";
    // Users the server accepts, as (user, clear password); the fixture writes the
    // users file with their enciphered texts.
    std::vector<std::pair<std::string, std::string>> users = {{"tester", "secret"}};
    bool acceptWithoutLogin = false;
    int workers = 2;
    int serverNumber = 1;
    int transactionTimeoutSeconds = 60;
    // Further command-line arguments, as they stand.
    std::vector<std::string> extraArguments;
};

// Invariant: while Running(), pid_ is a child started by Start and not yet reaped.
class TervdProcess {
public:
    // Makes the temporary data folder (under $TMPDIR or /tmp); throws when it cannot.
    explicit TervdProcess(TervdOptions options);
    ~TervdProcess();
    TervdProcess(const TervdProcess&) = delete;
    TervdProcess& operator=(const TervdProcess&) = delete;

    // Starts tervd and waits (at most timeoutSeconds) for its ready file. False with
    // the reason (and the server's log) in *error; the process is then stopped.
    bool Start(std::string* error, int timeoutSeconds = 20);
    // SIGTERM, then waits at most timeoutSeconds before SIGKILL. Returns the exit
    // status as waitpid gives it, or -1 when nothing was running.
    int Stop(int timeoutSeconds = 10);
    // SIGKILL, as a crash or a power cut ends the server: nothing of its own runs.
    // Returns the exit status as waitpid gives it, or -1 when nothing was running.
    int Kill();
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    const TervdOptions& Options() const { return options_; }
    // The temporary folder and the files tervd uses in it.
    std::string DataDirectory() const { return directory_.Path().string(); }
    std::string DatabaseFile() const { return directory_.File("tervd.db"); }
    std::string UsersFile() const { return directory_.File("users"); }
    std::string LogFile() const { return directory_.File("tervd.log"); }
    // The text of the server's log so far.
    std::string LogText() const;

    // The path of the tervd program the fixture starts.
    static const char* ProgramPath();

private:
    TervdOptions options_;
    TemporaryFolder directory_{"tervd"};
    pid_t pid_ = -1;
};

}  // namespace terv::test
