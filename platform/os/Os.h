// The operating-system services the library needs, behind one small interface.
// Everything above this folder calls these functions and never the system directly;
// OsPosix.cpp and OsWin32.cpp implement them, and the two small headers below hold the
// types whose form differs (the lock, the path separator). No function here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#if defined(_WIN32)
#include "platform/os/OsWin32.h"
#else
#include "platform/os/OsPosix.h"
#endif

namespace terv::os {

// Milliseconds since an arbitrary start, wrapping as 32 bits; differences are taken
// in wrapping arithmetic.
std::uint32_t TickCount();

// Dynamic libraries. A null handle means "not loaded".
using LibraryHandle = void*;
LibraryHandle OpenLibrary(const char* fileName);
void* FindSymbol(LibraryHandle library, const char* name);
void CloseLibrary(LibraryHandle library);
// The file name of the shared library with base name: lib<base>.so, or <base>.dll.
std::string SharedLibraryFileName(std::string_view baseName);
// The folder, with its closing separator, of the loaded module (library or program)
// that holds address; empty when it cannot be found.
std::string DirectoryOfModuleContaining(const void* address);

// The hardware address of the first network adapter that has one (loopback excluded).
enum class AdapterLookup { Found, NoAdapter, Failed };
AdapterLookup ReadAdapterAddress(unsigned char address[6]);

std::uint32_t ProcessId();
std::uint32_t ThreadId();
// Has before run in the thread that forks, right before the fork, and after run in the
// parent and in the child right after it (pthread_atfork); does nothing where there
// is no fork (Win32).
void RunAroundFork(void (*before)(), void (*after)());
// The current working directory, or an empty text when it cannot be read.
std::string CurrentDirectory();

struct LocalTime {
    int year;
    int month;  // 1 to 12
    int day;    // 1 to 31
    int hour;
    int minute;
    int second;
};
LocalTime Now();
// Seconds since the Unix epoch.
std::int64_t UnixTime();

// One line to the system's debug output (syslog at debug level on POSIX).
void DebugOutput(const char* text);

// Converts UTF-8 text to code page 936 bytes; false when the text cannot be converted.
bool Utf8ToCodePage936(std::string_view utf8, std::string& out);

// First place of a byte string inside another, by the system's fastest substring
// search; null when absent. An empty needle is found at the start.
const char* FindBytes(const char* haystack, std::size_t haystackLength, const char* needle, std::size_t needleLength);

// Memory blocks for large buffers that grow in steps and are given back whole (the
// receive buffer of a long answer): on Linux a private mapping of their own, which
// grows without a copy and leaves no hole in the heap when released; the C heap
// elsewhere, and under AddressSanitizer, which checks the heap's bounds. A block is resized and released with the size
// it was last given. Allocate gives null on failure; Resize gives null on failure and leaves the block as it was, else
// the block's new address (its content kept up to the smaller size).
void* AllocateLargeBlock(std::size_t bytes);
void* ResizeLargeBlock(void* block, std::size_t oldBytes, std::size_t newBytes);
void ReleaseLargeBlock(void* block, std::size_t bytes);
// Asks that a large block (AllocateLargeBlock) that is filled right after be backed by
// huge pages where it holds whole ones (Linux transparent huge pages), so that filling
// it takes one page fault per 2 MiB, not per 4 KiB; a hint that may be ignored, and
// nothing elsewhere.
void AdviseHugePages(void* block, std::size_t bytes);

// File-system paths. The separator (kPathSeparator) is the platform's own;
// ToNativeSeparators turns the other platform's separator into it.
void ToNativeSeparators(std::string& path);
bool PathExists(const char* path);
// Creates a file that does not exist yet and opens it for writing in binary mode; null
// when it exists already or cannot be made.
std::FILE* CreateNewFile(const char* path);
bool MakeDirectory(const char* path);
// True when the prefix of a path is a drive name ("C:"), which needs no creation.
bool IsDrivePrefix(std::string_view prefix);

}  // namespace terv::os
