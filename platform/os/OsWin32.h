// The Win32 forms of the platform layer's types; included by Os.h only, never directly.
// <windows.h> stays out of this header so that its macros never reach the library's
// own names; the critical section lives in storage of its size, checked in OsWin32.cpp.
#pragma once

namespace terv::os {

// A plain mutual-exclusion lock over a critical section; usable with std::lock_guard.
class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void lock();
    void unlock();

private:
    alignas(void*) unsigned char criticalSection_[6 * sizeof(void*)];
};

constexpr char kPathSeparator = '\\';

}  // namespace terv::os
