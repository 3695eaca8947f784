// The trace log on a full file system: a client process whose file-size limit stops its
// trace file from growing (as a full disk would) goes on calling the real tervd over
// Redis. What the caller sees: every call succeeds with its own answer, nothing hangs
// or crashes, and the trace file holds whole records only (a record that does not fit
// is left out entirely); once there is room again records are written again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/SessionFixture.h"
#include "tests/faults/TokenEcho.h"
#include "tests/support/FileSizeLimit.h"
#include "transport/MessageHeader.h"

namespace terv::e2e {
namespace {

// The trace file may grow to this many bytes while the limit holds.
constexpr off_t kTraceLimit = 48 * 1024;
// Calls while the limit holds: their records need several times the limit.
constexpr int kLimitedCalls = 30;
// Calls once the room is back.
constexpr int kLaterCalls = 2;
// Filler that makes each record a few KiB long.
const std::string kFiller(2500, 'f');

struct TraceRecord {
    std::string tag;
    std::string header;
    std::string body;
};

// Reads a trace file record by record, each taken exactly as long as its header says
// (a "send" header holds the body length, a "recv" header the whole length with the
// header); *rest receives what is left over where no whole record follows.
std::vector<TraceRecord> ReadRecords(const std::string& text, std::string* rest) {
    static const std::regex head(R"(\d{14} \[[ \d]{6}\] \[[ \d]{6}\] (send|recv):)");
    std::vector<TraceRecord> records;
    std::size_t position = 0;
    for (;;) {
        rest->assign(text, position);
        std::smatch match;
        if (!std::regex_search(rest->cbegin(), rest->cend(), match, head, std::regex_constants::match_continuous))
            return records;
        TraceRecord record;
        record.tag = match[1];
        const std::size_t headerStart = position + static_cast<std::size_t>(match.length(0));
        if (text.size() < headerStart + kHeaderSize) return records;
        record.header = text.substr(headerStart, kHeaderSize);
        const long length =
            std::stol(record.header.substr(header_field::kBodyLength.offset, header_field::kBodyLength.width));
        const std::size_t bodyLength = static_cast<std::size_t>(record.tag == "send" ? length : length - kHeaderSize);
        const std::size_t end = headerStart + kHeaderSize + bodyLength;
        if (text.size() < end + 1 || text[end] != '\n') return records;
        record.body = text.substr(headerStart + kHeaderSize, bodyLength);
        records.push_back(std::move(record));
        position = end + 1;
    }
}

using test::EchoLines;
using test::Token;

TEST(TraceOnFullFileSystem, CallsSucceedAndTheTraceFileHoldsWholeRecordsOnly) {
    Session session(Backend::Redis);
    session.WriteConfiguration({session.GoodServer()});
    std::string error;
    ASSERT_TRUE(session.StartServer(&error, {"--quiet"})) << error;
    const std::string traceDirectory = session.Folder() + "/trace";

    const test::ChildOutcome outcome = test::RunInChild(
        [&] {
            test::Handle h;
            h.Trace(traceDirectory);
            std::string report =
                "connect " + std::to_string(TERVCLI_ConnectServer(h.get(), "BANK", "tester", "secret")) + "\n";
            if (!test::LimitFileSize(kTraceLimit)) return report + "no limit\n";
            report += EchoLines(h, 0, kLimitedCalls, kFiller);
            if (!test::LiftFileSizeLimit()) return report + "limit kept\n";
            report += EchoLines(h, kLimitedCalls, kLaterCalls, kFiller);
            return report;
        },
        120);
    ASSERT_TRUE(outcome.exited && outcome.exitStatus == 0) << test::Describe(outcome) << "\n" << outcome.report;
    std::string expected = "connect 0\n";
    for (int call = 0; call < kLimitedCalls + kLaterCalls; ++call)
        expected += std::to_string(call) + " 0 " + Token(call) + "\n";
    EXPECT_EQ(outcome.report, expected);

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(traceDirectory)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    std::ifstream file(files[0], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string rest;
    const std::vector<TraceRecord> records = ReadRecords(text, &rest);
    EXPECT_EQ(rest.size(), 0u) << "a cut record: " << rest.substr(0, 200);
    // The login's two records, then the calls' records in order: each call's request
    // and answer, up to where the limit stopped them, then the later calls' own.
    ASSERT_GE(records.size(), 2u + 2 * kLaterCalls);
    std::size_t limitedBytes = 0;
    int lastCall = -1;
    for (std::size_t index = 2; index < records.size(); ++index) {
        const std::string& body = records[index].body;
        const std::size_t found = body.find("token=call-");
        ASSERT_NE(found, std::string::npos) << index;
        const int call = std::stoi(body.substr(found + 11));
        EXPECT_GE(call, lastCall) << "records out of order";
        lastCall = call;
        if (call < kLimitedCalls) limitedBytes = text.find(body) + body.size() + 1;
    }
    EXPECT_LE(limitedBytes, static_cast<std::size_t>(kTraceLimit)) << "records written past the limit";
    const std::size_t firstLater = records.size() - 2 * kLaterCalls;
    for (int later = 0; later < 2 * kLaterCalls; ++later) {
        const TraceRecord& record = records[firstLater + static_cast<std::size_t>(later)];
        EXPECT_EQ(record.tag, later % 2 == 0 ? "send" : "recv") << later;
        EXPECT_NE(record.body.find("token=" + Token(kLimitedCalls + later / 2) + "&"), std::string::npos) << later;
    }
}

}  // namespace
}  // namespace terv::e2e
