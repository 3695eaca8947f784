// The option table: every code's standard size, where its value lands, the size and
// value checks, and what a read leaves in the size.
#include "client/OptionTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "TERVCli.h"
#include "util/ProcessState.h"

namespace terv {
namespace {

// Plays the part of the client object: it owns each place an option can land in, except the two
// process-wide values. Every test gets a new fixture, so only those two could carry over from one
// test to the next.
class OptionTable : public ::testing::Test {
public:
    // The integer test leaves 17 in the one and 27 in the other (7 plus codes 10 and 20). Without
    // this reset, later tests in the process would run with those values.
    void TearDown() override {
        g_emptyValuePermission = 1;
        g_disconnectRefusal = 0;
    }

    // Passes the address of its own parameter, which is gone after the return, so a value found
    // afterwards must have been copied during the call.
    int Set(int code, int number, int size = 4) { return SetOptionValue(targets_, code, &number, size); }
    // Reads an integer with the size given; *size is what the read left there.
    int Get(int code, int* number, int* size) { return GetOptionValue(targets_, code, number, size); }

    int loginSwitch_ = 1;
    int exchangeTime_ = 0;
    // Differs from the values the time-out test expects, -1 and 45, so a set that never arrives is
    // noticed.
    int exchangeTimeout_ = 120;
    FixedText<33> callTag_;
    QueueTransport transport_;
    TableState tables_;
    // Holds only pointers to the members above, which is why the tests can read a member directly
    // to see where a set has landed.
    OptionTargets targets_{&loginSwitch_, &exchangeTime_, &exchangeTimeout_, &callTag_, &tables_, &transport_};
};

// Codes that carry a record or a text have a size of their own; integer codes have 4, and so does
// -1, which is no option at all. Tests further down offer one byte less than these sizes, such as
// 172 and 1373, to hit the limit exactly.
TEST_F(OptionTable, StandardSizes) {
    const struct {
        int code;
        int size;
    } cases[] = {{0, 173}, {7, 173}, {12, 559}, {13, 559}, {15, 25}, {18, 1374}, {19, 1374}, {1, 4},
                 {11, 4},  {14, 4},  {20, 4},   {21, 4},   {22, 4},  {23, 4},    {24, 4},    {-1, 4}};
    for (const auto& c : cases) EXPECT_EQ(StandardOptionSize(c.code), c.size) << c.code;
}

// Takes every row through the same steps: set, look at the place it should land in, read back,
// then a size that is too small and a null pointer. The steps build on each other, since the value
// of the first set is what the refused set must leave behind.
TEST_F(OptionTable, IntegerCodesLandWhereTheyLiveAndReadBackWithTheirSize) {
    const struct {
        int code;
        OptionHome home;
        // Where the value is to be found after the set.
        int (*stored)(OptionTable&);
        // Whether a read writes 4 into the size.
        bool readSetsSize;
    } cases[] = {
        {1, OptionHome::Transport, [](OptionTable& t) { return t.transport_.Timeout(); }, true},
        {2, OptionHome::Transport, [](OptionTable& t) { return t.transport_.Trace().Switch(); }, true},
        {3, OptionHome::Transport, [](OptionTable& t) { return t.transport_.Settings().descriptorByte272; }, true},
        {4, OptionHome::Transport, [](OptionTable& t) { return t.transport_.Settings().descriptorByte271; }, true},
        {5, OptionHome::Transport, [](OptionTable& t) { return t.transport_.Settings().verifyChecksum; }, true},
        {6, OptionHome::Transport, [](OptionTable& t) { return t.transport_.Settings().verifySequence; }, true},
        {8, OptionHome::Transport, [](OptionTable& t) { return t.transport_.Settings().singleConnection; }, true},
        {9, OptionHome::Transport, [](OptionTable& t) { return t.transport_.Settings().middlewareIds; }, true},
        {10, OptionHome::ProcessWide, [](OptionTable&) { return g_emptyValuePermission.load(); }, true},
        {11, OptionHome::ClientObject, [](OptionTable& t) { return t.exchangeTime_; }, false},
        {14, OptionHome::ClientObject, [](OptionTable& t) { return t.loginSwitch_; }, false},
        {16, OptionHome::Transport, [](OptionTable& t) { return t.transport_.Settings().identityBits; }, true},
        {17, OptionHome::Transport, [](OptionTable& t) { return t.transport_.Settings().batchStop; }, false},
        {20, OptionHome::ProcessWide, [](OptionTable&) { return g_disconnectRefusal.load(); }, false},
        {23, OptionHome::Transport, [](OptionTable& t) { return t.transport_.Settings().matchSequence; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_NE(FindOptionRow(c.code), nullptr);
        EXPECT_EQ(FindOptionRow(c.code)->home, c.home);
        // Every option gets a number of its own, such as 10 for code 3 and 11 for code 4, so a
        // value that lands in a neighbouring field is noticed.
        EXPECT_EQ(Set(c.code, 7 + c.code), 0);
        EXPECT_EQ(c.stored(*this), 7 + c.code);
        int number = -1;
        // Offers more than the 4 bytes needed; only then can a size set to 4 be told from one left
        // alone.
        int size = 8;
        EXPECT_EQ(Get(c.code, &number, &size), 0);
        EXPECT_EQ(number, 7 + c.code);
        EXPECT_EQ(size, c.readSetsSize ? 4 : 8);
        // The client object's own codes look at no size; every other code refuses a
        // size below 4 and changes or writes nothing.
        const int expectedForSmallSize = c.home == OptionHome::ClientObject ? 0 : 1;
        // With a size of 3, code 11 takes the 99, while code 1 refuses it and keeps the 8 from the
        // first set.
        EXPECT_EQ(Set(c.code, 99, 3), expectedForSmallSize);
        EXPECT_EQ(c.stored(*this), c.home == OptionHome::ClientObject ? 99 : 7 + c.code);
        // Put back to -1 so that a refused read can be seen to have written nothing; code 1 leaves
        // the -1, code 11 delivers 99.
        number = -1;
        size = 3;
        EXPECT_EQ(Get(c.code, &number, &size), expectedForSmallSize);
        EXPECT_EQ(number, c.home == OptionHome::ClientObject ? 99 : -1);
        // A missing value or area is refused.
        EXPECT_EQ(SetOptionValue(targets_, c.code, nullptr, 4), 1);
        // The size is valid again, so the refusal can only come from the null pointer.
        size = 4;
        EXPECT_EQ(GetOptionValue(targets_, c.code, nullptr, &size), 1);
    }
}

// One set writes to two places that treat it differently: -5 stays -5 in the transport but becomes
// -1 in exchangeTimeout_, while 45 reaches both unchanged. A set refused for its size must not
// reach the client object's copy either.
TEST_F(OptionTable, TimeOutGoesToTheTransportAsGivenAndToTheClientObjectWithNoLimitAsMinusOne) {
    ASSERT_EQ(Set(TERVCLI_OPT_TIMEOUT, -5), 0);
    EXPECT_EQ(transport_.Timeout(), -5);
    EXPECT_EQ(exchangeTimeout_, -1);
    ASSERT_EQ(Set(TERVCLI_OPT_TIMEOUT, 45), 0);
    EXPECT_EQ(transport_.Timeout(), 45);
    EXPECT_EQ(exchangeTimeout_, 45);
    EXPECT_EQ(Set(TERVCLI_OPT_TIMEOUT, 7, 3), 1);
    EXPECT_EQ(exchangeTimeout_, 45);
}

// Codes without an effect still have their size checked: a set with size 2 gives 1, with size 4 it
// gives 0. A read succeeds without touching the area, so the 5 placed in number must survive every
// read here.
TEST_F(OptionTable, CodesThatDoNothingAndTheAction) {
    int number = 5;
    int size = 4;
    for (int code : {24, 99, -1}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(Set(code, 1), 0);
        EXPECT_EQ(Set(code, 1, 2), 1);
        EXPECT_EQ(Get(code, &number, &size), 0);
        EXPECT_EQ(number, 5);
    }
    callTag_.Set("tag");
    // Clearing the tables is an action and needs no value, so null with size 0 is accepted, where
    // the integer codes refuse a null. The tag is filled beforehand so that its clearing can be
    // seen.
    EXPECT_EQ(SetOptionValue(targets_, TERVCLI_OPT_CLEAR_TABLES, nullptr, 0), 0);
    EXPECT_TRUE(callTag_.Empty());
    EXPECT_EQ(Get(TERVCLI_OPT_CLEAR_TABLES, &number, &size), 0);
    EXPECT_EQ(number, 5);
    // Even though this code delivers nothing, a read with fewer than 4 bytes is refused.
    size = 2;
    EXPECT_EQ(Get(TERVCLI_OPT_CLEAR_TABLES, &number, &size), 1);
}

// The braces zero the whole entry, so the bytes behind the three names are fixed as well.
DriverEntry NamedDriver(const char* name) {
    DriverEntry entry{};
    std::strcpy(entry.driverName, name);
    std::strcpy(entry.libraryPath, "libdriver.so");
    std::strcpy(entry.factoryName, "Factory");
    return entry;
}

// Codes 18 and 19 put the transport in driver mode and turn the login switch off;
// server entries that do not hold the entry in use switch it back.
TEST_F(OptionTable, DriverEntriesSwitchTheModeAndTheLoginSwitch) {
    const DriverEntry table[2] = {NamedDriver("FIRST"), NamedDriver("SECOND")};
    for (int code : {TERVCLI_OPT_DRIVER_TABLE, TERVCLI_OPT_DRIVER_ENTRY}) {
        SCOPED_TRACE(code);
        // Set again in each round, so that the 0 below is known to come from the driver entries.
        loginSwitch_ = 1;
        // Both codes are handed the size of two entries; the code for a single entry accepts more
        // than it needs.
        ASSERT_EQ(SetOptionValue(targets_, code, table, sizeof table), 0);
        EXPECT_TRUE(transport_.Table().DriverMode());
        EXPECT_EQ(loginSwitch_, 0);
        // Driver mode only turns the switch off once; the application may turn it on again while
        // the mode lasts.
        EXPECT_EQ(Set(TERVCLI_OPT_LOGIN, 1), 0);
        EXPECT_EQ(loginSwitch_, 1);
        tagTERVConnectOption record{};
        // Not the entry in use: each round hands in another server.
        std::snprintf(record.serverName, sizeof record.serverName, "SERVER%d", code);
        ASSERT_EQ(SetOptionValue(targets_, TERVCLI_OPT_CONNECT_OPTION, &record, sizeof record), 0);
        EXPECT_FALSE(transport_.Table().DriverMode());
    }
    // A driver entry below its size changes nothing, the login switch included.
    loginSwitch_ = 1;
    // One byte less than the 1374 of a driver entry.
    EXPECT_EQ(SetOptionValue(targets_, TERVCLI_OPT_DRIVER_ENTRY, table, 1373), 1);
    EXPECT_EQ(loginSwitch_, 1);
    EXPECT_FALSE(transport_.Table().DriverMode());

    // Reading: the table's bytes (size set to what was copied), the entry in use,
    // and 1 with a cleared area below one record.
    ASSERT_EQ(SetOptionValue(targets_, TERVCLI_OPT_DRIVER_TABLE, table, sizeof table), 0);
    DriverEntry readTable[3];
    std::memset(readTable, 'x', sizeof readTable);
    int size = sizeof readTable;
    ASSERT_EQ(GetOptionValue(targets_, TERVCLI_OPT_DRIVER_TABLE, readTable, &size), 0);
    // Two entries were set but three fit, and the size stays that of all three: the third is
    // copied as an empty entry over the x bytes.
    EXPECT_EQ(size, static_cast<int>(sizeof readTable));
    EXPECT_STREQ(readTable[1].driverName, "SECOND");
    EXPECT_EQ(readTable[2].driverName[0], '\0');
    DriverEntry inUse;
    size = sizeof inUse;
    ASSERT_EQ(GetOptionValue(targets_, TERVCLI_OPT_DRIVER_ENTRY, &inUse, &size), 0);
    // Setting a table makes its first entry the one in use.
    EXPECT_STREQ(inUse.driverName, "FIRST");
    std::memset(&inUse, 'x', sizeof inUse);
    size = 1373;
    EXPECT_EQ(GetOptionValue(targets_, TERVCLI_OPT_DRIVER_ENTRY, &inUse, &size), 1);
    EXPECT_EQ(inUse.driverName[0], '\0');
    // The clearing covers just the size offered: bytes 0 to 1372 are zero, and byte 1373, outside
    // that size, keeps its x.
    EXPECT_EQ(reinterpret_cast<const char*>(&inUse)[1372], '\0');
    EXPECT_EQ(reinterpret_cast<const char*>(&inUse)[1373], 'x');
}

// What is set as a connect option is read back as a server entry, so both codes work on the same
// entry in use. One byte less than the 173 of the record is refused.
TEST_F(OptionTable, RecordsAndTextsGoToTheTransportsTableIdentityAndTrace) {
    tagTERVConnectOption record{};
    std::strcpy(record.serverName, "TELLER9");
    std::strcpy(record.groupName, "BANK");
    record.qmgrPort = 6379;
    EXPECT_EQ(SetOptionValue(targets_, TERVCLI_OPT_CONNECT_OPTION, &record, 172), 1);
    ASSERT_EQ(SetOptionValue(targets_, TERVCLI_OPT_CONNECT_OPTION, &record, sizeof record), 0);
    EXPECT_STREQ(transport_.Table().EntryInUse().serverName, "TELLER9");
    ServerEntry entry{};
    int size = sizeof entry;
    ASSERT_EQ(GetOptionValue(targets_, TERVCLI_OPT_SERVER_ENTRY, &entry, &size), 0);
    EXPECT_EQ(static_cast<int>(entry.qmgrPort), 6379);
    EXPECT_EQ(size, static_cast<int>(sizeof entry));

    // 26 letters are offered with a size of 25. One byte of that is kept for the terminator, so 24
    // letters remain, A to X, and the read reports 24 without counting the terminator.
    ASSERT_EQ(SetOptionValue(targets_, TERVCLI_OPT_CLIENT_IDENTITY, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 25), 0);
    EXPECT_EQ(transport_.Identity().Identity(), "ABCDEFGHIJKLMNOPQRSTUVWX");
    char identity[25];
    size = sizeof identity;
    ASSERT_EQ(GetOptionValue(targets_, TERVCLI_OPT_CLIENT_IDENTITY, identity, &size), 0);
    EXPECT_STREQ(identity, "ABCDEFGHIJKLMNOPQRSTUVWX");
    EXPECT_EQ(size, 24);

    char trace[8] = "#######";
    // No directory has been set, so the read succeeds with an empty text: length 0, and a
    // terminator over the first mark.
    size = 4;
    ASSERT_EQ(GetOptionValue(targets_, TERVCLI_OPT_TRACE_DIRECTORY, trace, &size), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(trace[0], '\0');
}

}  // namespace
}  // namespace terv
