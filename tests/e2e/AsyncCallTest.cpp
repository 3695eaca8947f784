// Asynchronous calls, reply collection, cancel, the raw-body call and the
// communication area, through the exported functions against the real tervd, over the
// SQLite queues and over Redis.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/e2e/SessionFixture.h"
#include "transport/MessageHeader.h"

namespace terv::e2e {
namespace {

constexpr int kNoMessage = static_cast<int>(VmsgReason::NoMessageAvailable);

// A zeroed record with the given expiry, as an application prepares one.
MessageControl Record(int expiry) {
    MessageControl control;
    // Zero bytes also mean an empty message id, so the call makes a new one, and clear flags, so
    // GetReply does not take the reply for already received.
    std::memset(&control, 0, sizeof control);
    control.expiry = expiry;
    return control;
}

// Comparing raw bytes also covers what lies behind the terminators of the text fields, so even a
// change there is noticed.
bool SameBytes(const MessageControl& a, const MessageControl& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string CommArea(const Handle& h) {
    char* area = nullptr;
    EXPECT_EQ(TERVCLI_GetCommArea(h.get(), &area), 0);
    // The area belongs to the handle and is copied here up to its first NUL; a null area reads as
    // empty.
    return area != nullptr ? std::string(area) : std::string();
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// SetUp writes a configuration with one server but does not start it, so a test can replace the
// configuration before calling StartServer. Tests content with the default use StartAndConnect.
class AsyncCall : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        session_ = std::make_unique<Session>(GetParam());
        session_->WriteConfiguration({session_->GoodServer()});
    }

    void StartServer() {
        std::string error;
        ASSERT_TRUE(session_->StartServer(&error)) << error;
    }

    void Connect(const Handle& h, const char* group = "BANK") {
        ASSERT_EQ(TERVCLI_ConnectServer(h.get(), group, "tester", "secret"), 0);
    }

    void Write(const Handle& h, std::vector<std::pair<std::string, std::string>> pairs) {
        // BeginWrite comes first so that the pairs form a new body and are not added to what the
        // last call left in the buffer.
        TERVCLI_BeginWrite(h.get());
        for (const auto& [key, value] : pairs) TERVCLI_SetValue(h.get(), key.c_str(), value.c_str());
    }

    // Writes a body of the pairs and sends it with the record; the call's result.
    int Send(const Handle& h, const char* program, MessageControl* record,
             std::vector<std::pair<std::string, std::string>> pairs, bool commit = true) {
        Write(h, std::move(pairs));
        // Both variants take the same record. A null record is passed on as it is and makes the
        // call synchronous.
        return commit ? TERVCLI_ACallProgramAndCommit(h.get(), program, record)
                      : TERVCLI_ACallProgram(h.get(), program, record);
    }

    // Starts the server and connects the test's handle to it.
    void StartAndConnect() {
        StartServer();
        Connect(h_);
    }

    std::unique_ptr<Session> session_;
    // Declared after session_, the handle is destroyed first, while the session still exists.
    Handle h_;
};

TEST_P(AsyncCall, FiveOutstandingCallsCollectedInReverseOrder) {
    StartAndConnect();
    const Handle& h = h_;
    MessageControl records[5];
    for (int i = 0; i < 5; ++i) {
        records[i] = Record(20);
        // Whole seconds are enough, as the send time is compared with this and with the clock
        // after the call, both ends included.
        const std::int64_t before = std::time(nullptr);
        ASSERT_EQ(Send(h, "echo", &records[i], {{"n", std::to_string(i)}, {"note", "call " + std::to_string(i)}}), 0)
            << i;
        // Nothing waits: the request buffer is left empty by the send.
        EXPECT_EQ(CommArea(h), "") << i;
        EXPECT_EQ(std::strlen(records[i].msgId), 24u) << i;
        EXPECT_STREQ(records[i].corrId, "0") << i;
        EXPECT_STREQ(records[i].id, "TELLER1") << i;
        // Packed fields are read by value: the record has no alignment.
        EXPECT_EQ(std::int32_t{records[i].flags}, 0) << i;
        EXPECT_GE(std::int64_t{records[i].sendTime}, before) << i;
        EXPECT_LE(std::int64_t{records[i].sendTime}, std::int64_t{std::time(nullptr)}) << i;
    }
    // The ten pairs of the five records must have different ids, since a reply is found by its
    // record's id.
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j) EXPECT_STRNE(records[i].msgId, records[j].msgId);
    // The last call is collected first, so a GetReply that took replies in order of arrival would
    // return the wrong "n".
    for (int i = 4; i >= 0; --i) {
        // The id is copied beforehand because GetReply writes to the record, and the copy shows
        // that this field stays the same.
        const std::string sentId = records[i].msgId;
        ASSERT_EQ(TERVCLI_GetReply(h.get(), &records[i]), 0) << i << " " << h.Body();
        EXPECT_EQ(h.Value("n"), std::to_string(i));
        EXPECT_EQ(h.Value("note"), "call " + std::to_string(i));
        // Bit 1 of the flags marks that the last package has arrived; the second GetReply below
        // returns 1 because of it.
        EXPECT_EQ(records[i].flags & 1, 1) << i;
        EXPECT_EQ(records[i].msgId, sentId);
        EXPECT_STREQ(records[i].corrId, "1") << "one answer chunk received";
        // The reply's state is now the handle's.
        EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_MESSAGE_ID), sentId);
        EXPECT_EQ(TERVCLI_GetReply(h.get(), &records[i]), 1) << "the last package has arrived";
    }
}

