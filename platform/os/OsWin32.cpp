// Win32 implementation of the platform layer.
#include "platform/os/Os.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After <windows.h>, which it needs.
#include <nb30.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace terv::os {

namespace {

CRITICAL_SECTION* CriticalSectionIn(unsigned char* storage) { return reinterpret_cast<CRITICAL_SECTION*>(storage); }

// One Netbios request of command on adapter number lana with a buffer; true when the
// request itself reports success.
bool RunNetbios(UCHAR command, UCHAR lana, void* buffer, WORD length, const char* callName) {
    // The zeroed request has no completion routine or event and, with these commands, runs
    // synchronously, so the request and buffer on the stack outlive it.
    NCB request;
    std::memset(&request, 0, sizeof request);
    request.ncb_command = command;
    request.ncb_lana_num = lana;
    request.ncb_buffer = static_cast<PUCHAR>(buffer);
    request.ncb_length = length;
    if (callName != nullptr) {
        // Netbios names fill a fixed field padded with blanks, so "*" is sent as a star and 15
        // blanks. The copy needs a callName of at most NCBNAMSZ (16) characters.
        std::memset(request.ncb_callname, ' ', NCBNAMSZ);
        std::memcpy(request.ncb_callname, callName, std::strlen(callName));
    }
    return Netbios(&request) == NRC_GOODRET;
}

}  // namespace

Lock::Lock() {
    // These checks tie the header's byte array, which cannot name CRITICAL_SECTION, to the real
    // type: a structure that outgrew it would stop the build and not overwrite memory behind the
    // lock.
    static_assert(sizeof(CRITICAL_SECTION) <= sizeof criticalSection_, "room for the critical section");
    static_assert(alignof(CRITICAL_SECTION) <= alignof(void*), "alignment of the critical section");
    InitializeCriticalSection(new (criticalSection_) CRITICAL_SECTION);
}

// No thread may hold the lock or wait for it any more at this point.
Lock::~Lock() { DeleteCriticalSection(CriticalSectionIn(criticalSection_)); }

// A critical section lets its owner enter again, but the std::mutex behind the POSIX Lock does
// not, so code for both platforms must not lock twice in one thread.
void Lock::lock() { EnterCriticalSection(CriticalSectionIn(criticalSection_)); }

void Lock::unlock() { LeaveCriticalSection(CriticalSectionIn(criticalSection_)); }

// GetTickCount itself wraps at 32 bits, after about 49.7 days, so the wrap matches the POSIX form.
std::uint32_t TickCount() { return static_cast<std::uint32_t>(GetTickCount()); }

LibraryHandle OpenLibrary(const char* fileName) {
    if (fileName == nullptr) return nullptr;
    return reinterpret_cast<LibraryHandle>(LoadLibraryA(fileName));
}

