/*
 * Plays a client of the server by hand, so that tests control and see the single chunks of a
 * request and its answer. Connect must succeed first, as sending and receiving use the handles it
 * stores. A request goes from MakeHeader through MakeRequestChunks to SendChunks, which hands back
 * the message id the middleware gave. That id is the key to the answer: Receive collects packages
 * under it until the last chunk, and TakeWaiting counts what is left. Call joins both halves, and
 * Login and SubscribeAndPublish build on them.
 */
#include "tests/server/RawClient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/tervcrypt/tervcrypt.h"
#include "transport/Chunking.h"
#include "transport/vmsgapi.h"

namespace terv::test {
namespace {

// A name longer than the descriptor's field is cut to the field's size rather than written past
// it.
VmsgObjectDescriptor QueueDescriptor(const std::string& name) {
    VmsgObjectDescriptor descriptor = MakeVmsgObjectDescriptor(nullptr);
    std::memcpy(descriptor.queueName, name.data(), std::min(name.size(), kVmsgQueueNameSize));
    return descriptor;
}

}  // namespace

// Stores the names and nothing more; the broker is first contacted in Connect.
RawClient::RawClient(std::string broker, int port, std::string requestQueue, std::string answerQueue)
    : broker_(std::move(broker)),
      port_(port),
      requestQueueName_(std::move(requestQueue)),
      answerQueueName_(std::move(answerQueue)) {}

// Runs also after a Connect that failed while opening a queue, since the connection handle is set
// by then. The outcome is ignored because a destructor has nobody to report it to.
RawClient::~RawClient() {
    if (connection_ != kVmsgNoHandle) {
        std::int32_t completion = 0;
        std::int32_t reason = 0;
        VMSG_Disconn(&connection_, nullptr, &completion, &reason);
    }
}

// The opens need the connection handle, so the order is fixed, and the first failure ends the
// attempt. *error is written on failure and left alone on success.
bool RawClient::Connect(std::string* error, const std::string& user, const std::string& password) {
    std::int32_t completion = 0;
    std::int32_t reason = 0;
    VMSG_Connect(1, broker_.c_str(), port_, user.c_str(), password.c_str(), "", "", &connection_, &completion, &reason);
    if (completion == kVmsgFailed) {
        *error = "connect: " + std::to_string(reason);
        return false;
    }
    const VmsgObjectDescriptor request = QueueDescriptor(requestQueueName_);
    VMSG_Open(connection_, &request, kVmsgOpenOptions, &requestQueue_, &completion, &reason);
    if (completion == kVmsgFailed) {
        *error = "open request queue: " + std::to_string(reason);
        return false;
    }
    const VmsgObjectDescriptor answer = QueueDescriptor(answerQueueName_);
    VMSG_Open(connection_, &answer, kVmsgOpenOptions, &answerQueue_, &completion, &reason);
    if (completion == kVmsgFailed) {
        *error = "open answer queue: " + std::to_string(reason);
        return false;
    }
    return true;
}

// The body length is not set here; MakeRequestChunks fills it in once the body is known.
MessageHeader RawClient::MakeHeader(int kind, int state, int loginNumber, const std::string& user,
                                    const std::string& password, std::string_view program,
                                    std::string_view transactionId) {
    MessageHeader header;
    header.formatNumber = 1;
    header.requestKind = kind;
    header.transactionState = state;
    header.loginNumber = loginNumber;
    header.adapterAddress.Set("0A1B2C3D4E5F");
    header.userName.Set(user);
    char enciphered[33] = {};
    // Enciphers to 32 characters, of which the header takes the first 12; a subscriber address
    // takes 42.
    EncryptPassword(user.c_str(), password.c_str(), enciphered, 32);
    header.password.Set(std::string_view(enciphered, 12));
    header.programName.Set(std::string(program));
    header.transactionId.Set(std::string(transactionId));
    header.callTag.Set("tag-0001");
    return header;
}

// The address, topic and message go into the request text unescaped, so callers must pass values
// without characters such as "&" that have a meaning there.
std::string RawClient::SubscribeAndPublish(int loginNumber, const std::string& user, const std::string& password,
                                           const std::string& address, const std::string& topic,
                                           const std::string& message, std::string* published) {
    const MessageHeader system = MakeHeader(2, 0, loginNumber, user, password, "system");
    // Send and Receive are used instead of Call because the message id is needed afterwards and
    // Call does not return it. The "&" in the compared prefix makes sure that the whole number is
    // 0.
    const auto accepted = [&](const std::string& body, std::string* messageId) {
        return Send(system, body, messageId) == 0 && Receive(*messageId).body.rfind("_ERRNO=0&", 0) == 0;
    };
    std::string subscription, registration;
    // The registration is sent after the subscription was accepted; if either is refused,
    // *published stays untouched.
    if (!accepted("function=subscribe&expiry=0&flags=0&msgid=&initstring=" + address + "&topic=" + topic +
                      "&filter=&trigger=",
                  &subscription) ||
        !accepted("function=registerpublisher&topic=" + topic + "&expiry=0", &registration))
        return {};
    *published = Call(system, "function=publish&expiry=0&priority=4&topic=" + topic + "&length=" +
                                  std::to_string(message.size()) + "&message=" + message + "&msgid=" + registration)
                     .body;
    return subscription;
}

std::string SubscriberAddress(const std::string& host, int port, const std::string& user, const std::string& password,
                              const std::string& answerQueue) {
    char enciphered[43] = {};
    EncryptPassword(user.c_str(), password.c_str(), enciphered, 42);
    return host + "," + std::to_string(port) + "," + user + "," + enciphered + "," + answerQueue;
}

std::vector<std::string> MakeRequestChunks(const MessageHeader& header, std::string_view body,
                                           std::size_t maxChunkBody) {
    char written[kHeaderSize];
    MessageHeader values = header;
    // The length of the whole body, the same in the header handed to WriteChunk for each chunk. A
    // body of 8000 bytes with 3958 per chunk is split into 3958, 3958 and 84.
    values.bodyLength = static_cast<int>(body.size());
    WriteHeader(values, written);
    std::vector<std::string> chunks;
    std::string out(kHeaderSize + maxChunkBody, '\0');
    const std::size_t count = ChunkCount(body.size(), maxChunkBody);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = WriteChunk(written, body, i, maxChunkBody, out);
        // Copies the bytes, because out is reused for the next chunk; length leaves out the unused
        // rest after a short one.
        chunks.emplace_back(out.data(), length);
    }
    return chunks;
}