TEST_P(AsyncCall, ReplyOfAnUncommittedCallCarriesItsTransactionToTheCommit) {
    StartAndConnect();
    const Handle& h = h_;
    Write(h, {{"account", "A"}, {"initial", "10"}});
    // The account is opened with 10 and committed, so it exists outside the transaction that the
    // deposit starts.
    ASSERT_EQ(TERVCLI_CallProgramAndCommit(h.get(), "open"), 0) << h.Body();
    MessageControl record = Record(20);
    // The false sends the deposit without a commit, so its transaction stays open on the server.
    ASSERT_EQ(Send(h, "deposit", &record, {{"account", "A"}, {"amount", "5"}}, false), 0);
    EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_MESSAGE_ID), "") << "only the record names the reply";
    EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_TRANSACTION_ID), "");
    ASSERT_EQ(TERVCLI_GetReply(h.get(), &record), 0) << h.Body();
    // The handle learns the transaction id from the reply. Committing before GetReply would leave
    // it without an id to commit.
    EXPECT_NE(h.SystemParam(TERVCLI_PARAM_TRANSACTION_ID), "");
    ASSERT_EQ(TERVCLI_Commit(h.get()), 0) << h.Body();
    Write(h, {{"account", "A"}});
    ASSERT_EQ(TERVCLI_CallProgramAndCommit(h.get(), "balance"), 0) << h.Body();
    // The opening 10 and the deposit of 5 make 15, which shows that the commit reached the
    // deposit's transaction.
    EXPECT_EQ(h.Value("balance"), "15");
}

TEST_P(AsyncCall, StoredMessageIdAfterEachKindOfAsynchronousCall) {
    StartAndConnect();
    const Handle& h = h_;
    MessageControl plain = Record(20);
    ASSERT_EQ(Send(h, "echo", &plain, {{"k", "plain"}}, false), 0);
    // The non-committing call leaves the handle's stored id empty, while the committing one below
    // stores its own there.
    EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_MESSAGE_ID), "");
    EXPECT_EQ(std::strlen(plain.msgId), 24u);
    MessageControl committing = Record(20);
    ASSERT_EQ(Send(h, "echo", &committing, {{"k", "committing"}}), 0);
    EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_MESSAGE_ID), committing.msgId);
    EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_LAST_PROGRAM), "echo");
    // The handle now holds the id of the other call, so this reply can be found only through the
    // record.
    ASSERT_EQ(TERVCLI_GetReply(h.get(), &plain), 0);
    EXPECT_EQ(h.Value("k"), "plain");
    ASSERT_EQ(TERVCLI_GetReply(h.get(), &committing), 0);
    EXPECT_EQ(h.Value("k"), "committing");
}

