// The byte layouts of the middleware records and the reason table of vmsgapi.h.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "transport/vmsgapi.h"

namespace terv {
namespace {

// Pins the memory layout of the messaging records and the texts and classes of the reason codes.
// The layout tests build a zero-filled string of the exact record size, write the expected fields
// at fixed offsets and compare it with the raw memory of a record from its Make function. Since
// the whole object is compared, a moved field, added padding, a changed default or a non-zero
// unused byte fails the test. The reason tests need no record and check the lookup functions
// directly.
template <typename Record>
std::string Bytes(const Record& record) {
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// Gives the value as four bytes, lowest first, whatever the host's order: 20000 is 0x4E20 and
// becomes 20 4E 00 00. The shift works on the unsigned form, so -1 becomes four FF bytes.
std::string Int32(std::int32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
    return bytes;
}

TEST(VmsgRecords, ObjectDescriptorBytes) {
    std::string expected(84, '\0');
    // The explicit length keeps the trailing NUL. Without it the text would be seven bytes, and
    // replacing eight with seven would shift every later offset by one.
    expected.replace(0, 8, std::string("OD     \0", 8));
    expected.replace(8, 8, std::string("1.0.0.0\0", 8));
    expected.replace(16, 5, "REQ.Q");
    expected.replace(48, 4, Int32(1));
    EXPECT_EQ(Bytes(MakeVmsgObjectDescriptor("REQ.Q")), expected);
}

TEST(VmsgRecords, ObjectDescriptorTakesA32CharacterNameWithoutTerminator) {
    const std::string name(40, 'Q');
    const VmsgObjectDescriptor record = MakeVmsgObjectDescriptor(name.c_str());
    // The name fills all 32 bytes and leaves no terminator, so it must be read with a length. The
    // type that follows at offset 48 shows whether the copy ran past the field.
    EXPECT_EQ(std::string(record.queueName, 32), std::string(32, 'Q'));
    EXPECT_EQ(std::int32_t{record.objectType}, 1);
}

TEST(VmsgRecords, MessageDescriptorBytes) {
    VmsgMessageDescriptor record = MakeVmsgMessageDescriptor();
    std::memcpy(record.messageId, "IDIDIDIDIDIDIDIDIDIDIDID", 24);
    std::memcpy(record.sequenceText, "3", 1);
    std::memcpy(record.replyQueue, "ANS", 3);
    record.transportByte271 = 0x71;
    record.transportByte272 = 0x72;
    std::memcpy(record.clientIdentity, "CLIENTCLIENTCLIENTCLIENT", 24);
    // Four different bytes make a wrong byte order visible: offset 378 must hold 04 03 02 01.
    record.messageLength = 0x01020304;
    std::string expected(414, '\0');
    expected.replace(0, 8, std::string("VMSG   \0", 8));
    expected.replace(8, 8, std::string("1.0.0.0\0", 8));
    // The test never assigns the values at 17, 18 and 38, so they check the defaults of the Make
    // function. Offsets 18, 38 and 378 are not multiples of four, so the layout holds only without
    // alignment padding.
    expected[17] = 2;
    expected.replace(18, 4, Int32(20000));
    expected.replace(38, 4, Int32(5));
    expected.replace(44, 24, "IDIDIDIDIDIDIDIDIDIDIDID");
    expected[68] = '3';
    expected.replace(92, 3, "ANS");
    expected[271] = 0x71;
    expected[272] = 0x72;
    expected.replace(341, 24, "CLIENTCLIENTCLIENTCLIENT");
    expected.replace(378, 4, Int32(0x01020304));
    EXPECT_EQ(Bytes(record), expected);
}

TEST(VmsgRecords, OptionRecordBytes) {
    std::string put(28, '\0');
    put.replace(0, 8, std::string("PMO    \0", 8));
    put.replace(8, 8, std::string("1.0.0.0\0", 8));
    EXPECT_EQ(Bytes(MakeVmsgPutOptions()), put);

    VmsgGetOptions getOptions = MakeVmsgGetOptions();
    getOptions.wait = -1;
    getOptions.matchBits = 3;
    std::string get(40, '\0');
    get.replace(0, 8, std::string("GMO    \0", 8));
    get.replace(8, 8, std::string("1.0.0.0\0", 8));
    get.replace(16, 4, Int32(8449));
    get.replace(20, 4, Int32(-1));
    get.replace(24, 4, Int32(3));
    EXPECT_EQ(Bytes(getOptions), get);

    VmsgPutGetOptions putGet = MakeVmsgPutGetOptions();
    // The two queue handles differ so that swapping them fails: 7 belongs at offset 20 and 8 at
    // offset 32.
    putGet.requestQueue = 7;
    putGet.answerQueue = 8;
    putGet.wait = 120;
    std::string expected(40, '\0');
    expected.replace(0, 8, std::string("PGO    \0", 8));
    expected.replace(8, 8, std::string("1.0.0.0\0", 8));
    expected.replace(16, 4, Int32(512));
    expected.replace(20, 4, Int32(7));
    expected.replace(24, 4, Int32(8449));
    expected.replace(28, 4, Int32(1));
    expected.replace(32, 4, Int32(8));
    expected.replace(36, 4, Int32(120));
    EXPECT_EQ(Bytes(putGet), expected);
}

TEST(VmsgReasons, EveryReasonHasItsOwnText) {
    const VmsgReason reasons[] = {VmsgReason::None,
                                  VmsgReason::BackedOut,
                                  VmsgReason::ConnectionQuiescing,
                                  VmsgReason::BadLength,
                                  VmsgReason::ConnectionHandleError,
                                  VmsgReason::QueueHandleError,
                                  VmsgReason::BadMessageDescriptor,
                                  VmsgReason::MessageTooBig,
                                  VmsgReason::NoMessageAvailable,
                                  VmsgReason::NotAuthorized,
                                  VmsgReason::BadObjectDescriptor,
                                  VmsgReason::BadOptionCode,
                                  VmsgReason::ConnectionLost,
                                  VmsgReason::BadQueueManagerAddress,
                                  VmsgReason::QueueManagerNotAvailable,
                                  VmsgReason::TruncatedMessageKept,
                                  VmsgReason::BadQueueName,
                                  VmsgReason::BadPutOptions,
                                  VmsgReason::BadGetOptions,
                                  VmsgReason::BackendFailure,
                                  VmsgReason::SslNotSupported,
                                  VmsgReason::ProxyNotSupported};
    // The set drops repeated texts, so two reasons sharing one would give 21 entries for 22
    // reasons. The list is kept by hand, and a new reason is checked only once it is added there.
    std::set<std::string> texts;
    for (const VmsgReason reason : reasons) texts.insert(VmsgReasonText(static_cast<std::int32_t>(reason)));
    EXPECT_EQ(texts.size(), std::size(reasons));
    // A single reason without a text would still be distinct, so the fallback is ruled out
    // separately.
    EXPECT_EQ(texts.count("unknown reason"), 0u);
    EXPECT_STREQ(VmsgReasonText(12345), "unknown reason");
}

TEST(VmsgReasons, ConnectionLostReasonsAreTheThreeTheTransportRebuildsOn) {
    struct Case {
        std::int32_t reason;
        bool lost;
    };
    // Plain numbers pin the codes themselves, independent of the enum. An empty queue, 2033, must
    // not count as a lost connection.
    const Case cases[] = {{2003, true},  {2004, true}, {2054, true}, {2033, false},
                          {2035, false}, {0, false},   {2059, false}};
    for (const Case& c : cases) EXPECT_EQ(VmsgIsConnectionLost(c.reason), c.lost) << c.reason;
}

}  // namespace
}  // namespace terv
