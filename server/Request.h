// One request as the request handler takes it: the joined header and body, and the
// address its answer goes to. Built by the queue worker (or a test); plain data that
// never holds a resource.
#pragma once

#include <string>

#include "transport/MessageHeader.h"

namespace terv::server {

struct Request {
    MessageHeader header;
    std::string body;
    // Where its answer goes: the request's message id and reply queue (empty for a
    // request that came without queues; its answer is then never recorded), and the
    // sender's identity that the answer's chunks carry back.
    std::string messageId;
    std::string replyQueue;
    std::string clientIdentity;
};

}  // namespace terv::server
