// tervcall: connects to a server group, calls one program and prints its answer.
// Exits with the status of the failure's family (Failure.h), 0 on success; --help
// lists the commands, flags and statuses.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TERVCli.h"
#include "TERVCliCodes.h"
#include "tools/tervcall/Answer.h"
#include "tools/tervcall/Bench.h"
#include "tools/tervcall/CommandLine.h"
#include "tools/tervcall/Csv.h"
#include "tools/tervcall/Failure.h"
#include "tools/tervcall/Terminal.h"

using namespace terv::tervcall;

namespace {

// One client handle for the life of the object.
class ClientHandle {
public:
    ClientHandle() { initResult_ = TERVCLI_Init(&handle_); }
    ~ClientHandle() {
        if (handle_ != nullptr) TERVCLI_Exit(handle_);
    }
    ClientHandle(const ClientHandle&) = delete;
    ClientHandle& operator=(const ClientHandle&) = delete;
    int InitResult() const { return initResult_; }
    TERVCLI_HANDLE get() const { return handle_; }

private:
    TERVCLI_HANDLE handle_ = nullptr;
    int initResult_ = 0;
};

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return bytes;
}

// The library's own default time-out of a call.
constexpr int kDefaultTimeoutSeconds = 120;
// The middleware's reason code for "no message within the wait": a subscriber's
// receive that found nothing yet.
constexpr int kNoMessageWithinTheWait = 2033;
// How long one receive of a subscriber waits before it looks for an interrupt again.
constexpr int kReceiveWaitSeconds = 1;
// Room for one publication's message and its terminator.
constexpr int kPublicationCapacity = 1 << 20;

// Catches SIGINT and SIGTERM for the life of the object: they are blocked in every
// thread (made before the handle, so that the library's threads inherit the mask) and
// taken by a thread of their own, so that no wait of the library is cut short by a
// signal; the subscriber looks at Interrupted() between its receives.
class InterruptWatcher {
public:
    InterruptWatcher() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
        watcher_ = std::thread([this] {
            int signal = 0;
            sigwait(&signals_, &signal);
            interrupted_.store(true);
        });
    }
    ~InterruptWatcher() {
        // Wakes the watching thread when no signal came.
        if (!interrupted_.load()) pthread_kill(watcher_.native_handle(), SIGTERM);
        watcher_.join();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;
    bool Interrupted() const { return interrupted_.load(); }

private:
    sigset_t signals_{};
    sigset_t previous_{};
    std::atomic<bool> interrupted_{false};
    std::thread watcher_;
};

int LocalFailure(const std::string& reason) {
    std::fprintf(stderr, "tervcall: %s\n", reason.c_str());
    return kExitLocal;
}

// Reports a failed library call and returns its exit status; a server's code is
// reported with the message of its answer.
int CallFailure(const std::string& operation, int code, bool answeredByServer, const std::string& serverMessage = "") {
    const int family = ReportedFamily(code, answeredByServer);
    std::fprintf(stderr, "%s\n", FailureLine(operation, code, family, serverMessage).c_str());
    return ExitStatusOfFamily(family);
}

// Reports a failed request whose answer, if one came, is in the handle.
int ServerAwareFailure(const std::string& operation, int code, TERVCLI_HANDLE handle) {
    Answer answer;
    ReadAnswer(handle, &answer);
    return CallFailure(operation, code, answer.hasErrorNumber && answer.errorNumber == code, answer.message);
}

