/*
 * Turns the words of a command line into a checked CommandLine and supplies the help text.
 * ParseCommandLine works in stages: one pass over the words fills in the flags and sets aside the
 * positional words, then the command and its program or topic are taken from those, then the
 * remaining words are read according to the command. Only after that are combinations of flags
 * checked, because a flag may stand before or after the command it belongs to. The first problem
 * found stops the parse with one message, and the half-filled CommandLine is dropped.
 */
#include "tools/tervcall/CommandLine.h"

#include <charconv>

#include "tools/tervcall/Failure.h"

namespace terv::tervcall {

namespace {

// Accepts a whole decimal int above 0 and nothing around it. "10x" stops at the x, so rest differs
// from end; "+5", " 5" and the empty text do not parse, and a number too large for an int is
// reported as a failure. *number may already be overwritten on refusal ("0" and "10x" both store a
// value), so callers must drop it then.
bool ParsePositive(const std::string& text, int* number) {
    const char* end = text.data() + text.size();
    const auto [rest, failure] = std::from_chars(text.data(), end, *number);
    return failure == std::errc() && rest == end && *number > 0;
}

// key=value or key=@file; the key is not empty.
bool ParseArgument(const std::string& word, Argument* argument) {
    // The first '=' splits the word, so later ones belong to the value: "a=b=c" gives the key a
    // and the text b=c.
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    argument->key = word.substr(0, equals);
    const std::string value = word.substr(equals + 1);
    // A leading '@' makes the rest a file name, so a text value cannot itself begin with '@'.
    // "key=" is a valid empty text, while "key=@" is refused below because it names no file.
    argument->fromFile = !value.empty() && value[0] == '@';
    argument->text = argument->fromFile ? value.substr(1) : value;
    return !argument->fromFile || !argument->text.empty();
}

// NAME=FILE, or FILE: the name is the file's name without folder and extension.
TableFile ParseTableFile(const std::string& word) {
    const std::size_t equals = word.find('=');
    // "ITEMS=data/items.csv" gives ITEMS and data/items.csv. The first '=' counts even inside a
    // path, so a file whose path holds one needs an explicit NAME= in front.
    if (equals != std::string::npos && equals > 0) return {word.substr(0, equals), word.substr(equals + 1)};
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, which keeps the whole
    // word. The name then ends at the first dot: "data/items.2.csv" becomes items. A word such as
    // ".csv" or "data/" leaves an empty name, which the caller refuses.
    std::string name = word.substr(word.find_last_of('/') + 1);
    name = name.substr(0, name.find('.'));
    return {name, word};
}

}  // namespace

// The field widths of a driver entry, terminator excluded.
constexpr std::size_t kDriverNameLength = 32;
constexpr std::size_t kDriverLibraryLength = 128;
constexpr std::size_t kDriverFactoryLength = 32;
constexpr std::size_t kDriverOpenTextLength = 512;

// Reads the words strictly from left to right, so the earliest bad word decides the message. A
// flag given twice keeps its last value, except --table, which adds a table each time. *error is
// written only on the paths that return nullopt. Main relies on the checks made here and does not
// repeat them before it reads files and connects.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& words, std::string* error) {
    CommandLine line;
    std::vector<std::string> positional;
    bool benchFlags = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // A reference to this element, not to words[i] in general: after value() has moved i on,
        // word still names the flag, which the error messages and the choice between --calls and
        // --threads depend on.
        const std::string& word = words[i];
        // Flags that take the next word as their value.
        const auto value = [&](std::string* target) {
            // The next word is taken whatever it looks like, so "--group --help" sets the group to
            // "--help". Only the end of the line counts as a missing value.
            if (i + 1 >= words.size()) {
                *error = word + " needs a value";
                return false;
            }
            *target = words[++i];
            return true;
        };
        std::string text;
        if (word == "--help" || word == "-h") {
            // Help returns at once and skips every later check, so it works without a command or a
            // group. A bad word before it is still reported first.
            line.command = Command::Help;
            return line;
        } else if (word == "--group" || word == "-g") {
            if (!value(&line.group)) return std::nullopt;
        } else if (word == "--config") {
            if (!value(&line.configurationFolder)) return std::nullopt;
        } else if (word == "--user" || word == "-u") {
            if (!value(&line.user)) return std::nullopt;
        } else if (word == "--password-env") {
            if (!value(&line.passwordVariable)) return std::nullopt;
        } else if (word == "--timeout") {
            if (!value(&text)) return std::nullopt;
            if (!ParsePositive(text, &line.timeoutSeconds)) {
                *error = "--timeout needs a number of seconds above 0, not \"" + text + "\"";
                return std::nullopt;
            }
        } else if (word == "--driver") {
            if (!value(&line.driverLibrary)) return std::nullopt;
        } else if (word == "--driver-factory") {
            if (!value(&line.driverFactory)) return std::nullopt;
        } else if (word == "--driver-open") {
            if (!value(&line.driverOpenText)) return std::nullopt;
        } else if (word == "--trace") {
            if (!value(&line.traceFolder)) return std::nullopt;
        } else if (word == "--commit") {
            // --commit and --rollback write the same field, so when both are given the later one
            // decides.
            line.ending = Ending::Commit;
        } else if (word == "--rollback") {
            line.ending = Ending::Rollback;
        } else if (word == "--async") {
            line.asynchronous = true;
        } else if (word == "--body") {
            if (!value(&line.bodyFile)) return std::nullopt;
        } else if (word == "--table") {
            if (!value(&text)) return std::nullopt;
            line.tables.push_back(ParseTableFile(text));
            // Catches what ParseTableFile lets through: "NAME=" has no file and ".csv" has no
            // name.
            if (line.tables.back().name.empty() || line.tables.back().file.empty()) {
                *error = "--table needs NAME=FILE.csv or FILE.csv, not \"" + text + "\"";
                return std::nullopt;
            }
        } else if (word == "--filter") {
            if (!value(&line.filter)) return std::nullopt;
        } else if (word == "--calls" || word == "--threads") {
            if (!value(&text)) return std::nullopt;
            if (!ParsePositive(text, word == "--calls" ? &line.calls : &line.threads)) {
                *error = word + " needs a number above 0, not \"" + text + "\"";
                return std::nullopt;
            }
            // Remembered separately because calls and threads start at 1000 and 1: their values
            // cannot tell an explicit "--calls 1000" from the default when another command has to
            // refuse the flag.
            benchFlags = true;
        } else if (word == "--count") {
            if (!value(&text)) return std::nullopt;
            if (!ParsePositive(text, &line.count)) {
                *error = "--count needs a number above 0, not \"" + text + "\"";
                return std::nullopt;
            }
        } else if (word == "--json") {
            line.json = true;
        } else if (word.size() > 1 && word[0] == '-') {
            *error = "unknown flag " + word;
            // Every word of two or more characters that starts with '-' ends up here unless it is
            // a known flag or the value of one. That includes "--group=BANK", a bare "--" and a
            // message to publish such as "-5". A single "-" is an ordinary positional word.
            return std::nullopt;
        } else {
            positional.push_back(word);
        }
    }
    if (positional.empty()) {
        *error = "no command (call, raw, subscribe, publish or bench)";
        return std::nullopt;
    }
    const std::string& command = positional[0];
    if (command == "call") {
        line.command = Command::Call;
    } else if (command == "raw") {
        line.command = Command::Raw;
    } else if (command == "subscribe") {
        line.command = Command::Subscribe;
    } else if (command == "publish") {
        line.command = Command::Publish;
    } else if (command == "bench") {
        line.command = Command::Bench;
    } else {
        *error = "unknown command \"" + command + "\" (call, raw, subscribe, publish or bench)";
        return std::nullopt;
    }
    const bool onTopic = line.command == Command::Subscribe || line.command == Command::Publish;
    // The size is tested first, since positional[1] does not exist when only the command was
    // given.
    if (positional.size() < 2 || positional[1].empty()) {
        *error = command + (onTopic ? " needs a topic" : " needs a program name");
        return std::nullopt;
    }
    line.program = positional[1];
    for (std::size_t i = 2; i < positional.size(); ++i) {
        // Messages are taken as they stand: "a=b" is published whole and not split into a key and
        // a value.
        if (line.command == Command::Publish) {
            line.messages.push_back(positional[i]);
            continue;
        }
        Argument argument;
        // Raw and subscribe take no words after the program or topic, so any extra one is refused
        // with the same message as a malformed value. For bench, ParseArgument must run before
        // fromFile is looked at, because it sets that field; "key=@file" is then refused as well.
        const bool takesValues = line.command == Command::Call || line.command == Command::Bench;
        if (!takesValues || !ParseArgument(positional[i], &argument) ||
            (line.command == Command::Bench && argument.fromFile)) {
            *error = "\"" + positional[i] + "\" is not key=value or key=@file";
            return std::nullopt;
        }
        line.arguments.push_back(argument);
    }
    // Each of these fields still has its initial value unless its flag was given, so comparing
    // with the defaults is enough here, unlike for --calls and --threads.
    const bool callFlags = line.asynchronous || line.ending != Ending::CommitWithCall || !line.bodyFile.empty();
    if (onTopic && callFlags) {
        *error = command + " takes no --async, --commit, --rollback or --body";
        return std::nullopt;
    }
    if (line.command == Command::Bench && callFlags) {
        *error = "bench makes committing calls of text values: no --async, --commit, --rollback or --body";
        return std::nullopt;
    }
    if (line.command != Command::Bench && benchFlags) {
        *error = "--calls and --threads belong to bench";
        return std::nullopt;
    }
    // A count of 0 means that --count was not given, since ParsePositive refuses 0.
    if (line.command != Command::Subscribe && (!line.filter.empty() || line.count != 0)) {
        *error = "--filter and --count belong to subscribe";
        return std::nullopt;
    }
    // The group is required with --driver too: UseDriver in main names its driver entry after the
    // group, and the connect picks the entry by that name.
    if (line.group.empty()) {
        *error = "no server group (--group NAME)";
        return std::nullopt;
    }
    // UseDriver copies these four texts into fixed fields with snprintf, which would cut a longer
    // one short without reporting it, so the length is refused here. The limits leave out the
    // terminator: a group of 32 characters passes and one of 33 does not. The check applies
    // whether or not --driver is given.
    if (line.driverLibrary.size() > kDriverLibraryLength || line.driverFactory.size() > kDriverFactoryLength ||
        line.driverOpenText.size() > kDriverOpenTextLength || line.group.size() > kDriverNameLength) {
        *error =
            "a driver's library path holds at most 128 characters, its factory and the group 32, its open text 512";
        return std::nullopt;
    }
    if (line.command == Command::Raw && line.bodyFile.empty()) {
        *error = "raw needs --body FILE";
        return std::nullopt;
    }
    // Has to come before the next check, which would otherwise answer "raw --async --commit" with
    // advice that fits only call.
    if (line.command == Command::Raw && (line.asynchronous || line.ending != Ending::CommitWithCall)) {
        *error = "raw sends one body and commits with it: no --async, --commit or --rollback";
        return std::nullopt;
    }
    // Only call can still have either setting here; the checks above have refused them for the
    // other commands.
    if (line.asynchronous && line.ending != Ending::CommitWithCall) {
        *error = "--async commits with the call: no --commit or --rollback";
        return std::nullopt;
    }
    if (line.command != Command::Call && !line.tables.empty()) {
        *error = "--table belongs to call";
        return std::nullopt;
    }
    // The topic commands and bench were already refused with a body file, and raw needs one, so
    // call is the only command left to check.
    if (line.command == Command::Call && !line.bodyFile.empty()) {
        *error = "--body belongs to raw";
        return std::nullopt;
    }
    return line;
}

