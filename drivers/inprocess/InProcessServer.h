// tervd's request handling inside the calling process: takes whole request messages,
// runs them through the server's own RequestHandler (logins, programs, transactions on
// an SQLite file, answers cut into packages) and keeps the answer messages, one
// message per package, for the client to take one at a time. Nothing in a whole
// message names the request it answers, so the order does: the answer of a request
// the client waits for comes first, answers of send-only requests wait behind in the
// order they were sent, and a new request gives up what is left of an answer the
// client began to read (its client moved on). Used by the in-process driver and
// its benchmark; it does no I/O besides the database and the users file, starts no
// thread and delivers no publications (there are no queues to put them on).
#pragma once

#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/RequestHandler.h"

namespace terv::inprocess {

// Where the server's files are: the open text "data=PATH;users=PATH" (pairs separated
// by ';', in any order). The data file is created when absent; the users file is the
// one tervd reads (lines "user:enciphered").
struct ServerFiles {
    std::string dataFile;
    std::string usersFile;
};
// False, with the reason in *error, when a key is unknown or a file is not named.
bool ParseOpenText(std::string_view openText, ServerFiles* files, std::string* error);

class InProcessServer {
public:
    // None, with the reason in *error, when the users file cannot be read or the data
    // file cannot be opened.
    static std::unique_ptr<InProcessServer> Open(const ServerFiles& files, std::string* error);
    ~InProcessServer();
    InProcessServer(const InProcessServer&) = delete;
    InProcessServer& operator=(const InProcessServer&) = delete;

    // Handles one whole request message (header and body) and queues its answer
    // messages, after dropping the rest of every answer begun.
    void Take(std::span<const char> message);
    // Moves the oldest answer message into *message; false when none waits.
    bool Next(std::string* message);
    std::size_t Waiting() const { return answers_.size(); }

private:
    InProcessServer(server::HandlerSettings settings, server::Credentials credentials);
    // One answer message, with the number of the answer it belongs to.
    struct Package {
        std::string message;
        unsigned long long answer;
        // Set once a package of its answer was handed out.
        bool begun = false;
    };

    void Queue(const server::Answer& answer, bool waitedFor);

    server::RequestHandler handler_;
    server::WorkerDatabase database_;
    std::deque<Package> answers_;
    unsigned long long answerCount_ = 0;
};

}  // namespace terv::inprocess