TEST_P(AsyncCall, CommittingCallReusesTheRecordsEarlierId) {
    StartAndConnect();
    const Handle& h = h_;
    MessageControl record = Record(20);
    ASSERT_EQ(Send(h, "echo", &record, {{"round", "1"}}), 0);
    // The record keeps its id after the reply is collected, which is what the second round builds
    // on.
    const std::string firstId = record.msgId;
    ASSERT_EQ(TERVCLI_GetReply(h.get(), &record), 0);
    EXPECT_EQ(h.Value("round"), "1");
    // The application clears the flags and calls again with the same record.
    record.flags = 0;
    // With bit 1 still set from the first reply, the GetReply below would return 1 and not fetch
    // the second one.
    ASSERT_EQ(Send(h, "echo", &record, {{"round", "2"}}), 0);
    EXPECT_EQ(record.msgId, firstId);
    ASSERT_EQ(TERVCLI_GetReply(h.get(), &record), 0);
    EXPECT_EQ(h.Value("round"), "2");
    // A zeroed record has no id to reuse, so this call must get a new one.
    MessageControl fresh = Record(20);
    ASSERT_EQ(Send(h, "echo", &fresh, {{"round", "3"}}), 0);
    EXPECT_EQ(std::strlen(fresh.msgId), 24u);
    EXPECT_NE(fresh.msgId, firstId);
    ASSERT_EQ(TERVCLI_GetReply(h.get(), &fresh), 0);
    EXPECT_EQ(h.Value("round"), "3");
}

// One way to spoil a copy of a valid record, with the code GetReply must return for it.
struct Refusal {
    const char* name;
    std::function<void(MessageControl&)> change;
    int expected;
};

TEST_P(AsyncCall, GetReplyRefusesWithoutChangingAnything) {
    StartAndConnect();
    const Handle& h = h_;
    MessageControl sent = Record(20);
    ASSERT_EQ(Send(h, "echo", &sent, {{"k", "waiting"}}), 0);
    // "TELLER12" begins with the right name "TELLER1", so it catches a comparison that stops at
    // the end of the shorter name.
    const Refusal refusals[] = {
        {"another server entry", [](MessageControl& r) { std::strcpy(r.id, "TELLER2"); }, 50},
        {"a longer server name", [](MessageControl& r) { std::strcpy(r.id, "TELLER12"); }, 50},
        {"last package already received", [](MessageControl& r) { r.flags |= 1; }, 1},
        {"no message id", [](MessageControl& r) { std::memset(r.msgId, 0, sizeof r.msgId); }, 2},
    };
    for (const Refusal& refusal : refusals) {
        // A known text in the request buffer makes it visible if a refused GetReply clears or
        // overwrites it.
        TERVCLI_SetCommArea(h.get(), "_CA=2.3&kept=yes");
        const std::string storedId = h.SystemParam(TERVCLI_PARAM_MESSAGE_ID);
        // The change is made to a copy; the untouched record is needed after the loop to collect
        // the reply that is still waiting.
        MessageControl record = sent;
        refusal.change(record);
        const MessageControl before = record;
        EXPECT_EQ(TERVCLI_GetReply(h.get(), &record), refusal.expected) << refusal.name;
        EXPECT_TRUE(SameBytes(record, before)) << refusal.name;
        EXPECT_EQ(CommArea(h), "_CA=2.3&kept=yes") << refusal.name;
        EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_MESSAGE_ID), storedId) << refusal.name;
    }
    // The server name is compared ignoring the case of its letters, and nothing above
    // consumed the reply.
    MessageControl record = sent;
    std::strcpy(record.id, "teller1");
    ASSERT_EQ(TERVCLI_GetReply(h.get(), &record), 0);
    EXPECT_EQ(h.Value("k"), "waiting");
    // A null record gets the same code as one without a message id.
    EXPECT_EQ(TERVCLI_GetReply(h.get(), nullptr), 2);
}

