// tervcall run as a real program, as a new user runs it: a fresh folder holding the
// example ini files of docs/examples, the real tervd serving the group BANK over the
// embedded broker or a real redis-server, and the password in the environment.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "TERVCliCodes.h"
#include "tests/platform/vmsg/VmsgTestSupport.h"
#include "tests/support/ExampleSession.h"
#include "tests/support/ProgramRun.h"

namespace {

using terv::test::ProgramResult;
using terv::test::ProgramRun;

enum class Backend { Sqlite, Redis };

constexpr const char* kUser = "teller";
constexpr const char* kPassword = "pw-Kq7!x";

using terv::test::ReadText;
using terv::test::WithIniValue;

class Tervcall : public testing::TestWithParam<Backend> {
protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs against a server
    // that did not start.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(session_.StartServer(&error)) << error;
    }

    // Only prepares the run: a test can still change folder, environment or input before it hands
    // the run to RunProgram, RunOnTerminal or RunningProgram. The password travels in the
    // environment and so stays out of the argument list.
    ProgramRun Run(std::vector<std::string> arguments) const {
        ProgramRun run;
        run.program = TERVCALL_PROGRAM_FILE;
        // The test's own flags come last, so that they win over these.
        run.arguments = {"--group", "BANK", "--user", kUser};
        run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
        run.folder = folder_.Path().string();
        run.environment = {{"TERVCALL_PASSWORD", kPassword}};
        return run;
    }

    ProgramResult Call(std::vector<std::string> arguments) const { return terv::test::RunProgram(Run(arguments)); }

    // For calls that must succeed. Both checks are non-fatal, and the parse has exceptions
    // switched off, so output that is not JSON gives a discarded value and a recorded failure that
    // shows the text.
    nlohmann::json CallJson(std::vector<std::string> arguments) const {
        arguments.push_back("--json");
        const ProgramResult result = Call(arguments);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_TRUE(nlohmann::json::accept(result.out)) << result.out;
        return nlohmann::json::parse(result.out, nullptr, false);
    }

    // Must stay ahead of folder_, which is initialised from this object; members are initialised
    // in the order of declaration.
    terv::test::ExampleSession session_{GetParam() == Backend::Redis, {{kUser, kPassword}}, DOCS_EXAMPLES_FOLDER};
    const terv::test::TemporaryFolder& folder_ = session_.Folder();
};