void Print(const CommandLine& line, const Answer& answer) {
    const std::string text = line.json ? AnswerJson(answer) : AnswerText(answer);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The request tables of --table flags, read before the working directory changes.
bool ReadTables(const CommandLine& line, std::vector<CsvTable>* tables, std::string* error) {
    for (const TableFile& file : line.tables) {
        std::optional<std::string> text = ReadFile(file.file);
        if (!text) {
            *error = "cannot read " + file.file + " for the table " + file.name;
            return false;
        }
        std::optional<CsvTable> table = CsvToTable(file.name, *text, error);
        if (!table) {
            *error = file.file + ": " + *error;
            return false;
        }
        tables->push_back(std::move(*table));
    }
    return true;
}

// Joins column names with commas, as the request table's header holds them.
std::string JoinedColumns(const std::vector<std::string>& columns) {
    std::string joined;
    for (const std::string& column : columns) joined += (joined.empty() ? "" : ",") + column;
    return joined;
}

int AddTables(const std::vector<CsvTable>& tables, TERVCLI_HANDLE handle) {
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const CsvTable& table = tables[t];
        const int columns = static_cast<int>(table.columns.size());
        const std::string names = JoinedColumns(table.columns);
        int result = t == 0 ? TERVCLI_RsCreate(handle, table.name.c_str(), columns, names.c_str())
                            : TERVCLI_RsNewTable(handle, table.name.c_str(), columns, names.c_str());
        if (result != 0) return CallFailure((t == 0 ? "RsCreate " : "RsNewTable ") + table.name, result, false);
        for (const std::vector<std::string>& row : table.rows) {
            result = TERVCLI_RsAddRow(handle);
            for (int c = 0; result == 0 && c < columns; ++c) result = TERVCLI_RsSetCol(handle, c + 1, row[c].c_str());
            if (result == 0) result = TERVCLI_RsSaveRow(handle);
            if (result != 0) return CallFailure("a row of the table " + table.name, result, false);
        }
    }
    return kExitSuccess;
}

// The byte values of key=@file arguments, read before the working directory changes.
bool ReadArgumentFiles(CommandLine* line, std::string* error) {
    for (Argument& argument : line->arguments) {
        if (!argument.fromFile) continue;
        std::optional<std::string> bytes = ReadFile(argument.text);
        if (!bytes) {
            *error = "cannot read " + argument.text + " for the value " + argument.key;
            return false;
        }
        argument.text = std::move(*bytes);
    }
    return true;
}

std::optional<std::string> Password(const CommandLine& line) {
    if (line.user.empty()) return std::string();
    if (const char* password = std::getenv(line.passwordVariable.c_str())) return std::string(password);
    return ReadPasswordWithoutEcho("Password of " + line.user + ": ");
}

// Puts the handle in driver mode with one entry named after the group, so that the
// connect picks it. Message ids are made by the client, as asynchronous calls through
// a driver need.
int UseDriver(const CommandLine& line, TERVCLI_HANDLE handle) {
    DriverEntry entry{};
    std::snprintf(entry.driverName, sizeof entry.driverName, "%s", line.group.c_str());
    std::snprintf(entry.libraryPath, sizeof entry.libraryPath, "%s", line.driverLibrary.c_str());
    std::snprintf(entry.factoryName, sizeof entry.factoryName, "%s", line.driverFactory.c_str());
    std::snprintf(entry.openText, sizeof entry.openText, "%s", line.driverOpenText.c_str());
    int clientMadeIds = 0;
    int result = TERVCLI_SetOption(handle, TERVCLI_OPT_MIDDLEWARE_IDS, &clientMadeIds);
    if (result == 0) result = TERVCLI_SetOption(handle, TERVCLI_OPT_DRIVER_ENTRY, &entry);
    return result == 0 ? kExitSuccess : CallFailure("SetOption (driver entry)", result, false);
}

int Configure(const CommandLine& line, TERVCLI_HANDLE handle) {
    if (!line.driverLibrary.empty()) {
        const int status = UseDriver(line, handle);
        if (status != kExitSuccess) return status;
    }
    if (!line.traceFolder.empty()) {
        std::string folder = line.traceFolder;
        int on = 1;
        int result = TERVCLI_SetOption(handle, TERVCLI_OPT_TRACE_DIRECTORY, folder.data());
        if (result == 0) result = TERVCLI_SetOption(handle, TERVCLI_OPT_TRACE, &on);
        if (result != 0) return CallFailure("SetOption (trace)", result, false);
    }
    if (line.timeoutSeconds > 0) {
        const int result = TERVCLI_SetCliTimeOut(handle, line.timeoutSeconds);
        if (result != 0) return CallFailure("SetCliTimeOut", result, false);
    }
    return kExitSuccess;
}

