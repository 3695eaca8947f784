// Connects that cannot work because of the configuration or the broker: each gives its
// code, and once the configuration is mended the same handle connects and calls.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "tests/e2e/SessionFixture.h"
#include "transport/TransportCodes.h"

namespace terv::e2e {
namespace {

// Checks the client's connect against ini files rewritten in the session folder while a server,
// started before each test, stands ready. A test makes handle_ fail with a known code, then passes
// that same handle to ExpectMendedConfigurationWorks, which writes a good configuration and runs
// connect, call and disconnect. The order matters: the handle must not be replaced between the
// failure and the mended connect, or recovery is no longer tested.
class ConfigurationFailure : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<Session>(Backend::Sqlite);
        std::string error;
        ASSERT_TRUE(session_->StartServer(&error)) << error;
    }
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before the next connect. Existing content is replaced, and a failed write is
    // not reported.
    void Write(const char* file, const std::string& text) { std::ofstream(session_->Folder() + "/" + file) << text; }
    int Connect() { return TERVCLI_ConnectServer(handle_->get(), "BANK", "tester", "secret"); }
    // A failed ASSERT here leaves only this helper; the caller carries on, so the loop over the
    // cases still reaches the next one.
    void ExpectMendedConfigurationWorks() {
        session_->WriteConfiguration({session_->GoodServer()});
        ASSERT_EQ(Connect(), 0);
        TERVCLI_BeginWrite(handle_->get());
        TERVCLI_SetValue(handle_->get(), "k", "v");
        EXPECT_EQ(TERVCLI_CallProgramAndCommit(handle_->get(), "echo"), 0);
        EXPECT_EQ(handle_->Value("k"), "v");
        EXPECT_EQ(TERVCLI_DisConnect(handle_->get()), 0);
    }

    std::unique_ptr<Session> session_;
    // A server table, once loaded, is kept: each case starts with a new handle.
    std::unique_ptr<Handle> handle_ = std::make_unique<Handle>();
};

// Lists QM1 alone, which is what makes the case naming QM9 fail.
const std::string kGoodQueueManagers = "[QMgr]\nQMgrName=QM1\nQMgrIp=file:queues.db\nQMgrPort=0\n";

TEST_F(ConfigurationFailure, EachBrokenConfigurationGivesItsCode) {
    const struct {
        const char* what;
        std::string servers;
        std::string queueManagers;
        int expected;
    } cases[] = {
        {"no files", "", "", kTransportGroupNotFound},
        {"empty server file", "\n", kGoodQueueManagers, kTransportGroupNotFound},
        {"section without VMSGQManager", "[TELLER1]\nGroupName=BANK\nRequestQName=BANK.REQ\nAnswerQName=BANK.ANS\n",
         kGoodQueueManagers, kTransportGroupNotFound},
        {"queue manager not listed",
         "[TELLER1]\nGroupName=BANK\nVMSGQManager=QM9\nRequestQName=BANK.REQ\nAnswerQName=BANK.ANS\n",
         kGoodQueueManagers, kTransportGroupNotFound},
        {"group that matches nothing",
         "[TELLER1]\nGroupName=OTHER\nVMSGQManager=QM1\nRequestQName=BANK.REQ\nAnswerQName=BANK.ANS\n",
         kGoodQueueManagers, kTransportGroupNotFound},
        {"broker that is down",
         "[TELLER1]\nGroupName=BANK\nVMSGQManager=QM1\nRequestQName=BANK.REQ\nAnswerQName=BANK.ANS\n",
         "[QMgr]\nQMgrName=QM1\nQMgrIp=127.0.0.1\nQMgrPort=" + std::to_string(vmsg::test::FreeLoopbackPort()) + "\n",
         static_cast<int>(VmsgReason::QueueManagerNotAvailable)},
    };
    for (const auto& c : cases) {
        handle_ = std::make_unique<Handle>();
        std::remove((session_->Folder() + "/TERVCli.ini").c_str());
        std::remove((session_->Folder() + "/vmsgapi.ini").c_str());
        // An empty string means no file at all, whereas "\n" writes a file without sections.
        if (!c.servers.empty()) Write("TERVCli.ini", c.servers);
        if (!c.queueManagers.empty()) Write("vmsgapi.ini", c.queueManagers);
        EXPECT_EQ(Connect(), c.expected) << c.what;
        // A call without a connection fails too, and leaves the handle usable.
        TERVCLI_BeginWrite(handle_->get());
        EXPECT_NE(TERVCLI_CallProgramAndCommit(handle_->get(), "echo"), 0) << c.what;
        // A failed connect must not tie the handle to the broken table: after GroupName=OTHER, for
        // instance, this same handle has to find BANK.
        ExpectMendedConfigurationWorks();
    }
}

TEST_F(ConfigurationFailure, UnknownGroupNameWithAWorkingTable) {
    session_->WriteConfiguration({session_->GoodServer()});
    EXPECT_EQ(TERVCLI_ConnectServer(handle_->get(), "NOBANK", "tester", "secret"), kTransportGroupNotFound);
    // An empty name is refused too, not taken as a default entry.
    EXPECT_EQ(TERVCLI_ConnectServer(handle_->get(), "", "tester", "secret"), kTransportGroupNotFound);
    // The server name finds the entry too.
    EXPECT_EQ(TERVCLI_ConnectServer(handle_->get(), "teller1", "tester", "secret"), 0);
    // The handle is still connected through teller1, so this also covers connecting again without
    // a disconnect.
    ExpectMendedConfigurationWorks();
}

}  // namespace
}  // namespace terv::e2e
