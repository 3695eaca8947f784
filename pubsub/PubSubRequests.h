// The five publish/subscribe requests to the server program "system": the keys each
// one writes, in the order they are written, and the updates of the application's
// MessageControl record after a successful call. Used by the client object, which
// writes the keys with SetValue and makes the call; this unit does no I/O and keeps
// no state between operations (the record carries it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "TERVCli.h"

namespace terv::pubsub {

constexpr const char* kSystemProgram = "system";
// The answer's subscription or publisher id is kept to this many characters.
constexpr int kLargestIdLength = 26;

struct RequestKey {
    const char* key;
    std::string value;
};
using RequestKeys = std::vector<RequestKey>;

RequestKeys SubscribeKeys(const MessageControl& control, std::string_view address, const char* topic,
                          const char* filter);
RequestKeys UnsubscribeKeys(const MessageControl& control);
RequestKeys RegisterPublisherKeys(const MessageControl& control, const char* topic);
RequestKeys DeregisterPublisherKeys(const MessageControl& control);
// "message" comes last: it is the only key whose write result is looked at.
RequestKeys PublishKeys(const MessageControl& control, const char* topic, const char* message, int length);

// After a successful Subscribe: sendTime, corrId (the server name, cut to 32
// characters), msgId (the subscribe request's message id) and id (cut to 26).
void RecordSubscription(MessageControl& control, std::int64_t now, std::string_view serverName,
                        std::string_view requestMessageId, std::string_view answerId);
// After a successful RegisterPublisher: msgId and id as for a subscription.
void RecordRegistration(MessageControl& control, std::string_view requestMessageId, std::string_view answerId);

}  // namespace terv::pubsub
