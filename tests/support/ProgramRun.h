// Test helper: runs a real program as a child process, in a given folder, with extra
// environment variables and a given standard input, and gives back its exit status,
// standard output and standard error. RunOnTerminal runs it on a pseudo-terminal and
// types a line when a prompt appears, for the tests of prompts. Used by the tests of
// tervcall and of the examples; never leaves a child behind (a child running longer
// than its time limit is killed).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace terv::test {

struct ProgramResult {
    int exitStatus = -1;  // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

struct ProgramRun {
    std::string program;
    std::vector<std::string> arguments;
    std::string folder;                                            // the child's working directory; empty: the test's
    std::vector<std::pair<std::string, std::string>> environment;  // added to the test's own
    std::vector<std::string> removedEnvironment;                   // taken out of it
    std::string input;                                             // standard input
    int timeLimitSeconds = 60;
};

ProgramResult RunProgram(const ProgramRun& run);

// A program started in the background with the run's standard input: its output is
// watched for a text,
// it can be sent a signal, and Finish collects the rest and its exit status. The
// destructor kills and reaps a child still running.
class RunningProgram {
public:
    explicit RunningProgram(const ProgramRun& run);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool Started() const { return pid_ > 0; }
    // Read the output until standard error (standard output) holds `text`; false when
    // the program ends or the seconds pass first.
    bool WaitForError(const std::string& text, int seconds) { return WaitFor(result_.err, text, seconds); }
    bool WaitForOutput(const std::string& text, int seconds) { return WaitFor(result_.out, text, seconds); }
    void Signal(int signalNumber);
    // Reads everything up to the program's end (at most the run's time limit).
    ProgramResult Finish();

private:
    bool WaitFor(const std::string& stream, const std::string& text, int seconds);
    // Reads what is there within `milliseconds`; false when both streams are closed.
    bool ReadSome(int milliseconds);

    int pid_ = -1;
    int output_ = -1;
    int error_ = -1;
    int timeLimitSeconds_;
    ProgramResult result_;
};

// Runs the program on a pseudo-terminal (standard input, output and error); when
// the output so far ends with `prompt`, types `line` and a newline. Everything the
// terminal showed is in `out`.
ProgramResult RunOnTerminal(const ProgramRun& run, const std::string& prompt, const std::string& line);

}  // namespace terv::test
