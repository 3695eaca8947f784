/*
 * Holds the server entries and driver entries a client object can connect to, and remembers in one
 * shared index, currentIndex_, which of them is in use. Server slots are filled either from the
 * two configuration files, searched by group name, or from raw records the host hands in; driver
 * slots come from host records. A choice by group then moves the index, and the getters copy slots
 * back out as raw records. Setters compare the new records with the entry in use before
 * overwriting it, so that reuse_ can tell that the entry stayed the same, while driverMode_ says
 * which of the two tables counts.
 */
#include "transport/ServerTable.h"

#include <cstddef>
#include <cstring>

#include "transport/IniReader.h"
#include "util/AsciiCase.h"
#include "util/FixedText.h"

namespace terv {

namespace {

// Records cross the host boundary as plain memory copies, so these sizes and offsets are a fixed
// binary layout. The 173-byte record must stay an exact prefix of the 559-byte one, because both
// are copied from and to the start of a ServerEntry.
constexpr std::size_t kConnectOptionSize = sizeof(tagTERVConnectOption);
constexpr std::size_t kServerEntrySize = sizeof(ServerEntry);
static_assert(kConnectOptionSize == 173);
static_assert(kServerEntrySize == 559);
static_assert(offsetof(ServerEntry, groupName) == offsetof(tagTERVConnectOption, groupName));
static_assert(offsetof(ServerEntry, proxy) == kConnectOptionSize);
static_assert(offsetof(ServerEntry, ssl) == 302);

// The limits leave out the closing NUL. The proxy spans 302 - 173 = 129 bytes, which is 128
// characters and the NUL; from offset 302 the SSL text has 559 - 302 = 257 bytes, which is 256 and
// the NUL.
constexpr int kNameLimit = 32;
constexpr int kProxyLimit = 128;
constexpr int kSslLimit = 256;

// Both fields share one deduced Width, so comparing fields of different declared sizes does not
// compile.
template <std::size_t Width>
bool TextEqualIgnoringCase(const char (&a)[Width], const char (&b)[Width]) {
    return EqualIgnoringAsciiCase({a, FieldLength(a, Width)}, {b, FieldLength(b, Width)});
}

template <std::size_t Width>
bool TextEqualIgnoringCase(const char (&field)[Width], std::string_view text) {
    return EqualIgnoringAsciiCase({field, FieldLength(field, Width)}, text);
}

// Makes every given text field end inside its width.
template <std::size_t... Widths>
void TerminateFields(char (&... fields)[Widths]) {
    ((fields[Widths - 1] = '\0'), ...);
}

// Host records may fill a field to its last byte; that byte is given up for the NUL, so an
// overlong text is cut, not run into the next field.
void TerminateTexts(ServerEntry& entry) {
    TerminateFields(entry.serverName, entry.qmgrIp, entry.requestQName, entry.answerQName, entry.groupName, entry.proxy,
                    entry.ssl);
}

// A record of `recordSize` bytes (173 or 559) as a whole entry.
ServerEntry EntryFromRecord(const void* record, std::size_t recordSize) {
    // Initialised first because a 173-byte record covers only the front part; the proxy and SSL
    // texts then stay at their initial value.
    ServerEntry entry{};
    std::memcpy(&entry, record, recordSize);
    TerminateTexts(entry);
    return entry;
}

// An unused slot has an empty group name and would match an empty group, so the callers turn an
// empty group away first.
bool GroupMatches(const ServerEntry& entry, std::string_view group) {
    return TextEqualIgnoringCase(entry.groupName, group);
}

bool ServerMatches(const ServerEntry& entry, std::string_view group) {
    return TextEqualIgnoringCase(entry.serverName, group);
}

}  // namespace

// Reads the n-th section of the server file, counted from 0, into `entry`. Each missing mandatory
// value has its own return code, and on such a failure the entry is left partly filled, so it may
// be used only after kServerEntryLoaded. The connect type is not read from the files and keeps its
// default.
int LoadServerEntry(const ConfigurationFiles& files, int n, ServerEntry& entry) {
    entry = ServerEntry{};
    const char* serverFile = files.serverFile.c_str();
    const char* queueManagerFile = files.queueManagerFile.c_str();
    if (IniSectionName(serverFile, n, entry.serverName) != kIniSectionNameFound) {
        return kServerEntryNoSection;
    }
    // A server without a GroupName forms a group under its own name. The lookup below goes to a
    // separate buffer so that a failed one cannot disturb this default.
    std::memcpy(entry.groupName, entry.serverName, sizeof entry.groupName);
    char groupName[kNameLimit + 1];
    if (IniValue(serverFile, entry.serverName, "GroupName", groupName, kNameLimit) == kIniValueFound) {
        std::memcpy(entry.groupName, groupName, sizeof entry.groupName);
    }
    char queueManager[kNameLimit + 1];
    if (IniValue(serverFile, entry.serverName, "VMSGQManager", queueManager, kNameLimit) != kIniValueFound) {
        return kServerEntryNoQueueManager;
    }
    // RequestQ2 decides which pair of names is used. Once it is present, AnswerQ2 is mandatory and
    // there is no falling back to AnswerQName, so the two queues come from the same pair.
    if (IniValue(serverFile, entry.serverName, "RequestQ2", entry.requestQName, kNameLimit) == kIniValueFound) {
        if (IniValue(serverFile, entry.serverName, "AnswerQ2", entry.answerQName, kNameLimit) != kIniValueFound) {
            return kServerEntryNoAnswerQueue2;
        }
    } else {
        if (IniValue(serverFile, entry.serverName, "RequestQName", entry.requestQName, kNameLimit) != kIniValueFound) {
            return kServerEntryNoRequestQueue;
        }
        if (IniValue(serverFile, entry.serverName, "AnswerQName", entry.answerQName, kNameLimit) != kIniValueFound) {
            return kServerEntryNoAnswerQueue;
        }
    }
    // The address and port are looked up in the second file under the queue manager name just read
    // from the server file.
    if (QueueManagerValue(queueManagerFile, queueManager, "QMgrIp", entry.qmgrIp, kNameLimit) != kIniValueFound) {
        return kServerEntryNoQueueManagerIp;
    }
    int port = 0;
    if (QueueManagerNumber(queueManagerFile, queueManager, "QMgrPort", &port) != kIniValueFound) {
        return kServerEntryNoQueueManagerPort;
    }
    entry.qmgrPort = port;
    // Proxy and SSL are optional: their results are not checked, and the entry counts as loaded
    // without them.
    QueueManagerValue(queueManagerFile, queueManager, "Proxy", entry.proxy, kProxyLimit);
    QueueManagerValue(queueManagerFile, queueManager, "SSL", entry.ssl, kSslLimit);
    return kServerEntryLoaded;
}

// Texts compare without regard to ASCII case. Pass false for compareConnectTexts when one side
// came from a 173-byte record: it carries no proxy or SSL text, so comparing those would report a
// difference for an entry that has them set.
bool EntriesEqual(const ServerEntry& a, const ServerEntry& b, bool compareConnectTexts) {
    const bool recordEqual =
        TextEqualIgnoringCase(a.serverName, b.serverName) && TextEqualIgnoringCase(a.qmgrIp, b.qmgrIp) &&
        TextEqualIgnoringCase(a.requestQName, b.requestQName) && TextEqualIgnoringCase(a.answerQName, b.answerQName) &&
        TextEqualIgnoringCase(a.groupName, b.groupName) && a.connectType == b.connectType && a.qmgrPort == b.qmgrPort;
    if (!recordEqual || !compareConnectTexts) {
        return recordEqual;
    }
    return TextEqualIgnoringCase(a.proxy, b.proxy) && TextEqualIgnoringCase(a.ssl, b.ssl);
}

bool DriverEntriesEqual(const DriverEntry& a, const DriverEntry& b) {
    return TextEqualIgnoringCase(a.driverName, b.driverName) && a.connectType == b.connectType &&
           TextEqualIgnoringCase(a.libraryPath, b.libraryPath) && TextEqualIgnoringCase(a.factoryName, b.factoryName) &&
           TextEqualIgnoringCase(a.openText, b.openText) && TextEqualIgnoringCase(a.auxText1, b.auxText1) &&
           TextEqualIgnoringCase(a.auxText2, b.auxText2) && TextEqualIgnoringCase(a.settingText, b.settingText);
}

ServerTable::ServerTable(ConfigurationFiles files) : files_(std::move(files)) {}

// Empties the server slots only; the index in use, the flags and the driver slots keep their
// values.
void ServerTable::Clear() { slots_.fill(ServerEntry{}); }

// Clears the table even when the group is empty or nothing matches, so earlier slots do not
// survive a failed load. Matches beyond kSlotCount are left out.
bool ServerTable::LoadGroup(std::string_view group) {
    Clear();
    if (group.empty()) {
        return false;
    }
    // `n` counts sections and `filled` counts slots, so matches are packed from slot 0: matching
    // sections 0 and 2 land in slots 0 and 1.
    int filled = 0;
    // Ends at the first section that fails to load, at the latest after the file's last.
    for (int n = 0; filled < kSlotCount; ++n) {
        ServerEntry scratch;
        if (LoadServerEntry(files_, n, scratch) != kServerEntryLoaded) {
            break;
        }
        if (ServerMatches(scratch, group) || GroupMatches(scratch, group)) {
            slots_[static_cast<std::size_t>(filled)] = scratch;
            ++filled;
        }
    }
    return filled > 0;
}

int ServerTable::CountMatching(std::string_view group) const {
    if (group.empty()) {
        return 0;
    }
    int byGroup = 0;
    int byServer = 0;
    for (const ServerEntry& slot : slots_) {
        byGroup += GroupMatches(slot, group) ? 1 : 0;
        byServer += ServerMatches(slot, group) ? 1 : 0;
    }
    // Server names count only when no group name matches, the same precedence as in ChooseEntry.
    // The counts are not added, since one slot can match both ways: 2 by group and 1 by server
    // give 2.
    return byGroup > 0 ? byGroup : byServer;
}

// Slots already in the table win over the files, which are read only when nothing matches. That
// load replaces the whole table, and leaves it empty when the files have no match either.
int ServerTable::CountGroup(std::string_view group) {
    const int count = CountMatching(group);
    if (count > 0) {
        return count;
    }
    LoadGroup(group);
    return CountMatching(group);
}

// Picks one matching slot by the caller's number `r` and makes it the entry in use. With three
// candidates and r = 8, 8 % 3 = 2 picks the third. On -1 the index in use is unchanged.
int ServerTable::ChooseEntry(std::string_view group, unsigned r) {
    if (group.empty()) {
        return -1;
    }
    // The order matters: group names are tried over the whole table before any server name is.
    bool (*const matchers[])(const ServerEntry&, std::string_view) = {GroupMatches, ServerMatches};
    for (auto matches : matchers) {
        std::array<int, kSlotCount> candidates{};
        unsigned count = 0;
        for (int i = 0; i < kSlotCount; ++i) {
            if (matches(slots_[static_cast<std::size_t>(i)], group)) {
                candidates[count++] = i;
            }
        }
        if (count > 0) {
            currentIndex_ = candidates[r % count];
            return currentIndex_;
        }
    }
    return -1;
}

// Replaces all server slots with `count` records and returns whether the entry in use is among
// them. With no records the table ends up empty and the result is false.
bool ServerTable::ReplaceTable(const void* value, std::size_t recordSize, int count) {
    const bool fullEntry = recordSize == kServerEntrySize;
    const auto* records = static_cast<const unsigned char*>(value);
    reuse_ = false;
    for (int i = 0; i < count; ++i) {
        const ServerEntry given = EntryFromRecord(records + static_cast<std::size_t>(i) * recordSize, recordSize);
        // This search must come before Clear, which wipes the entry being compared against. On a
        // match the index follows the entry to its new place: if it was in slot 0 and is now
        // record 1, currentIndex_ becomes 1.
        if (EntriesEqual(given, EntryInUse(), fullEntry)) {
            reuse_ = true;
            currentIndex_ = i;
            break;
        }
    }
    if (!reuse_) driverMode_ = false;
    Clear();
    for (int i = 0; i < count; ++i) {
        slots_[static_cast<std::size_t>(i)] =
            EntryFromRecord(records + static_cast<std::size_t>(i) * recordSize, recordSize);
    }
    return reuse_;
}

// On a match the slot is not rewritten, so proxy and SSL texts that a short record could not carry
// are kept. Otherwise only the slot in use is replaced, and the table leaves driver mode.
bool ServerTable::ReplaceEntryInUse(const ServerEntry& given, bool fullEntry) {
    if (EntriesEqual(given, EntryInUse(), fullEntry)) {
        reuse_ = true;
        return true;
    }
    reuse_ = false;
    driverMode_ = false;
    slots_[static_cast<std::size_t>(currentIndex_)] = given;
    return false;
}

namespace {

std::size_t RecordSize(EntryRecord kind) {
    return kind == EntryRecord::ConnectOption ? kConnectOptionSize : kServerEntrySize;
}

// Whole records of `recordSize` bytes in `size` bytes, at most a table's worth.
std::size_t RecordCount(std::size_t size, std::size_t recordSize) {
    // The division drops an incomplete record at the end: 400 bytes hold 2 records of 173, and the
    // last 54 bytes are ignored.
    const std::size_t count = size / recordSize;
    return count < static_cast<std::size_t>(ServerTable::kSlotCount) ? count : ServerTable::kSlotCount;
}

// A negative size must become 0 before the conversion to unsigned, where it would turn into a huge
// record count.
std::size_t GivenSize(int size) { return size > 0 ? static_cast<std::size_t>(size) : 0; }

}  // namespace

// A size below one record is not refused: it gives a count of 0 and so empties the table.
bool ServerTable::SetRecords(const void* records, int size, EntryRecord kind) {
    const std::size_t recordSize = RecordSize(kind);
    return ReplaceTable(records, recordSize, static_cast<int>(RecordCount(GivenSize(size), recordSize)));
}

// Returns 1 and changes nothing when the size is below one record, and 0 otherwise; bytes after
// the first record are ignored. Whether the record equals the entry in use is reported apart from
// the result, and the pointer for it may be null.
int ServerTable::SetEntryInUse(const void* record, int size, EntryRecord kind, bool* matchedEntryInUse) {
    const std::size_t recordSize = RecordSize(kind);
    bool matched = false;
    int result = 1;
    if (GivenSize(size) >= recordSize) {
        matched = ReplaceEntryInUse(EntryFromRecord(record, recordSize), kind == EntryRecord::ServerEntry);
        result = 0;
    }
    if (matchedEntryInUse != nullptr) {
        *matchedEntryInUse = matched;
    }
    return result;
}

// Copies as many slots as the area holds, unused ones included. ClearArea has already made sure
// that *size is positive and covers at least one record.
int ServerTable::GetRecords(void* area, int* size, EntryRecord kind) const {
    const std::size_t recordSize = RecordSize(kind);
    const int cleared = ClearArea(area, size, recordSize);
    if (cleared != 0) {
        return cleared;
    }
    const std::size_t count = RecordCount(static_cast<std::size_t>(*size), recordSize);
    auto* out = static_cast<unsigned char*>(area);
    for (std::size_t i = 0; i < count; ++i) {
        // Copied slot by slot because a 173-byte record is only the front of a slot.
        std::memcpy(out + i * recordSize, &slots_[i], recordSize);
    }
    // Only for full entries is the size written back, as the bytes filled: an area of 1200 bytes
    // that takes 2 records gives 1118. For connect options the caller's size stays as it was.
    if (kind == EntryRecord::ServerEntry) {
        *size = static_cast<int>(count * recordSize);
    }
    return 0;
}

int ServerTable::GetEntryInUse(void* area, int* size, EntryRecord kind) const {
    const std::size_t recordSize = RecordSize(kind);
    const int cleared = ClearArea(area, size, recordSize);
    if (cleared != 0) {
        return cleared;
    }
    std::memcpy(area, &EntryInUse(), recordSize);
    return 0;
}

namespace {

constexpr std::size_t kDriverEntrySize = sizeof(DriverEntry);

// A driver record handed in by the host, every text ending inside its field.
DriverEntry DriverFromRecord(const void* record) {
    DriverEntry entry;
    std::memcpy(&entry, record, kDriverEntrySize);
    TerminateFields(entry.driverName, entry.libraryPath, entry.factoryName, entry.openText, entry.auxText1,
                    entry.auxText2, entry.settingText);
    return entry;
}

// The library path is what marks a driver slot as filled when ChooseDriver looks for a fallback.
bool NamesLibrary(const DriverEntry& entry) { return entry.libraryPath[0] != '\0'; }

// The decimal number that `text` is wholly made of, or -1.
int DecimalIndex(std::string_view text) {
    // At most four digits keep the value at 9999 or below, so the sum cannot overflow. Leading
    // zeros are accepted: \"007\" gives 7.
    if (text.empty() || text.size() > 4) return -1;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

// Works like ReplaceTable on the driver slots, with the same index in use, but turns driver mode
// on whatever the records are, even with none. The result is 0 in each case; a match shows only in
// reuse_.
int ServerTable::SetDriverRecords(const void* records, int size) {
    const int count = static_cast<int>(RecordCount(GivenSize(size), kDriverEntrySize));
    const auto* bytes = static_cast<const unsigned char*>(records);
    reuse_ = false;
    for (int i = 0; i < count; ++i) {
        if (DriverEntriesEqual(DriverFromRecord(bytes + static_cast<std::size_t>(i) * kDriverEntrySize),
                               drivers_[static_cast<std::size_t>(currentIndex_)])) {
            reuse_ = true;
            currentIndex_ = i;
            break;
        }
    }
    driverMode_ = true;
    drivers_.fill(DriverEntry{});
    for (int i = 0; i < count; ++i)
        drivers_[static_cast<std::size_t>(i)] =
            DriverFromRecord(bytes + static_cast<std::size_t>(i) * kDriverEntrySize);
    return 0;
}

int ServerTable::SetDriverEntryInUse(const void* record, int size) {
    // Checked before anything is read or changed, so a short record does not switch to driver mode
    // either.
    if (GivenSize(size) < kDriverEntrySize) return 1;
    const DriverEntry given = DriverFromRecord(record);
    DriverEntry& inUse = drivers_[static_cast<std::size_t>(currentIndex_)];
    // Handing in a driver entry always means driver mode, also when it is the one in use.
    driverMode_ = true;
    if (DriverEntriesEqual(given, inUse)) {
        reuse_ = true;
        return 0;
    }
    inUse = given;
    return 0;
}

int ServerTable::GetDriverRecords(void* area, int* size) const {
    const int cleared = ClearArea(area, size, kDriverEntrySize);
    if (cleared != 0) return cleared;
    const std::size_t count = RecordCount(static_cast<std::size_t>(*size), kDriverEntrySize);
    // One copy is enough here, unlike in GetRecords, because a driver record is a whole slot and
    // the slots lie next to each other.
    std::memcpy(area, drivers_.data(), count * kDriverEntrySize);
    *size = static_cast<int>(count * kDriverEntrySize);
    return 0;
}

int ServerTable::GetDriverEntryInUse(void* area, int* size) const {
    const int cleared = ClearArea(area, size, kDriverEntrySize);
    if (cleared != 0) return cleared;
    std::memcpy(area, &drivers_[static_cast<std::size_t>(currentIndex_)], kDriverEntrySize);
    return 0;
}

// Tries four ways in turn, each only if the ones before found nothing: the driver's name, the
// group read as a slot number, the driver in use, and the first slot with a library. A driver
// named \"2\" therefore wins over slot 2. An empty group goes straight to the last two ways, as it
// would otherwise match the empty name of an unused slot.
int ServerTable::ChooseDriver(std::string_view group) {
    int chosen = -1;
    for (int i = 0; i < kSlotCount && chosen < 0; ++i)
        if (TextEqualIgnoringCase(drivers_[static_cast<std::size_t>(i)].driverName, group) && !group.empty())
            chosen = i;
    if (chosen < 0) chosen = DecimalIndex(group);
    if (chosen < 0 && NamesLibrary(drivers_[static_cast<std::size_t>(currentIndex_)])) chosen = currentIndex_;
    for (int i = 0; i < kSlotCount && chosen < 0; ++i)
        if (NamesLibrary(drivers_[static_cast<std::size_t>(i)])) chosen = i;
    // A slot number given as the group may lie outside the table. It is still returned, but does
    // not become the index in use, which has to stay valid for the array accesses.
    if (chosen >= 0 && chosen < kSlotCount) currentIndex_ = chosen;
    return chosen;
}

// Returns 0 when the area can take at least one record. A null pointer or a size below 4 is
// refused with the area untouched; a larger area that is still too small is zeroed and refused:
// 100 bytes for a 173-byte record are cleared and give 1. The whole given size is zeroed, so bytes
// behind the copied records read as 0.
int ServerTable::ClearArea(void* area, const int* size, std::size_t recordSize) {
    if (size == nullptr || area == nullptr || *size < 4) {
        return 1;
    }
    const std::size_t given = static_cast<std::size_t>(*size);
    std::memset(area, 0, given);
    return given < recordSize ? 1 : 0;
}

}  // namespace terv