TEST_P(AsyncCall, RecordOfAnotherServerEntryIsRefusedByAHandleConnectedThere) {
    ServerSection other = session_->GoodServer();
    other.serverName = "TELLER2";
    other.groupName = "BRANCH";
    other.queueManager = "QM2";
    // The second entry must be in the configuration before the server starts and before either
    // handle connects.
    session_->WriteConfiguration({session_->GoodServer(), other});
    StartServer();
    Handle first;
    Connect(first);
    Handle second;
    Connect(second, "BRANCH");
    MessageControl record = Record(20);
    ASSERT_EQ(Send(first, "echo", &record, {{"k", "first"}}), 0);
    const MessageControl before = record;
    // The record carries the name of the first handle's server entry, which differs from the one
    // this handle is connected to, hence 50 as in the refusals above.
    EXPECT_EQ(TERVCLI_GetReply(second.get(), &record), 50);
    EXPECT_TRUE(SameBytes(record, before));
    // The refusal did not consume the reply, so the right handle can still fetch it with the same
    // record.
    ASSERT_EQ(TERVCLI_GetReply(first.get(), &record), 0);
    EXPECT_EQ(first.Value("k"), "first");
}

TEST_P(AsyncCall, ServerNamesOfTwentySixCharactersAndMore) {
    // The names are 26, 27 and 32 characters long: one that just fits the record and two that are
    // cut.
    for (const std::string& name :
         {std::string(26, 'L'), std::string("TELLER_WITH_A_LONG_NAME_027"), std::string(32, 'M')}) {
        ServerSection section = session_->GoodServer();
        section.serverName = name;
        session_->WriteConfiguration({section});
        StartServer();
        Handle h;
        Connect(h);
        MessageControl record = Record(20);
        ASSERT_EQ(Send(h, "echo", &record, {{"name", name}}), 0) << name;
        // The record holds the first 26 characters and its terminator.
        EXPECT_EQ(std::string(record.id), name.substr(0, 26)) << name;
        EXPECT_EQ(record.id[26], '\0') << name;
        // GetReply must accept the cut name. For the 32-character name the record holds 26
        // letters, so comparing it with the full configured name would refuse the handle's own
        // reply.
        ASSERT_EQ(TERVCLI_GetReply(h.get(), &record), 0) << name;
        EXPECT_EQ(h.Value("name"), name);
        // The server is stopped so that the next round can start it with a configuration holding
        // the next name.
        session_->Server().Stop();
    }
}

TEST_P(AsyncCall, ZeroExpiryIsAZeroWait) {
    StartAndConnect();
    const Handle& h = h_;
    // A zero expiry leaves the call itself with the handle's time-out; only the
    // collection uses it as it stands.
    MessageControl record = Record(0);
    // The server sleeps for 1.5 seconds, long enough for the first GetReply to come before the
    // answer.
    ASSERT_EQ(Send(h, "sleep", &record, {{"ms", "1500"}}), 0);
    const std::string storedId = h.SystemParam(TERVCLI_PARAM_MESSAGE_ID);
    TERVCLI_SetCommArea(h.get(), "_CA=2.3&kept=yes");
    const MessageControl before = record;
    // The server is still sleeping: a zero wait finds no reply.
    EXPECT_EQ(TERVCLI_GetReply(h.get(), &record), kNoMessage);
    // As the record is unchanged, it can be used again below to wait for the same reply.
    EXPECT_TRUE(SameBytes(record, before));
    // This differs from a refused record, which leaves the request buffer alone: here a receive
    // was tried and found nothing.
    EXPECT_EQ(CommArea(h), "") << "a failed receive leaves an empty request buffer";
    EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_MESSAGE_ID), storedId);
    // Any negative expiry waits without limit.
    record.expiry = -7;
    ASSERT_EQ(TERVCLI_GetReply(h.get(), &record), 0) << h.Body();
    EXPECT_EQ(h.Value("slept"), "1500");
    EXPECT_EQ(record.flags & 1, 1);
}

