/*
 * Turns the argument list of tervd into a CommandLine and builds the help text, both from one
 * table of options. Each argument is looked up in the table, its value is taken and, for a number,
 * checked against the entry's range, and the entry's function stores it in the parse state. Rules
 * that span several options, such as port against broker, are checked only after the whole list
 * has been read. A help request ends the parse at once, and an encipher request skips the checks
 * that serving needs.
 */
#include "server/Options.h"

#include "server/Credentials.h"
#include "server/RequestParameters.h"

namespace terv::server {
namespace {

constexpr std::size_t kLargestQueueName = 32;
// Column at which the help text of an option starts, and the width it is wrapped to.
constexpr std::size_t kHelpColumn = 27;
// Not a hard limit: a single word longer than the 57 columns right of the help column still goes
// out whole on a line of its own.
constexpr std::size_t kHelpWidth = 84;

// What a parse builds: the command line, and whether a port was given (it must go
// with a Redis host and only with one).
struct ParseState {
    CommandLine line;
    bool portGiven = false;
};

enum class Section { Broker, Server, Actions };

// One option of the command line: its name, its value's placeholder (nullptr for a
// switch), the range of a numeric value, where it goes, and its help text. The table
// below is the whole command line: parsing and the help text both come from it.
struct Option {
    Section section;
    const char* name;
    const char* placeholder;
    bool numeric;
    // Both bounds are inclusive and are read only when numeric is set; text options and switches
    // fill them with 0.
    long long minimum;
    long long maximum;
    // Called after the range check with both forms of the value: text is empty for a switch, and
    // number is 0 unless numeric is set. The casts to int in the table rely on that check, so the
    // maximum of an option stored in an int must itself fit an int.
    void (*apply)(ParseState& state, const std::string& text, long long number);
    const char* help;
};

// Within a section the help lists the entries in table order. The lambdas capture nothing, which
// is what lets them convert to plain function pointers. A repeated option is applied each time it
// occurs, so --workers 2 --workers 8 leaves 8.
const Option kOptions[] = {
    {Section::Broker, "--broker", "file:PATH", false, 0, 0,
     [](ParseState& s, const std::string& text, long long) { s.line.options.broker = text; },
     "the SQLite queue database PATH (shared by every process that names it), or the host of a Redis server"},
    {Section::Broker, "--port", "N", true, 1, 65535,
     [](ParseState& s, const std::string&, long long n) {
         s.line.options.brokerPort = static_cast<int>(n);
         s.portGiven = true;
     },
     "the Redis server's port (only with a Redis host)"},
    {Section::Broker, "--broker-user", "NAME", false, 0, 0,
     [](ParseState& s, const std::string& text, long long) { s.line.options.brokerUser = text; },
     "user for the broker's login; the password is taken from the environment variable TERVD_BROKER_PASSWORD, "
     "never from the command line"},
    {Section::Broker, "--request-queue", "NAME", false, 0, 0,
     [](ParseState& s, const std::string& text, long long) { s.line.options.requestQueue = text; },
     "the queue to serve (1 to 32 characters)"},
    {Section::Server, "--data", "FILE", false, 0, 0,
     [](ParseState& s, const std::string& text, long long) { s.line.options.dataFile = text; },
     "the server's SQLite database (accounts); created when absent, with FILE.sessions (the logins) beside it"},
    {Section::Server, "--users", "FILE", false, 0, 0,
     [](ParseState& s, const std::string& text, long long) { s.line.options.usersFile = text; },
     "the users it accepts: one line \"user:enciphered\" per user, as printed by tervd --encipher; lines starting "
     "with \"#\" are comments. Required: every request's user and enciphered password are checked against it."},
    {Section::Server, "--accept-without-login", nullptr, false, 0, 0,
     [](ParseState& s, const std::string&, long long) { s.line.options.acceptWithoutLogin = true; },
     "take requests whose login number is 0 (clients that do not log in); their credentials are still checked"},
    {Section::Server, "--workers", "N", true, 1, 64,
     [](ParseState& s, const std::string&, long long n) { s.line.options.workers = static_cast<int>(n); },
     "worker threads on the request queue, each with a broker connection, and as many again on the "
     "server's own queue REQUEST-QUEUE.NUMBER (default 4)"},
    {Section::Server, "--server-number", "N", true, 0, 32767,
     [](ParseState& s, const std::string&, long long n) { s.line.options.serverNumber = static_cast<int>(n); },
     "the transaction server number in every answer (default 1)"},
    {Section::Server, "--transaction-timeout", "S", true, 1, 86400,
     [](ParseState& s, const std::string&, long long n) {
         s.line.options.transactionTimeoutSeconds = static_cast<int>(n);
     },
     "roll back an open transaction idle for S seconds (default 60)"},
    {Section::Server, "--session-timeout", "S", true, 1, 604800,
     [](ParseState& s, const std::string&, long long n) { s.line.options.sessionTimeoutSeconds = static_cast<int>(n); },
     "end a login idle for S seconds (default 3600)"},
    {Section::Server, "--answer-expiry", "S", true, 1, 86400,
     [](ParseState& s, const std::string&, long long n) { s.line.options.answerExpirySeconds = static_cast<int>(n); },
     "answers not collected within S seconds expire (default 300)"},
    {Section::Server, "--chunk-wait", "S", true, 1, 600,
     [](ParseState& s, const std::string&, long long n) { s.line.options.chunkWaitSeconds = static_cast<int>(n); },
     "how long to wait for each later chunk of a request (default 5)"},
    {Section::Server, "--request-wait", "S", true, 1, 86400,
     [](ParseState& s, const std::string&, long long n) { s.line.options.requestWaitSeconds = static_cast<int>(n); },
     "how long all the later chunks of a request may take to come (default 60)"},
    {Section::Server, "--max-request-bytes", "N", true, 1, 1LL << 30,
     [](ParseState& s, const std::string&, long long n) { s.line.options.maxRequestBytes = n; },
     "refuse requests with a longer body (default 16777216)"},
    {Section::Server, "--ready-file", "PATH", false, 0, 0,
     [](ParseState& s, const std::string& text, long long) { s.line.options.readyFile = text; },
     "write PATH (with the process id) once every worker serves"},
    {Section::Server, "--quiet", nullptr, false, 0, 0,
     [](ParseState& s, const std::string&, long long) { s.line.options.quiet = true; },
     "log only failures that stop the server"},
    {Section::Actions, "--encipher", "USER", false, 0, 0,
     [](ParseState& s, const std::string& text, long long) {
         // Does not end the parse: later arguments are still read and checked, so --encipher USER
         // --workers 99 fails on the range of --workers, and a later --help takes over the action.
         s.line.action = CommandLine::Action::Encipher;
         s.line.encipherUser = text;
     },
     "print the enciphered password of USER for the users file (reads the password from standard input)"},
    {Section::Actions, "--help", nullptr, false, 0, 0,
     [](ParseState& s, const std::string&, long long) { s.line.action = CommandLine::Action::Help; },
     "print this text (also -h)"},
};

// Compares whole names only, with -h as the single alias. Abbreviations and the form --port=6379
// match no entry and come back as nullptr. A found entry lies in the static table, so the pointer
// stays valid for the whole run.
const Option* FindOption(const std::string& name) {
    const std::string wanted = name == "-h" ? "--help" : name;
    for (const Option& option : kOptions) {
        if (wanted == option.name) return &option;
    }
    return nullptr;
}

// Writes *value only on success and *error only on failure. With --workers, 64 passes, while 0, 65
// and text that ParseWholeDecimal does not accept all give the same message, "--workers takes a
// number from 1 to 64".
bool ReadInteger(const std::string& text, const Option& option, long long* value, std::string* error) {
    const std::optional<long long> parsed = ParseWholeDecimal(text);
    if (!parsed || *parsed < option.minimum || *parsed > option.maximum) {
        *error = std::string(option.name) + " takes a number from " + std::to_string(option.minimum) + " to " +
                 std::to_string(option.maximum);
        return false;
    }
    *value = *parsed;
    return true;
}

// "  --name VALUE" padded to the help column, then the help text (with the range of a
// numeric value) wrapped under it.
std::string OptionHelp(const Option& option) {
    std::string head = std::string("  ") + option.name;
    if (option.placeholder != nullptr) head += std::string(" ") + option.placeholder;
    std::string text = option.help;
    if (option.numeric) {
        // Added before the text is cut into words, so the range wraps like any other word; the
        // text of --workers ends in [1-64].
        text += " [" + std::to_string(option.minimum) + "-" + std::to_string(option.maximum) + "]";
    }
    std::string out = head;
    std::size_t column = head.size();
    // At least one blank has to part the head from the text. A head of 26 columns still shares its
    // line with the text; one of 27 is followed by a line break and the text starts below it.
    if (column + 1 > kHelpColumn) {
        out += "\n";
        column = 0;
    }
    bool lineStarted = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // The 1 stands for the blank before the word. At column 80 a word of 3 letters ends at 84
        // and stays, one of 4 moves to the next line. The first word is not broken off here,
        // because lineStarted is still false.
        if (lineStarted && column + 1 + word.size() > kHelpWidth) {
            out += "\n";
            column = 0;
            lineStarted = false;
        }
        if (!lineStarted) {
            // The unsigned subtraction cannot wrap round: column is 0 after a break and otherwise
            // the length of a head that passed the test above, at most 26. The 22 columns of
            // --request-queue NAME with its indent thus get 5 blanks.
            out += std::string(kHelpColumn - column, ' ');
            column = kHelpColumn;
        } else {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineStarted = true;
        start = end + 1;
    }
    return out + "\n";
}

std::string SectionHelp(Section section, const char* title) {
    std::string out = std::string(title) + ":\n";
    for (const Option& option : kOptions) {
        if (option.section == section) out += OptionHelp(option);
    }
    return out;
}

}  // namespace

// Stops at the first error, so *error describes one problem, and leaves *error untouched on
// success. The order of the options matters only for repeated ones, for --help and for which error
// is met first.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments, std::string* error) {
    ParseState state;
    CommandLine& line = state.line;
    ServerOptions& options = line.options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        const Option* option = FindOption(name);
        if (option == nullptr) {
            *error = name.rfind("--", 0) == 0 ? "unknown option " + name : "unknown argument " + name;
            return std::nullopt;
        }
        std::string value;
        long long number = 0;
        if (option->placeholder != nullptr) {
            if (i + 1 >= arguments.size()) {
                *error = name + " needs a value";
                return std::nullopt;
            }
            // Takes the next argument whatever it looks like, so --data --quiet names a file
            // called --quiet and leaves the quiet switch off. Moving i on keeps the loop from
            // reading the value as an option of its own.
            value = arguments[++i];
            if (option->numeric && !ReadInteger(value, *option, &number, error)) return std::nullopt;
        }
        option->apply(state, value, number);
        // Tested inside the loop, so help is given without the required options and in spite of
        // errors further on: --help --foo gives the help, --foo --help the error.
        if (line.action == CommandLine::Action::Help) return line;
    }
    // Enciphering needs no broker, queue or file, so this branch returns before those checks.
    // Other options given along with it have been parsed and come back in the line, but not
    // checked against each other.
    if (line.action == CommandLine::Action::Encipher) {
        if (!IsValidUserName(line.encipherUser)) {
            *error = "--encipher: a user name has 1 to 8 characters, no ':' and no blanks";
            return std::nullopt;
        }
        return line;
    }
    // An empty value counts as a missing one, here and for the queue, data file and users file
    // below, because only the stored text is looked at.
    if (options.broker.empty()) {
        *error = "--broker is required (file:PATH, or a Redis host with --port)";
        return std::nullopt;
    }
    // Only the prefix decides, in lower case exactly: any other text is taken as a Redis host, and
    // the path after file: is not examined here.
    const bool fileBroker = options.broker.rfind("file:", 0) == 0;
    if (fileBroker && state.portGiven) {
        *error = "--port goes with a Redis host, not with --broker file:PATH";
        return std::nullopt;
    }
    // Past this check brokerPort is 0 with a file broker and 1 to 65535 with a Redis host.
    if (!fileBroker && !state.portGiven) {
        *error = "--broker HOST needs --port N";
        return std::nullopt;
    }
    // The length is checked here because the bounds in the table apply to numbers only. A name of
    // 32 bytes passes, one of 33 fails.
    if (options.requestQueue.empty() || options.requestQueue.size() > kLargestQueueName) {
        *error = "--request-queue NAME is required (1 to 32 characters)";
        return std::nullopt;
    }
    if (options.dataFile.empty()) {
        *error = "--data FILE is required";
        return std::nullopt;
    }
    if (options.usersFile.empty()) {
        *error = "--users FILE is required";
        return std::nullopt;
    }
    // Reached only with the action Serve; broker, queue, data file and users file are then not
    // empty, and each number is its default or a value within the range of its entry.
    return line;
}