TEST_P(Tervcall, PrintsTextAndByteValuesAligned) {
    // The length 4 is given because the bytes hold a zero, at which a plain C string would end.
    folder_.Write("photo", std::string("\x01\x02\x00\xff", 4));
    const ProgramResult result = Call({"call", "echo", "note=50% A&B=X@Y", "photo=@photo"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // Names are padded to the longest, here "message" with 7 characters, plus two spaces, so each
    // value starts after 9 characters. The bytes 01 02 00 make AQIA and the single ff makes /w==.
    EXPECT_EQ(result.out,
              "errno    0\n"
              "message  \n"
              "note     50% A&B=X@Y\n"
              "photo    (4 bytes, Base64) AQIA/w==\n");
    EXPECT_EQ(result.err, "");
}

TEST_P(Tervcall, JsonAnswerParsesBackWithEveryValue) {
    const std::string bytes("\x00\x10\x80\xfe\xff", 5);
    folder_.Write("data.bin", bytes);
    // The quote, backslash and tab need escapes in JSON and must parse back to the same text. A
    // lone byte e9 is not valid UTF-8; the letters c, a and f give Y2Fm and the e9 gives 6Q==.
    const nlohmann::json answer =
        CallJson({"call", "echo", "text=quote \" back\\slash\ttab", "latin=caf\xe9", "data=@data.bin"});
    EXPECT_EQ(answer["program"], "echo");
    EXPECT_EQ(answer["result"], 0);
    EXPECT_EQ(answer["errno"], 0);
    EXPECT_EQ(answer["message"], "");
    EXPECT_EQ(answer["values"]["text"], "quote \" back\\slash\ttab");
    // A text that is not UTF-8 and a byte value both travel as Base64.
    EXPECT_EQ(answer["values"]["latin"]["base64"], "Y2Fm6Q==");
    EXPECT_EQ(answer["values"]["data"]["base64"], "ABCA/v8=");
    EXPECT_EQ(answer["values"].size(), 3u);
}

TEST_P(Tervcall, ResultSetsPrintAsAlignedTables) {
    // The row numbers run on from one set to the next: two sets of two rows hold r1 and r2, then
    // r3 and r4. A cell names its row and column, so a misplaced one would be seen in the text.
    const ProgramResult result = Call({"call", "rows", "rows=2", "cols=2", "sets=2"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out,
              "errno    0\n"
              "message  \n"
              "\n"
              "ROWS1 (2 rows)\n"
              "c1    c2\n"
              "r1c1  r1c2\n"
              "r2c1  r2c2\n"
              "\n"
              "ROWS2 (2 rows)\n"
              "c1    c2\n"
              "r3c1  r3c2\n"
              "r4c1  r4c2\n");
}

TEST_P(Tervcall, ResultSetsAcrossPackagesAreFetchedWhole) {
    // 3000 rows in packages of at most 4096 bytes: dozens of packages.
    for (const bool asynchronous : {false, true}) {
        std::vector<std::string> arguments = {"call", "rows", "rows=3000", "cols=3", "package=4096"};
        if (asynchronous) arguments.push_back("--async");
        const nlohmann::json answer = CallJson(arguments);
        ASSERT_EQ(answer["resultSets"].size(), 1u) << asynchronous;
        const nlohmann::json& rows = answer["resultSets"][0]["rows"];
        ASSERT_EQ(rows.size(), 3000u) << asynchronous;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            // Cells count from 1 and the index from 0, so index 2999 must hold r3000c1. Checking
            // the number in each row finds a package that was lost, repeated or put in the wrong
            // order, which the row count alone could miss.
            const std::string number = std::to_string(r + 1);
            ASSERT_EQ(rows[r]["c1"], "r" + number + "c1") << asynchronous;
            ASSERT_EQ(rows[r]["c3"], "r" + number + "c3") << asynchronous;
        }
    }
}

TEST_P(Tervcall, RequestTablesFromCsvFilesComeBackAsResultSets) {
    // Quoting covers a comma in one field and a line break in another, so the five lines of this
    // file make a header and three rows.
    folder_.Write("items.csv", "code,qty\nX1,5\n\"Y,Z\",7\n\"50% A&B=X@Y\",\"two\nlines\"\n");
    folder_.Write("other.csv", "only\nvalue\n");
    // ITEMS= names the first table; the second has no name given and takes "other" from its file
    // name without the extension.
    const nlohmann::json answer = CallJson(
        {"call", "tables", "--table", "ITEMS=" + folder_.File("items.csv"), "--table", folder_.File("other.csv")});
    ASSERT_EQ(answer["resultSets"].size(), 2u) << answer.dump();
    const nlohmann::json& items = answer["resultSets"][0];
    EXPECT_EQ(items["name"], "ITEMS");
    // The column order is checked here because the comparison of row objects does not depend on
    // the order of their keys.
    EXPECT_EQ(items["columns"], nlohmann::json::array({"code", "qty"}));
    EXPECT_EQ(items["rows"], nlohmann::json::parse(R"([{"code": "X1", "qty": "5"}, {"code": "Y,Z", "qty": "7"},
                                                       {"code": "50% A&B=X@Y", "qty": "two\nlines"}])"));
    EXPECT_EQ(answer["resultSets"][1]["name"], "other");
    EXPECT_EQ(answer["resultSets"][1]["rows"], nlohmann::json::parse(R"([{"only": "value"}])"));
}

TEST_P(Tervcall, ProgressLineOnlyOnATerminal) {
    ProgramRun run = Run({"call", "rows", "rows=5000", "cols=2", "package=4096"});
    // The output is not expected to end with this prompt, so nothing is typed. The terminal
    // carries standard error as well, which is why the progress line is looked for in out.
    const ProgramResult onTerminal = terv::test::RunOnTerminal(run, "no prompt", "");
    ASSERT_EQ(onTerminal.exitStatus, 0) << onTerminal.out.substr(0, 300);
    EXPECT_NE(onTerminal.out.find("\rtervcall: fetching ROWS: 1000 rows"), std::string::npos);
    EXPECT_NE(onTerminal.out.find("\rtervcall: fetching ROWS: 5000 rows"), std::string::npos);
    const ProgramResult piped = terv::test::RunProgram(run);
    ASSERT_EQ(piped.exitStatus, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_NE(piped.out.find("\nr5000c1  r5000c2\n"), std::string::npos);
}

TEST_P(Tervcall, RollbackUndoesAndCommitKeeps) {
    ASSERT_EQ(Call({"call", "open", "account=A", "initial=10"}).exitStatus, 0);
    // Each call is a process of its own, so a balance seen later was kept by the server. From 10,
    // the deposit of 5 shows 15 inside its transaction and is undone; 7 on top of 10 then gives
    // 17, where a kept first deposit would give 22.
    const nlohmann::json rolledBack = CallJson({"call", "deposit", "account=A", "amount=5", "--rollback"});
    EXPECT_EQ(rolledBack["values"]["balance"], "15") << "seen inside the transaction";
    EXPECT_EQ(rolledBack["ending"], "rollback");
    EXPECT_EQ(rolledBack["endingResult"], 0);
    EXPECT_EQ(CallJson({"call", "balance", "account=A"})["values"]["balance"], "10");
    const nlohmann::json committed = CallJson({"call", "deposit", "account=A", "amount=7", "--commit"});
    EXPECT_EQ(committed["ending"], "commit");
    EXPECT_EQ(CallJson({"call", "balance", "account=A"})["values"]["balance"], "17");
}

TEST_P(Tervcall, AsynchronousCallCollectsItsReply) {
    const nlohmann::json answer = CallJson({"call", "sleep", "ms=300", "--async"});
    EXPECT_EQ(answer["values"]["slept"], "300");
    // Just the length of the identifier is checked, and the pattern below accepts 24 characters
    // without white space in its place.
    EXPECT_EQ(answer["messageId"].get<std::string>().size(), 24u);
    const ProgramResult text = Call({"call", "echo", "n=1", "--async"});
    ASSERT_EQ(text.exitStatus, 0) << text.err;
    EXPECT_TRUE(std::regex_match(text.out, std::regex("request  \\S{24}\nerrno    0\nmessage  \nn        1\n")))
        << text.out;
}

TEST_P(Tervcall, RawBodyGoesThroughCallExUnparsed) {
    // The three characters @26 are expected back as they were sent: raw prints the reply body as
    // it stands, so _ERRNO=0 shows up as a key in the body rather than as an aligned errno line.
    folder_.Write("request.txt", "_CA=2.3&_ENDIAN=0&greeting=hi@26there");
    const ProgramResult result = Call({"raw", "echo", "--body", folder_.File("request.txt")});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("greeting=hi@26there"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("_ERRNO=0"), std::string::npos) << result.out;
}

TEST_P(Tervcall, RawBodyRefusedByTheServerPrintsOnlyTheFailure) {
    folder_.Write("request.txt", "_CA=2.3&_ENDIAN=0&errno=9&errmsg=refused raw");
    // The same refusal is asked for twice. As text, standard output stays empty and the server's
    // code and message go to standard error; with --json a document is still printed, and its
    // result holds the code 9.
    const ProgramResult text = Call({"raw", "fail", "--body", folder_.File("request.txt")});
    EXPECT_EQ(text.exitStatus, 15) << text.err;
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "tervcall: CallEx fail failed: code 9 (server): refused raw\n");
    const nlohmann::json answer = nlohmann::json::parse(
        Call({"raw", "fail", "--body", folder_.File("request.txt"), "--json"}).out, nullptr, false);
    EXPECT_EQ(answer["result"], 9) << answer.dump();
}

TEST_P(Tervcall, TraceFolderReceivesTheTraceLog) {
    const std::string traceFolder = folder_.File("trace");
    std::filesystem::create_directory(traceFolder);
    ASSERT_EQ(Call({"call", "echo", "x=1", "--trace", traceFolder}).exitStatus, 0);
    std::string traced;
    // Files at any depth are joined before the search, so the test does not depend on how trace
    // files are named or arranged.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(traceFolder))
        if (entry.is_regular_file()) traced += ReadText(entry.path().string());
    EXPECT_NE(traced.find("echo"), std::string::npos) << "the call is in the trace";
}

TEST_P(Tervcall, ConfigurationFolderFlagReplacesTheWorkingDirectory) {
    ProgramRun run = Run({"call", "echo", "x=2", "--config", folder_.Path().string()});
    terv::test::TemporaryFolder elsewhere{"tervcall-elsewhere"};
    // The working directory is now an empty folder, so the ini files have to be found through
    // --config.
    run.folder = elsewhere.Path().string();
    const ProgramResult result = terv::test::RunProgram(run);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("x        2\n"), std::string::npos) << result.out;
}

TEST_P(Tervcall, PasswordIsAskedOnTheTerminalWithoutEcho) {
    ProgramRun run = Run({"call", "echo", "x=3"});
    // Two steps are needed: clear drops the value the fixture adds, and removedEnvironment takes
    // out one that the test process itself may have inherited. With either left, the program would
    // have a password and need not ask.
    run.environment.clear();
    run.removedEnvironment = {"TERVCALL_PASSWORD"};
    const ProgramResult result = terv::test::RunOnTerminal(run, "Password of teller: ", kPassword);
    ASSERT_EQ(result.exitStatus, 0) << result.out;
    // No newline is in the searched text because a terminal by default turns it into a carriage
    // return and a newline.
    EXPECT_NE(result.out.find("x        3"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(kPassword), std::string::npos) << "the typed password is not echoed";
}

TEST_P(Tervcall, SubscriberPrintsPublicationsUntilInterruptedAndUnsubscribes) {
    terv::test::RunningProgram subscriber(Run({"subscribe", "rates"}));
    ASSERT_TRUE(subscriber.Started());
    // Publishing must wait for this line: a message sent before the subscription exists would not
    // reach the subscriber, and the counts and texts below would fall short.
    ASSERT_TRUE(subscriber.WaitForError("tervcall: subscribed to rates", 20));
    const ProgramResult published = Call({"publish", "rates", "EUR 1.09", "A&B=C@D 50%"});
    ASSERT_EQ(published.exitStatus, 0) << published.err;
    ProgramRun fromInput = Run({"publish", "rates", "--json"});
    // Without message arguments, each line of standard input becomes one publication.
    fromInput.input = "first line\nsecond line\n";
    const ProgramResult publishedFromInput = terv::test::RunProgram(fromInput);
    ASSERT_EQ(publishedFromInput.exitStatus, 0) << publishedFromInput.err;
    // One JSON document per message, each naming one subscriber.
    std::istringstream documents(publishedFromInput.out);
    int count = 0;
    for (std::string document; std::getline(documents, document); ++count) {
        const nlohmann::json answer = nlohmann::json::parse(document, nullptr, false);
        EXPECT_EQ(answer["values"]["subscribers"], "1") << document;
    }
    EXPECT_EQ(count, 2);

    // Four publications printed; then Ctrl-C ends the subscription cleanly.
    ASSERT_TRUE(subscriber.WaitForOutput("second line\n", 20));
    // Sent after the fourth text was seen, since an earlier interrupt could end the program with
    // publications still unprinted.
    subscriber.Signal(SIGINT);
    const ProgramResult result = subscriber.Finish();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "EUR 1.09\nA&B=C@D 50%\nfirst line\nsecond line\n");
    // Searched at the end rather than matched whole, because standard error also holds the line
    // that announced the subscription.
    EXPECT_TRUE(std::regex_search(result.err, std::regex("unsubscribed from rates after 4 publications\n$")))
        << result.err;
    const nlohmann::json after = CallJson({"publish", "rates", "nobody listens"});
    EXPECT_EQ(after["values"]["subscribers"], "0") << "the subscription is gone";
}

TEST_P(Tervcall, SubscriberWithAFilterPrintsOnlyTheMessagesItTakes) {
    // --count counts the publications the filter lets through: EUR 2 and EUR 4 make up the two, so
    // the program ends by itself and Finish needs no signal.
    terv::test::RunningProgram subscriber(Run({"subscribe", "prices", "--filter", "EUR*", "--count", "2"}));
    ASSERT_TRUE(subscriber.WaitForError("tervcall: subscribed to prices", 20));
    const ProgramResult published = Call({"publish", "prices", "USD 1", "EUR 2", "GBP 3", "EUR 4", "--json"});
    ASSERT_EQ(published.exitStatus, 0) << published.err;
    std::istringstream documents(published.out);
    std::vector<std::string> takers;
    for (std::string document; std::getline(documents, document);)
        takers.push_back(nlohmann::json::parse(document, nullptr, false)["values"]["subscribers"]);
    // One entry for each message in the order published. A subscriber whose filter turns a message
    // down is not counted, so USD 1 and GBP 3 report 0.
    EXPECT_EQ(takers, (std::vector<std::string>{"0", "1", "0", "1"}));
    const ProgramResult result = subscriber.Finish();
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "EUR 2\nEUR 4\n");
}

