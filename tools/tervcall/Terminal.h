// The terminal as tervcall uses it: whether a stream is one, and a password read from
// it with echo switched off (and switched back on, whatever happens). Used by main to
// get the login password when the environment does not hold it; the password read is
// never written anywhere.
#pragma once

#include <optional>
#include <string>

namespace terv::tervcall {

bool StandardInputIsTerminal();
bool StandardErrorIsTerminal();

// Writes `prompt` to standard error, reads one line from the terminal without echo.
// nullopt when standard input is not a terminal or the line cannot be read.
std::optional<std::string> ReadPasswordWithoutEcho(const std::string& prompt);

}  // namespace terv::tervcall