TEST_P(AsyncCall, ServerFailureOfAnAsynchronousCall) {
    StartAndConnect();
    const Handle& h = h_;
    MessageControl record = Record(20);
    ASSERT_EQ(Send(h, "fail", &record, {{"errno", "77"}, {"errmsg", "refused"}}), 0);
    const MessageControl before = record;
    EXPECT_EQ(TERVCLI_GetReply(h.get(), &record), 77);
    // Although an answer arrived, the record is not updated: bit 1 stays clear and the chunk count
    // stays as it was after the send.
    EXPECT_TRUE(SameBytes(record, before));
    int number = 0;
    std::vector<char> message(32001);
    // The number and text of the failure come from the handle, since the record tells nothing of
    // it.
    EXPECT_EQ(TERVCLI_GetErr(h.get(), &number, message.data()), 0);
    EXPECT_EQ(number, 77);
    EXPECT_STREQ(message.data(), "refused");
}

TEST_P(AsyncCall, NullRecordMakesTheCallSynchronous) {
    StartAndConnect();
    const Handle& h = h_;
    ASSERT_EQ(Send(h, "echo", nullptr, {{"k", "now"}}), 0);
    EXPECT_EQ(h.Value("k"), "now");
    // A synchronous call stores its message id in the handle, as no record is there to hold it.
    EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_MESSAGE_ID).size(), 24u);
    ASSERT_EQ(Send(h, "echo", nullptr, {{"k", "also now"}}, false), 0);
    EXPECT_EQ(h.Value("k"), "also now");
    EXPECT_NE(h.SystemParam(TERVCLI_PARAM_TRANSACTION_ID), "") << "a synchronous call in a transaction";
    // The call without a commit left a transaction open, which is ended here.
    EXPECT_EQ(TERVCLI_RollBack(h.get()), 0);
}

TEST_P(AsyncCall, CancelOnACompleteAnswerSendsNothing) {
    StartServer();
    Handle h;
    // Tracing starts before the connect, so the requests are on record from the beginning and can
    // be counted.
    h.Trace("cancel");
    Connect(h);
    Write(h, {{"k", "complete"}});
    // Called without a commit, so that a transaction is open when the cancel is tried.
    ASSERT_EQ(TERVCLI_CallProgram(h.get(), "echo"), 0);
    ASSERT_NE(h.SystemParam(TERVCLI_PARAM_TRANSACTION_ID), "") << "a transaction id would let a cancel go out";
    const std::size_t sent = SentRecords("cancel", 0).size();
    EXPECT_EQ(TERVCLI_Cancel(h.get(), 12345), 0);
    EXPECT_EQ(TERVCLI_Cancel(h.get(), 0), 0);
    // The count of sent records is the same as before the two cancels, so neither put a request on
    // the queue.
    EXPECT_EQ(SentRecords("cancel", 0).size(), sent);
    EXPECT_EQ(h.Value("k"), "complete") << "the answer stays readable";
    EXPECT_EQ(TERVCLI_RollBack(h.get()), 0);
}

struct RawBody {
    const char* name;
    // A std::string with its own length, because some bodies contain NUL bytes.
    std::string body;
    // What the server's echo must give back behind its success pairs.
    std::string echoed;
};

// The text of a handle's one trace file from the first request record on, behind
// its "send:" head.
std::string TraceFromFirstRequest(const std::string& directory) {
    std::string text;
    // The loop keeps the text of the last file it meets, so the directory must hold one trace
    // file; the caller uses a new directory for each body.
    for (const auto& entry : std::filesystem::directory_iterator(directory)) text = ReadWholeFile(entry.path());
    const std::size_t start = text.find("send:");
    // The 5 skips "send:" itself, so the result starts with the first byte of the request's
    // header. A trace without a request gives an empty text.
    return start == std::string::npos ? std::string() : text.substr(start + 5);
}