TEST_P(Tervcall, SubscriberStopsAfterCountAndPrintsJsonLines) {
    terv::test::RunningProgram subscriber(Run({"subscribe", "news", "--count", "2", "--json"}));
    ASSERT_TRUE(subscriber.WaitForError("tervcall: subscribed to news", 20));
    // One message more than the count is published; "three" must not appear, whether or not the
    // subscriber is still there when it is sent.
    ASSERT_EQ(Call({"publish", "news", "one", "two", "three"}).exitStatus, 0);
    const ProgramResult result = subscriber.Finish();
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    std::istringstream lines(result.out);
    std::vector<std::string> messages;
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json publication = nlohmann::json::parse(line, nullptr, false);
        // Fatal, because a discarded value has no fields to read below.
        ASSERT_FALSE(publication.is_discarded()) << line;
        EXPECT_EQ(publication["values"]["topic"], "news");
        messages.push_back(publication["values"]["message"]);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"one", "two"}));
}

TEST_P(Tervcall, BenchReportsEveryCallOverSeveralHandles) {
    const nlohmann::json figures =
        CallJson({"bench", "echo", "key0=value", "key1=value", "--calls", "60", "--threads", "3"});
    EXPECT_EQ(figures["calls"], 60);
    EXPECT_EQ(figures["threads"], 3);
    EXPECT_EQ(figures["failures"], 0);
    EXPECT_GT(figures["callsPerSecond"].get<double>(), 0);
    const nlohmann::json& latency = figures["latencyMicroseconds"];
    EXPECT_GT(latency["p50"].get<double>(), 0);
    // Times vary from run to run, so just their order is checked: a higher percentile cannot lie
    // below a lower one.
    EXPECT_LE(latency["p50"].get<double>(), latency["p90"].get<double>());
    EXPECT_LE(latency["p90"].get<double>(), latency["p99"].get<double>());
    EXPECT_LE(latency["p99.9"].get<double>(), latency["max"].get<double>());
    // Without --threads one thread is used. The last part of the pattern asks for at least one
    // histogram line, a range in us with its count and a bar that may be empty.
    const ProgramResult text = Call({"bench", "echo", "--calls", "20"});
    ASSERT_EQ(text.exitStatus, 0) << text.err;
    EXPECT_TRUE(std::regex_search(text.out, std::regex("^20 calls on 1 threads in [0-9.]+ s: [0-9]+ calls/s, 0 failed\n"
                                                       "latency \\(us\\):  p50 [0-9]+  p90 [0-9]+  p99 [0-9]+  p99.9 "
                                                       "[0-9]+  max [0-9]+\n( +[0-9]+ - [0-9]+ +us +[0-9]+ #*\n)+$")))
        << text.out;
    // All four calls fail, yet standard error has one line that names their number and the
    // server's code; the figures are still printed.
    const ProgramResult failing = Call({"bench", "fail", "errno=5", "errmsg=refused", "--calls", "4"});
    EXPECT_EQ(failing.exitStatus, 15) << failing.err;
    EXPECT_NE(failing.out.find("4 calls on 1 threads"), std::string::npos);
    EXPECT_NE(failing.out.find(", 4 failed\n"), std::string::npos);
    EXPECT_EQ(failing.err, "tervcall: CallProgramAndCommit fail (4 calls failed) failed: code 5 (server): refused\n");
}