int BuildRequest(const CommandLine& line, const std::vector<CsvTable>& tables, TERVCLI_HANDLE handle) {
    int result = TERVCLI_BeginWrite(handle);
    if (result != 0) return CallFailure("BeginWrite", result, false);
    for (const Argument& argument : line.arguments) {
        result = argument.fromFile ? TERVCLI_SetVal(handle, argument.key.c_str(), argument.text.data(),
                                                    static_cast<int>(argument.text.size()))
                                   : TERVCLI_SetValue(handle, argument.key.c_str(), argument.text.c_str());
        if (result != 0)
            return CallFailure((argument.fromFile ? "SetVal " : "SetValue ") + argument.key, result, false);
    }
    return AddTables(tables, handle);
}

// Reads the answer's values and result sets, with a progress line on a terminal's
// standard error while the rows come; 0 or the code of the read that failed.
int ReadWholeAnswer(TERVCLI_HANDLE handle, Answer* answer) {
    ReadAnswer(handle, answer);
    const bool showProgress = StandardErrorIsTerminal();
    bool shown = false;
    const int result = ReadResultSets(handle, answer, [&](const std::string& set, int rows) {
        if (!showProgress) return;
        std::fprintf(stderr, "\rtervcall: fetching %s: %d rows", set.c_str(), rows);
        std::fflush(stderr);
        shown = true;
    });
    // Clears the progress line.
    if (shown) std::fputs("\r\033[K", stderr);
    return result;
}

// Sends the call asynchronously and collects every package of its reply.
int CallAsynchronously(const CommandLine& line, TERVCLI_HANDLE handle, Answer* answer) {
    MessageControl control{};
    // The reply waits as long as a synchronous call would; an expiry of 0 would not wait.
    control.expiry = line.timeoutSeconds > 0 ? line.timeoutSeconds : kDefaultTimeoutSeconds;
    answer->result = TERVCLI_ACallProgramAndCommit(handle, line.program.c_str(), &control);
    if (answer->result != 0) return CallFailure("ACallProgramAndCommit " + line.program, answer->result, false);
    answer->messageId = control.msgId;
    answer->result = TERVCLI_GetReply(handle, &control);
    if (answer->result == 0) {
        // Further packages are fetched by the reads of the result sets.
        const int read = ReadWholeAnswer(handle, answer);
        if (read == 0) return kExitSuccess;
        Print(line, *answer);
        return CallFailure("reading the result sets of " + line.program, read, false);
    }
    ReadAnswer(handle, answer);
    Print(line, *answer);
    return CallFailure("GetReply " + line.program, answer->result,
                       answer->hasErrorNumber && answer->errorNumber == answer->result, answer->message);
}

