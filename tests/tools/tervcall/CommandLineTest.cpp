/*
 * Checks how tervcall's words become a CommandLine, which lines are refused with which message,
 * and whether the help text keeps up with the parser. The parser returns an empty optional for a
 * refused line and puts the reason in the string it is given. Accepted lines are checked field by
 * field, refused ones by their exact message. The help tests work on the printed text itself,
 * searching it with regular expressions, and one also reads a page from the documentation folder.
 */
#include "tools/tervcall/CommandLine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace terv::tervcall {
namespace {

std::optional<CommandLine> Parse(std::vector<std::string> words, std::string* error) {
    return ParseCommandLine(words, error);
}

// An argument splits at its first equals sign, so eq=a=b has the key eq and the text a=b. A
// leading @ in the value marks a file and is removed from the text, and an empty value is allowed.
// Flags may follow the arguments in any mix of long and short forms.
TEST(CommandLine, CallWithEveryFlag) {
    std::string error;
    const auto line =
        Parse({"call",      "deposit",  "account=A", "photo=@p.png", "empty=",   "eq=a=b",         "--group",
               "BANK",      "--config", "/etc/terv", "-u",           "teller",   "--password-env", "PW",
               "--timeout", "9",        "--trace",   "/tmp/t",       "--commit", "--json"},
              &error);
    // Stops the test here on a refused line, since reading through an empty optional is undefined;
    // the parser's reason is printed with the failure.
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->command, Command::Call);
    EXPECT_EQ(line->program, "deposit");
    ASSERT_EQ(line->arguments.size(), 4u);
    EXPECT_EQ(line->arguments[0].key, "account");
    EXPECT_EQ(line->arguments[0].text, "A");
    EXPECT_FALSE(line->arguments[0].fromFile);
    EXPECT_EQ(line->arguments[1].key, "photo");
    EXPECT_EQ(line->arguments[1].text, "p.png");
    EXPECT_TRUE(line->arguments[1].fromFile);
    EXPECT_EQ(line->arguments[2].text, "");
    EXPECT_EQ(line->arguments[3].key, "eq");
    EXPECT_EQ(line->arguments[3].text, "a=b");
    EXPECT_EQ(line->group, "BANK");
    EXPECT_EQ(line->configurationFolder, "/etc/terv");
    EXPECT_EQ(line->user, "teller");
    EXPECT_EQ(line->passwordVariable, "PW");
    EXPECT_EQ(line->timeoutSeconds, 9);
    EXPECT_EQ(line->traceFolder, "/tmp/t");
    EXPECT_EQ(line->ending, Ending::Commit);
    EXPECT_TRUE(line->json);
}

TEST(CommandLine, Defaults) {
    std::string error;
    // The group has no default, so even the shortest accepted call names one.
    const auto line = Parse({"call", "echo", "-g", "BANK"}, &error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->ending, Ending::CommitWithCall);
    EXPECT_FALSE(line->asynchronous);
    EXPECT_FALSE(line->json);
    EXPECT_EQ(line->passwordVariable, "TERVCALL_PASSWORD");
    EXPECT_EQ(line->user, "");
    // Zero stands for a timeout that was not given: the flag itself refuses 0, so the two cannot
    // be confused.
    EXPECT_EQ(line->timeoutSeconds, 0);
}

TEST(CommandLine, RawTakesABodyFile) {
    std::string error;
    const auto line = Parse({"raw", "echo", "--body", "b.txt", "-g", "BANK"}, &error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->command, Command::Raw);
    EXPECT_EQ(line->bodyFile, "b.txt");
}

