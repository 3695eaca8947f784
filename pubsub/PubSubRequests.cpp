/*
 * Turns a MessageControl record and the call's arguments into ordered key lists, and writes the
 * results of a successful call back into the same record. The id that a Record function stores is
 * the one the later unsubscribe or deregister list sends, so the same record must be carried from
 * one call to the next. Values are copied into strings of their own, so a finished list no longer
 * depends on the record.
 */
#include "pubsub/PubSubRequests.h"

#include "util/FixedText.h"

namespace terv::pubsub {
namespace {

std::string Decimal(std::int32_t value) { return std::to_string(value); }

std::string MessageIdOf(const MessageControl& control) {
    return std::string(FieldView(control.msgId, sizeof control.msgId));
}

std::string IdOf(const MessageControl& control) { return std::string(FieldView(control.id, sizeof control.id)); }

}  // namespace

// topic and filter are turned into strings directly, so neither may be null. The msgid sent is the
// one the record holds now; RecordSubscription replaces it afterwards.
RequestKeys SubscribeKeys(const MessageControl& control, std::string_view address, const char* topic,
                          const char* filter) {
    return {
        {"function", "subscribe"},
        {"expiry", Decimal(control.expiry)},
        {"flags", Decimal(control.flags)},
        {"msgid", MessageIdOf(control)},
        {"initstring", std::string(address)},
        {"topic", topic},
        {"filter", filter},
        {"trigger", ""},
    };
}

// The id alone names the subscription, so it must still be the one RecordSubscription stored.
RequestKeys UnsubscribeKeys(const MessageControl& control) {
    return {{"function", "unsubscribe"}, {"id", IdOf(control)}};
}

RequestKeys RegisterPublisherKeys(const MessageControl& control, const char* topic) {
    return {
        {"function", "registerpublisher"},   {"topic", topic},
        {"expiry", Decimal(control.expiry)}, {"flags", Decimal(control.flags)},
        {"msgid", MessageIdOf(control)},
    };
}

RequestKeys DeregisterPublisherKeys(const MessageControl& control) {
    return {
        {"function", "deregisterpublisher"}, {"expiry", Decimal(control.expiry)},
        {"flags", Decimal(control.flags)},   {"id", IdOf(control)},
        {"msgid", MessageIdOf(control)},
    };
}

RequestKeys PublishKeys(const MessageControl& control, const char* topic, const char* message, int length) {
    return {
        {"function", "publish"},
        {"expiry", Decimal(control.expiry)},
        {"flags", Decimal(control.flags)},
        {"msgid", MessageIdOf(control)},
        {"priority", Decimal(control.priority)},
        {"topic", topic},
        {"length", Decimal(length)},
        {"message", message},
    };
}

// The views must not point into control: corrId is overwritten before the two ids are read.
void RecordSubscription(MessageControl& control, std::int64_t now, std::string_view serverName,
                        std::string_view requestMessageId, std::string_view answerId) {
    control.sendTime = now;
    CopyCut(control.corrId, sizeof control.corrId, serverName);
    RecordRegistration(control, requestMessageId, answerId);
}

// An answer id of 30 characters keeps its first 26; an empty one is passed on as empty.
void RecordRegistration(MessageControl& control, std::string_view requestMessageId, std::string_view answerId) {
    CopyCut(control.msgId, sizeof control.msgId, requestMessageId);
    CopyCut(control.id, sizeof control.id, answerId.substr(0, kLargestIdLength));
}

}  // namespace terv::pubsub
