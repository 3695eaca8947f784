/*
 * Runs child programs and gathers what they print. A ChildImage is prepared first, then the
 * process forks and the child goes straight to ExecChild, while the parent keeps the read ends of
 * the pipes. ReadSome moves arrived bytes into result_, WaitFor and Finish call it repeatedly
 * against a deadline, and WaitForExit reaps the child or kills it when the time is up.
 * RunOnTerminal follows the same course over one pseudo-terminal, so there standard output and
 * error arrive mixed.
 */
#include "tests/support/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace terv::test {

namespace {

// argv and envp for execve, built before fork.
struct ChildImage {
    std::vector<std::string> words;
    std::vector<std::string> variables;
    // These pointers lead into the strings above, so words and variables must not change after the
    // pointers are taken: a growing vector moves its strings and would leave argv and envp
    // dangling.
    std::vector<char*> argv;
    std::vector<char*> envp;

    explicit ChildImage(const ProgramRun& run) {
        words.push_back(run.program);
        for (const std::string& argument : run.arguments) words.push_back(argument);
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string variable = *entry;
            // A name is compared up to its '=', so an inherited PATH=/bin is dropped when the run
            // adds or removes PATH, instead of standing beside the new value.
            const std::string name = variable.substr(0, variable.find('='));
            bool replaced = false;
            for (const auto& [added, value] : run.environment) replaced = replaced || added == name;
            for (const std::string& removed : run.removedEnvironment) replaced = replaced || removed == name;
            if (!replaced) variables.push_back(variable);
        }
        for (const auto& [name, value] : run.environment) variables.push_back(name + "=" + value);
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
    }
};

// Runs in the forked child. _exit skips the exit handlers and the stdio buffers copied from the
// test process; status 126 means the folder could not be entered, 127 that execve failed.
[[noreturn]] void ExecChild(const ProgramRun& run, ChildImage& image) {
    if (!run.folder.empty() && chdir(run.folder.c_str()) != 0) _exit(126);
    execve(image.argv[0], image.argv.data(), image.envp.data());
    _exit(127);
}

int WaitForExit(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Held at 0 once the deadline has passed, because poll takes a negative time as waiting without
// end.
int RemainingMilliseconds(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

RunningProgram::RunningProgram(const ProgramRun& run) : timeLimitSeconds_(run.timeLimitSeconds) {
    ChildImage image(run);
    int input[2], output[2], error[2];
    if (pipe(input) != 0 || pipe(output) != 0 || pipe(error) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        dup2(error[1], STDERR_FILENO);
        // The child must drop its copy of input[1] too, or its standard input would stay open and
        // never reach its end.
        for (const int descriptor : {input[0], input[1], output[0], output[1], error[0], error[1]}) close(descriptor);
        ExecChild(run, image);
    }
    // With these copies left open in the parent, its reads would not reach end of file after the
    // child exits, and ReadSome would not return false.
    close(input[0]);
    close(output[1]);
    close(error[1]);
    output_ = output[0];
    error_ = error[0];
    // The input is small: written at once, then closed so that the child sees its end
    // (a child that exits without reading it must not stop the test with SIGPIPE).
    signal(SIGPIPE, SIG_IGN);
    if (!run.input.empty()) {
        [[maybe_unused]] const ssize_t written = write(input[1], run.input.data(), run.input.size());
    }
    close(input[1]);
}

RunningProgram::~RunningProgram() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
    if (error_ >= 0) close(error_);
}

bool RunningProgram::ReadSome(int milliseconds) {
    pollfd descriptors[2] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}};
    if (output_ < 0 && error_ < 0) return false;
    // A time-out counts as true, since a stream is still open; the callers check the deadline.
    // poll skips a descriptor of -1, so one stream can close before the other.
    if (poll(descriptors, 2, milliseconds) <= 0) return true;
    int* owners[2] = {&output_, &error_};
    std::string* targets[2] = {&result_.out, &result_.err};
    for (int i = 0; i < 2; ++i) {
        if (descriptors[i].fd < 0 || descriptors[i].revents == 0) continue;
        char buffer[65536];
        const ssize_t count = read(descriptors[i].fd, buffer, sizeof buffer);
        if (count > 0) {
            targets[i]->append(buffer, static_cast<std::size_t>(count));
        } else {
            close(*owners[i]);
            *owners[i] = -1;
        }
    }
    return true;
}

// `stream` is result_.out or result_.err, which ReadSome extends, so text that arrived during an
// earlier wait is found at once.
bool RunningProgram::WaitFor(const std::string& stream, const std::string& text, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (stream.find(text) == std::string::npos) {
        const int left = RemainingMilliseconds(deadline);
        if (left == 0 || !ReadSome(left)) return false;
    }
    return true;
}

void RunningProgram::Signal(int signalNumber) {
    if (pid_ > 0) kill(pid_, signalNumber);
}

ProgramResult RunningProgram::Finish() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds_);
    while (RemainingMilliseconds(deadline) > 0 && ReadSome(RemainingMilliseconds(deadline))) {}
    if (pid_ > 0) result_.exitStatus = WaitForExit(pid_, deadline);
    // The child is reaped; -1 keeps the destructor from signalling a process number that may be in
    // use again.
    pid_ = -1;
    return result_;
}

ProgramResult RunProgram(const ProgramRun& run) { return RunningProgram(run).Finish(); }

ProgramResult RunOnTerminal(const ProgramRun& run, const std::string& prompt, const std::string& line) {
    ChildImage image(run);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return {};
    if (pid == 0) ExecChild(run, image);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeLimitSeconds);
    ProgramResult result;
    bool typed = false;
    pollfd descriptor{terminal, POLLIN, 0};
    while (RemainingMilliseconds(deadline) > 0) {
        if (poll(&descriptor, 1, RemainingMilliseconds(deadline)) <= 0) break;
        char buffer[4096];
        const ssize_t count = read(terminal, buffer, sizeof buffer);
        if (count <= 0) break;  // EIO once the child has closed the terminal
        result.out.append(buffer, static_cast<std::size_t>(count));
        // The prompt is compared with the end of all output so far, so it is recognised even when
        // it arrives in two reads. Once the line is typed, a later prompt gets no answer.
        if (!typed && result.out.size() >= prompt.size() &&
            result.out.compare(result.out.size() - prompt.size(), prompt.size(), prompt) == 0) {
            const std::string typedLine = line + "\n";
            typed = write(terminal, typedLine.data(), typedLine.size()) == static_cast<ssize_t>(typedLine.size());
        }
    }
    close(terminal);
    result.exitStatus = WaitForExit(pid, deadline);
    return result;
}

}  // namespace terv::test
