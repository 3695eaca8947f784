// The Win32 half of the platform layer (platform/os/OsWin32.cpp), called directly:
// the lock between threads, the tick count, libraries, the module folder, ids and
// folders, code page 936, paths and exclusive file creation. Run under Wine by ctest;
// prints every failure and a closing "N passed, M failed" line.
#include <mutex>
#include <string>

#include "Tally.h"
#include "platform/os/Os.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

using terv::win32test::Tally;
namespace os = terv::os;

struct SharedCounter {
    os::Lock lock;
    long value = 0;
};

DWORD WINAPI AddMany(void* shared) {
    auto* counter = static_cast<SharedCounter*>(shared);
    for (int i = 0; i < 100000; ++i) {
        std::lock_guard<os::Lock> guard(counter->lock);
        // A read and a separate write: lost updates show when the lock does not hold.
        const long seen = counter->value;
        counter->value = seen + 1;
    }
    return 0;
}

void CheckLock(Tally& tally) {
    SharedCounter counter;
    HANDLE threads[4];
    for (HANDLE& thread : threads) thread = CreateThread(nullptr, 0, AddMany, &counter, 0, nullptr);
    WaitForMultipleObjects(4, threads, TRUE, INFINITE);
    for (HANDLE thread : threads) CloseHandle(thread);
    tally.Expect(counter.value == 400000, "four threads under the lock add 400000: " + std::to_string(counter.value));
}

void CheckTickCountAndIds(Tally& tally) {
    const std::uint32_t before = os::TickCount();
    Sleep(200);
    const std::uint32_t elapsed = os::TickCount() - before;
    // The tick count moves in steps of 10 to 16 ms.
    tally.Expect(elapsed >= 150 && elapsed < 10000,
                 "200 ms of sleep show in the tick count: " + std::to_string(elapsed));
    tally.Expect(os::ProcessId() == GetCurrentProcessId(), "the process id");
    tally.Expect(os::ThreadId() == GetCurrentThreadId(), "the thread id");
    char directory[MAX_PATH + 1] = {};
    GetCurrentDirectoryA(sizeof directory, directory);
    tally.Expect(os::CurrentDirectory() == directory, "the working directory: " + os::CurrentDirectory());
    SYSTEMTIME now;
    GetLocalTime(&now);
    const os::LocalTime local = os::Now();
    tally.Expect(local.year == now.wYear && local.month == now.wMonth && local.day == now.wDay, "the local date");
    tally.Expect(os::UnixTime() > 1700000000, "the time in seconds since 1970");
}

void CheckLibraries(Tally& tally) {
    os::LibraryHandle kernel = os::OpenLibrary("kernel32.dll");
    tally.Expect(kernel != nullptr, "OpenLibrary(kernel32.dll)");
    tally.Expect(os::FindSymbol(kernel, "GetTickCount") != nullptr, "FindSymbol(GetTickCount)");
    tally.Expect(os::FindSymbol(kernel, "NoSuchFunction") == nullptr, "FindSymbol of a missing name is null");
    os::CloseLibrary(kernel);
    tally.Expect(os::OpenLibrary("no-such-library.dll") == nullptr, "a missing library gives null");
    tally.Expect(os::SharedLibraryFileName("vmsgapi") == "vmsgapi.dll", "the middleware library is vmsgapi.dll");

    char program[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    std::string folder(program, length);
    folder.erase(folder.find_last_of('\\') + 1);
    tally.Expect(os::DirectoryOfModuleContaining(reinterpret_cast<const void*>(&CheckLibraries)) == folder,
                 "the folder of the module holding this code is " + folder);
    tally.Expect(os::DirectoryOfModuleContaining(reinterpret_cast<const void*>(&GetTickCount)) != folder,
                 "kernel32 lies in another folder");
}

void CheckCodePage936(Tally& tally) {
    std::string out;
    tally.Expect(os::Utf8ToCodePage936("\xe5\xbc\xa0\xe4\xb8\x89", out) && out == "\xd5\xc5\xc8\xfd",
                 "UTF-8 of 张三 becomes D5C5 C8FD");
    tally.Expect(os::Utf8ToCodePage936("CN-1", out) && out == "CN-1", "ASCII stays as it is");
    tally.Expect(!os::Utf8ToCodePage936("\xff\xfe", out), "bytes that are not UTF-8 are refused");
    tally.Expect(!os::Utf8ToCodePage936("\xf0\x9f\x98\x80", out), "a character outside code page 936 is refused");
}

void CheckPaths(Tally& tally) {
    std::string path = "logs/a/b";
    os::ToNativeSeparators(path);
    tally.Expect(path == "logs\\a\\b" && os::kPathSeparator == '\\', "forward slashes become backslashes");
    tally.Expect(os::IsDrivePrefix("C:") && os::IsDrivePrefix("z:"), "C: and z: are drive prefixes");
    tally.Expect(!os::IsDrivePrefix("C") && !os::IsDrivePrefix("CC:") && !os::IsDrivePrefix("logs"),
                 "C, CC: and logs are not");
    const std::string folder = "platform-test-" + std::to_string(GetCurrentProcessId());
    tally.Expect(!os::PathExists(folder.c_str()) && os::MakeDirectory(folder.c_str()) && os::PathExists(folder.c_str()),
                 "MakeDirectory creates a folder");
    tally.Expect(os::MakeDirectory(folder.c_str()), "a folder that exists counts as made");
    const std::string file = folder + "\\new.txt";
    std::FILE* first = os::CreateNewFile(file.c_str());
    tally.Expect(first != nullptr && std::fputs("x", first) >= 0, "CreateNewFile makes a new file");
    if (first != nullptr) std::fclose(first);
    std::FILE* second = os::CreateNewFile(file.c_str());
    tally.Expect(second == nullptr, "CreateNewFile refuses a file that exists");
    if (second != nullptr) std::fclose(second);
    DeleteFileA(file.c_str());
    RemoveDirectoryA(folder.c_str());
    const char text[] = "abc\0def";
    tally.Expect(os::FindBytes(text, 7, "\0d", 2) == text + 3, "FindBytes finds bytes past a NUL");
    tally.Expect(os::FindBytes(text, 7, "xy", 2) == nullptr, "FindBytes of absent bytes is null");
}

void CheckAdapterAddress(Tally& tally) {
    unsigned char address[6] = {};
    const os::AdapterLookup lookup = os::ReadAdapterAddress(address);
    tally.Note(std::string("Netbios adapter look-up: ") + (lookup == os::AdapterLookup::Found ? "found"
                                                           : lookup == os::AdapterLookup::NoAdapter
                                                               ? "no adapter"
                                                               : "failed (the time fallback is used)"));
    bool allZero = true;
    for (const unsigned char byte : address) allZero = allZero && byte == 0;
    tally.Expect(lookup != os::AdapterLookup::Found || !allZero, "a found adapter has an address");
}

}  // namespace

int main() {
    Tally tally;
    CheckLock(tally);
    CheckTickCountAndIds(tally);
    CheckLibraries(tally);
    CheckCodePage936(tally);
    CheckPaths(tally);
    CheckAdapterAddress(tally);
    return tally.Close("platform");
}
