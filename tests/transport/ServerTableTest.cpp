/*
 * Checks how server and driver entries get into a ServerTable and how one of them becomes the
 * entry in use. Entries come either from INI text written to a temporary folder, read by
 * LoadServerEntry and CountGroup, or from raw record arrays passed to the Set calls. The table
 * carries its current index, reuse flag and driver mode from call to call, so the steps inside a
 * test build on each other and can't be reordered freely. Set calls compare new records with the
 * entry in use before replacing anything, which is why many tests choose an entry first.
 */
#include "transport/ServerTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TemporaryFolder.h"

namespace terv {
namespace {

using test::TemporaryFolder;

// QM1 has an explicit port 0, which loads as a value, whereas a missing port is an error. Only QM2
// sets Proxy and SSL, so a server on QM1 shows what those fields hold when the keys are absent.
const char* const kQueueManagers =
    "[QMgr]\nQMgrName=QM1\nQMgrIp=file:/tmp/q.db\nQMgrPort=0\n"
    "[QMgr1]\nQMgrName=QM2\nQMgrIp=127.0.0.1\nQMgrPort=6379\nProxy=proxy:8080\nSSL=cert.pem\n";

// One server section; an empty group leaves out "GroupName".
std::string Section(const std::string& name, const std::string& group, const std::string& qmgr = "QM1") {
    std::string text = "[" + name + "]\n";
    if (!group.empty()) {
        text += "GroupName=" + group + "\n";
    }
    text += "VMSGQManager=" + qmgr + "\nRequestQName=REQ." + name + "\nAnswerQName=ANS." + name + "\n";
    return text;
}

// Keeps the folder and the paths into it together. Declare it before the ServerTable that uses it,
// because the table goes back to the files whenever a group has to be loaded.
struct Configuration {
    TemporaryFolder dir;
    ConfigurationFiles files;

