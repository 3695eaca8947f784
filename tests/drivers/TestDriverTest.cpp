// The driver transport through the public interface, with the test driver: one table
// that reaches every driver code 1700-1741 by the calls an application makes, and
// what works in driver mode (calls without a login, large answers, replies collected
// with client-made ids).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "TERVCli.h"
#include "TERVCliCodes.h"
#include "drivers/testdriver/TestDriver.h"
#include "tests/drivers/TestDriverLibrary.h"
#include "tests/support/LibraryHandle.h"

namespace {

// The factory name picks which function table the driver hands out, and the two texts pick how its
// functions behave. Fields not named here keep their zero values, so the reuse flag is clear and a
// second connect loads the driver again.
DriverEntry TestDriverEntry(const char* factory, const char* openText = "", const char* settingText = "",
                            const char* library = TERV_TEST_DRIVER) {
    DriverEntry entry{};
    std::strcpy(entry.driverName, "TESTDRIVER");
    std::strcpy(entry.libraryPath, library);
    std::strcpy(entry.factoryName, factory);
    std::strcpy(entry.openText, openText);
    std::strcpy(entry.settingText, settingText);
    return entry;
}

// What the application does with the handle after handing in the driver entry.
enum class Steps {
    Connect,               // connect: the result
    ConnectAgain,          // connect, then connect again (the reuse flag is clear): the second result
    Call,                  // connect, then a raw call: the call's result
    CallAfterDisconnect,   // connect, disconnect, then a raw call
    ReplyAfterDisconnect,  // client-made ids, connect, an asynchronous call, disconnect, GetReply
};

// Gives back the result of the last step, or that of the first connect if it fails. A case that
// expects a load error can therefore name any steps, as the later ones are not reached.
int RunSteps(TERVCLI_HANDLE handle, Steps steps, const char* group) {
    char* answer = nullptr;
    int answerLength = 0;
    const int connected = TERVCLI_ConnectServer(handle, group, "alice", "secret");
    if (steps == Steps::Connect || connected != 0) return connected;
    switch (steps) {
    // With the reuse flag clear, the second connect first has to close the driver already loaded;
    // this is how a failing close comes to the surface.
    case Steps::ConnectAgain: return TERVCLI_ConnectServer(handle, group, "alice", "secret");
    case Steps::Call: return TERVCLI_CallEx(handle, "echo", 0, "a=1", 3, &answer, &answerLength);
    // The disconnect unloads the driver but leaves the handle usable, so the call gets as far as
    // sending and fails there with 1721.
    case Steps::CallAfterDisconnect:
        TERVCLI_DisConnect(handle);
        return TERVCLI_CallEx(handle, "echo", 0, "a=1", 3, &answer, &answerLength);
    // To reach the receive function without a driver, the request must be sent while it is still
    // loaded. The reply is then asked for after the unload, which gives 1731 and not the send code
    // 1721.
    case Steps::ReplyAfterDisconnect: {
        MessageControl control{};
        // The value -1000 says that the preparation failed, so that this is not mistaken for a
        // result of GetReply.
        if (TERVCLI_BeginWrite(handle) != 0 || TERVCLI_ACallProgram(handle, "echo", &control) != 0) return -1000;
        TERVCLI_DisConnect(handle);
        return TERVCLI_GetReply(handle, &control);
    }
    // Already dealt with by the early return above; listed so that the switch names every
    // enumerator.
    case Steps::Connect: break;
    }
    return connected;
}

TEST(TestDriverThroughTheInterface, EveryDriverCodeIsReached) {
    // One row for each way to fail, along with cases that must succeed. The group "16" is read as
    // an entry index and lies just past the highest, 15. A set function that returns -100 counts
    // as success, unlike one that fails with 1706. The driver's own send and receive failures
    // reach the caller unchanged.
    const struct {
        const char* what;
        DriverEntry entry;
        const char* group;
        Steps steps;
        int result;
    } cases[] = {
        {"entry index above 15", TestDriverEntry("TestDriverTable"), "16", Steps::Connect, 1700},
        {"no such library", TestDriverEntry("TestDriverTable", "", "", "/nonexistent/libnone.so"), "TESTDRIVER",
         Steps::Connect, 1701},
        {"no such factory", TestDriverEntry("NoSuchFactory"), "TESTDRIVER", Steps::Connect, 1702},
        {"no table", TestDriverEntry("TestDriverNullTable"), "TESTDRIVER", Steps::Connect, 1703},
        {"create fails", TestDriverEntry("TestDriverCreateFails"), "TESTDRIVER", Steps::Connect, 1704},
        {"open fails", TestDriverEntry("TestDriverTable", "fail-open"), "TESTDRIVER", Steps::Connect, 1705},
        {"set fails", TestDriverEntry("TestDriverTable", "", "fail"), "TESTDRIVER", Steps::Connect, 1706},
        {"set gives -100", TestDriverEntry("TestDriverTable", "", "accept"), "TESTDRIVER", Steps::Connect, 0},
        {"close fails", TestDriverEntry("TestDriverTable", "fail-close-once"), "TESTDRIVER", Steps::ConnectAgain, 1712},
        {"send after the unload", TestDriverEntry("TestDriverTable"), "TESTDRIVER", Steps::CallAfterDisconnect, 1721},
        {"no send function", TestDriverEntry("TestDriverWithoutSend"), "TESTDRIVER", Steps::Call, 1722},
        {"exception in send", TestDriverEntry("TestDriverTable", "throw-send"), "TESTDRIVER", Steps::Call, 1723},
        {"receive after the unload", TestDriverEntry("TestDriverTable"), "TESTDRIVER", Steps::ReplyAfterDisconnect,
         1731},
        {"no receive function", TestDriverEntry("TestDriverWithoutReceive"), "TESTDRIVER", Steps::Call, 1732},
        {"exception in receive", TestDriverEntry("TestDriverTable", "throw-receive"), "TESTDRIVER", Steps::Call, 1733},
        {"answer no buffer holds", TestDriverEntry("TestDriverTable", "negative-length"), "TESTDRIVER", Steps::Call,
         1741},
        {"the driver's own send failure", TestDriverEntry("TestDriverTable", "send-fails"), "TESTDRIVER", Steps::Call,
         kTestDriverSendFailure},
        {"the driver's own receive failure", TestDriverEntry("TestDriverTable", "receive-fails"), "TESTDRIVER",
         Steps::Call, kTestDriverReceiveFailure},
        {"an echo", TestDriverEntry("TestDriverTable"), "TESTDRIVER", Steps::Call, 0},
    };
    std::set<int> reached;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new handle for each case, so that no option or loaded driver is carried over.
        terv::test::Handle handle;
        const int noServerIds = 0;
        // Turns on client-made message ids. The reply case depends on it, since without an id
        // GetReply would stop before it came to the driver. The cast is needed because SetOption
        // takes a pointer to non-const.
        ASSERT_EQ(TERVCLI_SetOption(handle.get(), TERVCLI_OPT_MIDDLEWARE_IDS, const_cast<int*>(&noServerIds)), 0);
        ASSERT_EQ(TERVCLI_SetOption(handle.get(), TERVCLI_OPT_DRIVER_ENTRY, const_cast<DriverEntry*>(&c.entry)), 0);
        EXPECT_EQ(RunSteps(handle.get(), c.steps, c.group), c.result);
        // Records the expected code, not the one returned. If the two differ, the line above has
        // already failed the test.
        reached.insert(c.result);
        // Done for every case, the failed ones too, so that the driver is unloaded before the next
        // entry is loaded.
        TERVCLI_DisConnect(handle.get());
    }
    int driverCodes = 0;
    // The library itself says which of the 42 numbers are driver codes, so the table above is held
    // against its list and not against a copy. A code added to the library without a row here
    // fails.
    for (int code = 1700; code <= 1741; ++code) {
        if ((TERVCodeFamilies(code) & TERV_FAMILY_DRIVER) == 0) continue;
        ++driverCodes;
        EXPECT_EQ(reached.count(code), 1u) << code << " is not reached";
    }
    // The 15 are 1700 to 1706, then 1712, 1721 to 1723, 1731 to 1733 and 1741. The fixed count
    // also catches a code that has dropped out of the driver family, which the loop would pass
    // over in silence.
    EXPECT_EQ(driverCodes, 15);
}

