// Many threads of one process, each with its own handle on the in-process driver (no
// broker, no server process), use one SQLite data file at the same time: calls,
// asynchronous calls collected after a synchronous one, result sets read across
// packages and deposits committed to each thread's own account, while other threads
// load and unload the driver by making, connecting and giving back handles. Every
// answer is checked against its request. Run under ThreadSanitizer by the tsan build.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tervcrypt/tervcrypt.h"
#include "tests/concurrency/ThreadChecks.h"
#include "tests/support/TemporaryFolder.h"

namespace terv::concurrency {
namespace {

constexpr int kWorkers = 8;
constexpr int kChurners = 2;
constexpr int kRounds = 4;

std::string Account(int worker) { return "P" + std::to_string(worker); }

// Rows of `rows` rows and 2 columns in packages of about 500 bytes, read to the end.
void RowsAcrossPackages(const Handle& h, int rows, const std::string& label, Findings& findings) {
    if (!Succeeded(findings, h,
                   CallWith(h, "rows", {{"rows", std::to_string(rows)}, {"cols", "2"}, {"package", "500"}}, true),
                   "rows" + label))
        return;
    if (!findings.Check(TERVCLI_RsOpen(h.get()) == 0, "open the result set" + label)) return;
    int read = 0;
    while (TERVCLI_RsFetchRow(h.get()) == 0) {
        ++read;
        const std::string expected = "r" + std::to_string(read) + "c2";
        if (!findings.Check(Cell(h, 2) == expected, "row " + std::to_string(read) + " holds " + Cell(h, 2) + label))
            return;
    }
    findings.Check(read == rows, "read " + std::to_string(read) + " of " + std::to_string(rows) + " rows" + label);
}

// An asynchronous call, a synchronous one while it waits, then its reply.
void AsynchronousAroundSynchronous(const Handle& h, const std::string& mark, Findings& findings) {
    MessageControl control = ZeroedRecord(20);
    TERVCLI_BeginWrite(h.get());
    TERVCLI_SetValue(h.get(), "asked", (mark + " later").c_str());
    if (!Succeeded(findings, h, TERVCLI_ACallProgramAndCommit(h.get(), "echo", &control), "send" + mark)) return;
    EchoMark(h, mark + " now", findings);
    if (Succeeded(findings, h, TERVCLI_GetReply(h.get(), &control), "reply" + mark))
        findings.Check(h.Value("asked") == mark + " later", "reply" + mark + " carries " + h.Value("asked"));
}

class InProcessClients : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string usersFile = folder_.File("users");
        std::ofstream users(usersFile);
        char enciphered[45] = {};
        EncryptPassword("tester", "secret", enciphered, 44);
        users << "tester:" << enciphered << '\n';
        ASSERT_TRUE(users.flush());
        std::strcpy(entry_.driverName, "BANK");
        std::strcpy(entry_.libraryPath, TERV_INPROCESS_DRIVER);
        std::strcpy(entry_.factoryName, "InProcessDriverTable");
        const std::string openText = "data=" + folder_.File("bank.db") + ";users=" + usersFile;
        ASSERT_LT(openText.size(), sizeof entry_.openText);
        std::strcpy(entry_.openText, openText.c_str());
    }

    // Points the handle at the driver (client-made ids, so that replies can be
    // collected) and connects it.
    bool Connect(const Handle& h, Findings& findings) const {
        int clientIds = 0;
        DriverEntry entry = entry_;
        return findings.Check(TERVCLI_SetOption(h.get(), TERVCLI_OPT_MIDDLEWARE_IDS, &clientIds) == 0, "ids option") &&
               findings.Check(TERVCLI_SetOptions(h.get(), TERVCLI_OPT_DRIVER_TABLE, &entry, sizeof entry) == 0,
                              "driver option") &&
               findings.Check(TERVCLI_ConnectServer(h.get(), "BANK", "tester", "secret") == 0, "connect");
    }

    void Work(int worker, Findings& findings) const {
        Handle h;
        if (!Connect(h, findings)) return;
        const std::string account = Account(worker);
        if (!Succeeded(findings, h, CallWith(h, "open", {{"account", account}, {"initial", "0"}}, true), "open"))
            return;
        for (int round = 0; round < kRounds && findings.Clean(); ++round) {
            const std::string label = " " + std::to_string(worker) + "." + std::to_string(round);
            EchoMark(h, "echo" + label, findings);
            AsynchronousAroundSynchronous(h, label, findings);
            RowsAcrossPackages(h, 100 + worker * 10 + round, label, findings);
            if (Succeeded(findings, h,
                          CallWith(h, "deposit", {{"account", account}, {"amount", std::to_string(worker + 1)}}, true),
                          "deposit" + label) &&
                Succeeded(findings, h, CallWith(h, "balance", {{"account", account}}, true), "balance" + label))
                findings.Check(h.Value("balance") == std::to_string((worker + 1) * (round + 1)),
                               "balance " + h.Value("balance") + label);
        }
        findings.Check(TERVCLI_DisConnect(h.get()) == 0, "disconnect");
    }

    // Until the workers are done: a handle that loads the driver, calls once and
    // gives it back. Returns the number of cycles.
    int Churn(int churner, const std::atomic<bool>& workersDone, Findings& findings) const {
        int cycles = 0;
        while (!workersDone.load() && findings.Clean()) {
            Handle h;
            if (!Connect(h, findings)) break;
            EchoMark(h, "churn " + std::to_string(churner) + "." + std::to_string(cycles), findings);
            ++cycles;
        }
        return cycles;
    }

    test::TemporaryFolder folder_{"terv-inprocess-threads"};
    DriverEntry entry_{};
};

TEST_F(InProcessClients, EightHandlesShareOneDataFileWhileOthersLoadAndUnloadTheDriver) {
    RunWorkersAndChurners(
        kWorkers, [this](int worker, Findings& findings) { Work(worker, findings); }, kChurners,
        [this](int churner, const std::atomic<bool>& workersDone, Findings& findings) {
            return Churn(churner, workersDone, findings);
        });
}

}  // namespace
}  // namespace terv::concurrency
