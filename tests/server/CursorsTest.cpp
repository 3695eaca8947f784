// The cursor table over a real SQLite file: recording answers, dropping them by cursor
// id and owner, and the sender's view of a drop that comes while it is still putting.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "server/Cursors.h"
#include "tests/support/TemporaryFolder.h"

namespace terv::server {
namespace {

// Every test gets a cursor file of its own in a fresh folder. The folder is declared first and so
// destroyed last, after the connection to the file inside it is gone.
class CursorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        connection_ = OpenCursorFile(CursorFilePath(folder_.File("data.db")), 200, &error);
        // A fatal failure in SetUp skips the test body but still runs TearDown, where resetting
        // the empty pointers does nothing.
        ASSERT_TRUE(connection_) << error;
        table_ = std::make_unique<CursorTable>(*connection_);
    }
    void TearDown() override {
        // The table works on the connection, so it has to go first.
        table_.reset();
        connection_.reset();
    }
    std::vector<PendingAnswer> Drop(const std::string& id, std::int64_t login, const std::string& user, bool* found) {
        return table_->Drop(id, login, user, found);
    }

    test::TemporaryFolder folder_{"tervd-cursors"};
    std::unique_ptr<DatabaseConnection> connection_;
    std::unique_ptr<CursorTable> table_;
};

bool operator==(const PendingAnswer& a, const PendingAnswer& b) {
    return a.messageId == b.messageId && a.answerQueue == b.answerQueue;
}

TEST_F(CursorsTest, FileLivesBesideTheDatabase) {
    // The suffix is added to the whole file name, extension included, so databases in one folder
    // do not share a cursor file.
    EXPECT_EQ(CursorFilePath("/var/lib/tervd/data.db"), "/var/lib/tervd/data.db.cursors");
    EXPECT_TRUE(std::filesystem::exists(folder_.File("data.db.cursors")));
}

TEST_F(CursorsTest, DropReturnsTheAnswersOfTheIdForItsOwnerOnly) {
    const PendingAnswer first{"MSG-1", "ANS.A"};
    const PendingAnswer second{"MSG-2", "ANS.A"};
    const PendingAnswer other{"MSG-3", "ANS.B"};
    ASSERT_TRUE(table_->Record("C1-X", first, 7, "alice", 300));
    ASSERT_TRUE(table_->Record("C1-X", second, 7, "alice", 300));
    ASSERT_TRUE(table_->Record("C1-Y", other, 7, "alice", 300));

    struct Case {
        const char* what;
        std::int64_t login;
        const char* user;
    };
    // Each case differs from the owner in one respect only, which shows that login number and user
    // must both match.
    for (const Case& c : {Case{"another login number", 8, "alice"}, Case{"another user", 7, "bob"}}) {
        SCOPED_TRACE(c.what);
        // Starts as true so that the call has to clear it.
        bool found = true;
        EXPECT_TRUE(Drop("C1-X", c.login, c.user, &found).empty());
        EXPECT_FALSE(found);
        // A refused drop must leave no mark, or the sender would stop an answer that its owner
        // still wants.
        EXPECT_FALSE(table_->Dropped(first));
    }
    bool found = false;
    const std::vector<PendingAnswer> dropped = Drop("C1-X", 7, "alice", &found);
    EXPECT_TRUE(found);
    ASSERT_EQ(dropped.size(), 2u);
    // The order of the returned answers is not part of the contract, so both are accepted.
    EXPECT_TRUE((dropped[0] == first && dropped[1] == second) || (dropped[0] == second && dropped[1] == first));
    EXPECT_TRUE(table_->Dropped(first));
    EXPECT_FALSE(table_->Dropped(other));
}

TEST_F(CursorsTest, SenderAndDropperMeetWhicheverComesFirst) {
    const PendingAnswer answer{"MSG-1", "ANS.A"};
    bool found = false;

    // Sent first: the drop takes it and forgets it.
    ASSERT_TRUE(table_->Record("C1-X", answer, 7, "alice", 300));
    // True tells the sender that no drop came in between. The record stays, so that a later drop
    // can still hand out the answer, once.
    EXPECT_TRUE(table_->Sent(answer));
    EXPECT_EQ(Drop("C1-X", 7, "alice", &found).size(), 1u);
    EXPECT_TRUE(found);
    EXPECT_TRUE(Drop("C1-X", 7, "alice", &found).empty());
    EXPECT_FALSE(found);

    // Dropped while being sent: the sender learns it and forgets it.
    ASSERT_TRUE(table_->Record("C1-X", answer, 7, "alice", 300));
    // This drop returns the answer but keeps its record as a mark for the sender. Dropped and Sent
    // both report it, and only Forget removes it, after which Dropped is false again.
    EXPECT_EQ(Drop("C1-X", 7, "alice", &found).size(), 1u);
    EXPECT_TRUE(table_->Dropped(answer));
    EXPECT_FALSE(table_->Sent(answer));
    table_->Forget(answer);
    EXPECT_FALSE(table_->Dropped(answer));
    EXPECT_TRUE(Drop("C1-X", 7, "alice", &found).empty());
}

TEST_F(CursorsTest, ExpiredRecordsAreForgottenAtTheNextRecord) {
    // A lifetime of -10 seconds has already run out, so the test need not wait. The next Record
    // call sweeps such rows away, while the new one with 300 seconds stays.
    ASSERT_TRUE(table_->Record("C1-OLD", {"MSG-1", "ANS.A"}, 7, "alice", -10));
    ASSERT_TRUE(table_->Record("C1-NEW", {"MSG-2", "ANS.A"}, 7, "alice", 300));
    bool found = true;
    EXPECT_TRUE(Drop("C1-OLD", 7, "alice", &found).empty());
    EXPECT_FALSE(found);
    EXPECT_EQ(Drop("C1-NEW", 7, "alice", &found).size(), 1u);
}

TEST(CursorId, FitsTheTransactionIdFieldAndIsNeverRepeated) {
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        // 32767 is the highest server number that the command line takes and so gives the longest
        // prefix: 7 characters of "C32767-" and 16 more make 23, within the 26 of the field.
        const std::string id = NewCursorId(32767);
        EXPECT_LE(id.size(), 26u);
        EXPECT_EQ(id.rfind("C32767-", 0), 0u);
        EXPECT_EQ(id.size(), 7u + 16u);
        ids.insert(id);
    }
    // The set keeps equal ids once, so a single repetition would leave fewer than 1000.
    EXPECT_EQ(ids.size(), 1000u);
}

}  // namespace
}  // namespace terv::server