void* FindSymbol(LibraryHandle library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(LibraryHandle library) {
    // Windows counts the loads of a library, so this gives back one OpenLibrary and unloads the
    // library only with the last one.
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

std::string SharedLibraryFileName(std::string_view baseName) { return std::string(baseName) + ".dll"; }

std::string DirectoryOfModuleContaining(const void* address) {
    HMODULE module = nullptr;
    // The first flag makes the call read its second argument as an address inside a module, not as
    // a name. The second leaves the module's reference count alone, so no FreeLibrary is owed.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return {};
    char path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    // A length equal to the size passed means the path was cut off, and the folder of a cut path
    // could be wrong.
    if (length == 0 || length >= MAX_PATH) return {};
    const std::string_view file(path, length);
    const std::size_t separator = file.find_last_of("\\/");
    if (separator == std::string_view::npos) return {};
    // Keeps the separator: C:\app\x.dll gives C:\app\.
    return std::string(file.substr(0, separator + 1));
}

// Asks Netbios in a fixed order: list the adapters, reset the first one, then read its status,
// which holds the hardware address. Only the first adapter of the list is tried, and address is
// written only on Found.
AdapterLookup ReadAdapterAddress(unsigned char address[6]) {
    LANA_ENUM adapters;
    static_assert(sizeof adapters == 256, "the adapter list holds 256 bytes");
    std::memset(&adapters, 0, sizeof adapters);
    if (!RunNetbios(NCBENUM, 0, &adapters, sizeof adapters, nullptr)) return AdapterLookup::Failed;
    if (adapters.length == 0) return AdapterLookup::NoAdapter;
    const UCHAR first = adapters.lana[0];
    // The reset only readies the adapter for the status request; its outcome does not count.
    RunNetbios(NCBRESET, first, nullptr, 0, nullptr);
    ADAPTER_STATUS status;
    static_assert(sizeof status == 60, "the adapter status holds 60 bytes");
    std::memset(&status, 0, sizeof status);
    // The name "*" asks for the status of the local adapter and not of a remote machine.
    if (!RunNetbios(NCBASTAT, first, &status, sizeof status, "*")) return AdapterLookup::Failed;
    std::memcpy(address, status.adapter_address, 6);
    return AdapterLookup::Found;
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

std::uint32_t ThreadId() { return static_cast<std::uint32_t>(GetCurrentThreadId()); }

void RunAroundFork(void (*)(), void (*)()) {}

std::string CurrentDirectory() {
    char path[MAX_PATH + 1];
    const DWORD length = GetCurrentDirectoryA(sizeof path, path);
    // For a buffer that is too small the call returns the size it needs, NUL included, so a length
    // of at least the buffer size means that path holds no usable text.
    if (length == 0 || length >= sizeof path) return {};
    return std::string(path, length);
}

LocalTime Now() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // SYSTEMTIME already holds the full year and a month from 1, so nothing is added as on POSIX.
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::int64_t UnixTime() { return static_cast<std::int64_t>(std::time(nullptr)); }

void DebugOutput(const char* text) {
    if (text != nullptr) OutputDebugStringA(text);
}

// Goes through UTF-16, as Windows has no direct conversion between two code pages. out is cleared
// first and set only at the end, so it stays empty on failure.
bool Utf8ToCodePage936(std::string_view utf8, std::string& out) {
    constexpr UINT kCodePage936 = 936;
    out.clear();
    // MultiByteToWideChar treats a length of 0 as an error, so the empty text is answered here.
    if (utf8.empty()) return true;
    // Keeps both int values below in range: inputLength + 1 and, as units is at most inputLength,
    // units * 2.
    if (utf8.size() > static_cast<std::size_t>(INT_MAX / 2 - 1)) return false;
    const int inputLength = static_cast<int>(utf8.size());
    // The UTF-16 text never has more units than the UTF-8 text has bytes.
    std::wstring wide(utf8.size() + 1, L'\0');
    // The flag makes malformed UTF-8 fail the call instead of being replaced. With an explicit
    // length no NUL is added, so units counts only the text.
    const int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inputLength, wide.data(), inputLength + 1);
    if (units <= 0) return false;
    // Code page 936 never needs more than two bytes per UTF-16 unit.
    std::string narrow(static_cast<std::size_t>(units) * 2, '\0');
    BOOL usedDefault = FALSE;
    const int bytes = WideCharToMultiByte(kCodePage936, WC_COMPOSITECHECK, wide.data(), units, narrow.data(),
                                          static_cast<int>(narrow.size()), nullptr, &usedDefault);
    // usedDefault tells that some character has no form in the code page and was replaced; that
    // counts as a failure, since the text would be changed.
    if (bytes <= 0 || usedDefault) return false;
    // An A and one Chinese character are 4 UTF-8 bytes and 2 units; narrow gets room for 4 bytes,
    // 3 are written, and the rest is cut off.
    narrow.resize(static_cast<std::size_t>(bytes));
    out = std::move(narrow);
    return true;
}

// Works on lengths, so NUL bytes in either text are ordinary content.
const char* FindBytes(const char* haystack, std::size_t haystackLength, const char* needle, std::size_t needleLength) {
    const std::string_view text(haystack, haystackLength);
    const std::size_t place = text.find(std::string_view(needle, needleLength));
    return place == std::string_view::npos ? nullptr : haystack + place;
}

// malloc may return a non-null pointer for size 0; the explicit null keeps the answer the same as
// on POSIX.
void* AllocateLargeBlock(std::size_t bytes) { return bytes == 0 ? nullptr : std::malloc(bytes); }

void* ResizeLargeBlock(void* block, std::size_t, std::size_t newBytes) {
    // Size 0 is refused because realloc would free the block, which the caller still owns after a
    // null result.
    return block == nullptr || newBytes == 0 ? nullptr : std::realloc(block, newBytes);
}

void ReleaseLargeBlock(void* block, std::size_t) { std::free(block); }

void AdviseHugePages(void*, std::size_t) {}

void ToNativeSeparators(std::string& path) {
    for (char& c : path)
        if (c == '/') c = kPathSeparator;
}

bool PathExists(const char* path) { return path != nullptr && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

std::FILE* CreateNewFile(const char* path) {
    if (path == nullptr) return nullptr;
    // The C run-time library of Windows has no exclusive mode in fopen.
    const int descriptor = _open(path, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (descriptor < 0) return nullptr;
    std::FILE* file = _fdopen(descriptor, "wb");
    // Once _fdopen succeeds the stream owns the descriptor and fclose closes both; only on failure
    // must it be closed here.
    if (file == nullptr) _close(descriptor);
    return file;
}

bool MakeDirectory(const char* path) {
    if (path == nullptr) return false;
    // A name that exists already counts as success, as on POSIX. The error code is read right
    // after the failed call, before another call can replace it.
    return CreateDirectoryA(path, nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Matches "C:" but not "C:\", and does not look at which character comes before the colon.
bool IsDrivePrefix(std::string_view prefix) { return prefix.size() == 2 && prefix[1] == ':'; }

}  // namespace terv::os
