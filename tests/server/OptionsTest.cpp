// The command line of tervd.
#include <gtest/gtest.h>

#include "server/Options.h"

namespace terv::server {
namespace {

// The smallest command line that is accepted for serving. It names a file broker, which needs no
// port.
const std::vector<std::string> kRequired = {"--broker", "file:/tmp/q.db", "--request-queue", "REQ",
                                            "--data",   "/tmp/d.db",      "--users",         "/tmp/users"};

// Appends to a copy, so the shared list stays as it is. It can only add arguments; cases that lack
// a required one have to be written out in full.
std::vector<std::string> With(std::vector<std::string> more) {
    std::vector<std::string> arguments = kRequired;
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

TEST(Options, DefaultsAndEveryOption) {
    std::string error;
    // Only required options are given, so the values below that are not in the list are defaults.
    const auto plain = ParseCommandLine(kRequired, &error);
    ASSERT_TRUE(plain) << error;
    EXPECT_EQ(plain->action, CommandLine::Action::Serve);
    EXPECT_EQ(plain->options.broker, "file:/tmp/q.db");
    EXPECT_EQ(plain->options.workers, 4);
    EXPECT_EQ(plain->options.serverNumber, 1);
    EXPECT_FALSE(plain->options.acceptWithoutLogin);
    EXPECT_EQ(plain->options.requestWaitSeconds, 60);

    // The broker is a host here, so a port has to come with it. The numbers differ from the
    // defaults checked above, for example 8 workers against 4 and a request wait of 7 against 60,
    // so an ignored option would be noticed. The server number sits on its upper limit. The two
    // switches, --accept-without-login and --quiet, take no value: if the first one took the next
    // word, "--workers" would be lost and "8" left over as a stray argument.
    const auto full = ParseCommandLine({"--broker",
                                        "127.0.0.1",
                                        "--port",
                                        "6380",
                                        "--broker-user",
                                        "svc",
                                        "--request-queue",
                                        "R",
                                        "--data",
                                        "d",
                                        "--users",
                                        "u",
                                        "--accept-without-login",
                                        "--workers",
                                        "8",
                                        "--server-number",
                                        "32767",
                                        "--transaction-timeout",
                                        "5",
                                        "--session-timeout",
                                        "9",
                                        "--answer-expiry",
                                        "30",
                                        "--chunk-wait",
                                        "2",
                                        "--request-wait",
                                        "7",
                                        "--max-request-bytes",
                                        "1000",
                                        "--ready-file",
                                        "/tmp/r",
                                        "--quiet"},
                                       &error);
    ASSERT_TRUE(full) << error;
    // A reference into the optional, valid as long as full is.
    const ServerOptions& o = full->options;
    EXPECT_EQ(o.broker, "127.0.0.1");
    EXPECT_EQ(o.brokerPort, 6380);
    EXPECT_EQ(o.brokerUser, "svc");
    EXPECT_TRUE(o.acceptWithoutLogin);
    EXPECT_EQ(o.workers, 8);
    EXPECT_EQ(o.serverNumber, 32767);
    EXPECT_EQ(o.transactionTimeoutSeconds, 5);
    EXPECT_EQ(o.sessionTimeoutSeconds, 9);
    EXPECT_EQ(o.answerExpirySeconds, 30);
    EXPECT_EQ(o.chunkWaitSeconds, 2);
    EXPECT_EQ(o.requestWaitSeconds, 7);
    EXPECT_EQ(o.maxRequestBytes, 1000);
    EXPECT_EQ(o.readyFile, "/tmp/r");
    EXPECT_TRUE(o.quiet);
}

TEST(Options, HelpAndEncipher) {
    std::string error;
    // Help is accepted without any of the options that serving requires, in both spellings.
    EXPECT_EQ(ParseCommandLine({"--help"}, &error)->action, CommandLine::Action::Help);
    EXPECT_EQ(ParseCommandLine({"-h"}, &error)->action, CommandLine::Action::Help);
    // Enciphering needs no broker, queue or files either, only the user name that follows the
    // option.
    const auto encipher = ParseCommandLine({"--encipher", "alice"}, &error);
    ASSERT_TRUE(encipher) << error;
    EXPECT_EQ(encipher->action, CommandLine::Action::Encipher);
    EXPECT_EQ(encipher->encipherUser, "alice");
    // The limit of 8 characters for names in the users file is applied already on the command
    // line; this one has 11.
    EXPECT_FALSE(ParseCommandLine({"--encipher", "muchtoolong"}, &error));
    const std::string help = HelpText();
    // Besides options, the help has to mention the environment variable for the broker password,
    // some error numbers and request keywords, so that removing a passage is noticed.
    for (const char* option :
         {"--broker", "--port", "--broker-user", "TERVD_BROKER_PASSWORD", "--request-queue", "--data", "--users",
          "--accept-without-login", "--workers", "--server-number", "--transaction-timeout", "--ready-file", "--quiet",
          "--encipher", "1004", "function=publish", "initstring", "3053"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // Numeric options show their range, as the parser checks it.
    for (const char* range : {"--workers N", "[1-64]", "--port N", "[1-65535]", "[0-32767]", "[1-1073741824]"})
        EXPECT_NE(help.find(range), std::string::npos) << range;
}

TEST(Options, RefusesBadCommandLines) {
    struct Case {
        std::vector<std::string> arguments;
        const char* reason;
    };
    // The port is tied to the kind of broker: a host without one is refused, and so is a file
    // broker with one. A queue name of 33 characters is too long and gets a message naming the
    // same option as a missing one. Numbers fail below their range (0 workers), above it (40000
    // against 32767) and when they are not numbers. An option at the very end without its value
    // has a message of its own. There is no --password option, so a password given that way is
    // refused as unknown.
    const Case cases[] = {
        {{"--request-queue", "R", "--data", "d", "--users", "u"}, "--broker is required"},
        {{"--broker", "host", "--request-queue", "R", "--data", "d", "--users", "u"}, "needs --port"},
        {With({"--port", "1"}), "--port goes with a Redis host"},
        {{"--broker", "file:q", "--data", "d", "--users", "u"}, "--request-queue"},
        {{"--broker", "file:q", "--request-queue", std::string(33, 'Q'), "--data", "d", "--users", "u"},
         "--request-queue"},
        {{"--broker", "file:q", "--request-queue", "R", "--users", "u"}, "--data FILE is required"},
        {{"--broker", "file:q", "--request-queue", "R", "--data", "d"}, "--users FILE is required"},
        {With({"--workers", "0"}), "--workers takes a number from 1 to 64"},
        {With({"--workers", "x"}), "--workers takes"},
        {With({"--server-number", "40000"}), "--server-number takes"},
        {With({"--workers"}), "--workers needs a value"},
        {With({"--password", "p"}), "unknown option --password"},
        {With({"stray"}), "unknown argument stray"},
    };
    for (const Case& c : cases) {
        // A new string for each case, so a message left over from the case before cannot satisfy
        // the check.
        std::string error;
        EXPECT_FALSE(ParseCommandLine(c.arguments, &error)) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace terv::server
