#include "tools/tervcall/Terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace terv::tervcall {

namespace {

// Echo off for the life of the object; the previous settings come back in the
// destructor.
class EchoOff {
public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &previous_) != 0) return;
        termios quiet = previous_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &previous_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool Active() const { return active_; }

private:
    termios previous_{};
    bool active_ = false;
};

}  // namespace

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::optional<std::string> ReadPasswordWithoutEcho(const std::string& prompt) {
    if (!StandardInputIsTerminal()) return std::nullopt;
    std::string password;
    {
        // Echo goes off before the prompt shows, so that nothing typed after the
        // prompt is echoed or flushed away.
        const EchoOff echoOff;
        if (!echoOff.Active()) return std::nullopt;
        std::fputs(prompt.c_str(), stderr);
        std::fflush(stderr);
        if (!std::getline(std::cin, password)) return std::nullopt;
    }
    std::fputs("\n", stderr);
    return password;
}

}  // namespace terv::tervcall
