// The command line of tervd: parsing into ServerOptions and the help text. Called by
// main only. The broker password never comes from the command line (it is read from
// the environment variable TERVD_BROKER_PASSWORD by main).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace terv::server {

struct ServerOptions {
    // "file:PATH" for the SQLite backend, or a Redis host with brokerPort.
    std::string broker;
    int brokerPort = 0;
    std::string brokerUser;
    std::string requestQueue;
    std::string dataFile;
    std::string usersFile;
    bool acceptWithoutLogin = false;
    int workers = 4;
    int serverNumber = 1;
    int transactionTimeoutSeconds = 60;
    int sessionTimeoutSeconds = 3600;
    int answerExpirySeconds = 300;
    int chunkWaitSeconds = 5;
    int requestWaitSeconds = 60;
    long long maxRequestBytes = 16 * 1024 * 1024;
    std::string readyFile;
    bool quiet = false;
};

// What the command line asks for.
struct CommandLine {
    enum class Action { Serve, Help, Encipher };
    Action action = Action::Serve;
    ServerOptions options;
    std::string encipherUser;
};

// Parses argv[1..]; none with a one-line reason in *error on a bad command line.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments, std::string* error);

// The text of tervd --help.
std::string HelpText();

}  // namespace terv::server