// Without NAME= the table takes the file's name, with the folder and everything from the first dot
// removed: /data/other.v1.csv becomes other. The file path itself is kept whole.
TEST(CommandLine, TablesAreNamedByTheFlagOrTheFile) {
    std::string error;
    const auto line = Parse({"call", "tables", "--table", "ITEMS=in/items.csv", "--table", "/data/other.v1.csv",
                             "--table", "plain", "-g", "B"},
                            &error);
    ASSERT_TRUE(line) << error;
    ASSERT_EQ(line->tables.size(), 3u);
    EXPECT_EQ(line->tables[0].name, "ITEMS");
    EXPECT_EQ(line->tables[0].file, "in/items.csv");
    EXPECT_EQ(line->tables[1].name, "other");
    EXPECT_EQ(line->tables[1].file, "/data/other.v1.csv");
    EXPECT_EQ(line->tables[2].name, "plain");
    // A name with nothing after the equals sign is refused rather than read as a file called "T=".
    EXPECT_FALSE(Parse({"call", "tables", "--table", "T=", "-g", "B"}, &error));
    EXPECT_EQ(error, "--table needs NAME=FILE.csv or FILE.csv, not \"T=\"");
    EXPECT_FALSE(Parse({"publish", "t", "--table", "a.csv", "-g", "B"}, &error));
    EXPECT_EQ(error, "--table belongs to call");
}

TEST(CommandLine, Bench) {
    std::string error;
    const auto line = Parse({"bench", "echo", "k=v", "--calls", "500", "--threads", "4", "-g", "B"}, &error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->command, Command::Bench);
    EXPECT_EQ(line->calls, 500);
    EXPECT_EQ(line->threads, 4);
    ASSERT_EQ(line->arguments.size(), 1u);
    // Only the group is given here, so both figures come from the defaults.
    const auto defaults = Parse({"bench", "echo", "-g", "B"}, &error);
    ASSERT_TRUE(defaults) << error;
    EXPECT_EQ(defaults->calls, 1000);
    EXPECT_EQ(defaults->threads, 1);
}

TEST(CommandLine, SubscribeAndPublish) {
    std::string error;
    const auto subscribe = Parse({"subscribe", "rates", "--filter", "EUR*", "--count", "3", "-g", "B"}, &error);
    ASSERT_TRUE(subscribe) << error;
    EXPECT_EQ(subscribe->command, Command::Subscribe);
    EXPECT_EQ(subscribe->program, "rates");
    EXPECT_EQ(subscribe->filter, "EUR*");
    EXPECT_EQ(subscribe->count, 3);
    // For publish the words after the topic are messages, not arguments: a=b stays in one piece,
    // and a message needs no equals sign.
    const auto publish = Parse({"publish", "rates", "a=b", "two words", "-g", "B"}, &error);
    ASSERT_TRUE(publish) << error;
    EXPECT_EQ(publish->command, Command::Publish);
    EXPECT_EQ(publish->messages, (std::vector<std::string>{"a=b", "two words"}));
    EXPECT_TRUE(publish->arguments.empty());
}

// Words are read from left to right and the first decisive one settles the outcome. An unknown
// flag before --help refuses the line, while --help in front ends the reading, so neither the
// later flag nor the absent command and group matter.
TEST(CommandLine, HelpWinsOverEverythingElse) {
    std::string error;
    const auto line = Parse({"call", "--unknown", "--help"}, &error);
    ASSERT_FALSE(line) << "the unknown flag comes first";
    const auto help = Parse({"--help", "--unknown"}, &error);
    ASSERT_TRUE(help);
    EXPECT_EQ(help->command, Command::Help);
}

