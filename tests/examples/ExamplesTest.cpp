// The example programs of examples/ run as real programs, as a developer runs them: a
// fresh folder with the example ini files, tervd serving the group BANK over the
// embedded broker or Redis, twice in a row on the same server.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/ExampleSession.h"
#include "tests/support/ProgramRun.h"

namespace {

// Checks each example program by its exit status and by exact pieces of its printed text. The test
// parameter pairs a backend with an index into the table of examples. The fixture builds its
// session from the backend, SetUp starts the server, and the test body then runs the program and
// searches its standard output. Both runs of a test share that one session, which is why the
// expected balance differs between them.
enum class Backend { Sqlite, Redis };

struct Example {
    const char* name;
    const char* program;
    const char* account;
    const char* publication;
};

// The suite's second parameter indexes this table, so a new entry runs only once its index is
// added to testing::Values below.
const Example kExamples[] = {
    {"C", CLIENT_TOUR_C, "TOUR-C", "hello from C"},
    {"Cpp", CLIENT_TOUR_CPP, "TOUR-CPP", "hello from C++"},
};

class Examples : public testing::TestWithParam<std::tuple<Backend, int>> {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(session_.StartServer(&error)) << error;
    }

    // Starts a new process on each call; the user and password in its environment must match the
    // pair given to session_.
    terv::test::ProgramResult RunExample(const Example& example) const {
        terv::test::ProgramRun run;
        run.program = example.program;
        run.arguments = {"BANK"};
        run.folder = session_.Folder().Path().string();
        run.environment = {{"DEMO_USER", "demo"}, {"DEMO_PASSWORD", "demo-pw"}};
        return terv::test::RunProgram(run);
    }

    terv::test::ExampleSession session_{
        std::get<0>(GetParam()) == Backend::Redis, {{"demo", "demo-pw"}}, DOCS_EXAMPLES_FOLDER};
};

// Matches anywhere in the output, so callers include the indentation and the newline to pin a
// whole line.
bool Has(const std::string& output, const std::string& line) { return output.find(line) != std::string::npos; }

TEST_P(Examples, WholeSessionSucceedsTwiceInARow) {
    const Example& example = kExamples[std::get<1>(GetParam())];
    // The second run finds the account of the first: 30 more, the rollback undone.
    for (const char* balance : {"130", "160"}) {
        const terv::test::ProgramResult result = RunExample(example);
        ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
        const std::string& out = result.out;
        EXPECT_TRUE(Has(out,
                        "    result set ITEMS (code,qty)\n      row 1: c1 = X1\n      row 2: c1 = Y,Z\n"
                        "      2 rows in all\n"))
            << out;
        EXPECT_TRUE(Has(out, "    photo = 4 bytes, last 0xFF\n")) << out;
        EXPECT_TRUE(Has(out, "    result set ROWS1 (c1,c2,c3)\n      row 1: c1 = r1c1\n"));
        EXPECT_TRUE(Has(out, "    result set ROWS2 (c1,c2,c3)\n      row 1: c1 = r2001c1\n")) << out;
        const std::regex twoThousand("2000 rows in all\n");
        // Expects one total per result set, ROWS1 and ROWS2. The regex is a named variable because
        // the iterator keeps a pointer to it.
        EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), twoThousand), std::sregex_iterator()), 2);
        // One joined string, so the balance must be the step printed directly after the rollback.
        EXPECT_TRUE(Has(out, std::string("RollBack                                       -> 0\n"
                                         "balance                                        -> 0\n    balance = ") +
                                 balance + "\n"))
            << out;
        EXPECT_TRUE(Has(out, "    slept = 200\n")) << out;
        EXPECT_TRUE(Has(out, std::string("    publication = ") + example.publication + "\n")) << out;
        EXPECT_TRUE(Has(out, "DisConnect                                     -> 0\nevery step succeeded\n")) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(All, Examples,
                         testing::Combine(testing::Values(Backend::Sqlite, Backend::Redis), testing::Values(0, 1)),
                         [](const testing::TestParamInfo<std::tuple<Backend, int>>& info) {
                             // Gives names such as SqliteC or RedisCpp; GoogleTest accepts only
                             // letters, digits and underscores here.
                             return std::string(std::get<0>(info.param) == Backend::Sqlite ? "Sqlite" : "Redis") +
                                    kExamples[std::get<1>(info.param)].name;
                         });

}  // namespace
