// The call of the fault tests: an echo of a token unique to the call, with a filler that
// gives the request its size, reported as one line that says what the caller saw and
// which token came back, so that an answer delivered to the wrong call shows.
#pragma once

#include <string>

#include "TERVCli.h"
#include "tests/support/LibraryHandle.h"

namespace terv::test {

inline std::string Token(int call) { return "call-" + std::to_string(call); }

// Calls "echo" with the call's token and the filler; "<call> <result> <token answered>",
// the token being "-" when the call failed.
inline std::string EchoLine(const Handle& h, int call, const std::string& filler) {
    TERVCLI_BeginWrite(h.get());
    TERVCLI_SetValue(h.get(), "token", Token(call).c_str());
    TERVCLI_SetValue(h.get(), "filler", filler.c_str());
    const int result = TERVCLI_CallProgramAndCommit(h.get(), "echo");
    return std::to_string(call) + " " + std::to_string(result) + " " + (result == 0 ? h.Value("token") : "-") + "\n";
}

// The lines of the calls first to first + count - 1, one after the other.
inline std::string EchoLines(const Handle& h, int first, int count, const std::string& filler) {
    std::string lines;
    for (int call = first; call < first + count; ++call) lines += EchoLine(h, call, filler);
    return lines;
}

}  // namespace terv::test