int CallProgram(const CommandLine& line, const std::vector<CsvTable>& tables, TERVCLI_HANDLE handle) {
    int status = BuildRequest(line, tables, handle);
    if (status != kExitSuccess) return status;
    Answer answer;
    answer.program = line.program;
    if (line.asynchronous) {
        status = CallAsynchronously(line, handle, &answer);
        if (status != kExitSuccess) return status;
        Print(line, answer);
        return kExitSuccess;
    }
    const bool commitWithCall = line.ending == Ending::CommitWithCall;
    answer.result = commitWithCall ? TERVCLI_CallProgramAndCommit(handle, line.program.c_str())
                                   : TERVCLI_CallProgram(handle, line.program.c_str());
    if (answer.result != 0) {
        ReadAnswer(handle, &answer);
        Print(line, answer);
        // A failed call inside a transaction leaves nothing half done behind.
        if (!commitWithCall) TERVCLI_RollBack(handle);
        return CallFailure((commitWithCall ? "CallProgramAndCommit " : "CallProgram ") + line.program, answer.result,
                           answer.hasErrorNumber && answer.errorNumber == answer.result, answer.message);
    }
    const int read = ReadWholeAnswer(handle, &answer);
    if (read != 0) {
        Print(line, answer);
        if (!commitWithCall) TERVCLI_RollBack(handle);
        return CallFailure("reading the result sets of " + line.program, read, false);
    }
    if (!commitWithCall) {
        const bool commit = line.ending == Ending::Commit;
        answer.ending = commit ? "commit" : "rollback";
        answer.endingResult = commit ? TERVCLI_Commit(handle) : TERVCLI_RollBack(handle);
        Print(line, answer);
        if (answer.endingResult != 0) return CallFailure(commit ? "Commit" : "RollBack", answer.endingResult, false);
        return kExitSuccess;
    }
    Print(line, answer);
    return kExitSuccess;
}

int CallRaw(const CommandLine& line, const std::string& body, TERVCLI_HANDLE handle) {
    Answer answer;
    answer.program = line.program;
    answer.raw = true;
    char* answerBytes = nullptr;
    int answerLength = 0;
    answer.result = TERVCLI_CallEx(handle, line.program.c_str(), 0, body.data(), static_cast<int>(body.size()),
                                   &answerBytes, &answerLength);
    if (answerBytes != nullptr && answerLength > 0)
        answer.rawBody.assign(answerBytes, static_cast<std::size_t>(answerLength));
    // A failed CallEx hands out no answer: the text output then has nothing to show,
    // the JSON document still says what the call returned.
    if (answer.result == 0 || line.json || !answer.rawBody.empty()) Print(line, answer);
    if (answer.result == 0) return kExitSuccess;
    return ServerAwareFailure("CallEx " + line.program, answer.result, handle);
}

// Subscribes, prints each publication as it arrives, and unsubscribes when
// interrupted or when --count publications came.
int Subscribe(const CommandLine& line, TERVCLI_HANDLE handle, const InterruptWatcher& watcher) {
    MessageControl subscription{};
    subscription.expiry = 0;  // the subscription itself does not expire
    int result = TERVCLI_Subscribe(handle, &subscription, line.program.c_str(), line.filter.c_str());
    if (result != 0) return ServerAwareFailure("Subscribe " + line.program, result, handle);
    std::fprintf(stderr, "tervcall: subscribed to %s (subscription %s); Ctrl-C ends it\n", line.program.c_str(),
                 subscription.id);
    subscription.expiry = kReceiveWaitSeconds;
    std::string message(kPublicationCapacity, '\0');
    int received = 0;
    int status = kExitSuccess;
    while (!watcher.Interrupted() && (line.count == 0 || received < line.count)) {
        result = TERVCLI_ReceivePublication(handle, &subscription, message.data(), kPublicationCapacity);
        if (result == kNoMessageWithinTheWait) continue;
        if (result != 0) {
            status = CallFailure("ReceivePublication " + line.program, result, false);
            break;
        }
        ++received;
        if (line.json) {
            Answer answer;
            answer.program = "publication";
            ReadAnswer(handle, &answer);
            Print(line, answer);
        } else {
            std::printf("%s\n", message.c_str());
            std::fflush(stdout);
        }
    }
    result = TERVCLI_Unsubscribe(handle, &subscription);
    if (result != 0 && status == kExitSuccess) return ServerAwareFailure("Unsubscribe " + line.program, result, handle);
    std::fprintf(stderr, "tervcall: unsubscribed from %s after %d publications\n", line.program.c_str(), received);
    return status;
}

