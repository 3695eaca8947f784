// One handle of the client library for one test, made with TERVCLI_Init and given
// back with TERVCLI_Exit, with readers of the request buffer as strings. Used by the
// interface tests and the end-to-end tests; it only calls the exported functions.
#pragma once

#include <string>

#include "TERVCli.h"

namespace terv::test {

class Handle {
public:
    // Throws std::runtime_error when TERVCLI_Init fails.
    Handle();
    // A TERVCLI_Exit that does not give 0 fails the running test.
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    TERVCLI_HANDLE get() const { return handle_; }

    // GetValue of a key into a string (up to 1 MiB); "<code>" when GetValue fails.
    std::string Value(const char* key) const;
    // The whole request buffer as GetCommLen measures it; "<code>" on failure.
    std::string Body() const;
    // GetSystemParam of a code into a string; "<code>" on failure.
    std::string SystemParam(int code) const;
    // Switches the trace log on (or off), writing into `directory`.
    void Trace(std::string directory, bool on = true) const;

private:
    TERVCLI_HANDLE handle_ = nullptr;
};

}  // namespace terv::test