// Joins fixed text with the option sections made from the table. Programs, transaction states and
// return codes are plain prose here, so a changed limit or code has to be carried over by hand.
// The raw literals keep their own line breaks and do not pass through the wrapping of OptionHelp.
std::string HelpText() {
    return std::string(R"(Usage: tervd --broker file:PATH --request-queue NAME --data FILE --users FILE [options]
       tervd --broker HOST --port N --request-queue NAME --data FILE --users FILE [options]
       tervd --encipher USER        (reads the password from standard input)
       tervd --help

tervd is the reference server: it takes requests off a request queue, runs the
built-in program each names, and puts the answer, in chunks, on the reply queue
that the request names.

)") + SectionHelp(Section::Broker, "Broker") +
           "\n" + SectionHelp(Section::Server, "Server") + "\n" + SectionHelp(Section::Actions, "Actions") + "\n" +
           R"(Programs (names as in the header, at most 8 characters):
  echo      the request's pairs, behind _ERRNO=0 and _ERRMSG=
  fail      errno (-99999..999999) and errmsg as _ERRNO, _ERRMSG and return code
  sleep     waits ms milliseconds (0-60000), answers slept
  rows      result set name (default ROWS) of rows rows (0-1000000) and cols columns
            (1-100), cells r<row>c<column>
  blob      one value blob of size characters (0-16777216)
  open      account, initial (default 0): opens an account
  deposit   account, amount (1-10^12)
  transfer  from, to, amount: fails with 3004 and rolls back when funds are short
  balance   account: answers account and balance
  tables    the request's tables back as result sets (below)
  packages  the values 1, 2, ... as one package each (below)
  system    publish/subscribe, by "function" (below)

Program "system" (publish/subscribe). It runs outside transactions only (inside one
it answers 3054). Its refusals travel in _ERRNO with return code 0; a database
failure is the return code 1007. Every answer holds _ERRNO, _ERRMSG and id.
Subscribe and registerpublisher need the request's message id (3001 without one, as
through a driver).
  function=subscribe     topic (not empty), filter, expiry, flags, initstring: a
                         subscription under the request's own message id; answers
                         id "S<n>". The subscription is committed once its answer
                         is on the queue, so no publication overtakes that answer.
  function=unsubscribe   id: cancels a live subscription of the same user.
  function=registerpublisher  topic (not empty), expiry, flags: a registration
                         under the request's message id; answers id "P<n>".
  function=deregisterpublisher  id: cancels a live registration of the same user.
  function=publish       msgid (the registration request's message id), topic (that
                         of the registration), message, priority, length, expiry:
                         puts one publication on the answer queue of every live
                         subscription of the topic whose filter takes the message,
                         then answers id (the registration) and subscribers (how
                         many). A publication is a complete one-package answer
                         under the subscription's message id, its chunks numbered
                         from "0" and put in one batch (at most 8 chunks: a longer
                         message is refused with 3001); its body holds _ERRNO=0,
                         _ERRMSG, id (the subscription), topic, publisher,
                         priority, length and message.
  filter                 matched against the message: "" or "*" any message;
                         "abc*" the messages that begin with "abc"; any other text
                         the message equal to it. Topics are matched exactly.
  expiry                 seconds: a subscription or registration ends that long
                         after it was made; 0 or negative, never. For publish, how
                         long each publication waits on a queue; 0 or negative,
                         --answer-expiry.
  initstring             "qmgrIp,port,user,enciphered password,answer queue" (five
                         fields, no other commas). Its user must be the request's
                         and its password the first 42 characters of that user's
                         text in the users file; checked at subscribe (3053 when
                         not) and again before every delivery. A relative
                         "file:PATH" is taken from the folder of tervd's own
                         --broker file (from tervd's working folder with a Redis
                         broker); a file that is not a queue file of the embedded
                         broker gets nothing. tervd logs in there with its own
                         broker user only when it is its own broker (--broker and
                         --port); any other Redis gets no login.
  Subscriptions and registrations live in the --data database: they survive a
  restart, and several tervd processes on one request queue and one database
  deliver each publication once (the worker that takes the publish puts it).

