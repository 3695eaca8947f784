// The answer of one call as tervcall shows it: the call's result code, the error
// number and message the server wrote, every value of the answer body in its order
// (text, or bytes for a byte value) and every result set with its rows. Read from a handle through the exported
// functions only; printed as aligned text or as one JSON document. Never prints a
// request value or a password: only what the answer holds.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "TERVCli.h"

namespace terv::tervcall {

struct AnswerValue {
    std::string key;
    std::string value;  // the text, or the bytes when binary
    bool binary = false;
    int readResult = 0;  // not 0: GetValue or GetVal refused the value with this code
};

struct ResultCell {
    std::string value;  // the text, or the bytes of a byte cell
    bool binary = false;
};

struct ResultSet {
    std::string name;
    std::vector<std::string> columns;
    std::vector<std::vector<ResultCell>> rows;
};

struct Answer {
    std::string program;
    int result = 0;
    bool hasErrorNumber = false;  // the body carries "_ERRNO"
    int errorNumber = 0;
    std::string message;
    std::vector<AnswerValue> values;
    std::vector<ResultSet> resultSets;
    // Set by the caller for the ways of calling that have them.
    std::string messageId;  // an asynchronous call's request id
    std::string ending;     // "commit" or "rollback" after a call inside a transaction
    int endingResult = 0;   // the result of that commit or rollback
    bool raw = false;       // raw: rawBody is the answer
    std::string rawBody;
};

// The keys of the application's values in a parameter-list body, in order and with
// the pair escape undone; the reserved keys ("_ERRNO", "_RS_1", "_BASE64_x" ...) left out.
std::vector<std::string> ApplicationKeys(const std::string& body);

// Reads the error number, message and every value of the handle's last answer.
void ReadAnswer(TERVCLI_HANDLE handle, Answer* answer);

// Called while result sets are read: the result set's name and its rows so far.
using FetchProgress = std::function<void(const std::string& resultSet, int rows)>;

// Reads every result set of the handle's answer, fetching further packages as the
// rows need them; reports progress every kProgressRows rows. Returns 0, or the code
// of the operation that failed (the sets read so far stay in *answer).
constexpr int kProgressRows = 1000;
int ReadResultSets(TERVCLI_HANDLE handle, Answer* answer, const FetchProgress& progress);

std::string AnswerText(const Answer& answer);
std::string AnswerJson(const Answer& answer);

}  // namespace terv::tervcall
