// POSIX implementation of the platform layer.
#include "platform/os/Os.h"

#include <dlfcn.h>
#include <iconv.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace terv::os {

// The steady clock does not jump when the wall clock is set. The cast keeps the low 32 bits, so
// the count wraps after about 49.7 days; an earlier 4294967290 and a later 5 still differ by 11 in
// wrapping arithmetic.
std::uint32_t TickCount() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

LibraryHandle OpenLibrary(const char* fileName) {
    if (fileName == nullptr) return nullptr;
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails this call
    // and not a later one; RTLD_LOCAL keeps its symbols from resolving those of libraries loaded
    // afterwards.
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(LibraryHandle library, const char* name) {
    // A null handle must not reach dlsym: glibc reads it as RTLD_DEFAULT and would search the
    // whole program.
    if (library == nullptr || name == nullptr) return nullptr;
    return dlsym(library, name);
}

// dladdr names the module that holds the address, and the text up to its last separator is the
// folder: /opt/app/libx.so gives /opt/app/. A name without a separator tells no folder and gives
// an empty text.
std::string DirectoryOfModuleContaining(const void* address) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    const std::string path = info.dli_fname;
    const std::size_t separator = path.rfind(kPathSeparator);
    if (separator == std::string::npos) return {};
    if (path.front() == kPathSeparator) return path.substr(0, separator + 1);
    // A module named by a relative path was opened relative to the working directory.
    const std::string current = CurrentDirectory();
    if (current.empty()) return {};
    // With the working directory /srv, the module lib/x.so gives /srv/lib/.
    return current + kPathSeparator + path.substr(0, separator + 1);
}

void CloseLibrary(LibraryHandle library) {
    if (library != nullptr) dlclose(library);
}

std::string SharedLibraryFileName(std::string_view baseName) { return "lib" + std::string(baseName) + ".so"; }

// Writes to address only when the result is Found; the other two outcomes leave the caller's bytes
// as they were.
AdapterLookup ReadAdapterAddress(unsigned char address[6]) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return AdapterLookup::Failed;
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        // An interface is listed once per address family, and only its AF_PACKET entry carries the
        // hardware address; an entry may also have no address at all.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        // Links with a hardware address of another length would not fit the caller's six bytes.
        if (link->sll_halen != 6) continue;
        bool allZero = true;
        for (int i = 0; i < 6; ++i) allZero = allZero && link->sll_addr[i] == 0;
        // Virtual interfaces can report six zero bytes, which identify nothing, so the search goes
        // on.
        if (allZero) continue;
        std::memcpy(address, link->sll_addr, 6);
        found = true;
    }
    // The list belongs to this function from the successful getifaddrs on; the loop ends through
    // found and not through a return, so that this line is reached either way.
    freeifaddrs(list);
    return found ? AdapterLookup::Found : AdapterLookup::NoAdapter;
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(getpid()); }

// The kernel's own thread number, not the pthread_t value.
std::uint32_t ThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

// The same function serves parent and child, so a lock that before takes can be released by after
// on both sides.
void RunAroundFork(void (*before)(), void (*after)()) { pthread_atfork(before, after, after); }

std::string CurrentDirectory() {
    char path[PATH_MAX];
    // getcwd fails when the path and its NUL exceed the buffer, which then gives the empty text.
    if (getcwd(path, sizeof path) == nullptr) return {};
    return path;
}

LocalTime Now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // Fills the local structure, where localtime would use a buffer shared by all threads.
    localtime_r(&now, &parts);
    // tm_year counts from 1900 and tm_mon from 0: 124 and 0 become 2024 and 1.
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

std::int64_t UnixTime() { return static_cast<std::int64_t>(std::time(nullptr)); }

void DebugOutput(const char* text) {
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    if (text != nullptr) syslog(LOG_DEBUG, "%s", text);
}

// Clears out first and fills it only after the whole text is converted, so a failure leaves it
// empty and never half written.
bool Utf8ToCodePage936(std::string_view utf8, std::string& out) {
    out.clear();
    iconv_t converter = iconv_open("CP936", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    // Closes the converter on each return below.
    std::unique_ptr<void, int (*)(iconv_t)> closer(converter, iconv_close);
    // Code page 936 never needs more bytes than UTF-8 for the same characters.
    std::string result(utf8.size(), '\0');
    char* input = const_cast<char*>(utf8.data());
    std::size_t inputLeft = utf8.size();
    char* output = result.data();
    std::size_t outputLeft = result.size();
    if (iconv(converter, &input, &inputLeft, &output, &outputLeft) == static_cast<std::size_t>(-1)) return false;
    // Cuts off the unused room: one Chinese character of three UTF-8 bytes becomes two bytes,
    // outputLeft is 1, and the result shrinks from 3 to 2.
    result.resize(result.size() - outputLeft);
    out = std::move(result);
    return true;
}

const char* FindBytes(const char* haystack, std::size_t haystackLength, const char* needle, std::size_t needleLength) {
    return static_cast<const char*>(memmem(haystack, haystackLength, needle, needleLength));
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the blocks come from the C heap, whose bounds it checks.
void* AllocateLargeBlock(std::size_t bytes) { return bytes == 0 ? nullptr : std::malloc(bytes); }

void* ResizeLargeBlock(void* block, std::size_t, std::size_t newBytes) {
    // realloc with size 0 may free the block, so that size is refused before the call and the
    // block stays valid.
    return block == nullptr || newBytes == 0 ? nullptr : std::realloc(block, newBytes);
}

void ReleaseLargeBlock(void* block, std::size_t) { std::free(block); }
#else
void* AllocateLargeBlock(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null, so it is translated for callers that
    // test for null.
    return block == MAP_FAILED ? nullptr : block;
}

void* ResizeLargeBlock(void* block, std::size_t oldBytes, std::size_t newBytes) {
    if (block == nullptr || newBytes == 0) return nullptr;
    // MREMAP_MAYMOVE lets the kernel move the pages to another address when there is no room to
    // grow in place; pointers into the old block are then invalid.
    void* moved = mremap(block, oldBytes, newBytes, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
}

void ReleaseLargeBlock(void* block, std::size_t bytes) {
    // Unmaps by length, so bytes must be the current size: a smaller one could leave the tail
    // mapped.
    if (block != nullptr) munmap(block, bytes);
}
#endif

void AdviseHugePages(void* block, std::size_t bytes) {
    if (block == nullptr || bytes == 0) return;
    // The advice covers the block's whole pages, so that the block's mapping stays one
    // mapping, which mremap can still move and grow without a copy.
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // The masks round the start down and the end up to page borders, which works because a page
    // size is a power of two. A block at a page border with 10000 bytes and 4096-byte pages is
    // advised over 12288 bytes.
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + bytes + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void ToNativeSeparators(std::string& path) {
    for (char& c : path)
        if (c == '\\') c = kPathSeparator;
}

bool PathExists(const char* path) {
    struct stat info {};
    return path != nullptr && stat(path, &info) == 0;
}

// The x makes the existence test and the creation one step, so of two callers racing for a name
// only one gets the file.
std::FILE* CreateNewFile(const char* path) { return path == nullptr ? nullptr : std::fopen(path, "wbx"); }

bool MakeDirectory(const char* path) {
    if (path == nullptr) return false;
    // A name that exists already counts as success, so callers may repeat the call or race for the
    // same folder. The process's umask still narrows the mode 0777.
    return mkdir(path, 0777) == 0 || errno == EEXIST;
}

bool IsDrivePrefix(std::string_view) { return false; }

}  // namespace terv::os