TEST_P(AsyncCall, CallExSendsTheWholeBodyAndHandsOutTheAnswerWithoutACopy) {
    StartAndConnect();
    const Handle& h = h_;
    int whole = 0;
    // The bodies below contain NUL bytes and must still go out whole with the option at 0.
    TERVCLI_SetOption(h.get(), TERVCLI_OPT_BATCH_STOP, &whole);
    // The explicit length keeps the inner NULs. It also counts the literal's own terminator, so
    // the tail is 13 bytes with a NUL at its end and the whole body 24.
    const std::string binary = "_CA=2.3&k=v" + std::string("\0tail\x01\xff\0end\n", 13);
    std::string everyByte = "_CA=2.3&k=v&";
    // Counting down puts the NUL last. The server reads up to it, so the echo brings back the
    // other 255 values: 12 bytes of prefix and 255 more make 267.
    for (int value = 255; value >= 0; --value) everyByte += static_cast<char>(value);
    const std::string big(1 << 20, 'b');
    // The server reads a body as a text, up to its first NUL.
    const RawBody bodies[] = {
        {"empty", "", ""},
        {"NUL bytes inside", binary, "_CA=2.3&k=v"},
        {"every byte value", everyByte, everyByte.substr(0, everyByte.find('\0'))},
        {"1 MiB", "_CA=2.3&k=v&big=" + big, "_CA=2.3&k=v&big=" + big},
    };
    for (const RawBody& raw : bodies) {
        // The request buffer gets a text of its own, different from the raw body, so that any use
        // of it by CallEx would show.
        Write(h, {{"kept", raw.name}});
        char* area = nullptr;
        TERVCLI_GetCommArea(h.get(), &area);
        const std::string areaBefore = CommArea(h);
        // The distance from the start of the array is the index, which gives the directories raw0
        // to raw3.
        const std::string directory = "raw" + std::to_string(&raw - bodies);
        h.Trace(directory);
        char* answer = nullptr;
        int answerLength = -1;
        const int result = TERVCLI_CallEx(h.get(), "echo", 777, raw.body.data(), static_cast<int>(raw.body.size()),
                                          &answer, &answerLength);
        // Tracing is on just around this one call, so the first request in the file is the one
        // with the raw body.
        h.Trace(directory, false);
        ASSERT_EQ(result, 0) << raw.name;
        ASSERT_NE(answer, nullptr) << raw.name;
        // Exactly the given bytes went out behind the 126-byte header, then the
        // record of the answer follows.
        const std::string traced = TraceFromFirstRequest(directory);
        // For the body with NULs inside this is 126 + 24 = 150, the offset of the newline that
        // ends the record.
        const std::size_t end = kHeaderSize + raw.body.size();
        ASSERT_GT(traced.size(), end) << raw.name;
        EXPECT_EQ(traced.compare(kHeaderSize, raw.body.size(), raw.body), 0) << raw.name;
        EXPECT_EQ(traced[end], '\n') << raw.name;
        // The next record's head: time stamp, process and thread ids, then "recv:".
        EXPECT_LE(traced.find("recv:", end), end + 48) << raw.name;
        // The text is built from the returned length and does not count on a terminator behind the
        // answer.
        const std::string answerText(answer, static_cast<std::size_t>(answerLength));
        // An empty echo adds no "&" behind the success pairs.
        EXPECT_EQ(answerText, "_ERRNO=0&_ERRMSG=" + (raw.echoed.empty() ? "" : "&" + raw.echoed)) << raw.name;
        // Not a copy: the answer lies behind its header in the transport's receive
        // buffer, outside the request buffer and the caller's body.
        EXPECT_EQ(std::string(answer - kHeaderSize + header_field::kProgramName.offset, 8), "echo    ") << raw.name;
        // The answer must end before the request buffer begins or start behind its 32000 bytes.
        EXPECT_TRUE(answer + answerLength <= area || answer >= area + 32000) << raw.name;
        EXPECT_TRUE(answer + answerLength <= raw.body.data() || answer >= raw.body.data() + raw.body.size());
        // The request buffer is untouched.
        char* areaAfter = nullptr;
        TERVCLI_GetCommArea(h.get(), &areaAfter);
        EXPECT_EQ(areaAfter, area) << raw.name;
        EXPECT_EQ(CommArea(h), areaBefore) << raw.name;
        EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_MESSAGE_ID).size(), 24u) << raw.name;
        EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_TRANSACTION_ID), "") << raw.name;
    }
}