// Nearly every line carries -g B, so that a missing group is not what gets reported instead of the
// fault under test. Some cases sit on a limit: a driver path of 129 characters is one over the 128
// allowed, and 5s fails because the whole value must be a number. The same word can be fine
// elsewhere: k=@f is valid for call but not for bench, which takes text values only.
TEST(CommandLine, RefusedLines) {
    const struct {
        std::vector<std::string> words;
        const char* error;
    } cases[] = {
        {{}, "no command (call, raw, subscribe, publish or bench)"},
        {{"ring", "echo", "-g", "B"}, "unknown command \"ring\" (call, raw, subscribe, publish or bench)"},
        {{"bench", "echo", "k=@f", "-g", "B"}, "\"k=@f\" is not key=value or key=@file"},
        {{"bench", "echo", "--commit", "-g", "B"},
         "bench makes committing calls of text values: no --async, --commit, --rollback or --body"},
        {{"call", "echo", "--calls", "5", "-g", "B"}, "--calls and --threads belong to bench"},
        {{"call", "echo", "--driver", std::string(129, 'd'), "-g", "B"},
         "a driver's library path holds at most 128 characters, its factory and the group 32, its open text 512"},
        {{"bench", "echo", "--threads", "0", "-g", "B"}, "--threads needs a number above 0, not \"0\""},
        {{"subscribe", "-g", "B"}, "subscribe needs a topic"},
        {{"publish", "", "-g", "B"}, "publish needs a topic"},
        {{"subscribe", "t", "k=v", "-g", "B"}, "\"k=v\" is not key=value or key=@file"},
        {{"subscribe", "t", "--commit", "-g", "B"}, "subscribe takes no --async, --commit, --rollback or --body"},
        {{"publish", "t", "--async", "-g", "B"}, "publish takes no --async, --commit, --rollback or --body"},
        {{"publish", "t", "--count", "2", "-g", "B"}, "--filter and --count belong to subscribe"},
        {{"call", "echo", "--filter", "x", "-g", "B"}, "--filter and --count belong to subscribe"},
        {{"subscribe", "t", "--count", "0", "-g", "B"}, "--count needs a number above 0, not \"0\""},
        {{"call", "-g", "B"}, "call needs a program name"},
        {{"call", "echo"}, "no server group (--group NAME)"},
        {{"call", "echo", "-g"}, "-g needs a value"},
        {{"call", "echo", "=x", "-g", "B"}, "\"=x\" is not key=value or key=@file"},
        {{"call", "echo", "plain", "-g", "B"}, "\"plain\" is not key=value or key=@file"},
        {{"call", "echo", "k=@", "-g", "B"}, "\"k=@\" is not key=value or key=@file"},
        {{"call", "echo", "--timeout", "0", "-g", "B"}, "--timeout needs a number of seconds above 0, not \"0\""},
        {{"call", "echo", "--timeout", "5s", "-g", "B"}, "--timeout needs a number of seconds above 0, not \"5s\""},
        {{"call", "echo", "--password", "x", "-g", "B"}, "unknown flag --password"},
        {{"raw", "echo", "-g", "B"}, "raw needs --body FILE"},
        {{"raw", "echo", "k=v", "--body", "f", "-g", "B"}, "\"k=v\" is not key=value or key=@file"},
        {{"raw", "echo", "--body", "f", "--async", "-g", "B"},
         "raw sends one body and commits with it: no --async, --commit or --rollback"},
        {{"call", "echo", "--async", "--rollback", "-g", "B"},
         "--async commits with the call: no --commit or --rollback"},
        {{"call", "echo", "--body", "f", "-g", "B"}, "--body belongs to raw"},
    };
    for (const auto& refused : cases) {
        // A fresh string for each case keeps a message from an earlier line from satisfying the
        // comparison.
        std::string error;
        EXPECT_FALSE(Parse(refused.words, &error));
        EXPECT_EQ(error, refused.error);
    }
}

// Every flag the parser takes, each with a value where it needs one.
const std::vector<std::vector<std::string>> kEveryFlag = {
    {"-g", "BANK"},
    {"--group", "BANK"},
    {"--config", "."},
    {"-u", "teller"},
    {"--user", "teller"},
    {"--password-env", "PW"},
    {"--timeout", "5"},
    {"--trace", "/tmp/t"},
    {"--driver", "d.so"},
    {"--driver-open", "x"},
    {"--driver-factory", "F"},
    {"--commit"},
    {"--rollback"},
    {"--async"},
    {"--body", "b.txt"},
    {"--table", "t.csv"},
    {"--filter", "E*"},
    {"--count", "2"},
    {"--calls", "10"},
    {"--threads", "2"},
    {"--json"},
    {"-h"},
    {"--help"},
};

