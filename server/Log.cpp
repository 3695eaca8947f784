#include "server/Log.h"

#include <cstdio>
#include <ctime>

namespace terv::server {

void Log::Info(std::string_view line) {
    if (!quiet_) Write("info", line);
}

void Log::Error(std::string_view line) { Write("error", line); }

void Log::Write(std::string_view level, std::string_view line) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%s tervd %.*s: %.*s\n", stamp, static_cast<int>(level.size()), level.data(),
                 static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

}  // namespace terv::server