// Registers as a publisher of the topic, publishes each message, deregisters.
int Publish(const CommandLine& line, TERVCLI_HANDLE handle) {
    std::vector<std::string> messages = line.messages;
    if (messages.empty())
        for (std::string text; std::getline(std::cin, text);) messages.push_back(text);
    MessageControl registration{};
    int result = TERVCLI_RegisterPublisher(handle, &registration, line.program.c_str());
    if (result != 0) return ServerAwareFailure("RegisterPublisher " + line.program, result, handle);
    int status = kExitSuccess;
    for (const std::string& message : messages) {
        Answer answer;
        answer.program = "publish";
        answer.result = TERVCLI_Publish(handle, &registration, line.program.c_str(), message.c_str(),
                                        static_cast<int>(message.size()));
        ReadAnswer(handle, &answer);
        Print(line, answer);
        if (answer.result != 0) {
            status = CallFailure("Publish " + line.program, answer.result,
                                 answer.hasErrorNumber && answer.errorNumber == answer.result, answer.message);
            break;
        }
    }
    result = TERVCLI_DeregisterPublisher(handle, &registration);
    if (result != 0 && status == kExitSuccess)
        return ServerAwareFailure("DeregisterPublisher " + line.program, result, handle);
    return status;
}

int Run(CommandLine line) {
    std::string error;
    if (!ReadArgumentFiles(&line, &error)) return LocalFailure(error);
    std::vector<CsvTable> tables;
    if (!ReadTables(line, &tables, &error)) return LocalFailure(error);
    std::string body;
    if (line.command == Command::Raw) {
        std::optional<std::string> bytes = ReadFile(line.bodyFile);
        if (!bytes) return LocalFailure("cannot read the body file " + line.bodyFile);
        body = std::move(*bytes);
    }
    std::optional<std::string> password = Password(line);
    if (!password)
        return LocalFailure("no password for " + line.user + ": set " + line.passwordVariable +
                            " or run on a terminal");
    // The library reads TERVCli.ini and vmsgapi.ini from the working directory.
    if (!line.configurationFolder.empty() && chdir(line.configurationFolder.c_str()) != 0)
        return LocalFailure("cannot enter the configuration folder " + line.configurationFolder);

    if (line.command == Command::Bench) {
        const BenchResult result = RunBench(line, *password);
        const std::string text = line.json ? BenchJson(result, line.threads) : BenchText(result, line.threads);
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (result.failures == 0) return kExitSuccess;
        return CallFailure(result.failedOperation + " (" + std::to_string(result.failures) + " calls failed)",
                           result.firstFailure, result.failureFromServer, result.serverMessage);
    }
    std::optional<InterruptWatcher> watcher;
    if (line.command == Command::Subscribe) watcher.emplace();
    ClientHandle client;
    if (client.InitResult() != 0) return CallFailure("Init", client.InitResult(), false);
    int status = Configure(line, client.get());
    if (status != kExitSuccess) return status;
    const int connected = TERVCLI_ConnectServer(client.get(), line.group.c_str(), line.user.c_str(), password->c_str());
    password->assign(password->size(), '\0');
    if (connected != 0) return ServerAwareFailure("ConnectServer " + line.group, connected, client.get());
    switch (line.command) {
    case Command::Raw: status = CallRaw(line, body, client.get()); break;
    case Command::Subscribe: status = Subscribe(line, client.get(), *watcher); break;
    case Command::Publish: status = Publish(line, client.get()); break;
    default: status = CallProgram(line, tables, client.get()); break;
    }
    const int disconnected = TERVCLI_DisConnect(client.get());
    if (status == kExitSuccess && disconnected != 0) return CallFailure("DisConnect", disconnected, false);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const std::optional<CommandLine> line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!line) {
        std::fprintf(stderr, "tervcall: %s\nTry tervcall --help.\n", error.c_str());
        return kExitCommandLine;
    }
    if (line->command == Command::Help) {
        std::fputs(HelpText().c_str(), stdout);
        return kExitSuccess;
    }
    return Run(*line);
}
