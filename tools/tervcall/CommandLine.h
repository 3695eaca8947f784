// The command line of tervcall: which command it runs (call, raw, subscribe, publish) and with
// which connection, values and output settings. Parsed by main before anything is
// connected; parsing never touches the network or a file, so a bad line is refused
// at once with one message. Never holds a password: that comes from the environment
// or the terminal (Terminal.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace terv::tervcall {

enum class Command { Help, Call, Raw, Subscribe, Publish, Bench };

// How a call ends its transaction.
enum class Ending { CommitWithCall, Commit, Rollback };

// One request value: key=value (text) or key=@file (the file's bytes).
struct Argument {
    std::string key;
    std::string text;  // the value, or the file name when fromFile
    bool fromFile = false;
};

// One --table flag: a request table from a CSV file, named NAME or after the file.
struct TableFile {
    std::string name;
    std::string file;
};

struct CommandLine {
    Command command = Command::Help;
    std::string program;  // call and raw: the program; subscribe and publish: the topic
    std::vector<Argument> arguments;
    std::vector<TableFile> tables;      // call: request tables, in order
    std::vector<std::string> messages;  // publish: the messages; none: the lines of standard input
    std::string filter;                 // subscribe: the filter of the subscription
    int calls = 1000;                   // bench: calls in all
    int threads = 1;                    // bench: threads, each with a handle of its own
    int count = 0;                      // subscribe: stop after this many publications; 0: until interrupted
    // Connection.
    std::string group;
    std::string configurationFolder;  // empty: the working directory
    std::string user;
    std::string passwordVariable = "TERVCALL_PASSWORD";
    int timeoutSeconds = 0;  // 0: the library's default
    // A driver instead of the middleware: the driver library, its factory and open text.
    std::string driverLibrary;  // empty: the ini files and the middleware
    std::string driverFactory = "InProcessDriverTable";
    std::string driverOpenText;
    std::string traceFolder;
    // The call.
    Ending ending = Ending::CommitWithCall;
    bool asynchronous = false;
    std::string bodyFile;  // raw: the request body
    // Output.
    bool json = false;
};

// Parses argv[1..]; nullopt with the reason in *error.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& words, std::string* error);

// The text of --help: every flag with an example, and the exit statuses.
std::string HelpText();

}  // namespace terv::tervcall