TEST_P(AsyncCall, FailedCallExLeavesTheServersAnswerReadable) {
    StartAndConnect();
    const Handle& h = h_;
    const std::string body = "_CA=2.3&errno=4711&errmsg=account locked";
    // The pointer is set to its own address, a value the call would not store there, so that any
    // write to it can be recognised; -7 does the same for the length.
    char* answer = reinterpret_cast<char*>(&answer);
    int answerLength = -7;
    EXPECT_EQ(TERVCLI_CallEx(h.get(), "fail", 0, body.data(), static_cast<int>(body.size()), &answer, &answerLength),
              4711);
    EXPECT_EQ(answer, reinterpret_cast<char*>(&answer)) << "out-arguments are not written";
    EXPECT_EQ(answerLength, -7);
    int number = 0;
    std::vector<char> message(32001);
    // The out-arguments stay untouched, so the server's number and text are read through the
    // handle instead.
    EXPECT_EQ(TERVCLI_GetErr(h.get(), &number, message.data()), 0);
    EXPECT_EQ(number, 4711);
    EXPECT_STREQ(message.data(), "account locked");
    // No answer at all leaves an empty request buffer.
    ASSERT_EQ(TERVCLI_SetCliTimeOut(h.get(), 1), 0);
    // The server sleeps for three seconds while the client waits for one, so the call ends without
    // an answer.
    const std::string slow = "_CA=2.3&ms=3000";
    // The buffer is filled first, so that its being empty below is the work of the failed call.
    TERVCLI_SetCommArea(h.get(), "_CA=2.3&kept=yes");
    EXPECT_EQ(TERVCLI_CallEx(h.get(), "sleep", 0, slow.data(), static_cast<int>(slow.size()), &answer, &answerLength),
              kNoMessage);
    EXPECT_EQ(CommArea(h), "");
}

TEST_P(AsyncCall, CommunicationAreaRoundTrip) {
    StartAndConnect();
    const Handle& h = h_;
    // The "@26" is an escaped "&", by its hexadecimal code. Reading the value gives "x&y", while
    // the area itself keeps the escaped form.
    const std::string whole = "_CA=2.3&_ENDIAN=0&a=1&b=x@26y";
    ASSERT_EQ(TERVCLI_SetCommArea(h.get(), whole.c_str()), 0);
    EXPECT_EQ(CommArea(h), whole);
    int length = -1;
    TERVCLI_GetCommLen(h.get(), &length);
    EXPECT_EQ(length, static_cast<int>(whole.size()));
    EXPECT_EQ(h.Value("b"), "x&y");
    // No BeginWrite comes before this call, so it sends the text that SetCommArea put in the
    // buffer.
    ASSERT_EQ(TERVCLI_CallProgramAndCommit(h.get(), "echo"), 0);
    EXPECT_EQ(h.Value("a"), "1");
    EXPECT_EQ(h.Value("b"), "x&y");
    // A text larger than the buffer makes it grow, and the area follows.
    const std::string large = "_CA=2.3&big=" + std::string(100000, 'g');
    ASSERT_EQ(TERVCLI_SetCommArea(h.get(), large.c_str()), 0);
    // CommArea asks for the pointer again, which is needed because growing can move the buffer.
    EXPECT_EQ(CommArea(h), large);
    ASSERT_EQ(TERVCLI_SetCommArea(h.get(), ""), 0);
    TERVCLI_GetCommLen(h.get(), &length);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(CommArea(h), "");
    // A null out-pointer is answered with 1.
    EXPECT_EQ(TERVCLI_GetCommArea(h.get(), nullptr), 1);
}

// The tests above run once for each backend, with the backend's name as the suffix of the test
// name.
INSTANTIATE_TEST_SUITE_P(Backends, AsyncCall, ::testing::Values(Backend::Sqlite, Backend::Redis),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace terv::e2e