// The test holds the library open itself, so the pointer to the record stays valid while the
// transport loads and unloads the driver. The member order matters: the record is looked up
// through library_, which must be built first.
class TestDriverSession : public ::testing::Test {
public:
    void Use(const DriverEntry& entry) {
        ASSERT_EQ(TERVCLI_SetOption(handle_.get(), TERVCLI_OPT_DRIVER_ENTRY, const_cast<DriverEntry*>(&entry)), 0);
    }
    terv::test::Handle handle_;
    terv::test::TestDriverLibrary library_{TERV_TEST_DRIVER};
    TestDriverObservations* observations_ = library_.Observations();
};

// Handing in the entry turns the login off: the echo driver gets the call itself.
TEST_F(TestDriverSession, ACallGoesToTheDriverWithoutALogin) {
    // Starts at 1 so that the 0 expected below can only have been written by GetOption.
    int login = 1;
    Use(TestDriverEntry("TestDriverTable"));
    ASSERT_EQ(TERVCLI_GetOption(handle_.get(), TERVCLI_OPT_LOGIN, &login), 0);
    EXPECT_EQ(login, 0);
    ASSERT_EQ(TERVCLI_ConnectServer(handle_.get(), "ANYGROUP", "alice", "secret"), 0);
    ASSERT_EQ(TERVCLI_BeginWrite(handle_.get()), 0);
    ASSERT_EQ(TERVCLI_SetValue(handle_.get(), "greeting", "hello & welcome"), 0);
    ASSERT_EQ(TERVCLI_CallProgram(handle_.get(), "echo"), 0);
    EXPECT_EQ(handle_.Value("greeting"), "hello & welcome");
    EXPECT_EQ(observations_->sendCalls, 1);
    // The same entry again sets the reuse flag: the same group and user keep the loaded
    // driver (a new load would have started a new record).
    DriverEntry inUse{};
    ASSERT_EQ(TERVCLI_GetOption(handle_.get(), TERVCLI_OPT_DRIVER_ENTRY, &inUse), 0);
    Use(inUse);
    // Group and user differ from the first connect in letter case alone and must still count as
    // the same, or the driver would be loaded again.
    ASSERT_EQ(TERVCLI_ConnectServer(handle_.get(), "anygroup", "ALICE", "secret"), 0);
    ASSERT_EQ(TERVCLI_CallProgram(handle_.get(), "echo"), 0);
    // Counts on from the first call: 2 shows that the record was not reset, and no close means
    // that the driver stayed loaded in between.
    EXPECT_EQ(observations_->sendCalls, 2);
    EXPECT_EQ(observations_->closeCalls, 0);
    // Another user loads the driver anew.
    ASSERT_EQ(TERVCLI_ConnectServer(handle_.get(), "anygroup", "bob", "secret"), 0);
    // The new load called the factory, which reset the record, so the two earlier sends are gone
    // from it.
    EXPECT_EQ(observations_->sendCalls, 0);
}

