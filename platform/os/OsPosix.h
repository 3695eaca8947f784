// The POSIX forms of the platform layer's types; included by Os.h only, never directly.
#pragma once

#include <mutex>

namespace terv::os {

// A plain mutual-exclusion lock.
using Lock = std::mutex;

constexpr char kPathSeparator = '/';

}  // namespace terv::os
