// Puts a publish request's publications on the subscribers' answer queues, each on
// the queue manager its address names (one connection per queue manager). Owned and
// used by one queue worker. tervd's own broker login goes to its own broker only: a
// subscriber's address names any host, and no other host learns the login. A relative
// "file:" path is taken from the folder of tervd's own file broker; a file that is not
// a queue file of the embedded broker gets nothing (none is ever created, no other
// database is written).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/AnswerChunkBatch.h"
#include "server/Log.h"
#include "server/PubSubDelivery.h"
#include "transport/MessageHeader.h"

namespace terv::server {

// Invariant: every queue handle in a Connection belongs to its handle; a lost
// connection is closed and dropped with its queues.
class PubSubSender {
public:
    // ownBroker and ownPort: tervd's --broker text and --port; brokerUser and
    // brokerPassword its login there.
    PubSubSender(const std::string& ownBroker, int ownPort, std::string brokerUser, std::string brokerPassword,
                 Log& log);
    ~PubSubSender();
    PubSubSender(const PubSubSender&) = delete;
    PubSubSender& operator=(const PubSubSender&) = delete;

    // Puts each publication as a complete one-package answer under its subscription's
    // message id, its chunks in one batch, with the publish answer's header (return
    // code 0, no login or transaction). A publication that cannot be put is logged and skipped. Returns
    // the number put.
    int Deliver(const MessageHeader& answerHeader, const PublicationDeliveries& deliveries, int defaultExpirySeconds);

    // The queue manager text a publication goes to: a relative "file:" path taken
    // from the folder of tervd's own file broker.
    std::string ResolvedHost(const std::string& host) const;

private:
    struct Connection {
        std::int32_t handle;
        std::map<std::string, std::int32_t> queues;
    };
    // The connection to that queue manager, made when needed; null when it cannot be.
    Connection* ConnectionTo(const std::string& host, int port);
    bool Put(const PublicationDelivery& delivery, const MessageHeader& header, int expirySeconds, std::int32_t* reason);
    void Drop(const std::string& key);

    // True when host and port name tervd's own Redis broker (as its --broker text does).
    bool IsOwnRedisBroker(const std::string& host, int port) const;

    std::string ownBroker_;
    int ownPort_;
    std::string fileFolder_;
    std::string brokerUser_;
    std::string brokerPassword_;
    Log& log_;
    std::map<std::string, Connection> connections_;
    // The chunks of the publication being put.
    AnswerChunkBatch chunkBatch_;
};

}  // namespace terv::server
