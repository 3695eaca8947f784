/*
 * Reads and writes client options by numeric code through one constant table, kRows.
 * SetOptionValue and GetOptionValue look up the row for a code, check the size and the pointer as
 * the row's home requires, and then call the row's set or get function. Those functions reach
 * their data through OptionTargets, which points at the client object's fields and its transport,
 * while process-wide options live in shared atomics. Most handlers are templates whose argument
 * selects the field, so a plain integer option needs only a row. A row's position must equal its
 * code, which is checked at compile time.
 */
#include "client/OptionTable.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "TERVCli.h"
#include "codes/LibraryCodes.h"
#include "util/OptionValue.h"
#include "util/ProcessState.h"

namespace terv {
namespace {

// Also the smallest size accepted for codes outside the client object's own, even where the row's
// standard size is larger.
constexpr int kIntegerSize = 4;
constexpr int kConnectOptionSize = static_cast<int>(sizeof(tagTERVConnectOption));
constexpr int kServerEntrySize = static_cast<int>(sizeof(ServerEntry));
// Room for the 24 characters that SetClientIdentity takes, plus a terminator.
constexpr int kClientIdentitySize = 25;
constexpr int kDriverEntrySize = static_cast<int>(sizeof(DriverEntry));

// ---- client object

template <int* OptionTargets::*Field>
int SetClientValue(OptionTargets& t, const void* value, int) {
    *(t.*Field) = ReadOptionInt(value);
    return 0;
}
// Field names a member of OptionTargets that is itself a pointer: t.*Field gives the int pointer,
// and the outer star reaches the client object's value.
template <int* OptionTargets::*Field>
int GetClientValue(OptionTargets& t, void* value, int*) {
    WriteOptionInt(value, *(t.*Field));
    return 0;
}
// Works as a command, not a stored value: its row has takesValue false, so a null value is
// accepted, and it has no getter. The call tag is dropped along with the tables.
int ClearTables(OptionTargets& t, const void*, int) {
    t.tables->Clear();
    t.callTag->Clear();
    return 0;
}

// ---- process-wide

template <std::atomic<int>& Value>
int SetProcessValue(OptionTargets&, const void* value, int) {
    // The value is shared by every client object in the process, whichever one sets it. Relaxed
    // order keeps the access itself atomic but orders no other data between threads.
    Value.store(ReadOptionInt(value), std::memory_order_relaxed);
    return 0;
}
template <std::atomic<int>& Value>
int GetProcessValue(OptionTargets&, void* value, int*) {
    WriteOptionInt(value, Value.load(std::memory_order_relaxed));
    return 0;
}

// ---- transport

template <int TransportSettings::*Member>
int SetSetting(OptionTargets& t, const void* value, int) {
    t.transport->Settings().*Member = ReadOptionInt(value);
    return 0;
}
template <int TransportSettings::*Member>
int GetSetting(OptionTargets& t, void* value, int*) {
    WriteOptionInt(value, t.transport->Settings().*Member);
    return 0;
}

// The transport keeps the value as given; the client object's exchanges take a
// negative one as no limit.
int SetTimeout(OptionTargets& t, const void* value, int) {
    const int seconds = ReadOptionInt(value);
    t.transport->SetTimeout(seconds);
    *t.exchangeTimeout = seconds < 0 ? -1 : seconds;
    return 0;
}
// Returns the transport's copy, not the exchange time-out: after setting -5 this reads back -5,
// while the client object's exchanges use -1.
int GetTimeout(OptionTargets& t, void* value, int*) {
    WriteOptionInt(value, t.transport->Timeout());
    return 0;
}
int SetTrace(OptionTargets& t, const void* value, int) {
    t.transport->Trace().SetSwitch(ReadOptionInt(value));
    return 0;
}
int GetTrace(OptionTargets& t, void* value, int*) {
    WriteOptionInt(value, t.transport->Trace().Switch());
    return 0;
}

// Kind tells the server table which record layout the caller's bytes have; both layouts go to the
// same table of this transport.
template <EntryRecord Kind>
int SetTable(OptionTargets& t, const void* value, int size) {
    t.transport->Table().SetRecords(value, size, Kind);
    return 0;
}
template <EntryRecord Kind>
int GetTable(OptionTargets& t, void* value, int* size) {
    return t.transport->Table().GetRecords(value, size, Kind);
}
template <EntryRecord Kind>
int SetEntry(OptionTargets& t, const void* value, int size) {
    return t.transport->Table().SetEntryInUse(value, size, Kind, nullptr);
}
template <EntryRecord Kind>
int GetEntry(OptionTargets& t, void* value, int* size) {
    return t.transport->Table().GetEntryInUse(value, size, Kind);
}

int SetClientIdentity(OptionTargets& t, const void* value, int) {
    FixedText<25> identity;
    identity.Set(FieldView(static_cast<const char*>(value), 24));
    t.transport->Identity().SetIdentity(identity.CStr());
    return 0;
}
int GetClientIdentity(OptionTargets& t, void* value, int* size) {
    *size = t.transport->Identity().GetIdentity(static_cast<char*>(value), *size);
    return 0;
}

int SetTraceDirectory(OptionTargets& t, const void* value, int) {
    FixedText<kTraceDirectoryLength + 1> directory;
    directory.Set(FieldView(static_cast<const char*>(value), kTraceDirectoryLength));
    t.transport->Trace().SetDirectory(directory.CStr());
    return 0;
}
// Copies as much of the expanded directory as the size holds, with its terminator
// when there is room; the size becomes the characters copied.
int GetTraceDirectory(OptionTargets& t, void* value, int* size) {
    const std::string_view directory = t.transport->Trace().ExpandedDirectory();
    const std::size_t room = static_cast<std::size_t>(*size);
    const std::size_t characters = std::min(directory.size(), room);
    std::memcpy(value, directory.data(), characters);
    // A directory of 10 characters read with size 11 gets a terminator; with size 10 it gets none,
    // and the size comes back as 10 both times. A caller must go by the returned size when it
    // equals the room given.
    if (characters < room) static_cast<char*>(value)[characters] = '\0';
    *size = static_cast<int>(characters);
    return 0;
}

// Driver entries put the transport in driver mode; a client that talks to a driver
// has no middleware login to make, so the login switch goes off with them.
template <int (ServerTable::*Set)(const void*, int)>
int SetDriverRecords(OptionTargets& t, const void* value, int size) {
    // The login switch changes only after the records were accepted, so refused records leave the
    // login setting as it was. Setting server records later does not turn it on again; that takes
    // TERVCLI_OPT_LOGIN.
    const int result = (t.transport->Table().*Set)(value, size);
    if (result == 0) *t.loginSwitch = 0;
    return result;
}
template <int (ServerTable::*Get)(void*, int*) const>
int GetDriverRecords(OptionTargets& t, void* value, int* size) {
    return (t.transport->Table().*Get)(value, size);
}

using OH = OptionHome;
using S = TransportSettings;

// The two flags are takesValue and readSetsSize. The first makes a null value an error on setting;
// the second makes GetOptionValue report 4 as the size. Where the second is false, the size stays
// as the getter left it, which matters for records and text of varying length. A new option goes
// at the position equal to its code.
constexpr OptionRow kRows[] = {
    {TERVCLI_OPT_SERVER_LIST, kConnectOptionSize, OH::Transport, true, false, SetTable<EntryRecord::ConnectOption>,
     GetTable<EntryRecord::ConnectOption>},
    {TERVCLI_OPT_TIMEOUT, kIntegerSize, OH::Transport, true, true, SetTimeout, GetTimeout},
    {TERVCLI_OPT_TRACE, kIntegerSize, OH::Transport, true, true, SetTrace, GetTrace},
    {TERVCLI_OPT_DESCRIPTOR_BYTE272, kIntegerSize, OH::Transport, true, true, SetSetting<&S::descriptorByte272>,
     GetSetting<&S::descriptorByte272>},
    {TERVCLI_OPT_DESCRIPTOR_BYTE271, kIntegerSize, OH::Transport, true, true, SetSetting<&S::descriptorByte271>,
     GetSetting<&S::descriptorByte271>},
    {TERVCLI_OPT_VERIFY_CHECKSUM, kIntegerSize, OH::Transport, true, true, SetSetting<&S::verifyChecksum>,
     GetSetting<&S::verifyChecksum>},
    {TERVCLI_OPT_VERIFY_SEQUENCE, kIntegerSize, OH::Transport, true, true, SetSetting<&S::verifySequence>,
     GetSetting<&S::verifySequence>},
    {TERVCLI_OPT_CONNECT_OPTION, kConnectOptionSize, OH::Transport, true, false, SetEntry<EntryRecord::ConnectOption>,
     GetEntry<EntryRecord::ConnectOption>},
    {TERVCLI_OPT_SINGLE_CONNECTION, kIntegerSize, OH::Transport, true, true, SetSetting<&S::singleConnection>,
     GetSetting<&S::singleConnection>},
    {TERVCLI_OPT_MIDDLEWARE_IDS, kIntegerSize, OH::Transport, true, true, SetSetting<&S::middlewareIds>,
     GetSetting<&S::middlewareIds>},
    {TERVCLI_OPT_EMPTY_VALUES, kIntegerSize, OH::ProcessWide, true, true, SetProcessValue<g_emptyValuePermission>,
     GetProcessValue<g_emptyValuePermission>},
    {TERVCLI_OPT_EXCHANGE_TIME, kIntegerSize, OH::ClientObject, true, false,
     SetClientValue<&OptionTargets::exchangeTime>, GetClientValue<&OptionTargets::exchangeTime>},
    {TERVCLI_OPT_SERVER_TABLE, kServerEntrySize, OH::Transport, true, false, SetTable<EntryRecord::ServerEntry>,
     GetTable<EntryRecord::ServerEntry>},
    {TERVCLI_OPT_SERVER_ENTRY, kServerEntrySize, OH::Transport, true, false, SetEntry<EntryRecord::ServerEntry>,
     GetEntry<EntryRecord::ServerEntry>},
    {TERVCLI_OPT_LOGIN, kIntegerSize, OH::ClientObject, true, false, SetClientValue<&OptionTargets::loginSwitch>,
     GetClientValue<&OptionTargets::loginSwitch>},
    {TERVCLI_OPT_CLIENT_IDENTITY, kClientIdentitySize, OH::Transport, true, false, SetClientIdentity,
     GetClientIdentity},
    {TERVCLI_OPT_IDENTITY_BITS, kIntegerSize, OH::Transport, true, true, SetSetting<&S::identityBits>,
     GetSetting<&S::identityBits>},
    {TERVCLI_OPT_BATCH_STOP, kIntegerSize, OH::Transport, true, false, SetSetting<&S::batchStop>,
     GetSetting<&S::batchStop>},
    {TERVCLI_OPT_DRIVER_TABLE, kDriverEntrySize, OH::Transport, true, false,
     SetDriverRecords<&ServerTable::SetDriverRecords>, GetDriverRecords<&ServerTable::GetDriverRecords>},
    {TERVCLI_OPT_DRIVER_ENTRY, kDriverEntrySize, OH::Transport, true, false,
     SetDriverRecords<&ServerTable::SetDriverEntryInUse>, GetDriverRecords<&ServerTable::GetDriverEntryInUse>},
    {TERVCLI_OPT_REFUSE_DISCONNECT, kIntegerSize, OH::ProcessWide, true, false, SetProcessValue<g_disconnectRefusal>,
     GetProcessValue<g_disconnectRefusal>},
    {TERVCLI_OPT_TRACE_DIRECTORY, kIntegerSize, OH::Transport, true, false, SetTraceDirectory, GetTraceDirectory},
    {TERVCLI_OPT_CLEAR_TABLES, kIntegerSize, OH::ClientObject, false, false, ClearTables, nullptr},
    {TERVCLI_OPT_MATCH_SEQUENCE, kIntegerSize, OH::Transport, true, false, SetSetting<&S::matchSequence>,
     GetSetting<&S::matchSequence>},
};

// The table is indexed by code.
constexpr bool RowsInCodeOrder() {
    // A row left out, doubled or swapped gives a position whose code differs, for example code 5
    // at position 4, and the result is false.
    for (std::size_t i = 0; i < std::size(kRows); ++i)
        if (kRows[i].code != static_cast<int>(i)) return false;
    return true;
}
// Stops the build on a misplaced row; otherwise FindOptionRow would hand out another option's
// handlers.
static_assert(RowsInCodeOrder());

}  // namespace

const OptionRow* FindOptionRow(int code) {
    // The 24 rows cover codes 0 to 23; -1 and 24 both give a null pointer, which each caller has
    // to handle.
    if (code < 0 || static_cast<std::size_t>(code) >= std::size(kRows)) return nullptr;
    return &kRows[code];
}

int StandardOptionSize(int code) {
    const OptionRow* row = FindOptionRow(code);
    return row != nullptr ? row->standardSize : kIntegerSize;
}

// Refuses bad arguments before the row's setter runs, since the integer setters read the value
// without a test of their own.
int SetOptionValue(OptionTargets& targets, int code, const void* value, int size) {
    const OptionRow* row = FindOptionRow(code);
    // The client object's own codes do not look at the size.
    if (row == nullptr || row->home != OptionHome::ClientObject) {
        // Comes before the unknown-code test, so an unknown code with size 3 is refused, while
        // with size 4 it returns 0 and has no effect.
        if (size < kIntegerSize) return kOptionRefused;
        if (row == nullptr) return 0;
    }
    if (row->takesValue && value == nullptr) return kOptionRefused;
    return row->set(targets, value, size);
}

int GetOptionValue(OptionTargets& targets, int code, void* value, int* size) {
    // A client object code without a getter, such as TERVCLI_OPT_CLEAR_TABLES, does not take the
    // branch below and goes through the size check like the other codes.
    const OptionRow* row = FindOptionRow(code);
    // The client object's own values are written without looking at the size.
    if (row != nullptr && row->home == OptionHome::ClientObject && row->get != nullptr)
        return value == nullptr ? kOptionRefused : row->get(targets, value, size);
    if (size == nullptr || *size < kIntegerSize) return kOptionRefused;
    // Returns 0 with the value and size untouched, so a result of 0 does not prove that something
    // was written.
    if (row == nullptr || row->get == nullptr) return 0;
    if (value == nullptr) return kOptionRefused;
    const int result = row->get(targets, value, size);
    // A caller that offered 16 bytes for an integer option gets 4 back as the size.
    if (row->readSetsSize) *size = kIntegerSize;
    return result;
}

}  // namespace terv