// Each failure family: its exit status and its one line on standard error.
struct FailureCase {
    const char* name;
    // Added after the fixture's own flags, so a --group given here replaces BANK.
    std::vector<std::string> arguments;
    int exitStatus;
    const char* errorPattern;  // the whole of standard error
};

TEST_P(Tervcall, EachFailureFamilyHasItsExitStatusAndOneLine) {
    folder_.Write("photo", "bytes");
    folder_.Write("bad.csv", "a,b\n1\n");
    const FailureCase cases[] = {
        {"server code",
         {"call", "fail", "errno=17", "errmsg=no such teller"},
         15,
         "tervcall: CallProgramAndCommit fail failed: code 17 \\(server\\): no such teller\n"},
        {"server code without a message",
         {"call", "fail", "errno=3"},
         15,
         "tervcall: CallProgramAndCommit fail failed: code 3 \\(server\\): the server's own code; its answer has "
         "no message\n"},
        {"server refuses a transfer",
         {"call", "transfer", "from=X", "to=Y", "amount=1"},
         15,
         "tervcall: CallProgramAndCommit transfer failed: code -?[0-9]+ \\(server\\): .+\n"},
        {"no answer within the time-out",
         {"call", "sleep", "ms=4000", "--timeout", "1"},
         12,
         "tervcall: CallProgramAndCommit sleep failed: code 2033 \\(middleware\\): .+\n"},
        {"unknown group",
         {"call", "echo", "--group", "NOGROUP"},
         11,
         "tervcall: ConnectServer NOGROUP failed: code -1 \\(transport\\): .*server group not found.*\n"},
        {"byte value under a key of 100 characters",
         {"call", "echo", std::string(100, 'k') + "=@photo"},
         10,
         "tervcall: SetVal k{100} failed: code [0-9]+ \\(library\\): .*100 characters.*\n"},
        {"table file that does not parse",
         {"call", "tables", "--table", "bad.csv"},
         3,
         "tervcall: bad.csv: line 2 has 1 fields, not 2\n"},
        {"missing value file",
         {"call", "echo", "photo=@missing.png"},
         3,
         "tervcall: cannot read missing.png for the value photo\n"},
        {"command line",
         {"call", "echo", "novalue"},
         2,
         "tervcall: \"novalue\" is not key=value or key=@file\nTry tervcall --help.\n"},
    };
    for (const FailureCase& failure : cases) {
        const ProgramResult result = Call(failure.arguments);
        EXPECT_EQ(result.exitStatus, failure.exitStatus) << failure.name << ": " << result.err;
        // The pattern must match all of standard error, so a second line would fail the case.
        // Parentheses of the message are escaped, and varying codes are left open as digits.
        EXPECT_TRUE(std::regex_match(result.err, std::regex(failure.errorPattern)))
            << failure.name << ": " << result.err;
        EXPECT_EQ(result.out.find(kPassword), std::string::npos) << failure.name;
        EXPECT_EQ(result.err.find(kPassword), std::string::npos) << failure.name;
    }
}

