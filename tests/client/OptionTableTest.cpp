// The option table: every code's standard size, where its value lands, the size and
// value checks, and what a read leaves in the size.
#include "client/OptionTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TERVCli.h"
#include "util/ProcessState.h"

namespace terv {
namespace {

class OptionTable : public ::testing::Test {
public:
    void TearDown() override {
        g_emptyValuePermission = 1;
        g_disconnectRefusal = 0;
    }

    int Set(int code, int number, int size = 4) { return SetOptionValue(targets_, code, &number, size); }
    // Reads an integer with the size given; *size is what the read left there.
    int Get(int code, int* number, int* size) { return GetOptionValue(targets_, code, number, size); }

    int loginSwitch_ = 1;
    int exchangeTime_ = 0;
    int exchangeTimeout_ = 120;
    FixedText<33> callTag_;
    QueueTransport transport_;
    TableState tables_;
    OptionTargets targets_{&loginSwitch_, &exchangeTime_, &exchangeTimeout_, &callTag_, &tables_, &transport_};
};

TEST_F(OptionTable, StandardSizes) {
    const struct {
        int code;
        int size;
    } cases[] = {{0, 173}, {7, 173}, {12, 559}, {13, 559}, {15, 25}, {18, 1374}, {19, 1374}, {1, 4},
                 {11, 4},  {14, 4},  {20, 4},   {21, 4},   {22, 4},  {23, 4},    {24, 4},    {-1, 4}};
    for (const auto& c : cases) EXPECT_EQ(StandardOptionSize(c.code), c.size) << c.code;
}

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
        EXPECT_EQ(Set(c.code, 7 + c.code), 0);
        EXPECT_EQ(c.stored(*this), 7 + c.code);
        int number = -1;
        int size = 8;
        EXPECT_EQ(Get(c.code, &number, &size), 0);
        EXPECT_EQ(number, 7 + c.code);
        EXPECT_EQ(size, c.readSetsSize ? 4 : 8);
        // The client object's own codes look at no size; every other code refuses a
        // size below 4 and changes or writes nothing.
        const int expectedForSmallSize = c.home == OptionHome::ClientObject ? 0 : 1;
        EXPECT_EQ(Set(c.code, 99, 3), expectedForSmallSize);
        EXPECT_EQ(c.stored(*this), c.home == OptionHome::ClientObject ? 99 : 7 + c.code);
        number = -1;
        size = 3;
        EXPECT_EQ(Get(c.code, &number, &size), expectedForSmallSize);
        EXPECT_EQ(number, c.home == OptionHome::ClientObject ? 99 : -1);
        // A missing value or area is refused.
        EXPECT_EQ(SetOptionValue(targets_, c.code, nullptr, 4), 1);
        size = 4;
        EXPECT_EQ(GetOptionValue(targets_, c.code, nullptr, &size), 1);
    }
}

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
    EXPECT_EQ(SetOptionValue(targets_, TERVCLI_OPT_CLEAR_TABLES, nullptr, 0), 0);
    EXPECT_TRUE(callTag_.Empty());
    EXPECT_EQ(Get(TERVCLI_OPT_CLEAR_TABLES, &number, &size), 0);
    EXPECT_EQ(number, 5);
    size = 2;
    EXPECT_EQ(Get(TERVCLI_OPT_CLEAR_TABLES, &number, &size), 1);
    // Driver tables are accepted and read nothing back.
    char driverEntry[1374] = {};
    for (int code : {TERVCLI_OPT_DRIVER_TABLE, TERVCLI_OPT_DRIVER_ENTRY}) {
        EXPECT_EQ(SetOptionValue(targets_, code, driverEntry, sizeof driverEntry), 0);
        size = sizeof driverEntry;
        driverEntry[0] = 'x';
        EXPECT_EQ(GetOptionValue(targets_, code, driverEntry, &size), 0);
        EXPECT_EQ(driverEntry[0], 'x');
    }
}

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

    ASSERT_EQ(SetOptionValue(targets_, TERVCLI_OPT_CLIENT_IDENTITY, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 25), 0);
    EXPECT_EQ(transport_.Identity().Identity(), "ABCDEFGHIJKLMNOPQRSTUVWX");
    char identity[25];
    size = sizeof identity;
    ASSERT_EQ(GetOptionValue(targets_, TERVCLI_OPT_CLIENT_IDENTITY, identity, &size), 0);
    EXPECT_STREQ(identity, "ABCDEFGHIJKLMNOPQRSTUVWX");
    EXPECT_EQ(size, 24);

    char trace[8] = "#######";
    size = 4;
    ASSERT_EQ(GetOptionValue(targets_, TERVCLI_OPT_TRACE_DIRECTORY, trace, &size), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(trace[0], '\0');
}

}  // namespace
}  // namespace terv