// The whole request goes to the driver in one send, however long: the header as it
// stands before any cutting into chunks (sequence 0, flags 3, checksum field 0).
TEST_F(TestDriverSession, TheWholeRequestGoesToTheDriverInOneSend) {
    Use(TestDriverEntry("TestDriverTable"));
    ASSERT_EQ(TERVCLI_ConnectServer(handle_.get(), "TESTDRIVER", "alice", "secret"), 0);
    // A short body, and one long enough to show that length does not lead to a second send.
    for (const int bodyLength : {3, 10000}) {
        SCOPED_TRACE(bodyLength);
        const std::string body = "a=" + std::string(static_cast<std::size_t>(bodyLength - 2), 'x');
        // The record runs on through both passes, so the test looks at the increase and not at the
        // total.
        const int sendsBefore = observations_->sendCalls;
        char* answer = nullptr;
        int answerLength = 0;
        ASSERT_EQ(TERVCLI_CallEx(handle_.get(), "echo", 0, body.c_str(), bodyLength, &answer, &answerLength), 0);
        EXPECT_EQ(observations_->sendCalls, sendsBefore + 1);
        // The header takes 126 bytes, so the two sends are 129 and 10126 bytes long.
        ASSERT_EQ(observations_->lastSendLength, 126 + bodyLength);
        const std::string start(observations_->lastSendStart, 126);
        // Five digits and the terminator: 3 becomes "00003", and 10000 fills the field exactly.
        char expectedLength[6];
        std::snprintf(expectedLength, sizeof expectedLength, "%05d", bodyLength);
        EXPECT_EQ(start.substr(0, 4), "0120") << "format 1, a call outside a transaction";
        // Three neighbouring fields checked as one piece: 10 digits of login, 6 of sequence and 1
        // of flags make the 17.
        EXPECT_EQ(start.substr(4, 17),
                  "0000000000"
                  "000000"
                  "3")
            << "login 0, sequence 0, flags 3";
        // Text fields are filled up with blanks to their width of 8, so "alice" is followed by
        // three.
        EXPECT_EQ(start.substr(48, 8), "alice   ");
        EXPECT_EQ(start.substr(94, 8), "echo    ");
        EXPECT_EQ(start.substr(102, 5), expectedLength);
        EXPECT_EQ(start.substr(107, 6), "000000");
        EXPECT_EQ(start.substr(123, 3), "000");
        // The body begins directly behind the header, with nothing in between.
        EXPECT_EQ(std::string(observations_->lastSendStart + 126, 2), "a=");
        EXPECT_EQ(answerLength, bodyLength);
    }
}

