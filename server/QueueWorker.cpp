#include "server/QueueWorker.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "server/Peers.h"
#include "server/RequestAssembler.h"
#include "server/Sessions.h"
#include "util/FixedText.h"

namespace terv::server {
namespace {

// The get of a request's first chunk: any message id, sequence text "0"; its wait is
// how soon a worker sees the stop flag.
constexpr std::int32_t kFirstChunkMatch = kVmsgMatchSequenceText;
constexpr int kFirstChunkWaitSeconds = 1;
constexpr std::int32_t kNoMessage = static_cast<std::int32_t>(VmsgReason::NoMessageAvailable);
constexpr std::int32_t kTruncated = static_cast<std::int32_t>(VmsgReason::TruncatedMessageKept);

// Request chunks asked for in one batched get: as many as the client puts in one
// batch (QueueTransport), so that each get takes one put batch whole while the client
// puts the next, and few of the items asked for find nothing (the middleware still
// fetches each of them). Asking past the last chunk finds nothing and ends the batch.
constexpr std::size_t kRequestChunkBatch = 64;
// A request chunk as the client puts it; a longer one is taken alone (Get).
constexpr std::size_t kRequestChunkCapacity = kHeaderSize + kMaxRequestChunkBody;
// Answer chunks put in one batch: a package (8 chunks by default), or slices of this
// many chunks of a longer package.
constexpr std::size_t kLargestAnswerChunkBatch = 64;

std::string Field(const char* field, std::size_t width) { return std::string(FieldView(field, width)); }

// True for a request chunk that carries the last-chunk flag, and for one too short to
// have a header, after which nothing more of its request can be recognised.
bool EndsRequest(std::span<const char> chunk) {
    return chunk.size() < kHeaderSize ||
           (ReadNumberField(chunk.data(), header_field::kChunkFlags) & kChunkFlagLast) != 0;
}

// The descriptor that opens the queue of that name (at most 32 characters, no NUL needed).
VmsgObjectDescriptor QueueDescriptor(const std::string& name) {
    VmsgObjectDescriptor descriptor = MakeVmsgObjectDescriptor(nullptr);
    std::memcpy(descriptor.queueName, name.data(), std::min(name.size(), kVmsgQueueNameSize));
    return descriptor;
}

// What a get asks for besides its match bits: the message id (none: the descriptor's
// own) and the sequence text.
VmsgMessageDescriptor MatchDescriptor(const char* messageId, int sequence) {
    VmsgMessageDescriptor descriptor = MakeVmsgMessageDescriptor();
    if (messageId != nullptr) std::memcpy(descriptor.messageId, messageId, kVmsgMessageIdSize);
    std::snprintf(descriptor.sequenceText, kVmsgSequenceTextSize, "%d", sequence);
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
      publications_(broker_.host, broker_.port, broker_.user, broker_.password, log) {}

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
    openedQueues_.clear();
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
        taken.descriptor = MatchDescriptor(messageId, sequence);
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
        // The requests set aside for the write turn go before new ones.
        if (ServeSetAside()) continue;
        Taken first;
        const std::int32_t reason = Get(kFirstChunkMatch, nullptr, 0, kFirstChunkWaitSeconds, first);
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
    // What is still set aside is answered (refused, the server is stopping) if it can be.
    while (connection_ != kVmsgNoHandle && ServeSetAside()) {}
}

bool QueueWorker::ServeSetAside() {
    Request request;
    std::optional<Answer> answer = handler_.ServeSetAside(database_, &request);
    if (!answer) return false;
    Send(request, *answer);
    return true;
}

std::int32_t QueueWorker::GetLaterChunks(const char* messageId, int sequence,
                                         std::vector<std::span<const char>>* chunks) {
    chunks->clear();
    const std::size_t count = kRequestChunkBatch;
    chunkBatch_.resize(count * kRequestChunkCapacity);
    VmsgGetOptions options = MakeVmsgGetOptions();
    options.wait = settings_.chunkWaitSeconds;
    options.matchBits = kVmsgMatchMessageId | kVmsgMatchSequenceText;
    std::vector<VmsgMessageDescriptor> descriptors(count, MakeVmsgMessageDescriptor());
    std::vector<VmsgGetItem> items(count);
    for (std::size_t index = 0; index < count; ++index) {
        std::memcpy(descriptors[index].messageId, messageId, kVmsgMessageIdSize);
        std::snprintf(descriptors[index].sequenceText, kVmsgSequenceTextSize, "%d", sequence + static_cast<int>(index));
        items[index] = VmsgGetItem{&descriptors[index],
                                   &options,
                                   static_cast<std::int32_t>(kRequestChunkCapacity),
                                   chunkBatch_.data() + index * kRequestChunkCapacity,
                                   0,
                                   0,
                                   0};
    }
    std::int32_t taken = 0;
    std::int32_t completion = 0;
    std::int32_t reason = 0;
    VMSG_GetMany(connection_, requestQueue_, static_cast<std::int32_t>(count), items.data(), &taken, &completion,
                 &reason);
    for (std::int32_t index = 0; index < taken; ++index) {
        const VmsgGetItem& item = items[static_cast<std::size_t>(index)];
        chunks->emplace_back(static_cast<const char*>(item.buffer), static_cast<std::size_t>(item.length));
    }
    if (taken > 0) return 0;
    if (reason != kTruncated) return reason;
    // A chunk longer than the client puts: taken alone, for the checks to refuse.
    reason = Get(options.matchBits, messageId, sequence, settings_.chunkWaitSeconds, oversizedChunk_);
    if (reason == 0) chunks->emplace_back(oversizedChunk_.data);
    return reason;
}

std::string QueueWorker::ForwardQueue(const MessageHeader& header) {
    if (settings_.sharedQueue.empty()) return {};
    const std::optional<int> owner = handler_.TransactionOwner(header);
    if (!owner) return {};
    const std::string queue = OwnQueueName(settings_.sharedQueue, *owner);
    if (queue.empty()) return {};
    if (!peers_) {
        std::string error;
        peers_ = OpenSessionFile(settings_.sessionFile, 10000, &error);
        if (!peers_) {
            log_.Error("worker " + std::to_string(number_) + ": " + error);
            return {};
        }
    }
    // A server gone for good can answer nothing: its transaction is over, and this
    // server says so (1004) instead of leaving the request on a queue nobody serves.
    if (!PeerTable(*peers_).Alive(settings_.sharedQueue, *owner, PeerTable::Clock::now())) return {};
    return queue;
}

bool QueueWorker::PutRequestChunks(std::int32_t queue, const Taken& first, int sequence,
                                   const std::vector<std::span<const char>>& chunks, std::int32_t* reason) {
    std::size_t bytes = 0;
    for (const std::span<const char>& chunk : chunks) bytes += chunk.size();
    forwardedChunks_.resize(bytes);
    VmsgPutOptions options = MakeVmsgPutOptions();
    options.timeout = settings_.answerExpirySeconds;
    std::vector<VmsgMessageDescriptor> descriptors(chunks.size(), first.descriptor);
    std::vector<VmsgPutItem> items(chunks.size());
    std::size_t offset = 0;
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        char* copy = forwardedChunks_.data() + offset;
        std::memcpy(copy, chunks[index].data(), chunks[index].size());
        offset += chunks[index].size();
        VmsgMessageDescriptor& descriptor = descriptors[index];
        descriptor.putMark = 1;
        descriptor.expiry = settings_.answerExpirySeconds * 1000;
        std::memset(descriptor.sequenceText, 0, kVmsgSequenceTextSize);
        std::snprintf(descriptor.sequenceText, kVmsgSequenceTextSize, "%d", sequence + static_cast<int>(index));
        descriptor.messageLength = static_cast<std::int32_t>(chunks[index].size());
        items[index] = VmsgPutItem{&descriptor, &options, descriptor.messageLength, copy, 0, 0};
    }
    std::int32_t completion = 0;
    VMSG_PutMany(connection_, queue, static_cast<std::int32_t>(items.size()), items.data(), &completion, reason);
    return completion != kVmsgFailed;
}

bool QueueWorker::Forward(const Taken& first, RequestAssembler& assembler, RequestAssembler::Status status,
                          const std::string& queueName) {
    const std::string messageId = Field(first.descriptor.messageId, kVmsgMessageIdSize);
    std::int32_t reason = 0;
    const std::int32_t queue = OpenedQueue(queueName, &reason);
    if (queue == kVmsgNoHandle || !PutRequestChunks(queue, first, 0, {first.data}, &reason)) {
        log_.Error("worker " + std::to_string(number_) + ": request " + messageId + " not forwarded to " + queueName +
                   ": " + ReasonText(reason));
        return false;
    }
    // The later chunks follow one batch at a time; the owner waits for each as it
    // waits for a client's. One that does not come ends the move, and the owner
    // refuses the request as incomplete.
    std::vector<std::span<const char>> later;
    while (status == RequestAssembler::Status::NeedMore) {
        const int sequence = assembler.NextSequence();
        reason = GetLaterChunks(first.descriptor.messageId, sequence, &later);
        if (reason != 0 || !PutRequestChunks(queue, first, sequence, later, &reason)) {
            log_.Error("worker " + std::to_string(number_) + ": request " + messageId + " forwarded to " + queueName +
                       " up to chunk " + std::to_string(sequence) + ": " + ReasonText(reason));
            if (VmsgIsConnectionLost(reason)) Disconnect();
            return true;
        }
        for (std::size_t index = 0; index < later.size() && status == RequestAssembler::Status::NeedMore; ++index)
            status = assembler.Add(later[index]);
    }
    log_.Info("worker " + std::to_string(number_) + ": request " + messageId + " forwarded to " + queueName);
    return true;
}

void QueueWorker::ServeOne(const Taken& first) {
    RequestAssembler assembler(settings_.maxRequestBytes);
    RequestAssembler::Status status = assembler.Add(first.data);
    if (status != RequestAssembler::Status::Refused) {
        const std::string forwardQueue = ForwardQueue(assembler.FirstHeader());
        if (!forwardQueue.empty() && Forward(first, assembler, status, forwardQueue)) return;
    }
    // Whether a chunk taken so far ends the request: its last chunk, or one that
    // cannot tell.
    bool endTaken = EndsRequest(first.data);
    std::vector<std::span<const char>> later;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(settings_.requestWaitSeconds);
    bool overdue = false;
    while (status == RequestAssembler::Status::NeedMore) {
        overdue = std::chrono::steady_clock::now() >= deadline;
        if (overdue) break;
        const std::int32_t reason = GetLaterChunks(first.descriptor.messageId, assembler.NextSequence(), &later);
        if (reason != 0) {
            log_.Error("worker " + std::to_string(number_) + ": chunk " + std::to_string(assembler.NextSequence()) +
                       " of a request: " + ReasonText(reason));
            if (VmsgIsConnectionLost(reason)) {
                Disconnect();
                Reconnect();
            }
            break;
        }
        for (std::size_t index = 0; index < later.size(); ++index) {
            if (status == RequestAssembler::Status::NeedMore) status = assembler.Add(later[index]);
            endTaken = endTaken || EndsRequest(later[index]);
        }
    }
    Request request;
    if (status == RequestAssembler::Status::Complete) request = assembler.TakeRequest();
    request.messageId = Field(first.descriptor.messageId, kVmsgMessageIdSize);
    request.replyQueue = Field(first.descriptor.replyQueue, kVmsgQueueNameSize);
    request.clientIdentity.assign(first.descriptor.clientIdentity, kVmsgClientIdentitySize);
    Answer answer;
    if (status == RequestAssembler::Status::Complete) {
        answer = handler_.Handle(request, database_);
        if (answer.setAside) {
            log_.Info("worker " + std::to_string(number_) + ": request " + request.messageId +
                      " set aside until the write lock is free");
            return;
        }
    } else if (status == RequestAssembler::Status::Refused) {
        answer = handler_.Refuse(assembler.FirstHeader(), assembler.RefusalCode(), assembler.RefusalDetail());
    } else {
        answer = handler_.Refuse(assembler.FirstHeader(), ServerCode::IncompleteRequest,
                                 "chunk " + std::to_string(assembler.NextSequence()) +
                                     (overdue ? " after " + std::to_string(settings_.requestWaitSeconds) + " s" : ""));
    }
    Send(request, answer);
    // The refusal goes first: a client still putting the request hears of it at once.
    if (status == RequestAssembler::Status::Refused) DropRestOfRequest(first, endTaken);
}

void QueueWorker::Send(const Request& request, const Answer& answer) {
    const std::string& messageId = request.messageId;
    log_.Info("worker " + std::to_string(number_) + ": request " + messageId + " kind " +
              std::to_string(answer.header.requestKind) + " program '" + std::string(answer.header.programName.View()) +
              "': return code " + std::to_string(answer.header.returnCode));
    // Publications first: when the publisher has its answer, they are on the queues.
    if (!answer.deliveries.empty())
        publications_.Deliver(answer.header, answer.deliveries, settings_.answerExpirySeconds);
    const bool sent = SendAnswer(request, answer);
    if (!handler_.FinishAnswer(answer, database_, sent))
        log_.Error("worker " + std::to_string(number_) + ": request " + messageId + ": work not kept");
}

void QueueWorker::DropRestOfRequest(const Taken& first, bool endTaken) {
    // Without an id the chunks cannot be told from those of other requests.
    if (FieldView(first.descriptor.messageId, kVmsgMessageIdSize).empty()) return;
    const std::size_t most = settings_.maxRequestBytes / kMaxRequestChunkBody + 1;
    std::size_t dropped = 0;
    while (!endTaken && dropped < most &&
           Get(kVmsgMatchMessageId, first.descriptor.messageId, 0, settings_.chunkWaitSeconds, oversizedChunk_) == 0) {
        ++dropped;
        endTaken = EndsRequest(oversizedChunk_.data);
    }
    while (dropped < most && Get(kVmsgMatchMessageId, first.descriptor.messageId, 0, 0, oversizedChunk_) == 0)
        ++dropped;
    if (dropped > 0)
        log_.Info("worker " + std::to_string(number_) + ": dropped " + std::to_string(dropped) +
                  " chunks of refused request " + Field(first.descriptor.messageId, kVmsgMessageIdSize));
}

std::int32_t QueueWorker::OpenedQueue(const std::string& name, std::int32_t* reason) {
    const auto found = openedQueues_.find(name);
    if (found != openedQueues_.end()) return found->second;
    std::int32_t queue = kVmsgNoHandle;
    std::int32_t completion = 0;
    const VmsgObjectDescriptor descriptor = QueueDescriptor(name);
    VMSG_Open(connection_, &descriptor, kVmsgOpenOptions, &queue, &completion, reason);
    if (completion == kVmsgFailed) return kVmsgNoHandle;
    openedQueues_.emplace(name, queue);
    return queue;
}

bool QueueWorker::PutChunks(std::int32_t queue, const Request& request, const AnswerChunkWriter& chunks,
                            std::size_t first, std::size_t count, std::size_t* firstNotPut, std::int32_t* reason) {
    answerBatch_.Fill(chunks, first, count, request.messageId, request.clientIdentity, settings_.answerExpirySeconds);
    std::vector<VmsgPutItem>& items = answerBatch_.Items();
    std::int32_t completion = 0;
    if (count == 1 && first + 1 == chunks.Count() && !handler_.HasSetAside()) {
        // The answer's last chunk alone: its put announces the worker's next get, that of
        // a request's first chunk, which the broker may then serve in the same step
        // (not while requests set aside go first: a request taken ahead would wait).
        VmsgPutGetOptions putGet = MakeVmsgPutGetOptions();
        putGet.requestQueue = queue;
        putGet.answerQueue = requestQueue_;
        putGet.matchBits = kFirstChunkMatch;
        putGet.wait = kFirstChunkWaitSeconds;
        VmsgMessageDescriptor nextGet = MatchDescriptor(nullptr, 0);
        std::int32_t replyLength = 0;
        VMSG_PutEx(connection_, &putGet, items[0].messageDescriptor, items[0].length, items[0].buffer, &nextGet,
                   kVmsgMaximumMessageLength, nullptr, &replyLength, &completion, reason);
        *firstNotPut = first + (completion != kVmsgFailed ? 1 : 0);
        return completion != kVmsgFailed;
    }
    VMSG_PutMany(connection_, queue, static_cast<std::int32_t>(count), items.data(), &completion, reason);
    std::size_t put = 0;
    while (put < count && items[put].completionCode != kVmsgFailed) ++put;
    *firstNotPut = first + put;
    return completion != kVmsgFailed;
}

bool QueueWorker::SendAnswer(const Request& request, const Answer& answer) {
    for (const PendingAnswer& dropped : answer.dropped) Drain(dropped);
    const std::string& replyQueue = request.replyQueue;
    if (replyQueue.empty()) {
        log_.Error("worker " + std::to_string(number_) + ": request without a reply queue; answer dropped");
        return false;
    }
    std::vector<std::string_view> packages{answer.body};
    packages.insert(packages.end(), answer.laterPackages.begin(), answer.laterPackages.end());
    AnswerChunkWriter chunks(answer.header, std::move(packages));
    bool dropped = false;
    bool sent = true;
    for (std::size_t index = 0; index < chunks.Count() && !dropped;) {
        // The rest of the package at hand, in one batch (or a slice of a long one).
        std::size_t end = index;
        while (end + 1 - index < kLargestAnswerChunkBatch && !chunks.EndsPackage(end)) ++end;
        std::size_t count = end + 1 - index;
        bool put = false;
        std::int32_t reason = 0;
        // A lost connection is rebuilt once and the chunks not yet put are put again; a
        // chunk that cannot be put ends the answer (the client's wait runs out).
        for (int attempt = 0; attempt < 2 && !put; ++attempt) {
            const std::int32_t queue = OpenedQueue(replyQueue, &reason);
            std::size_t firstNotPut = index;
            put = queue != kVmsgNoHandle && PutChunks(queue, request, chunks, index, count, &firstNotPut, &reason);
            count -= firstNotPut - index;
            index = firstNotPut;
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
        index += count;
        // Between packages: a client that closed the cursor or cancelled wants no more.
        if (answer.recorded && chunks.EndsPackage(index - 1) && index < chunks.Count())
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
    const std::int32_t queue = OpenedQueue(pending.answerQueue, &reason);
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
