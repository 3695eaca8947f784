// The answer of one call as tervcall shows it: the call's result code, the error
// number and message the server wrote, and every value of the answer body in its
// order (text, or bytes for a byte value). Read from a handle through the exported
// functions only; printed as aligned text or as one JSON document. Never prints a
// request value or a password: only what the answer holds.
#pragma once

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

struct Answer {
    std::string program;
    int result = 0;
    bool hasErrorNumber = false;  // the body carries "_ERRNO"
    int errorNumber = 0;
    std::string message;
    std::vector<AnswerValue> values;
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

std::string AnswerText(const Answer& answer);
std::string AnswerJson(const Answer& answer);

}  // namespace terv::tervcall
