// The in-process driver's function table as the transport loads it: its open text,
// its refusal of settings, an echo sent and received whole, and a receive with no
// answer waiting.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/tervcrypt/tervcrypt.h"
#include "tests/support/TemporaryFolder.h"
#include "transport/DriverCodes.h"
#include "transport/DriverTransport.h"
#include "transport/MessageHeader.h"
#include "transport/vmsgapi.h"

namespace terv {
namespace {

// Each test gets its own folder, users file and transport. The transport is declared last and so
// is destroyed first, while the folder object still exists.
class InProcessDriverTest : public ::testing::Test {
public:
    void SetUp() override {
        usersFile_ = (folder_.Path() / "users").string();
        std::ofstream users(usersFile_);
        // The length 44 leaves the last byte of the zeroed 45 as the terminator that the stream
        // output below relies on. The same text later supplies the password of the echo request.
        EncryptPassword("tester", "secret", enciphered_, 44);
        users << "tester:" << enciphered_ << '\n';
        // Flushing brings a write error to light here and puts the line on disk before a test
        // loads the driver. A failed ASSERT in SetUp also keeps the test body from running.
        ASSERT_TRUE(users.flush());
    }

    DriverEntry Entry(const std::string& openText, const char* settingText = "") const {
        DriverEntry entry{};
        std::strcpy(entry.libraryPath, TERV_INPROCESS_DRIVER);
        std::strcpy(entry.factoryName, "InProcessDriverTable");
        std::strcpy(entry.openText, openText.c_str());
        std::strcpy(entry.settingText, settingText);
        return entry;
    }
    std::string GoodOpenText() const { return "data=" + (folder_.Path() / "d.db").string() + ";users=" + usersFile_; }

    test::TemporaryFolder folder_{"terv-inprocess-driver"};
    std::string usersFile_;
    char enciphered_[45] = {};
    DriverTransport driver_;
};

TEST_F(InProcessDriverTest, OpenAndSetCodes) {
    // Each case departs from the good entry in one point. Trouble with the open text or the files
    // it names gives the open code; a non-empty setting text gives the set code, even though the
    // files are good.
    const struct {
        const char* what;
        std::string openText;
        const char* settingText;
        int code;
    } cases[] = {
        {"both files", GoodOpenText(), "", 0},
        {"no users file named", "data=" + (folder_.Path() / "d.db").string(), "", kDriverOpenFailed},
        {"a users file that is not there", "data=d.db;users=" + (folder_.Path() / "none").string(), "",
         kDriverOpenFailed},
        {"an unknown key", GoodOpenText() + ";speed=1", "", kDriverOpenFailed},
        {"a setting text", GoodOpenText(), "fast", kDriverSetFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DriverEntry entries[1] = {Entry(c.openText, c.settingText)};
        EXPECT_EQ(driver_.Load(entries, 0), c.code);
        // Unloading must succeed after a refused load too, so every case starts with no driver
        // left over from the one before.
        EXPECT_EQ(driver_.Unload(0), 0);
    }
}

TEST_F(InProcessDriverTest, AnEchoSentAndReceivedWholeThenNothingWaits) {
    const DriverEntry entries[1] = {Entry(GoodOpenText())};
    ASSERT_EQ(driver_.Load(entries, 0), 0);
    MessageHeader header;
    header.formatNumber = 1;
    header.requestKind = 2;
    header.userName.Set("tester");
    // The request carries the first 12 of the 44 enciphered characters in the users file, and the
    // return code 0 expected below shows that the driver accepts them as a match.
    header.password.Set(std::string_view(enciphered_, 12));
    header.programName.Set("echo");
    const std::string body = "_CA=2.3&_ENDIAN=0&k=v";
    // Set before WriteHeader, which copies the header's values into the message. The body here has
    // 21 characters, so the whole message is kHeaderSize + 21 bytes.
    header.bodyLength = static_cast<int>(body.size());
    // The blanks make room for the header, which is written in place; the body is appended after
    // it.
    std::string message(kHeaderSize, ' ');
    WriteHeader(header, message.data());
    message += body;
    ASSERT_EQ(driver_.Send(message.data(), message.size()), 0);
    ReceiveBuffer buffer;
    std::size_t length = 0;
    ASSERT_EQ(driver_.Receive(buffer, &length), 0);
    const MessageHeader answer = ReadHeader(buffer.Data());
    EXPECT_EQ(answer.returnCode, 0);
    EXPECT_EQ(answer.chunkFlags, kChunkFlagLast);
    EXPECT_NE(std::string(buffer.Data() + kHeaderSize, length - kHeaderSize).find("k=v"), std::string::npos);
    // An empty queue is reported as a reason code and not as an empty success. The length must go
    // back to 0 as well, so that a caller does not take the previous answer's size for a new one.
    EXPECT_EQ(driver_.Receive(buffer, &length), static_cast<int>(VmsgReason::NoMessageAvailable));
    EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace terv
