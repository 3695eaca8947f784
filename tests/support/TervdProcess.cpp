/*
 * Runs the real server as a child of the test. Start writes the users file, builds arguments and
 * environment, forks, and then polls for the ready file while watching for an early exit. Stop and
 * Kill signal the child, reap it and set pid_ to -1, which Running() reads; the destructor goes
 * through Stop. The server's output is appended to one log file, which Start quotes when the
 * server does not become ready.
 */
#include "tests/support/TervdProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "platform/tervcrypt/tervcrypt.h"

namespace terv::test {

const char* TervdProcess::ProgramPath() { return TERVD_PROGRAM_FILE; }

TervdProcess::TervdProcess(TervdOptions options) : options_(std::move(options)) {}

TervdProcess::~TervdProcess() { Stop(); }

std::string TervdProcess::LogText() const {
    std::ifstream file(LogFile());
    std::ostringstream text;
    // Nothing is inserted when the log does not exist yet, and the result is then empty.
    text << file.rdbuf();
    return text.str();
}

bool TervdProcess::Start(std::string* error, int timeoutSeconds) {
    if (Running()) return true;
    {
        std::ofstream users(UsersFile(), std::ios::trunc);
        for (const auto& [user, password] : options_.users) {
            // Of the 45 zeroed bytes 44 are offered, so the last remains as terminator for the
            // stream output.
            char enciphered[45] = {};
            EncryptPassword(user.c_str(), password.c_str(), enciphered, 44);
            users << user << ':' << enciphered << '\n';
        }
        // Flushing here brings a write error to light before the server is started with a short
        // file.
        if (!users.flush()) {
            *error = "cannot write the users file";
            return false;
        }
    }
    const std::string readyFile = directory_.File("ready");
    // A ready file left from an earlier Start would end the wait below at once, before the new
    // server serves.
    std::remove(readyFile.c_str());
    std::vector<std::string> arguments = {ProgramPath(), "--broker", options_.broker};
    if (options_.broker.rfind("file:", 0) != 0) {
        arguments.push_back("--port");
        arguments.push_back(std::to_string(options_.brokerPort));
    }
    const std::vector<std::string> rest = {"--request-queue",
                                           options_.requestQueue,
                                           "--data",
                                           DatabaseFile(),
                                           "--users",
                                           UsersFile(),
                                           "--workers",
                                           std::to_string(options_.workers),
                                           "--server-number",
                                           std::to_string(options_.serverNumber),
                                           "--transaction-timeout",
                                           std::to_string(options_.transactionTimeoutSeconds),
                                           "--ready-file",
                                           readyFile};
    arguments.insert(arguments.end(), rest.begin(), rest.end());
    if (!options_.brokerUser.empty()) {
        arguments.push_back("--broker-user");
        arguments.push_back(options_.brokerUser);
    }
    if (options_.acceptWithoutLogin) arguments.push_back("--accept-without-login");
    arguments.insert(arguments.end(), options_.extraArguments.begin(), options_.extraArguments.end());

    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The child's environment, built before fork: the test's own, with the broker
    // password set or removed.
    std::vector<std::string> environment;
    // An inherited password is dropped even when the options hold none, so the test's surroundings
    // cannot supply one to tervd through this variable.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::string_view(*entry).rfind("TERVD_BROKER_PASSWORD=", 0) != 0) environment.emplace_back(*entry);
    if (!options_.brokerPassword.empty()) environment.push_back("TERVD_BROKER_PASSWORD=" + options_.brokerPassword);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // O_APPEND keeps the text of earlier starts across a restart. O_CLOEXEC closes this descriptor
    // at execve, while the copies made by dup2 stay open as the child's output.
    const int log = open(LogFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) {
        *error = "cannot open the log file";
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(log);
        *error = "fork failed";
        return false;
    }
    if (pid == 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        // The child starts with no signal blocked, whatever the test's threads did.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(log);
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (access(readyFile.c_str(), F_OK) == 0) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has reaped the child, so pid_ is cleared before a later Stop or Kill can
            // signal that number.
            pid_ = -1;
            *error = "tervd exited before it was ready (status " + std::to_string(status) + "): " + LogText();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *error = "tervd was not ready within " + std::to_string(timeoutSeconds) + " s: " + LogText();
    Stop();
    return false;
}

int TervdProcess::Stop(int timeoutSeconds) {
    if (!Running()) return -1;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    while (true) {
        const pid_t reaped = waitpid(pid_, &status, WNOHANG);
        // An interrupted waitpid is tried again; another error, such as no such child, ends the
        // wait because nothing is left to reap.
        if (reaped == pid_ || (reaped < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    // The raw wait status, not the exit code: exit code 3 reads as 768 on Linux, and an end by
    // SIGKILL as 9.
    return status;
}

int TervdProcess::Kill() {
    if (!Running()) return -1;
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
    return status;
}

}  // namespace terv::test
