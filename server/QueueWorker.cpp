#include "server/QueueWorker.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "server/AnswerPackages.h"
#include "server/RequestAssembler.h"
#include "util/FixedText.h"

namespace terv::server {
namespace {

// The wait of a get for a first chunk: how soon a worker sees the stop flag.
constexpr int kFirstChunkWaitSeconds = 1;
constexpr std::int32_t kNoMessage = static_cast<std::int32_t>(VmsgReason::NoMessageAvailable);
constexpr std::int32_t kTruncated = static_cast<std::int32_t>(VmsgReason::TruncatedMessageKept);

std::string Field(const char* field, std::size_t width) { return std::string(FieldView(field, width)); }

// The descriptor that opens the queue of that name (at most 32 characters, no NUL needed).
VmsgObjectDescriptor QueueDescriptor(const std::string& name) {
    VmsgObjectDescriptor descriptor = MakeVmsgObjectDescriptor(nullptr);
    std::memcpy(descriptor.queueName, name.data(), std::min(name.size(), kVmsgQueueNameSize));
    return descriptor;
}

std::string ReasonText(std::int32_t reason) { return std::to_string(reason) + " (" + VmsgReasonText(reason) + ")"; }

}  // namespace

QueueWorker::QueueWorker(int number, RequestHandler& handler, BrokerAddress broker, WorkerSettings settings, Log& log,
                         const std::atomic<bool>& stopping)
    : number_(number),
      handler_(handler),
      broker_(std::move(broker)),
      settings_(std::move(settings)),
      log_(log),
      stopping_(stopping),
      publications_(broker_.host, broker_.user, broker_.password, log) {}

QueueWorker::~QueueWorker() { Disconnect(); }

bool QueueWorker::Connect(std::string* error) {
    Disconnect();
    std::int32_t completion = 0;
    std::int32_t reason = 0;
    VMSG_Connect(1, broker_.host.c_str(), broker_.port, broker_.user.c_str(), broker_.password.c_str(), "", "",
                 &connection_, &completion, &reason);
    if (completion == kVmsgFailed) {
        connection_ = kVmsgNoHandle;
        *error = "cannot connect to the broker: " + ReasonText(reason);
        return false;
    }
    const VmsgObjectDescriptor queue = QueueDescriptor(settings_.requestQueue);
    VMSG_Open(connection_, &queue, kVmsgOpenOptions, &requestQueue_, &completion, &reason);
    if (completion == kVmsgFailed) {
        *error = "cannot open the request queue " + settings_.requestQueue + ": " + ReasonText(reason);
        Disconnect();
        return false;
    }
    return true;
}

void QueueWorker::Disconnect() {
    if (connection_ != kVmsgNoHandle) {
        std::int32_t completion = 0;
        std::int32_t reason = 0;
        VMSG_Disconn(&connection_, nullptr, &completion, &reason);
    }
    connection_ = kVmsgNoHandle;
    requestQueue_ = kVmsgNoHandle;
    answerQueues_.clear();
}

void QueueWorker::Reconnect() {
    // Bounded: one attempt a second until it works or the server stops.
    while (!stopping_.load()) {
        std::string error;
        if (Connect(&error)) {
            log_.Info("worker " + std::to_string(number_) + ": connected again");
            return;
        }
        log_.Error("worker " + std::to_string(number_) + ": " + error);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

std::int32_t QueueWorker::Get(std::int32_t matchBits, const char* messageId, int sequence, int wait, Taken& taken) {
    std::int32_t capacity = kVmsgMaximumMessageLength;
    // A message longer than the buffer stays on the queue; take it once more with
    // room for all of it (up to the largest a put takes), so that it cannot block the
    // queue, and let the checks refuse it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        taken.descriptor = MakeVmsgMessageDescriptor();
        if (messageId != nullptr) std::memcpy(taken.descriptor.messageId, messageId, kVmsgMessageIdSize);
        std::snprintf(taken.descriptor.sequenceText, kVmsgSequenceTextSize, "%d", sequence);
        VmsgGetOptions options = MakeVmsgGetOptions();
        options.wait = wait;
        options.matchBits = matchBits;
        taken.data.resize(static_cast<std::size_t>(capacity));
        std::int32_t length = 0;
        std::int32_t completion = 0;
        std::int32_t reason = 0;
        VMSG_Get(connection_, requestQueue_, &taken.descriptor, &options, capacity, taken.data.data(), &length,
                 &completion, &reason);
        if (completion != kVmsgFailed) {
            taken.data.resize(static_cast<std::size_t>(length));
            return 0;
        }
        if (reason != kTruncated || length <= capacity || length > kVmsgMaximumPutLength) return reason;
        capacity = length;
    }
    return kTruncated;
}

void QueueWorker::Run() {
    while (!stopping_.load()) {
        if (connection_ == kVmsgNoHandle) Reconnect();
        if (stopping_.load()) break;
        Taken first;
        const std::int32_t reason = Get(kVmsgMatchSequenceText, nullptr, 0, kFirstChunkWaitSeconds, first);
        if (reason == kNoMessage) continue;
        if (reason != 0) {
            log_.Error("worker " + std::to_string(number_) + ": get failed: " + ReasonText(reason));
            if (VmsgIsConnectionLost(reason))
                Disconnect();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        ServeOne(first);
    }
}

void QueueWorker::ServeOne(const Taken& first) {
    RequestAssembler assembler(settings_.maxRequestBytes);
    RequestAssembler::Status status = assembler.Add(first.data);
    Taken next;
    while (status == RequestAssembler::Status::NeedMore) {
        const std::int32_t reason = Get(kVmsgMatchMessageId | kVmsgMatchSequenceText, first.descriptor.messageId,
                                        assembler.NextSequence(), settings_.chunkWaitSeconds, next);
        if (reason != 0) {
            log_.Error("worker " + std::to_string(number_) + ": chunk " + std::to_string(assembler.NextSequence()) +
                       " of a request: " + ReasonText(reason));
            if (VmsgIsConnectionLost(reason)) {
                Disconnect();
                Reconnect();
            }
            break;
        }
        status = assembler.Add(next.data);
    }
    const std::string messageId = Field(first.descriptor.messageId, kVmsgMessageIdSize);
    Answer answer;
    if (status == RequestAssembler::Status::Complete) {
        Request request = assembler.TakeRequest();
        request.messageId = messageId;
        request.replyQueue = Field(first.descriptor.replyQueue, kVmsgQueueNameSize);
        answer = handler_.Handle(request, database_);
    } else if (status == RequestAssembler::Status::Refused) {
        answer = handler_.Refuse(assembler.FirstHeader(), assembler.RefusalCode(), assembler.RefusalDetail());
    } else {
        answer = handler_.Refuse(assembler.FirstHeader(), ServerCode::IncompleteRequest,
                                 "chunk " + std::to_string(assembler.NextSequence()));
    }
    log_.Info("worker " + std::to_string(number_) + ": request " + messageId + " kind " +
              std::to_string(assembler.FirstHeader().requestKind) + " program '" +
              std::string(answer.header.programName.View()) + "': return code " +
              std::to_string(answer.header.returnCode));
    // Publications first: when the publisher has its answer, they are on the queues.
    if (!answer.deliveries.empty())
        publications_.Deliver(answer.header, answer.deliveries, settings_.answerExpirySeconds);
    const bool sent = SendAnswer(first, answer);
    if (!handler_.FinishAnswer(answer, database_, sent))
        log_.Error("worker " + std::to_string(number_) + ": request " + messageId + ": work not kept");
}

std::int32_t QueueWorker::AnswerQueue(const std::string& name, std::int32_t* reason) {
    const auto found = answerQueues_.find(name);
    if (found != answerQueues_.end()) return found->second;
    std::int32_t queue = kVmsgNoHandle;
    std::int32_t completion = 0;
    const VmsgObjectDescriptor descriptor = QueueDescriptor(name);
    VMSG_Open(connection_, &descriptor, kVmsgOpenOptions, &queue, &completion, reason);
    if (completion == kVmsgFailed) return kVmsgNoHandle;
    answerQueues_.emplace(name, queue);
    return queue;
}

bool QueueWorker::PutChunk(std::int32_t queue, const Taken& first, int sequence, std::span<const char> chunk,
                           std::int32_t* reason) {
    VmsgMessageDescriptor descriptor = MakeVmsgMessageDescriptor();
    descriptor.putMark = 1;
    descriptor.expiry = settings_.answerExpirySeconds * 1000;
    std::memcpy(descriptor.messageId, first.descriptor.messageId, kVmsgMessageIdSize);
    std::snprintf(descriptor.sequenceText, kVmsgSequenceTextSize, "%d", sequence);
    std::memcpy(descriptor.clientIdentity, first.descriptor.clientIdentity, kVmsgClientIdentitySize);
    descriptor.messageLength = static_cast<std::int32_t>(chunk.size());
    VmsgPutOptions options = MakeVmsgPutOptions();
    options.timeout = settings_.answerExpirySeconds;
    std::int32_t completion = 0;
    VMSG_Put(connection_, queue, &descriptor, &options, static_cast<std::int32_t>(chunk.size()), chunk.data(),
             &completion, reason);
    return completion != kVmsgFailed;
}

bool QueueWorker::SendAnswer(const Taken& first, const Answer& answer) {
    for (const PendingAnswer& dropped : answer.dropped) Drain(dropped);
    const std::string replyQueue = Field(first.descriptor.replyQueue, kVmsgQueueNameSize);
    if (replyQueue.empty()) {
        log_.Error("worker " + std::to_string(number_) + ": request without a reply queue; answer dropped");
        return false;
    }
    std::vector<std::string_view> packages{answer.body};
    packages.insert(packages.end(), answer.laterPackages.begin(), answer.laterPackages.end());
    AnswerChunkWriter chunks(answer.header, std::move(packages));
    bool dropped = false;
    bool sent = true;
    for (std::size_t index = 0; index < chunks.Count() && !dropped; ++index) {
        const std::span<const char> chunk = chunks.Chunk(index);
        bool put = false;
        std::int32_t reason = 0;
        // A lost connection is rebuilt once and the chunk put again; a chunk that
        // cannot be put ends the answer (the client's wait runs out).
        for (int attempt = 0; attempt < 2 && !put; ++attempt) {
            const std::int32_t queue = AnswerQueue(replyQueue, &reason);
            put = queue != kVmsgNoHandle && PutChunk(queue, first, static_cast<int>(index), chunk, &reason);
            if (!put && VmsgIsConnectionLost(reason)) {
                Disconnect();
                Reconnect();
            } else if (!put) {
                break;
            }
        }
        if (!put) {
            log_.Error("worker " + std::to_string(number_) + ": answer chunk " + std::to_string(index) + " to " +
                       replyQueue + " not put: " + ReasonText(reason));
            sent = false;
            break;
        }
        // Between packages: a client that closed the cursor or cancelled wants no more.
        if (answer.recorded && chunks.EndsPackage(index) && index + 1 < chunks.Count())
            dropped = handler_.AnswerDropped(*answer.recorded, database_);
    }
    if (!answer.recorded) return sent;
    if (dropped || !handler_.AnswerSent(*answer.recorded, database_)) {
        Drain(*answer.recorded);
        handler_.ForgetAnswer(*answer.recorded, database_);
    }
    return sent;
}

void QueueWorker::Drain(const PendingAnswer& pending) {
    std::int32_t reason = 0;
    const std::int32_t queue = AnswerQueue(pending.answerQueue, &reason);
    if (queue == kVmsgNoHandle) {
        log_.Error("worker " + std::to_string(number_) + ": cannot open " + pending.answerQueue +
                   " to drop an answer: " + ReasonText(reason));
        return;
    }
    std::vector<char> buffer(kVmsgMaximumMessageLength);
    int taken = 0;
    while (true) {
        VmsgMessageDescriptor descriptor = MakeVmsgMessageDescriptor();
        std::memcpy(descriptor.messageId, pending.messageId.data(),
                    std::min(pending.messageId.size(), kVmsgMessageIdSize));
        VmsgGetOptions options = MakeVmsgGetOptions();
        options.wait = 0;
        options.matchBits = kVmsgMatchMessageId;
        std::int32_t length = 0;
        std::int32_t completion = 0;
        VMSG_Get(connection_, queue, &descriptor, &options, static_cast<std::int32_t>(buffer.size()), buffer.data(),
                 &length, &completion, &reason);
        if (completion == kVmsgFailed) break;
        ++taken;
    }
    if (reason != kNoMessage)
        log_.Error("worker " + std::to_string(number_) + ": dropping answer " + pending.messageId + ": " +
                   ReasonText(reason));
    log_.Info("worker " + std::to_string(number_) + ": dropped " + std::to_string(taken) + " chunks of answer " +
              pending.messageId);
}

}  // namespace terv::server
