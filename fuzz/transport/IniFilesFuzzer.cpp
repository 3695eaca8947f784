// The ini reader on any pair of configuration files, read as a connect reads them: the
// first two bytes (little-endian) give the length of "TERVCli.ini", the rest is
// "vmsgapi.ini". Every section of the server file is loaded as a server entry and as
// a group, and every value is read into a destination of exactly the size the reader
// is given, so that a write past it is seen; every text must end inside its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TemporaryFolder.h"
#include "transport/IniReader.h"
#include "transport/ServerTable.h"

namespace {

// Sections looked at in each file; a group holds at most 16 entries.
constexpr int kSectionsRead = 20;

void Check(bool condition) {
    if (!condition) std::abort();
}

template <std::size_t Size>
void CheckTerminated(const char (&field)[Size]) {
    Check(std::memchr(field, '\0', Size) != nullptr);
}

void CheckEntry(const ServerEntry& entry) {
    CheckTerminated(entry.serverName);
    CheckTerminated(entry.qmgrIp);
    CheckTerminated(entry.requestQName);
    CheckTerminated(entry.answerQName);
    CheckTerminated(entry.groupName);
    CheckTerminated(entry.proxy);
    CheckTerminated(entry.ssl);
}

// A value read into limit + 1 bytes of its own allocation.
std::string ReadValue(const std::string& file, const char* section, const char* key, int limit) {
    std::vector<char> destination(static_cast<std::size_t>(limit) + 1, 'x');
    terv::IniValue(file.c_str(), section, key, destination.data(), limit);
    const std::size_t length = strnlen(destination.data(), destination.size());
    Check(length <= static_cast<std::size_t>(limit));
    return std::string(destination.data(), length);
}

// The names of the file's first sections, each read into 33 bytes of its own.
std::vector<std::string> SectionNames(const std::string& file) {
    std::vector<std::string> names;
    for (int n = 0; n < kSectionsRead; ++n) {
        std::vector<char> name(terv::kIniMaxNameLength + 1, 'x');
        const int result = terv::IniSectionName(file.c_str(), n, name.data());
        Check(strnlen(name.data(), name.size()) < name.size());
        if (result != terv::kIniSectionNameFound) break;
        names.emplace_back(name.data());
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const terv::test::TemporaryFolder folder("terv-ini-fuzz");
    if (size < 2) return 0;
    std::size_t serverLength = data[0] | static_cast<std::size_t>(data[1]) << 8;
    const char* text = reinterpret_cast<const char*>(data + 2);
    if (serverLength > size - 2) serverLength = size - 2;
    terv::ConfigurationFiles files;
    files.serverFile = folder.Write("TERVCli.ini", std::string(text, serverLength));
    files.queueManagerFile = folder.Write("vmsgapi.ini", std::string(text + serverLength, size - 2 - serverLength));

    const std::vector<std::string> servers = SectionNames(files.serverFile);
    for (std::size_t n = 0; n < servers.size(); ++n) {
        ServerEntry entry;
        terv::LoadServerEntry(files, static_cast<int>(n), entry);
        CheckEntry(entry);
        ReadValue(files.serverFile, servers[n].c_str(), "GroupName", terv::kIniMaxNameLength);
        terv::ServerTable table(files);
        if (table.LoadGroup(servers[n])) Check(table.CountMatching(servers[n]) > 0);
        for (int slot = 0; slot < terv::ServerTable::kSlotCount; ++slot) CheckEntry(table.Slot(slot));
    }
    for (const std::string& section : SectionNames(files.queueManagerFile)) {
        const std::string name = ReadValue(files.queueManagerFile, section.c_str(), "QMgrName", 1);
        const std::string queueManager = ReadValue(files.queueManagerFile, section.c_str(), "QMgrName", 32);
        Check(queueManager.compare(0, name.size(), name) == 0);
        std::vector<char> value(129, 'x');
        terv::QueueManagerValue(files.queueManagerFile.c_str(), queueManager.c_str(), "Proxy", value.data(), 128);
        Check(strnlen(value.data(), value.size()) < value.size());
        int port = -1;
        terv::QueueManagerNumber(files.queueManagerFile.c_str(), queueManager.c_str(), "QMgrPort", &port);
    }
    return 0;
}