// Each flag must pass three checks: the parser knows it, the help has an entry for it, and that
// entry shows it in use. A flag added to the parser is covered only once it is also in kEveryFlag.
TEST(CommandLine, HelpShowsEveryFlagWithAnExample) {
    const std::string help = HelpText();
    for (const std::vector<std::string>& words : kEveryFlag) {
        const std::string& flag = words[0];
        // The parser takes the flag: at worst the line is refused for another reason.
        std::string error;
        // This line has no group, so most flags still end in a refusal. That is why the result is
        // ignored and only the wording of the error is examined.
        std::vector<std::string> line = {"call", "echo"};
        line.insert(line.end(), words.begin(), words.end());
        Parse(line, &error);
        EXPECT_EQ(error.find("unknown flag"), std::string::npos) << flag << ": " << error;
        // The flag's entry in the left column, then an indented example that uses it
        // before the next entry.
        const std::regex entry("\n  (-[a-z], )?" + flag + "[ ,\n]");
        // The match keeps iterators into help, so help must be a named string that outlives it.
        // The character required after the flag in the pattern stops --driver from matching the
        // entry of --driver-open.
        std::smatch found;
        ASSERT_TRUE(std::regex_search(help, found, entry)) << flag << " has no entry";
        // A short form shares the entry, and the example, of its long form; --help
        // is its own example.
        if (flag.size() == 2 || flag == "--help") continue;
        // The match begins at the newline before the entry. Stepping over it makes the next search
        // find the following entry; without the step it would find this one again and leave an
        // empty description.
        const std::size_t entryStart = static_cast<std::size_t>(found.position()) + 1;
        const std::size_t next = help.find("\n  -", entryStart);
        // For the last entry next is npos; the length is then larger than what remains, and substr
        // stops at the end of the text.
        const std::string description = help.substr(entryStart, next - entryStart);
        // An example is a line of its own, indented by at least 20 spaces. The space required
        // after the flag means that even a flag without a value, such as --json, must be followed
        // by something in its example.
        const std::regex example("\n {20,}[^\n]*" + flag + " [^\n]*");
        EXPECT_TRUE(std::regex_search(description, example)) << flag << " has no example:\n" << description;
    }
    for (const char* command :
         {"tervcall call ", "tervcall raw ", "tervcall subscribe ", "tervcall publish ", "tervcall bench "})
        EXPECT_NE(help.find(command), std::string::npos) << command;
}

// The message names the flag alone and does not repeat the word after it, so a password typed
// there is not printed.
TEST(CommandLine, UnknownFlagsAreNamed) {
    std::string error;
    EXPECT_FALSE(Parse({"call", "echo", "-g", "BANK", "--password", "secret"}, &error));
    EXPECT_EQ(error, "unknown flag --password");
}

// The exit statuses of --help are the table of docs/tervcall.md, row for row.
TEST(CommandLine, HelpExitStatusesAreTheDocumentedOnes) {
    // DOCS_FOLDER comes from outside this source, as a string the build supplies. If the page
    // cannot be opened, its text stays empty and each row lookup below fails.
    std::ifstream file(std::string(DOCS_FOLDER) + "/tervcall.md");
    std::stringstream page;
    page << file.rdbuf();
    const std::string help = HelpText();
    // If the heading is absent, find returns npos and substr throws, which fails the test instead
    // of searching the wrong text.
    const std::string statuses = help.substr(help.find("Exit status:\n"));
    // The match starts with a newline but leaves the one at its end, so that the next status line
    // can begin with it. The two captures are the number and its one-line meaning.
    const std::regex line("\n  ([0-9]+) +([^\n]+)");
    int rows = 0;
    for (auto it = std::sregex_iterator(statuses.begin(), statuses.end(), line); it != std::sregex_iterator(); ++it) {
        // Rebuilds the table row from the captures: a help line with 0 and the meaning "done"
        // would be looked up as "| 0 | done |". The newlines on both sides demand a whole line, so
        // extra text in the row would not match.
        const std::string row = "\n| " + (*it)[1].str() + " | " + (*it)[2].str() + " |\n";
        EXPECT_NE(page.str().find(row), std::string::npos) << "docs/tervcall.md has no row" << row;
        ++rows;
    }
    // The count guards the loop, which would pass without checking anything if the pattern matched
    // no line. It has to change along with the number of statuses in the help.
    EXPECT_EQ(rows, 9);
}

}  // namespace
}  // namespace terv::tervcall