Request kinds: 0 login, 1 logout, 2 call, 4 close cursor, 9 commit, 10 rollback,
11 cancel. Transaction states: 0 the call commits on its own, 1 begins a
transaction (the answer carries its id), 2 runs inside the transaction the header
names, 4 ends it; plus 8 when the client does not wait (the answer is put all the
same). A call that fails inside a transaction undoes its own work only.
Logins live in FILE.sessions beside the --data FILE: they hold across a restart
until --session-timeout, and on every tervd sharing the file. A transaction open
when the server stops or dies is rolled back (1004 for its next request).

Return codes (header and _ERRNO; _ERRMSG carries the text):
  1001 not logged in            1002 wrong user or password
  1003 unknown program          1004 unknown or expired transaction
  1005 malformed request        1006 checksum mismatch
  1007 database failure         1008 transaction busy with another request
  1009 incomplete request       1010 request too large
  1011 unknown request kind     1012 server stopping
  1013 too many sessions
  3001 bad parameter            3002 account already exists
  3003 no such account          3004 insufficient funds
  3050 unknown function         3051 no such subscription
  3052 no such publisher registration (for that message id, user and topic)
  3053 subscriber address refused
  3054 publish/subscribe runs outside transactions only

Signals: SIGTERM and SIGINT stop the server cleanly (open transactions are rolled back).
)";
}

}  // namespace terv::server
