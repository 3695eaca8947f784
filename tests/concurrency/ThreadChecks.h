// Checks made on the threads of the concurrency suite: each thread keeps what it found
// wrong in its own Findings, and the test's own thread reports them after the join, so
// that no thread but the test's touches GoogleTest's results. Also the few calls every
// thread of the suite makes, through the exported functions only.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "TERVCli.h"
#include "tests/support/LibraryHandle.h"

namespace terv::concurrency {

using test::Handle;

class Findings {
public:
    explicit Findings(std::string who) : who_(std::move(who)) {}
    // Records `what` when `held` is false; returns `held`.
    bool Check(bool held, const std::string& what);
    bool Clean() const { return texts_.empty(); }
    const std::vector<std::string>& Texts() const { return texts_; }

private:
    std::string who_;
    std::vector<std::string> texts_;
};

// One Findings per thread, named "<role> <number>".
std::vector<Findings> FindingsOf(const std::string& role, int threads);
// Fails the running test once for every finding of every thread.
void Report(const std::vector<Findings>& threads);

// Runs `workers` threads of work(number, findings) while `churners` threads run
// churn(number, workersDone, findings), which returns its number of cycles, until
// every worker has returned; then reports every thread's findings, and fails the test
// for a churner that made no cycle.
using WorkFunction = std::function<void(int worker, Findings& findings)>;
using ChurnFunction = std::function<int(int churner, const std::atomic<bool>& workersDone, Findings& findings)>;
void RunWorkersAndChurners(int workers, const WorkFunction& work, int churners, const ChurnFunction& churn);

// Records a call that did not give 0, with its result and the start of the answer it
// left (read after the call).
bool Succeeded(Findings& findings, const Handle& h, int result, const std::string& what);

// Writes a body of the pairs and calls the program, committing with the call or not.
int CallWith(const Handle& h, const char* program, const std::vector<std::pair<std::string, std::string>>& pairs,
             bool commit);
// Echoes `mark` and checks that it came back.
void EchoMark(const Handle& h, const std::string& mark, Findings& findings);

// The text of a column of the current result-set row; "<code>" on failure.
std::string Cell(const Handle& h, int column);
// A zeroed MessageControl record with the given expiry, as an application makes one.
MessageControl ZeroedRecord(int expiry);

}  // namespace terv::concurrency
