#include "server/Options.h"

#include "server/Credentials.h"
#include "server/RequestParameters.h"

namespace terv::server {
namespace {

constexpr std::size_t kLargestQueueName = 32;

struct IntegerOption {
    const char* name;
    long long minimum;
    long long maximum;
};

bool ReadInteger(const std::string& text, const IntegerOption& option, long long* value, std::string* error) {
    const std::optional<long long> parsed = ParseWholeDecimal(text);
    if (!parsed || *parsed < option.minimum || *parsed > option.maximum) {
        *error = std::string(option.name) + " takes a number from " + std::to_string(option.minimum) + " to " +
                 std::to_string(option.maximum);
        return false;
    }
    *value = *parsed;
    return true;
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments, std::string* error) {
    CommandLine line;
    ServerOptions& options = line.options;
    bool portGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (name == "--help" || name == "-h") {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (name == "--accept-without-login") {
            options.acceptWithoutLogin = true;
            continue;
        }
        if (name == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (i + 1 >= arguments.size()) {
            *error = name.rfind("--", 0) == 0 ? name + " needs a value" : "unknown argument " + name;
            return std::nullopt;
        }
        const std::string& value = arguments[++i];
        long long number = 0;
        auto integer = [&](const IntegerOption& option) { return ReadInteger(value, option, &number, error); };
        if (name == "--broker") {
            options.broker = value;
        } else if (name == "--port") {
            if (!integer({"--port", 1, 65535})) return std::nullopt;
            options.brokerPort = static_cast<int>(number);
            portGiven = true;
        } else if (name == "--broker-user") {
            options.brokerUser = value;
        } else if (name == "--request-queue") {
            options.requestQueue = value;
        } else if (name == "--data") {
            options.dataFile = value;
        } else if (name == "--users") {
            options.usersFile = value;
        } else if (name == "--workers") {
            if (!integer({"--workers", 1, 64})) return std::nullopt;
            options.workers = static_cast<int>(number);
        } else if (name == "--server-number") {
            if (!integer({"--server-number", 0, 32767})) return std::nullopt;
            options.serverNumber = static_cast<int>(number);
        } else if (name == "--transaction-timeout") {
            if (!integer({"--transaction-timeout", 1, 86400})) return std::nullopt;
            options.transactionTimeoutSeconds = static_cast<int>(number);
        } else if (name == "--session-timeout") {
            if (!integer({"--session-timeout", 1, 604800})) return std::nullopt;
            options.sessionTimeoutSeconds = static_cast<int>(number);
        } else if (name == "--answer-expiry") {
            if (!integer({"--answer-expiry", 1, 86400})) return std::nullopt;
            options.answerExpirySeconds = static_cast<int>(number);
        } else if (name == "--chunk-wait") {
            if (!integer({"--chunk-wait", 1, 600})) return std::nullopt;
            options.chunkWaitSeconds = static_cast<int>(number);
        } else if (name == "--max-request-bytes") {
            if (!integer({"--max-request-bytes", 1, 1LL << 30})) return std::nullopt;
            options.maxRequestBytes = number;
        } else if (name == "--ready-file") {
            options.readyFile = value;
        } else if (name == "--encipher") {
            line.action = CommandLine::Action::Encipher;
            line.encipherUser = value;
        } else {
            *error = "unknown option " + name;
            return std::nullopt;
        }
    }
    if (line.action == CommandLine::Action::Encipher) {
        if (!IsValidUserName(line.encipherUser)) {
            *error = "--encipher: a user name has 1 to 8 characters, no ':' and no blanks";
            return std::nullopt;
        }
        return line;
    }
    if (options.broker.empty()) {
        *error = "--broker is required (file:PATH, or a Redis host with --port)";
        return std::nullopt;
    }
    const bool fileBroker = options.broker.rfind("file:", 0) == 0;
    if (fileBroker && portGiven) {
        *error = "--port goes with a Redis host, not with --broker file:PATH";
        return std::nullopt;
    }
    if (!fileBroker && !portGiven) {
        *error = "--broker HOST needs --port N";
        return std::nullopt;
    }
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
    return line;
}

std::string HelpText() {
    return R"(Usage: tervd --broker file:PATH --request-queue NAME --data FILE --users FILE [options]
       tervd --broker HOST --port N --request-queue NAME --data FILE --users FILE [options]
       tervd --encipher USER        (reads the password from standard input)
       tervd --help

tervd is the reference server: it takes requests off a request queue, runs the
built-in program each names, and puts the answer, in chunks, on the reply queue
that the request names.

Broker:
  --broker file:PATH       the SQLite queue database PATH (shared by every process
                           that names it), or the host of a Redis server
  --port N                 the Redis server's port (only with a Redis host)
  --broker-user NAME       user for the broker's login; the password is taken from
                           the environment variable TERVD_BROKER_PASSWORD, never
                           from the command line
  --request-queue NAME     the queue to serve (1 to 32 characters)

Server:
  --data FILE              the server's SQLite database (accounts, subscriptions and
                           publisher registrations); created when absent
  --users FILE             the users it accepts: one line "user:enciphered" per user,
                           as printed by tervd --encipher; lines starting with "#"
                           are comments. Required: every request's user and
                           enciphered password are checked against it.
  --accept-without-login   take requests whose login number is 0 (clients that do not
                           log in); their credentials are still checked
  --workers N              worker threads, each with a broker connection (1-64, default 4)
  --server-number N        the transaction server number in every answer (0-32767,
                           default 1)
  --transaction-timeout S  roll back an open transaction idle for S seconds (default 60)
  --session-timeout S      end a login idle for S seconds (default 3600)
  --answer-expiry S        answers not collected within S seconds expire (default 300)
  --chunk-wait S           how long to wait for each later chunk of a request (default 5)
  --max-request-bytes N    refuse requests with a longer body (default 16777216)
  --ready-file PATH        write PATH (with the process id) once every worker serves
  --quiet                  log only failures that stop the server

Programs (names as in the header, at most 8 characters):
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
  system    publish/subscribe, by "function" (below)

Program "system" (publish/subscribe). It runs outside transactions only (inside one
it answers 3054). Its refusals travel in _ERRNO with return code 0; a database
failure is the return code 1007. Every answer holds _ERRNO, _ERRMSG and id.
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
                         many). A publication is a complete one-chunk answer under
                         the subscription's message id with sequence text "0"; its
                         body holds _ERRNO=0, _ERRMSG, id (the subscription), topic,
                         publisher, priority, length and message.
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
                         broker); a file that does not exist gets nothing. tervd
                         logs in to that queue manager with its own broker user.
  Subscriptions and registrations live in the --data database: they survive a
  restart, and several tervd processes on one request queue and one database
  deliver each publication once (the worker that takes the publish puts it).

Request kinds: 0 login, 1 logout, 2 call, 4 close cursor, 9 commit, 10 rollback,
11 cancel. Transaction states: 0 the call commits on its own, 1 begins a
transaction (the answer carries its id), 2 runs inside the transaction the header
names, 4 ends it; plus 8 when the client does not wait (the answer is put all the
same). A call that fails inside a transaction undoes its own work only.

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