TEST_F(TestDriverSession, ALargeAnswerComesBackWhole) {
    Use(TestDriverEntry("TestDriverTable", "large"));
    ASSERT_EQ(TERVCLI_ConnectServer(handle_.get(), "TESTDRIVER", "alice", "secret"), 0);
    char* answer = nullptr;
    int answerLength = 0;
    ASSERT_EQ(TERVCLI_CallEx(handle_.get(), "echo", 0, "a=1", 3, &answer, &answerLength), 0);
    // The driver's length counts the header, while the length given to the caller is that of the
    // body alone.
    ASSERT_EQ(answerLength, kTestDriverAnswerLength - 126);
    std::string expected;
    // The letters repeat every 26 places: index 0 is 'a', 25 is 'z' and 26 is 'a' again. A piece
    // lost or moved in a large answer would normally break the run, which a single repeated letter
    // would hide.
    for (int i = 0; i < answerLength; ++i) expected += static_cast<char>('a' + i % 26);
    EXPECT_EQ(std::string(answer, static_cast<std::size_t>(answerLength)), expected);
}

// A driver assigns no message ids: a reply is collected under a client-made one.
TEST_F(TestDriverSession, AReplyIsCollectedOnlyWithClientMadeIds) {
    Use(TestDriverEntry("TestDriverTable"));
    // Both settings run on the same handle, first with ids left to the middleware and then with
    // client-made ones.
    for (const int middlewareIds : {1, 0}) {
        SCOPED_TRACE(middlewareIds);
        int value = middlewareIds;
        ASSERT_EQ(TERVCLI_SetOption(handle_.get(), TERVCLI_OPT_MIDDLEWARE_IDS, &value), 0);
        ASSERT_EQ(TERVCLI_ConnectServer(handle_.get(), "TESTDRIVER", "alice", "secret"), 0);
        MessageControl control{};
        ASSERT_EQ(TERVCLI_BeginWrite(handle_.get()), 0);
        ASSERT_EQ(TERVCLI_SetValue(handle_.get(), "n", "7"), 0);
        ASSERT_EQ(TERVCLI_ACallProgram(handle_.get(), "echo", &control), 0);
        if (middlewareIds != 0) {
            // The call itself succeeds, but the control block has no id, so GetReply gives 2 and
            // the pass ends there.
            EXPECT_EQ(control.msgId[0], '\0');
            EXPECT_EQ(TERVCLI_GetReply(handle_.get(), &control), 2) << "no message id to wait for";
            continue;
        }
        // The client fills in the id when it sends, so it is at its full length of 24 before any
        // reply is read.
        EXPECT_EQ(std::strlen(control.msgId), 24u);
        ASSERT_EQ(TERVCLI_GetReply(handle_.get(), &control), 0);
        EXPECT_EQ(control.flags & 1, 1);
        // Collecting the reply also makes its values readable through the handle, as after a
        // synchronous call.
        EXPECT_EQ(handle_.Value("n"), "7");
    }
}

}  // namespace