    Configuration(const std::string& servers, const std::string& queueManagers = kQueueManagers) {
        files.serverFile = dir.Write("TERVCli.ini", servers);
        files.queueManagerFile = dir.Write("vmsgapi.ini", queueManagers);
    }
};

TEST(ServerEntryLoad, ReadsEveryField) {
    // S0 leaves out GroupName to show the fallback to the section name. S1 gives both pairs of
    // queue keys and a group name with a blank in it, so one section covers the precedence and the
    // blank removal.
    Configuration config(Section("S0", "") +
                         "[S1]\nGroupName=Pay Group\nVMSGQManager=QM2\nRequestQ2=R2\nAnswerQ2=A2\n"
                         "RequestQName=R1\nAnswerQName=A1\n");
    ServerEntry entry;
    ASSERT_EQ(LoadServerEntry(config.files, 0, entry), kServerEntryLoaded);
    EXPECT_STREQ(entry.serverName, "S0");
    EXPECT_STREQ(entry.groupName, "S0");  // no GroupName: the server's own name
    EXPECT_STREQ(entry.qmgrIp, "file:/tmp/q.db");
    // The cast gives EXPECT_EQ a temporary int. The macro takes its arguments by reference, and a
    // record with an odd size has no alignment that would let a reference to an int field bind
    // directly.
    EXPECT_EQ(static_cast<int>(entry.qmgrPort), 0);
    EXPECT_STREQ(entry.requestQName, "REQ.S0");
    EXPECT_STREQ(entry.answerQName, "ANS.S0");
    EXPECT_STREQ(entry.proxy, "");
    EXPECT_EQ(static_cast<int>(entry.connectType), 0);
    ASSERT_EQ(LoadServerEntry(config.files, 1, entry), kServerEntryLoaded);
    EXPECT_STREQ(entry.groupName, "PayGroup");  // the blank vanished
    // RequestQ2 and AnswerQ2 win over RequestQName and AnswerQName, although the section holds R1
    // and A1 as well.
    EXPECT_STREQ(entry.requestQName, "R2");
    EXPECT_STREQ(entry.answerQName, "A2");
    EXPECT_STREQ(entry.qmgrIp, "127.0.0.1");
    EXPECT_EQ(static_cast<int>(entry.qmgrPort), 6379);
    EXPECT_STREQ(entry.proxy, "proxy:8080");
    EXPECT_STREQ(entry.ssl, "cert.pem");
    // Sections are addressed by position from 0, so index 2 is one past the last of the two. This
    // result differs from those for an incomplete section.
    EXPECT_EQ(LoadServerEntry(config.files, 2, entry), kServerEntryNoSection);
}

TEST(ServerEntryLoad, ReportsEachMissingPiece) {
    // Each row breaks one thing and expects its own code. RequestQ2 alone commits the loader to
    // the second pair of keys: AnswerQName=A is present but does not stand in for AnswerQ2. An
    // unknown manager name is reported as a missing address. In the last row QM1 exists only in
    // [QMgr1]; without a [QMgr] section before it, the search does not reach it.
    const struct {
        const char* name;
        std::string section;
        std::string queueManagers;
        int result;
    } cases[] = {
        {"no queue manager", "[S]\nRequestQName=R\nAnswerQName=A\n", kQueueManagers, kServerEntryNoQueueManager},
        {"RequestQ2 alone", "[S]\nVMSGQManager=QM1\nRequestQ2=R\nAnswerQName=A\n", kQueueManagers,
         kServerEntryNoAnswerQueue2},
        {"no request queue", "[S]\nVMSGQManager=QM1\nAnswerQName=A\n", kQueueManagers, kServerEntryNoRequestQueue},
        {"no answer queue", "[S]\nVMSGQManager=QM1\nRequestQName=R\n", kQueueManagers, kServerEntryNoAnswerQueue},
        {"unknown queue manager", Section("S", "", "QM9"), kQueueManagers, kServerEntryNoQueueManagerIp},
        {"no port", Section("S", ""), "[QMgr]\nQMgrName=QM1\nQMgrIp=h\n", kServerEntryNoQueueManagerPort},
        {"QMgr sections from 1", Section("S", ""), "[QMgr1]\nQMgrName=QM1\nQMgrIp=h\nQMgrPort=1\n",
         kServerEntryNoQueueManagerIp},
    };
    for (const auto& c : cases) {
        Configuration config(c.section, c.queueManagers);
        ServerEntry entry;
        EXPECT_EQ(LoadServerEntry(config.files, 0, entry), c.result) << c.name;
    }
}

TEST(ServerTableGroup, LoadsMatchingSectionsByGroupOrServerIgnoringCase) {
    Configuration config(Section("A1", "Alpha") + Section("B1", "Beta") + Section("A2", "ALPHA") + Section("Solo", ""));
    ServerTable table(config.files);
    // Matches are packed together: A2 is the third section of the file but lands in slot 1, and
    // the empty server name in slot 2 marks the end of the used slots.
    EXPECT_EQ(table.CountGroup("alpha"), 2);
    EXPECT_STREQ(table.Slot(0).serverName, "A1");
    EXPECT_STREQ(table.Slot(1).serverName, "A2");
    EXPECT_STREQ(table.Slot(2).serverName, "");
    // Already in the table: no reload.
    EXPECT_EQ(table.CountMatching("ALPHA"), 2);
    // By server name when no group name matches.
    EXPECT_EQ(table.CountGroup("b1"), 1);
    // Loading for "b1" replaced the two alpha entries, so B1 now starts the table at slot 0.
    EXPECT_STREQ(table.Slot(0).serverName, "B1");
    EXPECT_EQ(table.CountGroup("SOLO"), 1);
    EXPECT_EQ(table.CountGroup("nothing"), 0);
    EXPECT_EQ(table.CountGroup(""), 0);
}

TEST(ServerTableGroup, ABrokenSectionHidesEveryLaterOne) {
    // G3 names no queue manager, so reading stops there with G1 and G2 loaded. G4 and G5 are
    // complete but are not reached, giving 2 instead of 4.
    Configuration config(Section("G1", "G") + Section("G2", "G") + "[G3]\nGroupName=G\nRequestQName=R\n" +
                         Section("G4", "G") + Section("G5", "G"));
    ServerTable table(config.files);
    EXPECT_EQ(table.CountGroup("G"), 2);
}

TEST(ServerTableGroup, TwentyMatchingSectionsKeepTheFirstSixteen) {
    std::string servers;
    // The table has 16 slots. S0 to S15 fill them in file order and S16 to S19 are dropped without
    // an error.
    for (int i = 0; i < 20; ++i) {
        servers += Section("S" + std::to_string(i), "Many");
    }
    Configuration config(servers);
    ServerTable table(config.files);
    EXPECT_EQ(table.CountGroup("many"), 16);
    EXPECT_STREQ(table.Slot(15).serverName, "S15");
}

TEST(ServerTableChoose, PicksByRandomNumberModuloTheMatches) {
    // X and B belong to another group, so loading G leaves A, C and D in slots 0, 1 and 2. The
    // remainder counts these matches, not the sections of the file.
    Configuration config(Section("X", "Other") + Section("A", "G") + Section("B", "Other") + Section("C", "G") +
                         Section("D", "G"));
    ServerTable table(config.files);
    ASSERT_TRUE(table.LoadGroup("G"));
    ASSERT_EQ(table.CountMatching("G"), 3);
    const struct {
        unsigned r;
        const char* server;
    } cases[] = {{0, "A"}, {1, "C"}, {2, "D"}, {3, "A"}, {4000000001u, "D"}};
    for (const auto& c : cases) {
        const int slot = table.ChooseEntry("g", c.r);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(slot, table.CurrentIndex());
        EXPECT_STREQ(table.EntryInUse().serverName, c.server) << c.r;
    }
    // No group is called "c", so the server name decides. There is one match, 7 modulo 1 is 0, and
    // the result is C's slot in the table, not its rank among the matches. The failed choice after
    // it must leave the current index at 1.
    EXPECT_EQ(table.ChooseEntry("c", 7), 1);  // by server name
    EXPECT_EQ(table.ChooseEntry("zzz", 0), -1);
    EXPECT_EQ(table.CurrentIndex(), 1);
    EXPECT_EQ(table.ChooseEntry("", 0), -1);
}

// The braces zero every field first, so the bytes behind each text are known and whole records can
// be compared with memcmp. Proxy and SSL are filled in so that tests can tell whether an operation
// kept, cleared or ignored them.
ServerEntry Entry(const char* server, const char* group, int port) {
    ServerEntry entry{};
    std::strcpy(entry.serverName, server);
    std::strcpy(entry.groupName, group);
    std::strcpy(entry.qmgrIp, "127.0.0.1");
    std::strcpy(entry.requestQName, "REQ");
    std::strcpy(entry.answerQName, "ANS");
    std::strcpy(entry.proxy, "proxy");
    std::strcpy(entry.ssl, "ssl");
    entry.qmgrPort = port;
    return entry;
}

// Copies only the leading bytes of the entry. This works as long as the connect option has the
// same fields at the same offsets as the start of ServerEntry; proxy and SSL lie behind them and
// are lost.
tagTERVConnectOption Record(const ServerEntry& entry) {
    tagTERVConnectOption record;
    std::memcpy(&record, &entry, sizeof record);
    return record;
}

TEST(ServerTableHost, ServerListKeepsTheEntryInUseWhenItIsThere) {
    ServerTable table;
    std::vector<ServerEntry> first = {Entry("A", "G", 1), Entry("B", "G", 2)};
    // Nothing has been chosen yet, and the empty entry in use equals neither record. ChooseEntry
    // then takes 1 modulo 2 and makes B the entry that the next list is compared with.
    bool matched = table.SetRecords(first.data(), 2 * sizeof(ServerEntry), EntryRecord::ServerEntry);
    EXPECT_FALSE(matched);
    EXPECT_FALSE(table.Reuse());
    ASSERT_EQ(table.ChooseEntry("G", 1), 1);
    // The same entry, other case, at another position of a new list.
    ServerEntry moved = Entry("b", "g", 2);
    // This can't affect the match, because Record cuts the proxy off.
    std::strcpy(moved.proxy, "PROXY");
    std::vector<tagTERVConnectOption> list = {Record(Entry("C", "G", 3)), Record(Entry("D", "G", 4)), Record(moved)};
    // The size need not be a multiple of the record: 3 * 173 + 100 = 619 bytes hold three whole
    // records, and the 100 bytes left over are ignored, so slot 3 stays empty.
    matched = table.SetRecords(list.data(), 3 * sizeof(tagTERVConnectOption) + 100, EntryRecord::ConnectOption);
    EXPECT_TRUE(matched);
    EXPECT_TRUE(table.Reuse());
    EXPECT_EQ(table.CurrentIndex(), 2);
    EXPECT_STREQ(table.Slot(2).serverName, "b");
    EXPECT_STREQ(table.Slot(2).proxy, "");  // connect-option records leave proxy and SSL empty
    EXPECT_STREQ(table.Slot(3).serverName, "");
    // Full entries compare proxy and SSL too: the entry in use now has none.
    std::vector<ServerEntry> full = {Entry("b", "g", 2)};
    matched = table.SetRecords(full.data(), sizeof(ServerEntry), EntryRecord::ServerEntry);
    EXPECT_FALSE(matched);
    EXPECT_FALSE(table.Reuse());
}

TEST(ServerTableHost, AListLongerThanSixteenKeepsSixteenAndEveryTextEndsInItsField) {
    ServerTable table;
    std::vector<ServerEntry> list(20, Entry("S", "G", 1));
    std::memset(list[0].serverName, 'N', sizeof list[0].serverName);  // no terminator
    table.SetRecords(list.data(), 20 * sizeof(ServerEntry), EntryRecord::ServerEntry);
    EXPECT_EQ(table.CountMatching("G"), 16);
    // The table ends the text itself, leaving 32 characters, instead of running on into the next
    // field. The group name of that record is intact, so it still counts among the 16.
    EXPECT_EQ(std::strlen(table.Slot(0).serverName), 32u);
}

TEST(ServerTableHost, EntryInUseIsReplacedUnlessEqual) {
    ServerTable table;
    std::vector<ServerEntry> list = {Entry("A", "G", 1), Entry("B", "G", 2)};
    bool matched = false;
    table.SetRecords(list.data(), 2 * sizeof(ServerEntry), EntryRecord::ServerEntry);
    ASSERT_EQ(table.ChooseEntry("G", 1), 1);

    // A connect option is compared without proxy and SSL, so it equals the full entry in slot 1,
    // and the proxy kept there survives.
    tagTERVConnectOption same = Record(Entry("B", "G", 2));
    std::strcpy(same.qmgrIp, "127.0.0.1");
    ASSERT_EQ(table.SetEntryInUse(&same, sizeof same, EntryRecord::ConnectOption, &matched), 0);
    EXPECT_TRUE(matched);
    EXPECT_TRUE(table.Reuse());
    EXPECT_STREQ(table.EntryInUse().proxy, "proxy");  // nothing changed

    tagTERVConnectOption other = Record(Entry("B", "G", 3));
    ASSERT_EQ(table.SetEntryInUse(&other, sizeof other, EntryRecord::ConnectOption, &matched), 0);
    EXPECT_FALSE(matched);
    EXPECT_FALSE(table.Reuse());
    EXPECT_EQ(static_cast<int>(table.EntryInUse().qmgrPort), 3);
    EXPECT_STREQ(table.EntryInUse().proxy, "");  // slot zeroed, seven fields copied
    EXPECT_EQ(table.CurrentIndex(), 1);

    // The seven shared fields agree with the slot, but the previous step emptied its proxy and
    // SSL, so a full comparison fails and the entry is replaced. Setting the same value again then
    // matches.
    ServerEntry full = Entry("B", "G", 3);
    ASSERT_EQ(table.SetEntryInUse(&full, sizeof full, EntryRecord::ServerEntry, &matched), 0);
    EXPECT_FALSE(matched);  // proxy and SSL differ
    EXPECT_STREQ(table.EntryInUse().ssl, "ssl");
    ASSERT_EQ(table.SetEntryInUse(&full, sizeof full, EntryRecord::ServerEntry, &matched), 0);
    EXPECT_TRUE(matched);

    // A value smaller than one record is refused rather than read past its end.
    EXPECT_EQ(table.SetEntryInUse(&full, 100, EntryRecord::ServerEntry, &matched), 1);
    // 172 is one byte short of a connect option. A refused call returns 1 and leaves the entry in
    // use as it was, which the port check below confirms.
    EXPECT_EQ(table.SetEntryInUse(&same, 172, EntryRecord::ConnectOption, &matched), 1);
    EXPECT_EQ(static_cast<int>(table.EntryInUse().qmgrPort), 3);
}

TEST(ServerTableHost, GetCopiesTableAndEntryInUse) {
    ServerTable table;
    std::vector<ServerEntry> list = {Entry("A", "G", 1), Entry("B", "G", 2)};
    table.SetRecords(list.data(), 2 * sizeof(ServerEntry), EntryRecord::ServerEntry);
    table.ChooseEntry("G", 1);

    // The area is ten bytes longer than 16 records and filled with 0xAA, so a byte that GetRecords
    // leaves alone can be told from one it clears.
    std::vector<unsigned char> area(16 * sizeof(ServerEntry) + 10, 0xAA);
    int size = static_cast<int>(area.size());
    ASSERT_EQ(table.GetRecords(area.data(), &size, EntryRecord::ServerEntry), 0);
    // The size goes in as the room available and comes back as at most 16 records: 8954 becomes
    // 8944. Below, 396 is less than the 16 * 173 = 2768 of a full table and comes back unchanged.
    // It has to be set again before each call.
    EXPECT_EQ(size, 16 * 559);
    EXPECT_EQ(std::memcmp(area.data(), list.data(), 2 * sizeof(ServerEntry)), 0);
    EXPECT_EQ(area[2 * 559], 0);
    EXPECT_EQ(area.back(), 0);  // cleared over the given size

    size = 2 * 173 + 50;
    ASSERT_EQ(table.GetRecords(area.data(), &size, EntryRecord::ConnectOption), 0);
    EXPECT_EQ(size, 2 * 173 + 50);
    const tagTERVConnectOption secondRecord = Record(list[1]);
    EXPECT_EQ(std::memcmp(area.data() + 173, &secondRecord, 173), 0);

    tagTERVConnectOption inUse;
    size = sizeof inUse;
    ASSERT_EQ(table.GetEntryInUse(&inUse, &size, EntryRecord::ConnectOption), 0);
    EXPECT_STREQ(inUse.serverName, "B");
    ServerEntry entryInUse;
    size = sizeof entryInUse;
    ASSERT_EQ(table.GetEntryInUse(&entryInUse, &size, EntryRecord::ServerEntry), 0);
    EXPECT_EQ(std::memcmp(&entryInUse, &list[1], sizeof entryInUse), 0);

    std::memset(area.data(), 0xAA, area.size());
    // Too small for one entry, so the call gives 1, yet it still clears the 100 bytes it was
    // offered. Byte 100 shows that it stops there.
    size = 100;
    EXPECT_EQ(table.GetEntryInUse(area.data(), &size, EntryRecord::ServerEntry), 1);
    EXPECT_EQ(area[99], 0);
    EXPECT_EQ(area[100], 0xAA);
    size = 3;
    EXPECT_EQ(table.GetRecords(area.data(), &size, EntryRecord::ConnectOption), 1);
    EXPECT_EQ(area[100], 0xAA);
    EXPECT_EQ(area[0], 0);  // written by the earlier call only
}

}  // namespace
// The library path matters to ChooseDriver: a driver without one is passed over when the choice
// falls back to the first usable entry.
DriverEntry Driver(const char* name, const char* library = "lib.so") {
    DriverEntry entry{};
    std::strcpy(entry.driverName, name);
    std::strcpy(entry.libraryPath, library);
    std::strcpy(entry.openText, "open");
    return entry;
}

// A driver table that holds the entry in use sets the reuse flag and moves the current
// index to it; equality ignores the texts' case but not the connect type.
TEST(ServerTableDrivers, TableKeepsTheDriverEntryInUseWhenItIsThere) {
    ServerTable table;
    const DriverEntry first[2] = {Driver("A"), Driver("B")};
    ASSERT_EQ(table.SetDriverRecords(first, sizeof first), 0);
    EXPECT_TRUE(table.DriverMode());
    EXPECT_FALSE(table.Reuse()) << "the empty entry in use equals no record";
    ASSERT_EQ(table.ChooseDriver("b"), 1);
    DriverEntry moved[3] = {Driver("X"), Driver("Y"), Driver("B")};
    std::strcpy(moved[2].openText, "OPEN");
    ASSERT_EQ(table.SetDriverRecords(moved, sizeof moved), 0);
    EXPECT_TRUE(table.Reuse());
    EXPECT_EQ(table.CurrentIndex(), 2);
    // A different connect type breaks the match, so the flag drops, while the index stays at 2 and
    // the slot takes the new record. That is why the next call with moved[2] finds an equal entry.
    moved[2].connectType = 1;
    ASSERT_EQ(table.SetDriverRecords(moved, sizeof moved), 0);
    EXPECT_FALSE(table.Reuse());
    EXPECT_EQ(table.CurrentIndex(), 2);
    // One entry for the entry in use: equal sets the flag, another replaces it.
    EXPECT_EQ(table.SetDriverEntryInUse(&moved[2], sizeof moved[2]), 0);
    EXPECT_TRUE(table.Reuse());
    const DriverEntry other = Driver("Z");
    EXPECT_EQ(table.SetDriverEntryInUse(&other, sizeof other), 0);
    EXPECT_TRUE(table.Reuse()) << "the flag keeps its value";
    EXPECT_STREQ(table.DriverEntries()[2].driverName, "Z");
    EXPECT_EQ(table.SetDriverEntryInUse(&other, sizeof other - 1), 1);
}

TEST(ServerTableDrivers, AGroupChoosesByNameThenIndexThenEntryInUseThenFirst) {
    ServerTable table;
    // The first driver has no library and sits in slot 0.
    const DriverEntry drivers[3] = {Driver("", ""), Driver("ECHO"), Driver("ROWS")};
    ASSERT_EQ(table.SetDriverRecords(drivers, sizeof drivers), 0);
    // The rows share one table and must run in this order, since each starts from the index the
    // last one left. "BANK" gives 1 after "0" has selected the entry without a library, but 2
    // after "ROWS" has selected a usable one. "16" is returned as given although only three
    // drivers exist.
    const struct {
        const char* group;
        int chosen;
        int currentIndex;
    } cases[] = {
        {"rows", 2, 2},                  // by name
        {"0", 0, 0},                     // by index, also an entry without a library
        {"BANK", 1, 1},                  // the entry in use names no library: the first that does
        {"16", 16, 1},                   // an index the loader refuses; the current index stays
        {"ROWS", 2, 2}, {"BANK", 2, 2},  // the entry in use
        {"", 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        EXPECT_EQ(table.ChooseDriver(c.group), c.chosen);
        EXPECT_EQ(table.CurrentIndex(), c.currentIndex);
    }
    ServerTable empty;
    EXPECT_EQ(empty.ChooseDriver("BANK"), -1);
}

// Server entries that do not hold the entry in use switch back to middleware mode.
TEST(ServerTableDrivers, ServerEntriesSwitchBackUnlessTheyHoldTheEntryInUse) {
    ServerTable table;
    ServerEntry inUse{};
    std::strcpy(inUse.serverName, "S1");
    ASSERT_EQ(table.SetEntryInUse(&inUse, sizeof inUse, EntryRecord::ServerEntry, nullptr), 0);
    const DriverEntry driver = Driver("D");
    // Turns driver mode on again before a check without touching the server entries, so the server
    // entry in use from the step before is still what the next list is compared with.
    const auto driverMode = [&] {
        table.SetDriverEntryInUse(&driver, sizeof driver);
        return table.DriverMode();
    };
    ServerEntry other{};
    std::strcpy(other.serverName, "S2");
    ASSERT_TRUE(driverMode());
    table.SetRecords(&inUse, sizeof inUse, EntryRecord::ServerEntry);
    EXPECT_TRUE(table.DriverMode()) << "the list holds the entry in use";
    table.SetRecords(&other, sizeof other, EntryRecord::ServerEntry);
    EXPECT_FALSE(table.DriverMode());
    ASSERT_TRUE(driverMode());
    // The list set above put S2 into the current slot, so S2 is now the entry in use and driver
    // mode stays on. Setting S1 next differs from it and switches the mode off.
    table.SetEntryInUse(&other, sizeof other, EntryRecord::ServerEntry, nullptr);
    EXPECT_TRUE(table.DriverMode()) << "equal to the entry in use";
    table.SetEntryInUse(&inUse, sizeof inUse, EntryRecord::ServerEntry, nullptr);
    EXPECT_FALSE(table.DriverMode());
    ASSERT_TRUE(driverMode());
    table.SetRecords(&other, 173, EntryRecord::ConnectOption);
    EXPECT_FALSE(table.DriverMode()) << "the entry in use is S1 again";
}

}  // namespace terv
