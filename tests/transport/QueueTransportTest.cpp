// The queue transport's connect without a broker that answers: which user and password
// it keeps, and what an exchange without a connection gives.
#include "transport/QueueTransport.h"

#include <gtest/gtest.h>

#include "tests/support/TemporaryFolder.h"
#include "transport/TransportCodes.h"

namespace terv {
namespace {

using test::CurrentDirectoryScope;
using test::TemporaryFolder;

// Configuration files naming the group BANK, whose one server is a Redis broker on a
// loopback port nobody listens on.
void WriteUnreachableGroup(const test::TemporaryFolder& folder) {
    folder.Write("TERVCli.ini",
                 "[TELLER1]\nGroupName=BANK\nVMSGQManager=QM1\nRequestQName=BANK.REQ\nAnswerQName=BANK.ANS\n");
    folder.Write("vmsgapi.ini", "[QMgr]\nQMgrName=QM1\nQMgrIp=127.0.0.1\nQMgrPort=1\n");
}

TEST(QueueTransport, UserAndPasswordAreStoredOnlyWhenAServerEntryIsTried) {
    test::TemporaryFolder folder;
    WriteUnreachableGroup(folder);
    CurrentDirectoryScope inside(folder.Path());
    QueueTransport transport;

    EXPECT_EQ(transport.Connect("NOBANK", "alice", "first"), kTransportGroupNotFound);
    EXPECT_EQ(transport.User(), "");
    EXPECT_EQ(transport.Password(), "");

    const int refused = transport.Connect("BANK", "bob", "second");
    EXPECT_NE(refused, 0);
    EXPECT_NE(refused, kTransportGroupNotFound);
    EXPECT_EQ(transport.User(), "bob");
    EXPECT_EQ(transport.Password(), "second");

    EXPECT_EQ(transport.Connect("NOBANK", "carol", "third"), kTransportGroupNotFound);
    EXPECT_EQ(transport.User(), "bob");
    EXPECT_EQ(transport.Password(), "second");
}

TEST(QueueTransport, AnExchangeWithoutAnyConnectSendsNothing) {
    test::TemporaryFolder folder;
    CurrentDirectoryScope inside(folder.Path());
    QueueTransport transport;
    RequestDescriptor request;
    request.requestKind = kRequestCall;
    request.programName.Set("echo");
    EXPECT_EQ(transport.Exchange(request), kTransportNeverConnected);
    EXPECT_TRUE(request.messageId.Empty());
    EXPECT_EQ(request.answer, nullptr);
}

}  // namespace
}  // namespace terv
