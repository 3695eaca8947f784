// The transport's table of 16 server entries, or in driver mode of 16 driver entries,
// with the current index (the entry in use) and the reuse flag: loading a group from
// the configuration files, counting and choosing a group's entries, and the tables and
// entries the host hands in, which also switch the mode. Owned by the transport, which
// draws the random numbers and connects; this unit never touches the middleware, a
// driver or the random generator.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "TERVCli.h"

namespace terv {

// Results of loading one entry from the configuration files.
enum ServerEntryLoadResult : int {
    kServerEntryLoaded = 0,
    kServerEntryNoQueueManager = -1,      // no "VMSGQManager"
    kServerEntryNoAnswerQueue2 = -2,      // "RequestQ2" without "AnswerQ2"
    kServerEntryNoRequestQueue = -3,      // neither "RequestQ2" nor "RequestQName"
    kServerEntryNoAnswerQueue = -4,       // "RequestQName" without "AnswerQName"
    kServerEntryNoQueueManagerIp = -5,    // no "QMgrIp" for the queue manager
    kServerEntryNoQueueManagerPort = -6,  // no "QMgrPort" for the queue manager
    kServerEntryNoSection = -10,          // no section n in the server file
};

// The two configuration files, by the names they are opened with (the bare names open
// them in the current working directory).
struct ConfigurationFiles {
    std::string serverFile = "TERVCli.ini";
    std::string queueManagerFile = "vmsgapi.ini";
};

// Loads server entry n (the n-th section of the server file, from 0) into `entry`,
// which is zeroed first. connectType stays 0.
int LoadServerEntry(const ConfigurationFiles& files, int n, ServerEntry& entry);

// Field-wise equality of two entries: names, host and queues ignoring case, connect
// type and port exactly; with `compareConnectTexts` also proxy and SSL ignoring case.
bool EntriesEqual(const ServerEntry& a, const ServerEntry& b, bool compareConnectTexts);

// Field-wise equality of two driver entries: the texts ignoring case, the connect
// type exactly.
bool DriverEntriesEqual(const DriverEntry& a, const DriverEntry& b);

// The two record layouts a host hands entries in: the 173-byte connect option (the
// first seven fields) and the whole 559-byte server entry.
enum class EntryRecord { ConnectOption, ServerEntry };

// Invariants: a free slot is all zero; every text field of every slot is NUL-terminated
// inside its field (records handed in by the host are terminated on copy); the current
// index is always 0 to 15.
class ServerTable {
public:
    static constexpr int kSlotCount = 16;

    explicit ServerTable(ConfigurationFiles files = {});

    // Zeroes every slot; the current index and the reuse flag stay.
    void Clear();

    // Clears the table and fills it, in file order, with the entries whose server name
    // or group name equals `group` ignoring case, at most 16. The scan ends at the
    // first entry that fails to load. False when no slot was filled.
    bool LoadGroup(std::string_view group);

    // The entries of `group` by group name, or when there are none by server name
    // (ignoring case; an empty group matches nothing), without loading.
    int CountMatching(std::string_view group) const;
    // As CountMatching, but loads the group from the files when it finds none: the
    // count before every connect; 0 means the group is not found.
    int CountGroup(std::string_view group);

    // Picks the entry at position r modulo the number of matching slots (by group name,
    // else by server name, in table order) and makes it the current index. Returns the
    // slot, or -1 when nothing matches (the current index then stays).
    int ChooseEntry(std::string_view group, unsigned r);

    // Tables and entries handed in by the host, as `size` bytes of records of the kind
    // given. SetRecords replaces the table with size / record-size records (at most 16)
    // and tells whether one of them equals the entry in use (the reuse flag is then
    // set and the current index becomes its position). SetEntryInUse replaces the entry
    // in use unless it is equal (the reuse flag is set then); 0, or 1 when the size is
    // below one record (nothing changed). *matchedEntryInUse tells whether it was equal.
    bool SetRecords(const void* records, int size, EntryRecord kind);
    int SetEntryInUse(const void* record, int size, EntryRecord kind, bool* matchedEntryInUse);

    // Reading them into `area` of *size bytes: 1 when the size is below 4 (nothing
    // written); otherwise the area is cleared over the size, then 1 when it is below
    // one record. GetRecords copies as many slots as the size holds (at most 16) and,
    // for full entries, sets *size to the bytes copied; GetEntryInUse copies the entry
    // in use.
    int GetRecords(void* area, int* size, EntryRecord kind) const;
    int GetEntryInUse(void* area, int* size, EntryRecord kind) const;

    // Driver entries handed in by the host (option codes 18 and 19), which put the
    // table in driver mode; server entries handed in that do not hold the entry in use
    // put it back in middleware mode. SetDriverRecords replaces the driver table with
    // size / 1374 records (at most 16), setting the reuse flag and the current index
    // when one equals the driver entry in use; 0. SetDriverEntryInUse replaces the
    // driver entry in use unless it is equal (the reuse flag is set then); 0, or 1 when
    // the size is below one record (nothing changed). Reading them works as
    // GetRecords and GetEntryInUse with full entries.
    int SetDriverRecords(const void* records, int size);
    int SetDriverEntryInUse(const void* record, int size);
    int GetDriverRecords(void* area, int* size) const;
    int GetDriverEntryInUse(void* area, int* size) const;
    bool DriverMode() const { return driverMode_; }
    // The driver entry of a group: the first whose driverName equals the group
    // ignoring case; else, for a group that is a decimal number, the entry of that
    // index (checked by the loader, so 16 and above fail there); else the driver entry
    // in use when it names a library; else the first entry that names one. It becomes
    // the current index when it is 0 to 15. -1 when there is none.
    int ChooseDriver(std::string_view group);
    const DriverEntry* DriverEntries() const { return drivers_.data(); }

    const ServerEntry& Slot(int index) const { return slots_[static_cast<std::size_t>(index)]; }
    const ServerEntry& EntryInUse() const { return Slot(currentIndex_); }
    int CurrentIndex() const { return currentIndex_; }
    bool Reuse() const { return reuse_; }

private:
    static int ClearArea(void* area, const int* size, std::size_t recordSize);
    bool ReplaceTable(const void* value, std::size_t recordSize, int count);
    bool ReplaceEntryInUse(const ServerEntry& given, bool fullEntry);

    ConfigurationFiles files_;
    std::array<ServerEntry, kSlotCount> slots_{};
    std::array<DriverEntry, kSlotCount> drivers_{};
    bool driverMode_ = false;
    int currentIndex_ = 0;
    bool reuse_ = false;
};

}  // namespace terv
