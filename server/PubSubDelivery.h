// One publication to put on a subscriber's answer queue: what the program "system"
// hands, through the request handler's answer, to the queue worker, which puts it
// after the publish request's own answer is built. Plain data; no I/O here.
#pragma once

#include <string>
#include <vector>

#include "pubsub/SubscriberAddress.h"
#include "transport/MessageHeader.h"

namespace terv::server {

// A publication's body fits one answer package: the chunks up to the first batch mark.
constexpr std::size_t kLargestPublicationBody = 8 * kMaxAnswerChunkBody;

struct PublicationDelivery {
    // Where it goes: the queue manager and answer queue of the subscriber address.
    pubsub::SubscriberAddress address;
    // The subscription's message id (that of its subscribe request); the publication
    // travels under it as one complete answer package, its chunks numbered from "0".
    std::string messageId;
    // The answer body: "_ERRNO", "_ERRMSG", "id", "topic", "message", ...
    std::string body;
    // Seconds the publication waits on the queue; 0 the server's answer expiry.
    int expirySeconds = 0;
};

using PublicationDeliveries = std::vector<PublicationDelivery>;

}  // namespace terv::server
