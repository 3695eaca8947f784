// The built-in programs of the reference server, found by name (at most 8
// characters, the width of the header field). Each program reads its parameters,
// works inside the database transaction the request handler gives it, and returns a
// return code with an answer body; it never commits or rolls back itself (the
// handler does, by the return code).
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "server/Credentials.h"
#include "server/Database.h"
#include "server/PubSubDelivery.h"
#include "server/RequestParameters.h"

namespace terv::server {

// Bounds of the programs' parameters.
constexpr long long kLargestSleepMilliseconds = 60000;
constexpr long long kLargestRowCount = 1000000;
constexpr long long kLargestColumnCount = 100;
constexpr long long kLargestCellCount = 2000000;
constexpr long long kLargestResultSetCount = 100;
constexpr int kLargestPackageCount = 10000;
constexpr long long kLargestBlobSize = 16 * 1024 * 1024;
constexpr long long kLargestAmount = 1000000000000LL;
constexpr long long kLargestBalance = 1000000000000000LL;
constexpr std::size_t kLargestAccountNameLength = 64;
constexpr std::size_t kProgramNameWidth = 8;

struct ProgramContext {
    const RequestParameters& parameters;
    // Inside BEGIN for programs that need the database, else null.
    DatabaseConnection* database;
    // Set when the server stops; long-running programs end early.
    const std::atomic<bool>& stopping;
    // Who asked, by which message: the request's checked user, the id of the request
    // message, the users the server accepts, and whether a transaction is open.
    std::string_view userName = {};
    std::string_view messageId = {};
    const Credentials* credentials = nullptr;
    bool insideTransaction = false;
};

struct ProgramResult {
    int returnCode = 0;
    std::string body;
    // When not empty: the answer's packages exactly as they go, in place of body (the
    // request handler does not cut them again).
    std::vector<std::string> packages;
    // Publications to put once the work is committed (program "system" only).
    PublicationDeliveries deliveries = {};
    // Outside a transaction: commit only once the answer is on its queue, so that
    // nothing the work makes visible can overtake the answer (a subscription's first
    // publication travels under the subscribe answer's own message id).
    bool commitAfterAnswer = false;
};

using ProgramFunction = ProgramResult (*)(ProgramContext&);

enum class DatabaseUse {
    None,    // the program never touches the database
    Reads,   // reads only: outside a transaction it runs on a snapshot, without the write lock
    Writes,  // changes data: runs under the write lock (BEGIN IMMEDIATE)
};

struct Program {
    const char* name;
    DatabaseUse database;
    ProgramFunction run;
};

// The program of that name, or null.
const Program* FindProgram(std::string_view name);

// The help text of the programs that answer with result sets and packages, and of
// the "package" parameter every program takes.
std::string ProgramHelpText();

}  // namespace terv::server