std::int32_t RawClient::SendChunks(const std::vector<std::string>& chunks, std::string* messageId,
                                   const std::function<void(std::size_t)>& afterPut) {
    // Starts empty and takes the middleware's id from the first put; the following descriptors get
    // it from here, which ties the chunks together as one message.
    char id[kVmsgMessageIdSize] = {};
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        VmsgMessageDescriptor descriptor = MakeVmsgMessageDescriptor();
        descriptor.putMark = 1;
        descriptor.expiry = 60000;
        std::memcpy(descriptor.messageId, id, sizeof id);
        std::snprintf(descriptor.sequenceText, kVmsgSequenceTextSize, "%zu", i);
        std::memcpy(descriptor.replyQueue, answerQueueName_.data(),
                    std::min(answerQueueName_.size(), kVmsgQueueNameSize));
        // Exactly the ten characters, without the ending zero.
        std::memcpy(descriptor.clientIdentity, "raw-client", 10);
        VmsgPutOptions options = MakeVmsgPutOptions();
        options.options = i == 0 ? kVmsgPutNewMessageId : 0;
        options.timeout = 60;
        std::int32_t completion = 0;
        std::int32_t reason = 0;
        VMSG_Put(connection_, requestQueue_, &descriptor, &options, static_cast<std::int32_t>(chunks[i].size()),
                 chunks[i].data(), &completion, &reason);
        // Chunks already put stay on the queue, and *messageId is not written.
        if (completion == kVmsgFailed) return reason;
        std::memcpy(id, descriptor.messageId, sizeof id);
        if (afterPut) afterPut(i);
    }
    *messageId = std::string(id, strnlen(id, sizeof id));
    return 0;
}

std::int32_t RawClient::Send(const MessageHeader& header, std::string_view body, std::string* messageId) {
    return SendChunks(MakeRequestChunks(header, body), messageId);
}

