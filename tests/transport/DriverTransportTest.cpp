// The driver side of the transport against the real test driver library: every load
// step's code, the handle a failed create leaves, the host callbacks, the exact growth
// of the receive buffer, exceptions from the driver, and unloading.
#include "transport/DriverTransport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "drivers/testdriver/TestDriver.h"
#include "tests/drivers/TestDriverLibrary.h"
#include "transport/DriverCodes.h"
#include "transport/MessageHeader.h"

namespace terv {
namespace {

// Each test gets its own driver_ under test and its own library_, a second way into the same test
// driver through which the tests see what the driver was asked to do. The member order matters:
// observations_ is initialised from library_, and driver_, declared last, is destroyed first,
// while library_ still exists. Tests also read observations_ after driver_.Unload.
class DriverTransportTest : public ::testing::Test {
public:
    // Entry `index` of the table names the test driver with these texts.
    void SetEntry(int index, const char* factory, const char* openText = "", const char* settingText = "",
                  const char* library = TERV_TEST_DRIVER) {
        // The index has to lie inside entries_, and each text with its terminator has to fit its
        // array, since strcpy checks neither. Resetting the entry first keeps bytes of an earlier
        // case from staying behind the new texts.
        DriverEntry& entry = entries_[index];
        entry = DriverEntry{};
        std::strcpy(entry.libraryPath, library);
        std::strcpy(entry.factoryName, factory);
        std::strcpy(entry.openText, openText);
        std::strcpy(entry.settingText, settingText);
    }

    // A request message of a header and `body`.
    static std::string Message(const std::string& body) {
        // WriteHeader fills the first kHeaderSize bytes in place and the body follows directly.
        // bodyLength has to match the body, because the header is what states where the message
        // ends: "k=v" gives a length of 3.
        std::string message(kHeaderSize, ' ');
        MessageHeader header;
        header.programName.Set("echo");
        header.bodyLength = static_cast<int>(body.size());
        WriteHeader(header, message.data());
        return message + body;
    }