// The defaults quoted in the text (1000 calls, 1 thread, TERVCALL_PASSWORD, InProcessDriverTable)
// are typed in by hand and must be changed together with the initial values in CommandLine. The
// same goes for the 120 seconds, which main holds in kDefaultTimeoutSeconds. The list of exit
// statuses is appended from ExitStatusHelpText, so it is kept beside the code that chooses them.
std::string HelpText() {
    return R"(tervcall: calls a program of a TERV server group and prints its answer.

Usage:
  tervcall call PROGRAM [key=value | key=@file]... --group NAME [flags]
  tervcall raw PROGRAM --body FILE --group NAME [flags]
  tervcall subscribe TOPIC [--filter TEXT] [--count N] --group NAME [flags]
  tervcall publish TOPIC [MESSAGE]... --group NAME [flags]
  tervcall bench PROGRAM [key=value]... [--calls N] [--threads T] --group NAME [flags]

Commands:
  call PROGRAM key=value ...  builds a request of text values (key=value), byte
                              values read from files (key=@file) and tables read
                              from CSV files (--table), calls PROGRAM and prints the
                              answer: its error number and message, every value and
                              every result set as an aligned table (a progress line
                              on a terminal's standard error while a long answer is
                              fetched).
                                tervcall call echo note=hello photo=@photo.png -g BANK
                                tervcall call rows rows=5 cols=3 -g BANK
  raw PROGRAM --body FILE     sends the file's bytes as the whole request body
                              (TERVCLI_CallEx) and prints the raw answer body.
                                tervcall raw echo --body request.txt -g BANK
  subscribe TOPIC             subscribes to TOPIC and prints each publication on a
                              line as it arrives, until interrupted (Ctrl-C ends the
                              subscription cleanly) or --count publications came.
                                tervcall subscribe rates -g BANK -u teller1
  publish TOPIC MESSAGE...    publishes each MESSAGE on TOPIC, or each line of
                              standard input when no message is given.
                                echo "EUR 1.09" | tervcall publish rates -g BANK -u teller1
  bench PROGRAM key=value ... makes N committing calls of PROGRAM with the text
                              values, over T threads each on a handle of its own;
                              prints calls per second, latency percentiles (50, 90,
                              99, 99.9, max) and a histogram.
                                tervcall bench echo key0=value --calls 10000 --threads 4 -g BANK

Connection:
  -g, --group NAME            server group in TERVCli.ini (required)
                                --group BANK
  --config DIR                folder holding TERVCli.ini and vmsgapi.ini (default:
                              the working directory)
                                --config /etc/terv
  -u, --user NAME             log in as NAME; the password is read from the
                              environment variable named by --password-env, or
                              asked for on the terminal without echo
                                --user teller1
  --password-env VARIABLE     the variable holding the password (default
                              TERVCALL_PASSWORD); the password is never taken from
                              the command line and never printed
                                --password-env BANK_PASSWORD
  --driver LIBRARY            connects through a driver library instead of the ini
                              files and the middleware; the in-process driver runs
                              tervd's programs inside tervcall, no broker, no server
                                --driver lib/libtervinprocess.so --driver-open "data=bank.db;users=users"
  --driver-open TEXT          the text handed to the driver's open
                                --driver-open "data=bank.db;users=users"
  --driver-factory NAME       the driver's factory function (default
                              InProcessDriverTable)
                                --driver-factory InProcessDriverTable
  --timeout SECONDS           time-out of the call (default: the library's, 120)
                                --timeout 10
  --trace DIR                 switches the library's trace log on, into DIR
                                --trace /tmp/terv-trace

The call:
  (default)                   the call commits with itself (CallProgramAndCommit)
  --commit                    calls inside a transaction, then commits it
                                tervcall call deposit account=A amount=5 --commit -g BANK
  --rollback                  calls inside a transaction, then rolls it back
                                tervcall call deposit account=A amount=5 --rollback -g BANK
  --async                     sends the call asynchronously and collects its reply
                                tervcall call sleep ms=500 --async -g BANK
  --table [NAME=]FILE.csv     adds a request table: the CSV file's first line names
                              the columns, every further line is a row; the table is
                              named NAME, or after the file (items.csv: items)
                                tervcall call tables --table ITEMS=items.csv -g BANK
  --body FILE                 the request body of raw
                                --body request.txt

Subscriptions:
  --filter TEXT               the filter of the subscription (default: none)
                                --filter "EUR*"
  --count N                   stops after N publications
                                --count 10

Benchmark:
  --calls N                   calls in all (default 1000)
                                --calls 10000
  --threads T                 threads, each with its own handle (default 1)
                                --threads 8

Output:
  --json                      the whole answer as one JSON document, result sets as
                              arrays of objects, byte values as {"base64": "..."};
                              subscribe prints one document
                              per publication, one a line; bench one document
                              of its figures
                                tervcall call echo note=hi --json -g BANK
  -h, --help                  this text

Exit status:
)" + ExitStatusHelpText();
}

}  // namespace terv::tervcall