namespace {

// One get from the answer queue by message id (and sequence text when sequence is 0
// or more) into buffer; the middleware's reason, 0 when a chunk was taken.
std::int32_t GetChunk(std::int32_t connection, std::int32_t queue, const std::string& messageId, int sequence,
                      int waitSeconds, std::vector<char>& buffer, std::int32_t* length) {
    VmsgMessageDescriptor descriptor = MakeVmsgMessageDescriptor();
    std::memcpy(descriptor.messageId, messageId.data(), std::min(messageId.size(), kVmsgMessageIdSize));
    VmsgGetOptions options = MakeVmsgGetOptions();
    options.wait = waitSeconds;
    options.matchBits = kVmsgMatchMessageId;
    // A negative sequence leaves the sequence text out of the match, so any chunk with the message
    // id will do.
    if (sequence >= 0) {
        std::snprintf(descriptor.sequenceText, kVmsgSequenceTextSize, "%d", sequence);
        options.matchBits |= kVmsgMatchSequenceText;
    }
    std::int32_t completion = 0;
    std::int32_t reason = 0;
    VMSG_Get(connection, queue, &descriptor, &options, static_cast<std::int32_t>(buffer.size()), buffer.data(), length,
             &completion, &reason);
    // A failure without a reason becomes -1, so that 0 means a chunk was taken.
    return completion == kVmsgFailed ? (reason != 0 ? reason : -1) : 0;
}

}  // namespace

// waitSeconds applies to each chunk's get, not to the answer as a whole. On a failure, the chunks
// and body received so far are returned along with the reason.
RawAnswer RawClient::Receive(const std::string& messageId, int waitSeconds) {
    RawAnswer answer;
    // Bounded: an answer never has more chunks than this in the tests.
    for (int sequence = 0; sequence < 100000;) {
        RawAnswer package = ReceivePackage(messageId, sequence, waitSeconds);
        answer.reason = package.reason;
        answer.chunks.insert(answer.chunks.end(), package.chunks.begin(), package.chunks.end());
        answer.body += package.body;
        // The reason is tested first because a failed package may have no chunks, and Last() needs
        // one. A package without a failure has at least the chunk that ended it.
        if (package.reason != 0 || (answer.Last().chunkFlags & kChunkFlagLast) != 0) return answer;
        // Sequence numbers run on across packages: after chunks 0 to 2 the next package starts at
        // 3.
        sequence += static_cast<int>(package.chunks.size());
    }
    answer.reason = -2;
    return answer;
}

RawAnswer RawClient::ReceivePackage(const std::string& messageId, int firstSequence, int waitSeconds) {
    RawAnswer answer;
    std::vector<char> buffer(kVmsgMaximumMessageLength);
    for (int sequence = firstSequence; sequence < firstSequence + 100000; ++sequence) {
        std::int32_t length = 0;
        const std::int32_t reason =
            GetChunk(connection_, answerQueue_, messageId, sequence, waitSeconds, buffer, &length);
        if (reason != 0) {
            answer.reason = reason;
            return answer;
        }
        const std::span<const char> taken(buffer.data(), static_cast<std::size_t>(length));
        ReceivedChunk chunk;
        // A chunk that cannot be read or whose checksum is wrong ends the package with -1 and is
        // not added.
        if (ReadReceivedChunk(taken, chunk) != 0 || !ChecksumMatches(taken)) {
            answer.reason = -1;
            return answer;
        }
        answer.chunks.push_back(chunk.header);
        answer.body.append(chunk.body.data(), chunk.body.size());
        if ((chunk.header.chunkFlags & (kChunkFlagLast | kChunkFlagBatchMark)) != 0) return answer;
    }
    // -2 means that the limit of chunks was reached without an ending flag.
    answer.reason = -2;
    return answer;
}

// Counts until a get fails; with a wait of 0 that happens at once when nothing is left.
int RawClient::TakeWaiting(const std::string& messageId) {
    std::vector<char> buffer(kVmsgMaximumMessageLength);
    int taken = 0;
    std::int32_t length = 0;
    while (GetChunk(connection_, answerQueue_, messageId, -1, 0, buffer, &length) == 0) ++taken;
    return taken;
}

RawAnswer RawClient::Call(const MessageHeader& header, std::string_view body, int waitSeconds) {
    std::string messageId;
    const std::int32_t reason = Send(header, body, &messageId);
    if (reason != 0) {
        // An answer with a reason and no chunks, so callers must look at reason before using
        // Last().
        RawAnswer failed;
        failed.reason = reason;
        return failed;
    }
    return Receive(messageId, waitSeconds);
}

int RawClient::Login(const std::string& user, const std::string& password) {
    const RawAnswer answer = Call(MakeHeader(0, 0, 0, user, password), "");
    // The empty check must come before Last(). A failed send or get gives 0 just as a refusal
    // does.
    if (answer.reason != 0 || answer.chunks.empty() || answer.Last().returnCode != 0) return 0;
    return answer.Last().loginNumber;
}

}  // namespace terv::test
