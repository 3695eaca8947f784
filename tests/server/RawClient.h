// A bare client for the server's end-to-end tests: builds request chunks with the
// shared header codec, puts them with the VMSG_* calls and gets the answer chunks by
// message id and sequence text, exactly as on the wire, with no client library in
// between. Every wait is bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/MessageHeader.h"

namespace terv::test {

struct RawAnswer {
    std::int32_t reason = 0;            // 0, or the middleware reason of the failed get
    std::vector<MessageHeader> chunks;  // the header of every answer chunk, in order
    std::string body;                   // the joined bodies
    // The header of the last chunk (the answer's codes and ids).
    const MessageHeader& Last() const { return chunks.back(); }
};

class RawClient {
public:
    RawClient(std::string broker, int port, std::string requestQueue, std::string answerQueue);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Connects to the broker (user and password: its login, empty for none) and
    // opens both queues.
    bool Connect(std::string* error, const std::string& user = "", const std::string& password = "");

    // A request header: kind, state, login number, user, the enciphered password of
    // user/password (its first 12 characters), program, transaction id.
    static MessageHeader MakeHeader(int kind, int state, int loginNumber, const std::string& user,
                                    const std::string& password, std::string_view program = "",
                                    std::string_view transactionId = "");

    // Puts header and body as chunks of at most 3958 body bytes (the middleware gives
    // the message id, written to *messageId). Returns the reason (0 on success).
    std::int32_t Send(const MessageHeader& header, std::string_view body, std::string* messageId);
    // Puts chunks as given (already with their headers): chunk 0 gets a new id, later
    // ones that id, sequence text "%d" of their position. afterPut, when given, runs
    // after each put with the chunk's position (a test's pause between two chunks).
    std::int32_t SendChunks(const std::vector<std::string>& chunks, std::string* messageId,
                            const std::function<void(std::size_t)>& afterPut = {});
    // Gets the answer's chunks 0, 1, ... until one carries the last flag.
    RawAnswer Receive(const std::string& messageId, int waitSeconds = 20);
    // Gets one package as a client does: chunks firstSequence, firstSequence + 1, ...
    // until one carries the last flag or the batch mark.
    RawAnswer ReceivePackage(const std::string& messageId, int firstSequence, int waitSeconds = 20);
    // Takes every chunk of that message id still on the answer queue (no wait) and
    // returns how many there were.
    int TakeWaiting(const std::string& messageId);
    // Send then Receive.
    RawAnswer Call(const MessageHeader& header, std::string_view body, int waitSeconds = 20);

    // Logs in as user/password; the login number, or 0 when refused.
    int Login(const std::string& user, const std::string& password);

    // Through the program "system", logged in as user/password: subscribes to `topic`
    // with the subscriber address `address`, registers as the topic's publisher and
    // publishes `message`. The subscription's message id (its publications go under
    // it), or empty when the subscription or registration was refused; *published gets
    // the publish answer's body.
    std::string SubscribeAndPublish(int loginNumber, const std::string& user, const std::string& password,
                                    const std::string& address, const std::string& topic, const std::string& message,
                                    std::string* published);

private:
    std::string broker_;
    int port_;
    std::string requestQueueName_;
    std::string answerQueueName_;
    std::int32_t connection_ = -1;
    std::int32_t requestQueue_ = -1;
    std::int32_t answerQueue_ = -1;
};

// The subscriber address text of user/password for a queue manager and answer queue:
// "host,port,user,<the first 42 characters of the enciphered password>,answerQueue".
std::string SubscriberAddress(const std::string& host, int port, const std::string& user, const std::string& password,
                              const std::string& answerQueue);

// The request chunks of header and body, each at most 3958 body bytes as a client
// puts them (or at most maxChunkBody, for a chunk longer than a client's).
std::vector<std::string> MakeRequestChunks(const MessageHeader& header, std::string_view body,
                                           std::size_t maxChunkBody = kMaxRequestChunkBody);

}  // namespace terv::test
