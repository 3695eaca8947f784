/*
 * Runs worker and churner threads side by side and turns what they noted into test failures. The
 * calling thread sets up the result slots, starts the threads, joins them and only then reads the
 * slots, so no lock guards them. The call helpers pass their outcome through Succeeded into the
 * caller's Findings, and its return value lets a thread skip steps that depend on a failed call.
 */
#include "tests/concurrency/ThreadChecks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace terv::concurrency {

bool Findings::Check(bool held, const std::string& what) {
    if (!held) texts_.push_back(who_ + ": " + what);
    return held;
}

std::vector<Findings> FindingsOf(const std::string& role, int threads) {
    std::vector<Findings> findings;
    for (int i = 0; i < threads; ++i) findings.emplace_back(role + " " + std::to_string(i));
    return findings;
}

void Report(const std::vector<Findings>& threads) {
    for (const Findings& findings : threads)
        for (const std::string& text : findings.Texts()) ADD_FAILURE() << text;
}

void RunWorkersAndChurners(int workers, const WorkFunction& work, int churners, const ChurnFunction& churn) {
    std::vector<Findings> workerFindings = FindingsOf("worker", workers);
    std::vector<Findings> churnerFindings = FindingsOf("churner", churners);
    std::atomic<bool> workersDone{false};
    // Each thread writes only the element at its own index, and none of these vectors is resized
    // once threads run, so the captured references stay valid.
    std::vector<int> cycles(static_cast<std::size_t>(churners), 0);
    std::vector<std::thread> churnerThreads, workerThreads;
    for (int i = 0; i < churners; ++i)
        churnerThreads.emplace_back([&, i] { cycles[i] = churn(i, workersDone, churnerFindings[i]); });
    for (int i = 0; i < workers; ++i) workerThreads.emplace_back([&, i] { work(i, workerFindings[i]); });
    for (std::thread& thread : workerThreads) thread.join();
    // Must come after the workers' joins and before the churners': a churner that loops until this
    // flag is set would otherwise never end, and its join would hang.
    workersDone.store(true);
    for (std::thread& thread : churnerThreads) thread.join();
    Report(workerFindings);
    Report(churnerFindings);
    for (int i = 0; i < churners; ++i) EXPECT_GT(cycles[i], 0) << "churner " << i << " made no cycle";
}

bool Succeeded(Findings& findings, const Handle& h, int result, const std::string& what) {
    // The text is built on success too, so the body is read after every call checked here.
    return findings.Check(result == 0, what + " gave " + std::to_string(result) + ": " + h.Body().substr(0, 200));
}

int CallWith(const Handle& h, const char* program, const std::vector<std::pair<std::string, std::string>>& pairs,
             bool commit) {
    TERVCLI_BeginWrite(h.get());
    for (const auto& [key, value] : pairs) TERVCLI_SetValue(h.get(), key.c_str(), value.c_str());
    // Without commit, the transaction is left for the caller to end with TERVCLI_Commit or
    // TERVCLI_RollBack.
    return commit ? TERVCLI_CallProgramAndCommit(h.get(), program) : TERVCLI_CallProgram(h.get(), program);
}

void EchoMark(const Handle& h, const std::string& mark, Findings& findings) {
    if (Succeeded(findings, h, CallWith(h, "echo", {{"mark", mark}}, true), mark))
        findings.Check(h.Value("mark") == mark, mark + " answered " + h.Value("mark"));
}

std::string Cell(const Handle& h, int column) {
    std::vector<char> out(256);
    const int result = TERVCLI_RsGetCol(h.get(), column, out.data());
    // A result of 5 gives "<5>", so a failed read shows up as a mismatch in the caller's
    // comparison.
    return result == 0 ? std::string(out.data()) : "<" + std::to_string(result) + ">";
}

MessageControl ZeroedRecord(int expiry) {
    MessageControl control;
    std::memset(&control, 0, sizeof control);
    // Set after the memset, which would wipe it.
    control.expiry = expiry;
    return control;
}

}  // namespace terv::concurrency
