// tervd on the embedded broker under requests no client library would send: chunks
// shorter than a header, lengths that lie, garbage headers, bad checksums and
// sequence numbers, a chunk far larger than a client puts, requests larger than the
// server takes, requests whose last chunk never comes and requests put so slowly that
// they would hold a worker. Each gets its refusal, the server keeps serving a
// well-formed client correctly afterwards, its memory stays flat over many rounds,
// and no chunk of a refused request is left on the queue.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/SessionFixture.h"
#include "tests/server/RawClient.h"
#include "transport/Chunking.h"
#include "transport/MessageHeader.h"

namespace terv::e2e {
namespace {

using test::MakeRequestChunks;
using test::RawAnswer;
using test::RawClient;

constexpr const char* kUser = "tester";
constexpr const char* kPassword = "secret";
constexpr int kMaxRequestBytes = 100000;
constexpr int kRequestWaitSeconds = 2;

// The resident memory of a process in KiB, from /proc; -1 when it cannot be read.
long ResidentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Messages on a queue of the embedded broker's file; -1 when the file cannot be read.
long long MessagesOnQueue(const std::string& queueFile, const std::string& queue) {
    sqlite3* database = nullptr;
    long long count = -1;
    if (sqlite3_open_v2(queueFile.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(database, "SELECT count(*) FROM messages WHERE queue = ?1", -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, queue.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(database);
    return count;
}

struct MalformedCase {
    const char* what;
    std::vector<std::string> chunks;
    // The return code the server answers with.
    int code;
};

class MalformedChunks : public ::testing::Test {
protected:
    void SetUp() override {
        // In the sanitizer build freed memory waits in a quarantine of up to 256 MiB,
        // which would read as growth: the server runs without one (other builds ignore
        // the variable).
        const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
        std::string options = sanitizerOptions != nullptr ? sanitizerOptions : "";
        setenv("ASAN_OPTIONS", (options + (options.empty() ? "" : ":") + "quarantine_size_mb=0").c_str(), 1);
        session_.WriteConfiguration({session_.GoodServer()});
        std::string error;
        ASSERT_TRUE(
            session_.StartServer(&error, {"--chunk-wait", "1", "--request-wait", std::to_string(kRequestWaitSeconds),
                                          "--max-request-bytes", std::to_string(kMaxRequestBytes)}))
            << error;
        if (sanitizerOptions != nullptr) {
            setenv("ASAN_OPTIONS", options.c_str(), 1);
        } else {
            unsetenv("ASAN_OPTIONS");
        }
        raw_ = std::make_unique<RawClient>(session_.Server().Options().broker, 0, "BANK.REQ", "MALFORMED.ANS");
        ASSERT_TRUE(raw_->Connect(&error)) << error;
        login_ = raw_->Login(kUser, kPassword);
        ASSERT_GT(login_, 0);
    }

    std::vector<std::string> Chunks(std::string_view body, std::size_t maxChunkBody = kMaxRequestChunkBody) const {
        return MakeRequestChunks(RawClient::MakeHeader(2, 0, login_, kUser, kPassword, "echo"), body, maxChunkBody);
    }

    std::vector<MalformedCase> Cases() const {
        std::vector<MalformedCase> cases;
        const std::string body = "_CA=2.3&big=" + std::string(9000, 'x');
        cases.push_back({"a chunk shorter than a header", {std::string("01204", 5) + std::string(40, '0')}, 1005});
        std::vector<std::string> lying = Chunks("a=1");
        WriteNumberField(lying[0].data(), header_field::kBodyLength, 500);
        StoreChecksum(lying[0].data(), lying[0].size());
        cases.push_back({"a body length beyond the bytes that follow", lying, 1005});
        std::vector<std::string> negative = Chunks("a=1");
        WriteNumberField(negative[0].data(), header_field::kBodyLength, -1);
        cases.push_back({"a negative body length", negative, 1005});
        std::vector<std::string> checksum = Chunks(body);
        checksum[0][kHeaderSize + 3] = 'y';
        cases.push_back({"a bad checksum on the first of three chunks", checksum, 1006});
        std::vector<std::string> sequence = Chunks(body);
        WriteNumberField(sequence[1].data(), header_field::kChunkSequence, 5);
        StoreChecksum(sequence[1].data(), sequence[1].size());
        cases.push_back({"a chunk carrying another sequence number", sequence, 1005});
        std::string garbage(kHeaderSize + 20, '\xfe');
        cases.push_back({"a header of garbage bytes", {garbage}, 1006});
        std::vector<std::string> truncated = Chunks(body);
        truncated.pop_back();
        cases.push_back({"a request whose last chunk never comes", truncated, 1009});
        cases.push_back(
            {"a request larger than the server takes", Chunks(std::string(kMaxRequestBytes + 5000, 'w')), 1010});
        // One chunk of 1 MiB, far more than a get offers: taken all the same, and read
        // as far as its five-digit length field says.
        cases.push_back({"a chunk of 1 MiB", Chunks(std::string(1 << 20, 'h'), 1 << 20), 0});
        return cases;
    }

    // Sends every case once; each must be answered with its refusal.
    void SendEveryCase() {
        for (const MalformedCase& c : Cases()) {
            SCOPED_TRACE(c.what);
            std::string messageId;
            ASSERT_EQ(raw_->SendChunks(c.chunks, &messageId), 0);
            const RawAnswer answer = raw_->Receive(messageId);
            ASSERT_EQ(answer.reason, 0);
            EXPECT_EQ(answer.Last().returnCode, c.code);
            EXPECT_EQ(answer.body.rfind("_ERRNO=" + std::to_string(c.code) + "&_ERRMSG=", 0), 0u) << answer.body;
        }
    }

    // A call of the client library, checked value by value.
    void WellFormedCallIsAnswered() {
        test::Handle h;
        ASSERT_EQ(TERVCLI_ConnectServer(h.get(), "BANK", kUser, kPassword), 0);
        TERVCLI_BeginWrite(h.get());
        TERVCLI_SetValue(h.get(), "note", "still & serving");
        ASSERT_EQ(TERVCLI_CallProgram(h.get(), "echo"), 0);
        EXPECT_EQ(h.Value("note"), "still & serving");
        EXPECT_EQ(h.Value("_ERRNO"), "0");
        EXPECT_EQ(TERVCLI_DisConnect(h.get()), 0);
    }

    Session session_{Backend::Sqlite};
    std::unique_ptr<RawClient> raw_;
    int login_ = 0;
};

TEST_F(MalformedChunks, EachIsRefusedAndAWellFormedClientIsServedAfterwards) {
    SendEveryCase();
    WellFormedCallIsAnswered();
    EXPECT_TRUE(session_.Server().Running());
}

TEST_F(MalformedChunks, ARequestWhoseChunksTakeLongerThanTheRequestWaitIsRefused) {
    // Each chunk comes within the chunk wait of the one before, but all of them take
    // longer than the request wait: the worker gives up at the request wait.
    const std::vector<std::string> chunks = Chunks(std::string(8 * kMaxRequestChunkBody, 'd'));
    ASSERT_EQ(chunks.size(), 8u);
    std::string messageId;
    ASSERT_EQ(raw_->SendChunks(chunks, &messageId,
                               [](std::size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(600)); }),
              0);
    const RawAnswer answer = raw_->Receive(messageId);
    ASSERT_EQ(answer.reason, 0);
    EXPECT_EQ(answer.Last().returnCode, 1009);
    EXPECT_EQ(answer.body.rfind("_ERRNO=1009&_ERRMSG=", 0), 0u) << answer.body;
    EXPECT_NE(answer.body.find("after 2 s"), std::string::npos) << answer.body;
    WellFormedCallIsAnswered();
}

TEST_F(MalformedChunks, ManyRoundsLeaveMemoryFlatAndNothingOnTheRequestQueue) {
    // The first rounds warm the server up (database pages, buffers, caches).
    for (int round = 0; round < 3; ++round) SendEveryCase();
    const long before = ResidentKilobytes(session_.Server().Pid());
    ASSERT_GT(before, 0);
    for (int round = 0; round < 12; ++round) SendEveryCase();
    const long after = ResidentKilobytes(session_.Server().Pid());
    // Twelve rounds carry about 14 MiB of requests; a server that kept any of it would
    // grow by far more than this.
    EXPECT_LT(after - before, 8 * 1024) << "resident KiB before " << before << ", after " << after;
    EXPECT_EQ(MessagesOnQueue(session_.Folder() + "/queues.db", "BANK.REQ"), 0);
    WellFormedCallIsAnswered();
}

}  // namespace
}  // namespace terv::e2e
