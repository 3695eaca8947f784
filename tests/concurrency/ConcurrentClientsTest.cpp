// Many threads of one process use the client library against one real tervd at the
// same time, over the SQLite queues and over Redis: sixteen threads, each with its own
// handle tracing into one dated directory, make synchronous calls, asynchronous calls
// collected out of order, read result sets across packages, run transactions,
// exchange publications and convert records, while other threads set the process-wide
// options and make, connect, disconnect and give back handles. Every answer is
// checked against its request, every trace file against its handle. The tsan build
// runs this suite under ThreadSanitizer, tervd included.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/concurrency/ThreadChecks.h"
#include "tests/e2e/SessionFixture.h"

namespace terv::concurrency {
namespace {

using e2e::Backend;
using e2e::BackendName;
using e2e::Session;

constexpr int kWorkers = 16;
constexpr int kChurners = 4;
constexpr int kRounds = 3;
constexpr int kOutstandingCalls = 3;
// Waits generous enough for a server slowed down by the sanitizer. A thread stops at
// its first finding, so that a server that stopped answering costs each thread one
// wait, not one per call.
constexpr int kCallTimeOutSeconds = 20;
constexpr int kReceiveSeconds = 20;

std::string Topic(int worker) { return "topic" + std::to_string(worker); }
std::string Publication(int worker, int round) {
    return "from " + std::to_string(worker) + " round " + std::to_string(round) + " &=@%";
}

// A text whose length and letters depend on the worker and the round, so that an
// answer given to the wrong request cannot pass for the right one.
std::string Note(int worker, int round) {
    std::string note(static_cast<std::size_t>(50 + (worker * 977 + round * 131) % 3000),
                     static_cast<char>('a' + (worker + round) % 26));
    return note + "&=@% " + std::to_string(worker) + "." + std::to_string(round);
}

std::string CellText(int worker, int row, int column) {
    return "w" + std::to_string(worker) + "r" + std::to_string(row) + "c" + std::to_string(column);
}

bool Connect(const Handle& h, Findings& findings) {
    TERVCLI_SetCliTimeOut(h.get(), kCallTimeOutSeconds);
    return findings.Check(TERVCLI_ConnectServer(h.get(), "BANK", "tester", "secret") == 0, "connect");
}

void SynchronousCall(const Handle& h, int worker, int round, Findings& findings) {
    const std::string note = Note(worker, round);
    TERVCLI_BeginWrite(h.get());
    TERVCLI_SetValue(h.get(), "worker", std::to_string(worker).c_str());
    TERVCLI_SetValue(h.get(), "round", std::to_string(round).c_str());
    TERVCLI_SetValue(h.get(), "note", note.c_str());
    if (!Succeeded(findings, h, TERVCLI_CallProgramAndCommit(h.get(), "echo"), "echo")) return;
    findings.Check(h.Value("worker") == std::to_string(worker), "echo worker " + h.Value("worker"));
    findings.Check(h.Value("round") == std::to_string(round), "echo round " + h.Value("round"));
    findings.Check(h.Value("note") == note, "echo note of round " + std::to_string(round));
}

// Sends kOutstandingCalls asynchronous calls, then collects their replies last first.
void AsynchronousCalls(const Handle& h, int worker, int round, Findings& findings) {
    MessageControl records[kOutstandingCalls];
    std::string marks[kOutstandingCalls];
    for (int call = 0; call < kOutstandingCalls; ++call) {
        records[call] = ZeroedRecord(kCallTimeOutSeconds);
        marks[call] = std::to_string(worker) + "." + std::to_string(round) + "." + std::to_string(call);
        TERVCLI_BeginWrite(h.get());
        TERVCLI_SetValue(h.get(), "mark", marks[call].c_str());
        if (!findings.Check(TERVCLI_ACallProgramAndCommit(h.get(), "echo", &records[call]) == 0, "send " + marks[call]))
            return;
    }
    for (int call = kOutstandingCalls - 1; call >= 0; --call) {
        const std::string sentId = records[call].msgId;
        if (!Succeeded(findings, h, TERVCLI_GetReply(h.get(), &records[call]), "reply " + marks[call])) continue;
        findings.Check(h.Value("mark") == marks[call], "reply of " + marks[call] + " carries " + h.Value("mark"));
        findings.Check((records[call].flags & 1) == 1, "last package of " + marks[call]);
        findings.Check(records[call].msgId == sentId, "message id of " + marks[call]);
    }
}

// Sends a table of the worker's own cells to "tables" with small packages and reads
// the result set back across them.
void ResultSetAcrossPackages(const Handle& h, int worker, int round, Findings& findings) {
    const int rows = 20 + worker + round;
    const std::string table = "T" + std::to_string(worker);
    TERVCLI_BeginWrite(h.get());
    TERVCLI_SetValue(h.get(), "package", "200");
    TERVCLI_RsCreate(h.get(), table.c_str(), 2, "left,right");
    for (int row = 1; row <= rows; ++row) {
        TERVCLI_RsAddRow(h.get());
        TERVCLI_RsSetCol(h.get(), 1, CellText(worker, row, 1).c_str());
        TERVCLI_RsSetCol(h.get(), 2, CellText(worker, row, 2).c_str());
        TERVCLI_RsSaveRow(h.get());
    }
    if (!Succeeded(findings, h, TERVCLI_CallProgramAndCommit(h.get(), "tables"), "tables")) return;
    if (!findings.Check(TERVCLI_RsOpen(h.get()) == 0, "open the result set")) return;
    char name[33] = {};
    TERVCLI_RsGetCursorName(h.get(), name, sizeof name);
    findings.Check(name == table, "result set " + std::string(name) + " for table " + table);
    int read = 0;
    int packageStarts = 0;
    std::string previousBody;
    while (TERVCLI_RsFetchRow(h.get()) == 0) {
        ++read;
        const std::string body = h.Body().substr(0, 40);
        if (body != previousBody) ++packageStarts;
        previousBody = body;
        if (!findings.Check(Cell(h, 1) == CellText(worker, read, 1) && Cell(h, 2) == CellText(worker, read, 2),
                            "row " + std::to_string(read) + " holds " + Cell(h, 1) + "," + Cell(h, 2)))
            break;
    }
    findings.Check(read == rows, "read " + std::to_string(read) + " of " + std::to_string(rows) + " rows");
    findings.Check(packageStarts > 1, "the answer came in one package");
    TERVCLI_RsClose(h.get());
}

// Publishes to the next worker's topic, then receives the previous worker's
// publication of the same round on the own one.
void ExchangePublications(const Handle& h, int worker, int round, MessageControl& subscription,
                          MessageControl& registration, Findings& findings) {
    const std::string next = Topic((worker + 1) % kWorkers);
    const std::string sent = Publication(worker, round);
    findings.Check(
        TERVCLI_Publish(h.get(), &registration, next.c_str(), sent.c_str(), static_cast<int>(sent.size())) == 0,
        "publish " + sent);
    std::vector<char> buffer(256);
    subscription.expiry = kReceiveSeconds;
    const int received =
        TERVCLI_ReceivePublication(h.get(), &subscription, buffer.data(), static_cast<int>(buffer.size()));
    const std::string expected = Publication((worker + kWorkers - 1) % kWorkers, round);
    if (findings.Check(received == 0, "receive in round " + std::to_string(round) + ": " + std::to_string(received)))
        findings.Check(buffer.data() == expected, "received '" + std::string(buffer.data()) + "' for " + expected);
}

// Converts a record of the worker's own values from big-endian to little-endian.
void ConvertRecord(const Handle& h, int worker, int round, Findings& findings) {
    const unsigned char low = static_cast<unsigned char>(worker), high = static_cast<unsigned char>(round);
    const unsigned char big[] = {high, low, 'w', 'r', 0x00, high, 0x00, low};
    unsigned char little[8] = {};
    const unsigned char expected[] = {low, high, 'w', 'r', low, 0x00, high, 0x00};
    const int result = TERVCLI_Convert(h.get(), "struct r { short s; char c[2]; int i; };", 1, big, 8, 0, little, 8, 0);
    findings.Check(result == 0 && std::memcmp(little, expected, sizeof expected) == 0,
                   "conversion in round " + std::to_string(round) + ": " + std::to_string(result));
}

std::string Account(int worker) { return "A" + std::to_string(worker); }

// Two deposits rolled back, then one committed, in transactions of several calls, while
// the other workers run theirs: the worker's account grows by the committed deposits
// only.
void Transactions(const Handle& h, int worker, int round, Findings& findings) {
    const std::string account = Account(worker), label = " in round " + std::to_string(round);
    const bool rolledBack =
        Succeeded(findings, h, CallWith(h, "deposit", {{"account", account}, {"amount", "1000"}}, false),
                  "deposit to roll back" + label) &&
        findings.Check(!h.SystemParam(TERVCLI_PARAM_TRANSACTION_ID).empty(), "no transaction id" + label) &&
        Succeeded(findings, h, CallWith(h, "deposit", {{"account", account}, {"amount", "2000"}}, false),
                  "second deposit to roll back" + label) &&
        Succeeded(findings, h, TERVCLI_RollBack(h.get()), "rollback" + label);
    const bool committed =
        rolledBack &&
        Succeeded(findings, h,
                  CallWith(h, "deposit", {{"account", account}, {"amount", std::to_string(worker + 1)}}, false),
                  "deposit to commit" + label) &&
        Succeeded(findings, h, TERVCLI_Commit(h.get()), "commit" + label);
    if (!committed) return;
    findings.Check(h.SystemParam(TERVCLI_PARAM_TRANSACTION_ID).empty(), "transaction left open" + label);
    if (Succeeded(findings, h, CallWith(h, "balance", {{"account", account}}, true), "balance" + label))
        findings.Check(h.Value("balance") == std::to_string((worker + 1) * (round + 1)),
                       "balance " + h.Value("balance") + label);
}

// The worker's session. All workers subscribe before the first publication and end
// their rounds before anyone unsubscribes (`together`), so that every publication
// finds its subscriber.
void Work(int worker, const std::string& traceTemplate, std::barrier<>& together, Findings& findings) {
    Handle h;
    h.Trace(traceTemplate);
    // Half the workers check every chunk's checksum and sequence, match answers by id
    // and chunk, and make their own message ids.
    if (worker % 2 == 1)
        for (const auto& [code, value] : {std::pair{TERVCLI_OPT_VERIFY_CHECKSUM, 1},
                                          {TERVCLI_OPT_VERIFY_SEQUENCE, 1},
                                          {TERVCLI_OPT_MATCH_SEQUENCE, 1},
                                          {TERVCLI_OPT_MIDDLEWARE_IDS, 0}}) {
            int setting = value;
            findings.Check(TERVCLI_SetOption(h.get(), code, &setting) == 0, "option " + std::to_string(code));
        }
    MessageControl subscription = ZeroedRecord(0), registration = ZeroedRecord(0);
    const bool ready =
        Connect(h, findings) &&
        Succeeded(findings, h, CallWith(h, "open", {{"account", Account(worker)}, {"initial", "0"}}, true),
                  "open the account") &&
        findings.Check(TERVCLI_Subscribe(h.get(), &subscription, Topic(worker).c_str(), "") == 0, "subscribe") &&
        findings.Check(TERVCLI_RegisterPublisher(h.get(), &registration, Topic((worker + 1) % kWorkers).c_str()) == 0,
                       "register");
    together.arrive_and_wait();
    for (int round = 0; round < kRounds && ready; ++round) {
        const std::function<void()> steps[] = {
            [&] { SynchronousCall(h, worker, round, findings); },
            [&] { AsynchronousCalls(h, worker, round, findings); },
            [&] { ResultSetAcrossPackages(h, worker, round, findings); },
            [&] { Transactions(h, worker, round, findings); },
            [&] { ExchangePublications(h, worker, round, subscription, registration, findings); },
            [&] { ConvertRecord(h, worker, round, findings); },
        };
        for (const auto& step : steps)
            if (findings.Clean()) step();
    }
    together.arrive_and_wait();
    if (!ready || !findings.Clean()) return;
    findings.Check(TERVCLI_Unsubscribe(h.get(), &subscription) == 0, "unsubscribe");
    findings.Check(TERVCLI_DeregisterPublisher(h.get(), &registration) == 0, "deregister");
    findings.Check(TERVCLI_DisConnect(h.get()) == 0, "disconnect");
}

// The C++ class: a connected object and a copy sharing it, given back at the same
// time by this thread and another one; the last of the two disconnects.
void SharedWrapper(const std::string& mark, Findings& findings) {
    auto original = std::make_unique<CTERVCli>();
    auto copy = std::make_unique<CTERVCli>();
    *copy = *original;
    original->SetCliTimeOut(kCallTimeOutSeconds);
    if (!findings.Check(copy->ConnectServer("BANK", "tester", "secret") == 0, mark + " connect")) return;
    original->BeginWrite();
    original->SetValue("mark", mark.c_str());
    char answered[64] = {};
    if (findings.Check(copy->CallProgramAndCommit("echo") == 0, mark + " echo") &&
        findings.Check(original->GetValue("mark", answered, sizeof answered - 1) == 0, mark + " value"))
        findings.Check(answered == mark, mark + " answered " + answered);
    std::thread other([&copy] { copy.reset(); });
    original.reset();
    other.join();
}

// Until the workers are done: a handle that only sets the process-wide options; one
// that connects twice (the second time over one middleware connection), calls each
// time and disconnects; a shared C++ object. Returns the number of cycles.
int Churn(int churner, const std::atomic<bool>& workersDone, Findings& findings) {
    int cycles = 0;
    while (!workersDone.load() && findings.Clean()) {
        {
            // The process-wide options, written with the values they have while the
            // other threads read them.
            Handle unused;
            int emptyValues = 1, refuseDisconnect = 0;
            findings.Check(TERVCLI_SetOption(unused.get(), TERVCLI_OPT_EMPTY_VALUES, &emptyValues) == 0 &&
                               TERVCLI_SetOption(unused.get(), TERVCLI_OPT_REFUSE_DISCONNECT, &refuseDisconnect) == 0,
                           "process-wide options");
        }
        const std::string mark = "churn " + std::to_string(churner) + "." + std::to_string(cycles);
        {
            Handle h;
            for (int connection = 0; connection < 2 && findings.Clean(); ++connection) {
                int single = connection;
                TERVCLI_SetOption(h.get(), TERVCLI_OPT_SINGLE_CONNECTION, &single);
                if (!Connect(h, findings)) break;
                EchoMark(h, mark + "." + std::to_string(connection), findings);
                findings.Check(TERVCLI_DisConnect(h.get()) == 0, mark + " disconnect");
            }
        }
        SharedWrapper(mark + ".shared", findings);
        ++cycles;
    }
    return cycles;
}

// The workers that a trace file's synchronous requests name.
std::set<std::string> WorkersNamedIn(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> workers;
    const std::string key = "worker=";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const std::size_t end = text.find('&', at);
        workers.insert(text.substr(at + key.size(), end == std::string::npos ? 0 : end - at - key.size()));
    }
    return workers;
}

// The sixteen handles traced into one dated directory (two when the run passed
// midnight), each into a file of its own that holds its own requests only.
void ExpectOneTraceFilePerWorker(const std::filesystem::path& traceRoot) {
    std::vector<std::filesystem::path> dated;
    for (const auto& entry : std::filesystem::directory_iterator(traceRoot)) dated.push_back(entry.path());
    ASSERT_TRUE(dated.size() == 1 || dated.size() == 2) << dated.size() << " dated directories under " << traceRoot;
    // A handle's file has the same name in every dated directory.
    std::map<std::string, std::set<std::string>> workersOfFile;
    for (const auto& directory : dated)
        for (const auto& entry : std::filesystem::directory_iterator(directory))
            workersOfFile[entry.path().filename().string()].merge(WorkersNamedIn(entry.path()));
    std::set<std::string> seen;
    for (const auto& [file, workers] : workersOfFile) {
        ASSERT_EQ(workers.size(), 1u) << file << " holds the requests of " << workers.size() << " workers";
        EXPECT_TRUE(seen.insert(*workers.begin()).second) << "two files of worker " << *workers.begin();
    }
    EXPECT_EQ(workersOfFile.size(), static_cast<std::size_t>(kWorkers));
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWorkers));
}

class ConcurrentClients : public e2e::LoadedServerTest {};

TEST_P(ConcurrentClients, SixteenHandlesCallReceiveAndFetchWhileOthersComeAndGo) {
    const std::filesystem::path traceRoot = std::filesystem::path(session_->Folder()) / "trace";
    const std::string traceTemplate = (traceRoot / "$d").string();
    std::barrier together(kWorkers);
    RunWorkersAndChurners(
        kWorkers, [&](int worker, Findings& findings) { Work(worker, traceTemplate, together, findings); }, kChurners,
        Churn);
    ExpectOneTraceFilePerWorker(traceRoot);

    // The server ran clean too: it stops with status 0, and a sanitizer's report in
    // its log (where its standard error goes) fails the test.
    const int status = session_->Server().Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "tervd status " << status;
    EXPECT_EQ(session_->Server().LogText().find("Sanitizer"), std::string::npos) << session_->Server().LogText();
}

INSTANTIATE_TEST_SUITE_P(Backends, ConcurrentClients, ::testing::Values(Backend::Sqlite, Backend::Redis),
                         [](const ::testing::TestParamInfo<Backend>& info) { return BackendName(info.param); });

}  // namespace
}  // namespace terv::concurrency
