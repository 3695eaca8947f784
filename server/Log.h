// The server's log: one line per event on the standard error, with a time stamp.
// Shared by all threads (one lock around each line). Never given a password or an
// enciphered password to print.
#pragma once

#include <mutex>
#include <string_view>

namespace terv::server {

class Log {
public:
    explicit Log(bool quiet) : quiet_(quiet) {}
    // Events of normal work; dropped when quiet.
    void Info(std::string_view line);
    // Failures; always written.
    void Error(std::string_view line);

private:
    void Write(std::string_view level, std::string_view line);
    bool quiet_;
    std::mutex mutex_;
};

}  // namespace terv::server