    test::TestDriverLibrary library_{TERV_TEST_DRIVER};
    TestDriverObservations* observations_ = library_.Observations();
    DriverEntry entries_[DriverTransport::kEntryCount] = {};
    DriverTransport driver_;
};

// The failing rows stop at one load step after another: index, library, factory, table, create,
// open, setting. The last three rows load. A setting result of -100 counts as success just as 0
// does, and an empty setting text is accepted too.
TEST_F(DriverTransportTest, EveryLoadStepHasItsCode) {
    const struct {
        const char* what;
        int index;
        const char* library;
        const char* factory;
        const char* openText;
        const char* settingText;
        int code;
    } cases[] = {
        {"index above 15", 16, TERV_TEST_DRIVER, "TestDriverTable", "", "", kDriverIndexTooLarge},
        {"no such library", 0, "/nonexistent/libnothing.so", "TestDriverTable", "", "", kDriverNotLoaded},
        {"no such factory", 0, TERV_TEST_DRIVER, "NoSuchFactory", "", "", kDriverNoFactory},
        {"factory gives no table", 0, TERV_TEST_DRIVER, "TestDriverNullTable", "", "", kDriverNoTable},
        {"create fails", 0, TERV_TEST_DRIVER, "TestDriverCreateFails", "", "", kDriverCreateFailed},
        {"open fails", 3, TERV_TEST_DRIVER, "TestDriverTable", "fail-open", "", kDriverOpenFailed},
        {"set fails", 0, TERV_TEST_DRIVER, "TestDriverTable", "", "fail", kDriverSetFailed},
        {"set gives -100", 0, TERV_TEST_DRIVER, "TestDriverTable", "", "accept", 0},
        {"set gives 0", 0, TERV_TEST_DRIVER, "TestDriverTable", "", "plain", 0},
        {"no setting text", 15, TERV_TEST_DRIVER, "TestDriverTable", "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An index outside the table has no entry to fill, and writing one would run past
        // entries_. Load still gets that index and has to refuse it itself.
        if (c.index < DriverTransport::kEntryCount) SetEntry(c.index, c.factory, c.openText, c.settingText, c.library);
        EXPECT_EQ(driver_.Load(entries_, c.index), c.code);
        if (c.code == 0) {
            EXPECT_EQ(observations_->openIndex, c.index);
        }
        // Unload succeeds after a failed load as well, whatever step it reached, and leaves
        // driver_ ready for the next row. Without this the rows could not share one object.
        EXPECT_EQ(driver_.Unload(c.index), 0);
        EXPECT_FALSE(driver_.Loaded());
    }
}

TEST_F(DriverTransportTest, AFailedCreateLeavesTheHandleItWroteAndNoneOtherwise) {
    SetEntry(0, "TestDriverCreateFailsAfterWriting");
    ASSERT_EQ(driver_.Load(entries_, 0), kDriverCreateFailed);
    EXPECT_TRUE(driver_.Loaded()) << "the library stays loaded until the unload";
    // Rules out null first; otherwise the next comparison could pass with two null handles.
    ASSERT_NE(observations_->createdHandle, nullptr);
    EXPECT_EQ(driver_.Handle(), observations_->createdHandle);
    ASSERT_EQ(driver_.Unload(0), 0);
    // The create call failed, yet the handle it wrote still belongs to the driver, so Unload has
    // to close it like any other.
    EXPECT_EQ(observations_->closedHandle, observations_->createdHandle);
    EXPECT_FALSE(driver_.HandleSet()) << "released";

    SetEntry(0, "TestDriverCreateFails");
    ASSERT_EQ(driver_.Load(entries_, 0), kDriverCreateFailed);
    EXPECT_FALSE(driver_.HandleSet());
    EXPECT_TRUE(driver_.Loaded());
    ASSERT_EQ(driver_.Unload(0), 0);
    EXPECT_EQ(observations_->closeCalls, 0) << "no handle, no close";
}

// Bit 0 of the driver's flags decides whether the host fills in its callback slots. The first
// driver gets them, calls them and records four results; the second one must find its slots as it
// left them.
TEST_F(DriverTransportTest, HostCallbacksOnlyForADriverThatWantsThem) {
    SetEntry(0, "TestDriverTable");
    ASSERT_EQ(driver_.Load(entries_, 0), 0);
    EXPECT_FALSE(observations_->hostSlotsUntouched);
    const std::int32_t expected[4] = {-3, -1, -3, -1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(observations_->callbackResults[i], expected[i]) << i;
    ASSERT_EQ(driver_.Unload(0), 0);

    // Its flags byte has every bit but bit 0 set.
    SetEntry(0, "TestDriverTableWithoutCallbacks");
    ASSERT_EQ(driver_.Load(entries_, 0), 0);
    EXPECT_TRUE(observations_->hostSlotsUntouched);
    EXPECT_EQ(observations_->callbackResults[0], 0);
}

// The answer is longer than the buffer's starting capacity of 32672. Receive must grow the buffer
// to the answer length plus one byte for the terminator, no more, and report the length without
// that byte.
TEST_F(DriverTransportTest, ALargeAnswerGrowsTheReceiveBufferToItsLengthAndOne) {
    SetEntry(0, "TestDriverTable", "large");
    ASSERT_EQ(driver_.Load(entries_, 0), 0);
    const std::string request = Message("k=v");
    ASSERT_EQ(driver_.Send(request.data(), request.size()), 0);
    EXPECT_EQ(observations_->lastSendLength, static_cast<std::int32_t>(request.size()));
    ReceiveBuffer buffer;
    ASSERT_EQ(buffer.Capacity(), 32672u);
    std::size_t length = 0;
    ASSERT_EQ(driver_.Receive(buffer, &length), 0);
    EXPECT_EQ(length, static_cast<std::size_t>(kTestDriverAnswerLength));
    EXPECT_EQ(buffer.Capacity(), static_cast<std::size_t>(kTestDriverAnswerLength) + 1);
    EXPECT_EQ(buffer.Data()[length], '\0');
    EXPECT_EQ(std::string(buffer.Data() + kHeaderSize, 3), "abc");
    // The body repeats the alphabet from the end of the header on. Checking its last byte as well
    // as its first three shows that the whole answer arrived, not just the part that fitted before
    // the growth.
    EXPECT_EQ(buffer.Data()[length - 1], static_cast<char>('a' + (length - 1 - kHeaderSize) % 26));
    // An answer that fits leaves the buffer as it is.
    ASSERT_EQ(driver_.Send(request.data(), request.size()), 0);
    ASSERT_EQ(driver_.Receive(buffer, &length), 0);
    EXPECT_EQ(buffer.Capacity(), static_cast<std::size_t>(kTestDriverAnswerLength) + 1);
}

// Receive is called even where Send failed, and those rows expect 1. Exceptions thrown by the
// driver come back as codes of the transport, a function absent from the table has a code of its
// own, and the driver's own failure codes pass through unchanged. A negative answer length is
// reported as a buffer that cannot grow.
TEST_F(DriverTransportTest, SendAndReceiveCodes) {
    const struct {
        const char* factory;
        const char* openText;
        int sendCode;
        int receiveCode;
    } cases[] = {
        {"TestDriverTable", "", 0, 0},
        {"TestDriverWithoutSend", "", kDriverSendNoFunction, 1},
        {"TestDriverWithoutReceive", "", 0, kDriverReceiveNoFunction},
        {"TestDriverTable", "throw-send", kDriverSendException, 1},
        {"TestDriverTable", "throw-receive", 0, kDriverReceiveException},
        {"TestDriverTable", "send-fails", kTestDriverSendFailure, 1},
        {"TestDriverTable", "receive-fails", 0, kTestDriverReceiveFailure},
        {"TestDriverTable", "negative-length", 0, kDriverReceiveBufferCannotGrow},
    };
    const std::string request = Message("a=1");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.factory) + " " + c.openText);
        SetEntry(0, c.factory, c.openText);
        ASSERT_EQ(driver_.Load(entries_, 0), 0);
        EXPECT_EQ(driver_.Send(request.data(), request.size()), c.sendCode);
        ReceiveBuffer buffer;
        // The buffer and the length start with values no failure may leave behind, so the checks
        // below see whether Receive really clears both.
        buffer.Data()[0] = 'x';
        std::size_t length = 99;
        EXPECT_EQ(driver_.Receive(buffer, &length), c.receiveCode);
        if (c.receiveCode == 0) {
            EXPECT_EQ(std::string(buffer.Data() + kHeaderSize, length - kHeaderSize), "a=1");
        } else {
            // After a failure the caller finds an empty text and length 0, never the remains of an
            // earlier answer.
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(buffer.Data()[0], '\0');
        }
        ASSERT_EQ(driver_.Unload(0), 0);
        // Once unloaded, both calls answer with their no-table codes instead of calling into the
        // driver, so a late call is harmless to make.
        EXPECT_EQ(driver_.Send(request.data(), request.size()), kDriverSendNoTable);
        EXPECT_EQ(driver_.Receive(buffer, &length), kDriverReceiveNoTable);
    }
}

// Unload closes the handle first and releases only after a close that worked. If the close fails,
// library and handle are kept, so the same Unload can be tried again. The index 5 differs from the
// default 0, so closeIndex shows that it was really passed on.
TEST_F(DriverTransportTest, AFailedCloseKeepsTheDriverLoadedUntilTheNextUnload) {
    SetEntry(5, "TestDriverTable", "fail-close-once");
    ASSERT_EQ(driver_.Load(entries_, 5), 0);
    EXPECT_EQ(driver_.Unload(5), kDriverCloseFailed);
    EXPECT_TRUE(driver_.Loaded());
    EXPECT_TRUE(driver_.HandleSet());
    // No release may happen while the handle is still open.
    EXPECT_EQ(observations_->releaseCalls, 0);
    EXPECT_EQ(driver_.Unload(5), 0);
    EXPECT_EQ(observations_->closeIndex, 5);
    EXPECT_EQ(observations_->releaseCalls, 1);
    // The release gets the same handle that create gave out, even though a failed attempt lies
    // between.
    EXPECT_EQ(observations_->releasedHandle, observations_->createdHandle);
    EXPECT_FALSE(driver_.Loaded());
    EXPECT_FALSE(driver_.HandleSet());
}

}  // namespace
}  // namespace terv
