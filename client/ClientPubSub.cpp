// The client object's publish/subscribe operations: five ordinary requests to the
// server program "system" along the CallProgramAndCommit path, and the collection of
// a publication by the subscription's message id with the reply-receive step.
#include <array>
#include <string>

#include "client/ClientObject.h"
#include "codes/LibraryCodes.h"
#include "platform/os/Os.h"
#include "pubsub/SubscriberAddress.h"
#include "util/AsciiCase.h"

namespace {

bool Missing(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

// The loop overwrites lastResult on each pass, so only the final key's result can stop the
// request. An operation that passes true must therefore have the key whose failure matters at the
// end of the vector. An empty vector leaves lastResult at 0 and the call still goes out.
int CTERVCliBase::CallSystem(const std::vector<terv::pubsub::RequestKey>& keys, bool lastKeyChecked) {
    BeginWrite();
    int lastResult = 0;
    for (const terv::pubsub::RequestKey& key : keys) lastResult = request_.SetValue(key.key, key.value.c_str());
    if (lastKeyChecked && lastResult != 0) return lastResult;
    return CallProgramAndCommit(terv::pubsub::kSystemProgram);
}

// A missing or unreadable number reads as 0, so an operation that ends with this returns 0 unless
// the answer carries an error number.
int CTERVCliBase::AnswerErrorNumber() const {
    int number = 0;
    return request_.GetErrorCode(&number) == 0 ? number : 0;
}

// The topic is tested first: a missing topic gives kPublishNoTopic even when the record is null
// too. An empty filter is accepted, only a null one is refused.
int CTERVCliBase::Subscribe(MessageControl* control, const char* topic, const char* filter) {
    if (Missing(topic)) return terv::kPublishNoTopic;
    if (control == nullptr || filter == nullptr) return terv::kPublishNullArgument;
    tagTERVConnectOption entry{};
    GetConnectOption(&entry);
    const std::string user(transport_.User());
    const std::string password(transport_.Password());
    std::array<char, terv::pubsub::kEncipheredAreaSize> enciphered{};
    terv::pubsub::EncipherIntoArea(user.c_str(), password.c_str(), enciphered);
    const std::string address = terv::pubsub::FormatSubscriberAddress(entry, user, enciphered.data());
    const int result = CallSystem(terv::pubsub::SubscribeKeys(*control, address, topic, filter), false);
    if (result != 0) return result;
    // The array is one byte longer than the size given to GetValue and starts zeroed, so the last
    // byte stays a terminator when the id has the full kLargestIdLength characters.
    char id[terv::pubsub::kLargestIdLength + 1] = {};
    request_.GetValue("id", id, terv::pubsub::kLargestIdLength);
    // The record is filled before the answer's error number is read, so it is written even when
    // that number is not 0. A call that fails returns earlier and does not get here.
    terv::pubsub::RecordSubscription(*control, terv::os::UnixTime(), terv::FieldView(entry.serverName, 33),
                                     storedMessageId_.View(), id);
    return AnswerErrorNumber();
}

int CTERVCliBase::Unsubscribe(MessageControl* control) {
    if (control == nullptr) return terv::kPublishNullArgument;
    const int result = CallSystem(terv::pubsub::UnsubscribeKeys(*control), false);
    return result != 0 ? result : AnswerErrorNumber();
}

int CTERVCliBase::RegisterPublisher(MessageControl* control, const char* topic) {
    if (control == nullptr || topic == nullptr) return terv::kPublishNullArgument;
    const int result = CallSystem(terv::pubsub::RegisterPublisherKeys(*control, topic), false);
    if (result != 0) return result;
    char id[terv::pubsub::kLargestIdLength + 1] = {};
    request_.GetValue("id", id, terv::pubsub::kLargestIdLength);
    terv::pubsub::RecordRegistration(*control, storedMessageId_.View(), id);
    return AnswerErrorNumber();
}

int CTERVCliBase::DeregisterPublisher(MessageControl* control) {
    if (control == nullptr) return terv::kPublishNullArgument;
    const int result = CallSystem(terv::pubsub::DeregisterPublisherKeys(*control), false);
    return result != 0 ? result : AnswerErrorNumber();
}

// Of the operations that go through CallSystem, this one alone asks for the last key to be
// checked, so a key that cannot be written ends the call before anything is sent.
int CTERVCliBase::Publish(MessageControl* control, const char* topic, const char* message, int length) {
    if (Missing(topic)) return terv::kPublishNoTopic;
    if (control == nullptr || message == nullptr) return terv::kPublishNullArgument;
    const int result = CallSystem(terv::pubsub::PublishKeys(*control, topic, message, length), true);
    return result != 0 ? result : AnswerErrorNumber();
}

// Collects a publication by lending the object's answer state to the record for one ReplyReceive,
// then putting that state back.
int CTERVCliBase::ReceivePublication(MessageControl* control, char* buffer, int size) {
    if (control == nullptr || buffer == nullptr || size < 1) return terv::kPublishNullArgument;
    tagTERVConnectOption entry{};
    GetConnectOption(&entry);
    // The record's corrId is read as a server name here. An empty name, or one that differs from
    // the entry in use by more than ASCII case, ends the call before any state is changed.
    const std::string_view serverName = terv::FieldView(control->corrId, sizeof control->corrId);
    if (serverName.empty() ||
        !terv::EqualIgnoringAsciiCase(serverName, terv::FieldView(entry.serverName, sizeof entry.serverName)))
        return terv::kPublishOtherEntry;
    // ReplyReceive works on these members, so a half-read answer of an ordinary call could not be
    // continued if they were not saved. The request buffer is not saved: after a successful
    // receive it holds the publication.
    const int savedTimeout = timeout_;
    const int savedReplyComplete = replyComplete_;
    const terv::FixedText<27> savedMessageId = storedMessageId_;
    const terv::FixedText<27> savedCorrelationId = storedCorrelationId_;
    timeout_ = control->expiry;
    // With bit 0 still set from an earlier answer, ReplyReceive would return 1 without receiving
    // anything.
    replyComplete_ = 0;
    storedMessageId_.Set(terv::FieldView(control->msgId, 27));
    storedCorrelationId_.Clear();
    int result = ReplyReceive();
    if (result == 0) {
        // The last byte is reserved for the terminator: with size 10, byte 9 is set to 0 and
        // GetValue gets room for 9. When the receive fails, the caller's buffer is left untouched.
        buffer[size - 1] = '\0';
        result = request_.GetValue("message", buffer, size - 1);
    }
    // Reached on success and on failure alike; a return added between the saving and this point
    // would leave the subscription's ids in the object.
    timeout_ = savedTimeout;
    replyComplete_ = savedReplyComplete;
    storedMessageId_ = savedMessageId;
    storedCorrelationId_ = savedCorrelationId;
    return result;
}
