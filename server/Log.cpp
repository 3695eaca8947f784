/*
 * Formats server events as single stamped lines on standard error. Quiet mode filters Info alone;
 * both levels meet in Write.
 */
#include "server/Log.h"

#include <cstdio>

#include "platform/os/Os.h"

namespace terv::server {

void Log::Info(std::string_view line) {
    if (!quiet_) Write("info", line);
}

void Log::Error(std::string_view line) { Write("error", line); }

void Log::Write(std::string_view level, std::string_view line) {
    const os::LocalTime now = os::Now();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day, now.hour,
                  now.minute, now.second);
    std::lock_guard lock(mutex_);
    // The precision arguments are needed because the text of a string_view need not end in a zero
    // byte.
    std::fprintf(stderr, "%s tervd %.*s: %.*s\n", stamp, static_cast<int>(level.size()), level.data(),
                 static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

}  // namespace terv::server