TEST_P(Tervcall, ValueTheLibraryCannotReadIsShownWithItsCode) {
    // The value under this key of 101 characters cannot be read back, but the call still ends with
    // 0 and the other value is shown. "short" has 5 characters, so 96 spaces bring it to 101
    // before the usual two.
    const std::string key(101, 'k');
    const ProgramResult result = Call({"call", "echo", key + "=v", "short=s"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find(key + "  (cannot be read: code 4)\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("short" + std::string(96, ' ') + "  s\n"), std::string::npos) << result.out;
}

TEST_P(Tervcall, WrongPasswordIsRefusedByTheServerAndNotShown) {
    ProgramRun run = Run({"call", "echo"});
    // Replaces the whole list, so the correct password does not reach the child beside the wrong
    // one.
    run.environment = {{"TERVCALL_PASSWORD", "wrong-Zx9"}};
    const ProgramResult result = terv::test::RunProgram(run);
    EXPECT_EQ(result.exitStatus, 15) << result.err;
    EXPECT_TRUE(
        std::regex_match(result.err, std::regex("tervcall: ConnectServer BANK failed: code [0-9]+ \\(server\\): .+\n")))
        << result.err;
    EXPECT_EQ(result.err.find("wrong-Zx9"), std::string::npos);
    EXPECT_EQ(result.out.find("wrong-Zx9"), std::string::npos);
}

TEST_P(Tervcall, PasswordComesFromTheVariableNamedByTheFlag) {
    ProgramRun run = Run({"call", "echo", "x=4", "--password-env", "BANK_PASSWORD"});
    run.environment = {{"BANK_PASSWORD", kPassword}};
    // With the default variable taken out, a success can come only from BANK_PASSWORD.
    run.removedEnvironment = {"TERVCALL_PASSWORD"};
    const ProgramResult named = terv::test::RunProgram(run);
    ASSERT_EQ(named.exitStatus, 0) << named.err;
    EXPECT_NE(named.out.find("x        4\n"), std::string::npos) << named.out;
    // The named variable is the one read, even when the default one holds the password.
    run.environment = {{"BANK_PASSWORD", "wrong-Zx9"}, {"TERVCALL_PASSWORD", kPassword}};
    run.removedEnvironment.clear();
    const ProgramResult wrong = terv::test::RunProgram(run);
    EXPECT_EQ(wrong.exitStatus, 15) << wrong.err;
    EXPECT_EQ(wrong.err.find("wrong-Zx9"), std::string::npos) << wrong.err;
}

TEST_P(Tervcall, BenchWithAWrongPasswordReportsTheServersRefusal) {
    ProgramRun run = Run({"bench", "echo", "--calls", "4", "--threads", "2"});
    run.environment = {{"TERVCALL_PASSWORD", "wrong-Zx9"}};
    const ProgramResult result = terv::test::RunProgram(run);
    EXPECT_EQ(result.exitStatus, 15) << result.err;
    // The failure lies in ConnectServer, before a program is called, and still all 4 calls count
    // as failed.
    EXPECT_NE(result.out.find(", 4 failed\n"), std::string::npos) << result.out;
    EXPECT_TRUE(std::regex_match(
        result.err,
        std::regex(
            "tervcall: ConnectServer BANK \\(4 calls failed\\) failed: code [0-9]+ \\(server\\): .*password.*\n")))
        << result.err;
    EXPECT_EQ(result.err.find("wrong-Zx9"), std::string::npos);
}

TEST_P(Tervcall, NoPasswordWithoutATerminalIsALocalFailure) {
    ProgramRun run = Run({"call", "echo"});
    // RunProgram attaches pipes to all three streams, so there is no terminal among them to ask
    // on, and the program has to give up with a message instead.
    run.environment.clear();
    run.removedEnvironment = {"TERVCALL_PASSWORD"};
    const ProgramResult result = terv::test::RunProgram(run);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.err, "tervcall: no password for teller: set TERVCALL_PASSWORD or run on a terminal\n");
}

TEST_P(Tervcall, UnreachableQueueManagerIsAMiddlewareFailure) {
    // A queue manager whose broker cannot be opened: a folder that does not exist,
    // or a loopback port nobody listens on.
    std::string text = ReadText(folder_.File("vmsgapi.ini"));
    // SetUp has already started the server, so the changed setting is for the tervcall process
    // below. Each backend gets an address that cannot work for it: a path for the embedded broker,
    // a port for Redis.
    if (GetParam() == Backend::Sqlite) {
        text = WithIniValue(text, "QMgrIp", "file:/nonexistent/q.db");
    } else {
        text = WithIniValue(text, "QMgrPort", std::to_string(terv::vmsg::test::FreeLoopbackPort()));
    }
    folder_.Write("vmsgapi.ini", text);
    const ProgramResult result = Call({"call", "echo"});
    EXPECT_EQ(result.exitStatus, 12) << result.err;
    EXPECT_TRUE(std::regex_match(result.err,
                                 std::regex("tervcall: ConnectServer BANK failed: code [0-9]+ \\(middleware\\): .+\n")))
        << result.err;
}

// Through the in-process driver: no broker, no server process, no ini files.
class TervcallDriver : public testing::Test {
protected:
    // Has tervd itself encipher the password, read from standard input, and stores what it prints
    // as the users file that the driver is opened with.
    void SetUp() override {
        ProgramRun encipher;
        encipher.program = terv::test::TervdProcess::ProgramPath();
        encipher.arguments = {"--encipher", kUser};
        encipher.input = kPassword;
        const ProgramResult users = terv::test::RunProgram(encipher);
        ASSERT_EQ(users.exitStatus, 0) << users.err;
        folder_.Write("users", users.out);
    }

    // bank.db and users are relative names, resolved in folder_ because the program runs there;
    // the calls of one test thus share one database though each is its own process.
    ProgramResult Call(std::vector<std::string> arguments, const std::string& library = INPROCESS_DRIVER_FILE) const {
        ProgramRun run;
        run.program = TERVCALL_PROGRAM_FILE;
        run.arguments = {"--group",  "BANK",  "--user",        kUser,
                         "--driver", library, "--driver-open", "data=bank.db;users=users"};
        run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
        run.folder = folder_.Path().string();
        run.environment = {{"TERVCALL_PASSWORD", kPassword}};
        return terv::test::RunProgram(run);
    }

    terv::test::TemporaryFolder folder_{"tervcall-driver"};
};

TEST_F(TervcallDriver, CallsRunInsideTheProcess) {
    ASSERT_FALSE(std::filesystem::exists(folder_.File("TERVCli.ini")));
    const ProgramResult echo = Call({"call", "echo", "note=through the driver"});
    ASSERT_EQ(echo.exitStatus, 0) << echo.err;
    EXPECT_EQ(echo.out, "errno    0\nmessage  \nnote     through the driver\n");
    const ProgramResult rows = Call({"call", "rows", "rows=1500", "cols=2", "package=4096", "--json"});
    ASSERT_EQ(rows.exitStatus, 0) << rows.err;
    const nlohmann::json answer = nlohmann::json::parse(rows.out, nullptr, false);
    ASSERT_EQ(answer["resultSets"][0]["rows"].size(), 1500u) << rows.out.substr(0, 200);
    EXPECT_EQ(answer["resultSets"][0]["rows"][1499]["c2"], "r1500c2");
    // The account opened with 5 outlives its process in bank.db. The deposit of 1 is rolled back,
    // so the asynchronous call in a third process must read 5 and not 6.
    ASSERT_EQ(Call({"call", "open", "account=A", "initial=5"}).exitStatus, 0);
    ASSERT_EQ(Call({"call", "deposit", "account=A", "amount=1", "--rollback"}).exitStatus, 0);
    const ProgramResult async = Call({"call", "balance", "account=A", "--async"});
    ASSERT_EQ(async.exitStatus, 0) << async.err;
    EXPECT_NE(async.out.find("balance  5\n"), std::string::npos) << async.out;
    EXPECT_TRUE(std::filesystem::exists(folder_.File("bank.db")));
}

TEST_F(TervcallDriver, ADriverThatCannotLoadIsADriverFailure) {
    const ProgramResult result = Call({"call", "echo"}, folder_.File("missing.so"));
    EXPECT_EQ(result.exitStatus, 13) << result.err;
    EXPECT_TRUE(
        std::regex_match(result.err, std::regex("tervcall: ConnectServer BANK failed: code 1701 \\(driver\\): .+\n")))
        << result.err;
}

TEST_F(TervcallDriver, TheFactoryIsTheOneNamed) {
    const ProgramResult named = Call({"call", "echo", "n=5", "--driver-factory", "InProcessDriverTable"});
    ASSERT_EQ(named.exitStatus, 0) << named.err;
    EXPECT_EQ(named.out, "errno    0\nmessage  \nn        5\n");
    // Here the library loads but lacks the named factory: the status is 13 as for a missing
    // library, while code 1702 instead of 1701 tells the two apart.
    const ProgramResult missing = Call({"call", "echo", "--driver-factory", "NoSuchDriverTable"});
    EXPECT_EQ(missing.exitStatus, 13) << missing.err;
    EXPECT_TRUE(
        std::regex_match(missing.err, std::regex("tervcall: ConnectServer BANK failed: code 1702 \\(driver\\): .+\n")))
        << missing.err;
}

TEST(TervcallHelp, TheProgramPrintsEveryCommandAndStatusWithoutAGroup) {
    for (const char* flag : {"--help", "-h"}) {
        // No group, user or password is given, so help must be printed before the program asks for
        // them, even after the word call.
        ProgramRun run;
        run.program = TERVCALL_PROGRAM_FILE;
        run.arguments = {"call", flag};
        const ProgramResult result = terv::test::RunProgram(run);
        ASSERT_EQ(result.exitStatus, 0) << flag << ": " << result.err;
        EXPECT_EQ(result.err, "") << flag;
        for (const char* text :
             {"tervcall call PROGRAM", "tervcall raw PROGRAM", "tervcall subscribe TOPIC", "tervcall publish TOPIC",
              "tervcall bench PROGRAM", "\nExit status:\n", "\n  15  the server answered"})
            EXPECT_NE(result.out.find(text), std::string::npos) << flag << ": " << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, Tervcall, testing::Values(Backend::Sqlite, Backend::Redis),
                         [](const testing::TestParamInfo<Backend>& info) {
                             // gtest builds test names from this text, so it may hold just
                             // letters, digits and underscores, and must differ between backends.
                             return info.param == Backend::Sqlite ? "Sqlite" : "Redis";
                         });

}  // namespace
