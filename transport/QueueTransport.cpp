#include "transport/QueueTransport.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "platform/os/Os.h"
#include "platform/tervcrypt/tervcrypt.h"
#include "transport/Chunking.h"
#include "transport/MessageHeader.h"
#include "transport/Middleware.h"
#include "transport/TransportCodes.h"
#include "util/AsciiCase.h"
#include "util/TextFields.h"

namespace terv {
namespace {

// A request message for a driver that cannot be allocated gives -1, as the send of
// a message always did.
constexpr int kDriverMessageNotAllocated = -1;

constexpr std::int32_t kLostConnection = static_cast<std::int32_t>(VmsgReason::ConnectionLost);
// Request chunks in one batched put: about 256 KB of body, so that tervd, which takes
// as many in one batched get, joins one batch while the next is put.
constexpr std::size_t kPutBatchChunks = 64;
// A request chunk at its longest.
constexpr std::size_t kRequestChunkCapacity = kHeaderSize + kMaxRequestChunkBody;
// Answer chunks asked for in one batched get: as many as tervd puts in one batch (about
// 2 MiB), so that an answer put in one batch is taken in one.
constexpr std::size_t kAnswerBatchChunks = 64;

bool IsBase64Character(char character) {
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
           (character >= '0' && character <= '9') || character == '+' || character == '/' || character == '=';
}

// The body as the trace shows it: every Base64 run that begins with `credential` (the
// enciphered password, which a server accepts in place of the password) as stars.
// Empty when the body holds none, so that the body itself is written.
std::string BodyWithoutCredential(std::span<const char> body, std::string_view credential) {
    std::string shown;
    if (credential.empty() || body.empty()) return shown;
    std::size_t from = 0;
    for (;;) {
        const char* found = os::FindBytes(body.data() + from, body.size() - from, credential.data(), credential.size());
        if (found == nullptr) break;
        if (shown.empty()) shown.assign(body.data(), body.size());
        std::size_t at = static_cast<std::size_t>(found - body.data());
        while (at < body.size() && IsBase64Character(body[at])) shown[at++] = '*';
        from = at;
    }
    return shown;
}

// True when answers are to be matched on the message id alone.
bool CorrelationSwitchedOff() {
    const char* value = std::getenv("TERVCORRELID");
    return value != nullptr && EqualIgnoringAsciiCase(value, "no");
}

std::string_view IdText(const char* idBuffer) { return FieldView(idBuffer, kVmsgMessageIdSize); }

// Milliseconds of expiry for a time-out in seconds; -1 (never) for a negative one.
std::int32_t ExpiryOf(int seconds) {
    if (seconds < 0) return kVmsgExpiryUnlimited;
    return static_cast<std::int32_t>(std::min<long long>(static_cast<long long>(seconds) * 1000, INT_MAX));
}

}  // namespace

QueueTransport::QueueTransport()
    : calls_(Middleware()), identity_(NextTransportSerialNumber()), trace_(reinterpret_cast<std::uintptr_t>(this)) {
    // The process's generator chooses among a group's servers.
    std::srand(static_cast<unsigned>(os::UnixTime()));
    chunkBuffer_.reset(new (std::nothrow) char[kReceiveChunkCapacity]);
}

QueueTransport::~QueueTransport() { Disconnect(); }

QueueTransport::CallScope::CallScope(QueueTransport& transport, int timeoutSeconds)
    : transport_(transport), outermost_(!transport.inCall_) {
    if (!outermost_) return;
    transport_.inCall_ = true;
    if (timeoutSeconds >= 0)
        transport_.callDeadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // A time-out longer than the middleware's option holds (24 days) leaves it without
    // a deadline: its waits then end by the seconds they are given.
    const MiddlewareCalls* calls = transport_.calls_;
    const long long milliseconds = timeoutSeconds * 1000LL;
    transport_.middlewareDeadline_ =
        transport_.callDeadline_ && milliseconds <= INT_MAX && calls != nullptr && calls->setOption != nullptr;
    if (transport_.middlewareDeadline_) {
        const std::int32_t value = static_cast<std::int32_t>(milliseconds);
        calls->setOption(kVmsgOptionCallDeadline, &value, 4);
    }
}

QueueTransport::CallScope::~CallScope() {
    if (!outermost_) return;
    if (transport_.middlewareDeadline_) {
        const std::int32_t none = kVmsgNoCallDeadline;
        transport_.calls_->setOption(kVmsgOptionCallDeadline, &none, 4);
    }
    transport_.middlewareDeadline_ = false;
    transport_.callDeadline_.reset();
    transport_.inCall_ = false;
}

std::int32_t QueueTransport::WaitSeconds() const {
    if (!callDeadline_) return kVmsgWaitUnlimited;
    const auto left = std::chrono::ceil<std::chrono::seconds>(*callDeadline_ - std::chrono::steady_clock::now());
    return static_cast<std::int32_t>(std::max<long long>(0, left.count()));
}

bool QueueTransport::Connected() const {
    return requestConnection_ != kVmsgNoHandle && requestQueue_ != kVmsgNoHandle &&
           answerConnection_ != kVmsgNoHandle && answerQueue_ != kVmsgNoHandle;
}

bool QueueTransport::PutGetOnOneConnection() const { return answerConnection_ == requestConnection_; }

int QueueTransport::FailureOf(std::int32_t reason) { return reason != 0 ? reason : kTransportMiddlewareFailure; }

// ---------------------------------------------------------------- connections

int QueueTransport::Connect(const char* group, const char* user, const char* password) {
    const CallScope call(*this, timeout_);
    FixedText<33> wantedGroup, wantedUser, wantedPassword;
    wantedGroup.Set(group ? group : "");
    wantedUser.Set(user ? user : "");
    wantedPassword.Set(password ? password : "");
    if (table_.Reuse() && EqualIgnoringAsciiCase(wantedGroup.View(), groupInUse_.View()) &&
        EqualIgnoringAsciiCase(wantedUser.View(), user_.View()) && wantedPassword.View() == password_.View() &&
        (table_.DriverMode() ? driver_.HandleSet() : Connected()))
        return 0;
    const int result = ConnectGroup(wantedGroup, wantedUser, wantedPassword);
    if (result == 0) groupInUse_ = wantedGroup;
    return result;
}

int QueueTransport::ConnectGroup(const FixedText<33>& group, const FixedText<33>& user, const FixedText<33>& password) {
    if (table_.DriverMode()) {
        const int index = table_.ChooseDriver(group.View());
        return index < 0 ? kTransportGroupNotFound : ConnectEntry(index, user, password);
    }
    const int count = table_.CountGroup(group.View());
    if (count == 0) return kTransportGroupNotFound;
    // Each attempt takes a server of the group not tried yet, in random order.
    bool tried[ServerTable::kSlotCount] = {};
    int result = kTransportNoEntryChosen;
    for (int attempts = 0; attempts < count;) {
        const int index = table_.ChooseEntry(group.View(), static_cast<unsigned>(std::rand()));
        if (index < 0) return kTransportNoEntryChosen;
        if (tried[index]) continue;
        tried[index] = true;
        ++attempts;
        result = ConnectEntry(index, user, password);
        if (result == 0) return 0;
    }
    return result;
}

int QueueTransport::Reconnect() {
    Disconnect();
    const int result = ConnectGroup(groupInUse_, user_, password_);
    // Without a group in use the attempt finds no entry; it still reloads the server
    // table from the configuration files, as a connect to an unknown group does, so a
    // table loaded by a failed connect is not kept.
    return groupInUse_.Empty() ? kTransportNeverConnected : result;
}

int QueueTransport::ConnectEntry(int index, const FixedText<33>& user, const FixedText<33>& password) {
    // A driver that refused to close is still loaded: no other is loaded over it.
    const int disconnected = Disconnect();
    if (disconnected != 0) return disconnected;
    // The user and password are stored only once an entry is tried, so a connect that
    // finds no entry keeps those of the last one (a reconnect passes those themselves).
    user_ = user;
    password_ = password;
    encipheredPassword_.Clear();
    EncryptPassword(user_.CStr(), password_.CStr(), encipheredPassword_.text, 32);
    encipheredPassword_.text[32] = '\0';
    if (table_.DriverMode()) return driver_.Load(table_.DriverEntries(), index);
    if (calls_ == nullptr) return kTransportMiddlewareFailure;
    const ServerEntry& entry = table_.Slot(index);
    const std::int32_t type = entry.connectType != 0 ? entry.connectType : 1;
    std::int32_t cc = 0, reason = 0;
    const auto connect = [&](std::int32_t& connection) {
        calls_->connect(type, entry.qmgrIp, entry.qmgrPort, user_.CStr(), password_.CStr(), entry.proxy, entry.ssl,
                        &connection, &cc, &reason);
        if (cc == kVmsgFailed) connection = kVmsgNoHandle;
        return cc != kVmsgFailed;
    };
    const auto open = [&](std::int32_t connection, const char* queueName, std::int32_t& queue) {
        const VmsgObjectDescriptor object = MakeVmsgObjectDescriptor(queueName);
        calls_->open(connection, &object, kVmsgOpenOptions, &queue, &cc, &reason);
        return cc != kVmsgFailed;
    };
    if (!connect(requestConnection_)) return FailureOf(reason);
    if (settings_.singleConnection == 1) answerConnection_ = requestConnection_;
    // A failure after the first connection closes whatever this attempt opened.
    const bool ready = (settings_.singleConnection == 1 || connect(answerConnection_)) &&
                       open(requestConnection_, entry.requestQName, requestQueue_) &&
                       open(answerConnection_, entry.answerQName, answerQueue_);
    if (!ready) {
        Disconnect();
        return FailureOf(reason);
    }
    return 0;
}

int QueueTransport::Disconnect() {
    if (driver_.Loaded() || driver_.HandleSet()) {
        const int unloaded = driver_.Unload(table_.CurrentIndex());
        if (unloaded != 0) return unloaded;
    }
    const auto close = [this](std::int32_t& connection) {
        std::int32_t cc = 0, reason = 0;
        calls_->disconnect(&connection, nullptr, &cc, &reason);
        if (cc == kVmsgFailed) {
            std::printf("The Client disconnect the connection error[%ld].\n", static_cast<long>(reason));
            std::fflush(stdout);
        }
    };
    if (calls_ != nullptr) {
        const bool shared = answerConnection_ == requestConnection_;
        if (requestConnection_ != kVmsgNoHandle) close(requestConnection_);
        if (!shared && answerConnection_ != kVmsgNoHandle) close(answerConnection_);
    }
    requestConnection_ = requestQueue_ = answerConnection_ = answerQueue_ = kVmsgNoHandle;
    return 0;
}

// ---------------------------------------------------------------- exchange

int QueueTransport::Exchange(RequestDescriptor& request) {
    const CallScope call(*this, request.timeout);
    request.answer = nullptr;
    request.answerLength = 0;
    if (!receiveBuffer_.Reset() || !chunkBuffer_) return kTransportReceiveBufferCannotGrow;
    // Nothing goes out on a connection that could not be rebuilt. A driver is loaded
    // only by a connect.
    if (!table_.DriverMode() && !Connected()) {
        const int reconnected = Reconnect();
        if (reconnected != 0) return reconnected;
    }
    int result = 0;
    switch (request.exchangeMode) {
    case kExchangeSendAndReceive:
        result = Send(request);
        if (result != 0) return result;
        receivedChunks_ = 0;
        result = Receive(request);
        if (result != 0) return result;
        request.correlationText.Set(std::to_string(receivedChunks_));
        return 0;
    case kExchangeSendOnly:
        result = Send(request);
        if (result != 0) return result;
        receivedChunks_ = 0;
        request.answerStatus = 0;
        request.correlationText.Set("0");
        return 0;
    case kExchangeReceiveOnly:
        receivedChunks_ = LeadingDecimal(request.correlationText.View());
        result = Receive(request);
        if (result != 0) return result;
        request.correlationText.Set(std::to_string(receivedChunks_));
        return 0;
    default: return kTransportBadExchangeMode;
    }
}

int QueueTransport::Send(RequestDescriptor& request) {
    if (request.bodyLength < 0 || request.body == nullptr) request.bodyLength = 0;
    // A text body is sent up to its first NUL byte; a binary one whole.
    const std::size_t givenLength = static_cast<std::size_t>(request.bodyLength);
    const std::size_t bodyLength =
        request.binaryBody || givenLength == 0 ? givenLength : strnlen(request.body, givenLength);
    MessageHeader header;
    header.formatNumber = request.formatNumber;
    header.requestKind = request.requestKind;
    header.transactionState = request.transactionState + (request.exchangeMode == kExchangeSendOnly ? 8 : 0);
    header.loginNumber = request.loginNumber;
    header.chunkSequence = 0;
    header.chunkFlags = kChunkFlagLast | kChunkFlagBatchMark;
    header.transactionServerNumber = request.transactionServerNumber;
    header.adapterAddress.Set(identity_.AdapterText());
    header.userName.Set(request.userName.View());
    header.password.Set(encipheredPassword_.View());
    header.transactionId.Set(request.transactionId.View());
    header.programName.Set(request.programName.View());
    header.bodyLength = static_cast<int>(bodyLength);
    header.returnCode = 0;
    header.callTag.Set(request.callTag.View());
    header.checksum = 0;
    char written[kHeaderSize];
    WriteHeader(header, written);
    if (table_.DriverMode()) return SendToDriver(request, written, std::span<const char>(request.body, bodyLength));
    return Put(request.exchangeMode, request.messageId.text, written, std::span<const char>(request.body, bodyLength),
               request.timeout);
}

int QueueTransport::Put(int mode, char* idBuffer, std::span<const char> header, std::span<const char> body,
                        int timeout) {
    TraceSent(header, body);
    if (calls_ == nullptr) return kTransportMiddlewareFailure;
    const std::size_t chunks = ChunkCount(body.size(), kMaxRequestChunkBody);
    const ServerEntry& entry = table_.EntryInUse();
    VmsgMessageDescriptor descriptor = MakeVmsgMessageDescriptor();
    VmsgPutOptions options = MakeVmsgPutOptions();
    options.timeout = timeout;
    const bool carriesIdentity = (mode == kExchangeSendOnly && (settings_.identityBits & 1) != 0) ||
                                 (mode == kExchangeSendAndReceive && (settings_.identityBits & 2) != 0);
    // Fills `chunkDescriptor` and writes chunk `index` into `out` (kRequestChunkCapacity
    // bytes); the chunk's length.
    const auto prepareChunk = [&](std::size_t index, VmsgMessageDescriptor& chunkDescriptor, char* out) {
        FillField(chunkDescriptor.messageId, kVmsgMessageIdSize, IdText(idBuffer));
        FillField(chunkDescriptor.sequenceText, kVmsgSequenceTextSize, std::to_string(index));
        if (carriesIdentity) FillField(chunkDescriptor.clientIdentity, kVmsgClientIdentitySize, identity_.Identity());
        chunkDescriptor.putMark = 1;
        chunkDescriptor.format = 5;
        chunkDescriptor.expiry = ExpiryOf(timeout);
        chunkDescriptor.transportByte272 = static_cast<unsigned char>(settings_.descriptorByte272 & 0xFF);
        chunkDescriptor.transportByte271 = static_cast<unsigned char>(settings_.descriptorByte271 & 0xFF);
        FillField(chunkDescriptor.replyQueue, kVmsgQueueNameSize,
                  FieldView(entry.answerQName, sizeof entry.answerQName));
        const std::size_t chunkLength =
            WriteChunk(header, body, index, kMaxRequestChunkBody, std::span<char>(out, kRequestChunkCapacity));
        chunkDescriptor.messageLength = static_cast<std::int32_t>(chunkLength);
        return chunkLength;
    };
    const auto failed = [this](std::int32_t reason) {
        if (VmsgIsConnectionLost(reason)) Reconnect();
        return FailureOf(reason);
    };
    // With middleware ids the chunks go in batches when the middleware has the batched
    // put; without room for a batch they go one by one.
    std::unique_ptr<char[]> batchBytes;
    if (settings_.middlewareIds != 0 && calls_->putMany != nullptr && chunks > 1)
        batchBytes.reset(new (std::nothrow) char[std::min(chunks, kPutBatchChunks) * kRequestChunkCapacity]);
    for (std::size_t index = 0; index < chunks;) {
        // The first chunk of a new request goes alone: its put makes the id that the
        // later chunks carry.
        if (batchBytes && !(index == 0 && idBuffer[0] == '\0') && chunks - index > 1) {
            const std::size_t count = std::min(chunks - index, kPutBatchChunks);
            std::vector<VmsgMessageDescriptor> descriptors(count, descriptor);
            std::vector<VmsgPutItem> items(count);
            // These chunks carry the request's id: no new one.
            VmsgPutOptions batchOptions = options;
            batchOptions.options = 0;
            for (std::size_t item = 0; item < count; ++item) {
                char* out = batchBytes.get() + item * kRequestChunkCapacity;
                const std::size_t chunkLength = prepareChunk(index + item, descriptors[item], out);
                items[item] = VmsgPutItem{
                    &descriptors[item], &batchOptions, static_cast<std::int32_t>(chunkLength), out, kVmsgFailed, 0};
            }
            std::int32_t cc = kVmsgFailed, reason = 0;
            calls_->putMany(requestConnection_, requestQueue_, static_cast<std::int32_t>(count), items.data(), &cc,
                            &reason);
            if (cc == kVmsgFailed) return failed(reason);
            descriptor = descriptors.back();
            std::memcpy(idBuffer, descriptor.messageId, kVmsgMessageIdSize);
            index += count;
            continue;
        }
        options.options = 0;
        if (index == 0 && settings_.middlewareIds == 0) {
            identity_.GenerateMessageId(idBuffer);
            idBuffer[kVmsgMessageIdSize] = '\0';
        }
        if (index == 0 && settings_.middlewareIds != 0 && idBuffer[0] == '\0') options.options = kVmsgPutNewMessageId;
        const std::size_t chunkLength = prepareChunk(index, descriptor, chunkBuffer_.get());
        std::int32_t cc = kVmsgFailed, reason = 0;
        if (index + 1 == chunks && mode == kExchangeSendAndReceive && PutGetOnOneConnection()) {
            VmsgPutGetOptions putGet = MakeVmsgPutGetOptions();
            putGet.putOptions = options.options;
            putGet.requestQueue = requestQueue_;
            putGet.answerQueue = answerQueue_;
            putGet.wait = WaitSeconds();
            // The answer's first get (Get) as the layer is told it will come, so that it
            // can have that get wait from the put on.
            VmsgMessageDescriptor reply = MakeVmsgMessageDescriptor();
            FillField(reply.messageId, kVmsgMessageIdSize, IdText(idBuffer));
            putGet.matchBits = kVmsgMatchMessageId;
            if (!CorrelationSwitchedOff() && settings_.matchSequence != 0) {
                putGet.matchBits |= kVmsgMatchSequenceText;
                FillField(reply.sequenceText, kVmsgSequenceTextSize, "0");
            }
            std::int32_t replyLength = 0;
            calls_->putEx(requestConnection_, &putGet, &descriptor, static_cast<std::int32_t>(chunkLength),
                          chunkBuffer_.get(), &reply, kVmsgMaximumMessageLength, nullptr, &replyLength, &cc, &reason);
        } else if (settings_.middlewareIds != 0) {
            calls_->put(requestConnection_, requestQueue_, &descriptor, &options,
                        static_cast<std::int32_t>(chunkLength), chunkBuffer_.get(), &cc, &reason);
        } else {
            calls_->put2(requestConnection_, requestQueue_, &descriptor, &options,
                         static_cast<std::int32_t>(chunkLength), chunkBuffer_.get(), &cc, &reason);
        }
        if (cc == kVmsgFailed) return failed(reason);
        std::memcpy(idBuffer, descriptor.messageId, kVmsgMessageIdSize);
        ++index;
    }
    return 0;
}

void QueueTransport::TraceSent(std::span<const char> header, std::span<const char> body) {
    if (trace_.Switch() == 0) return;
    char shownHeader[kHeaderSize] = {};
    std::memcpy(shownHeader, header.data(), std::min(header.size(), kHeaderSize));
    std::memset(shownHeader + header_field::kPassword.offset, '*', header_field::kPassword.width);
    const std::string shownBody =
        BodyWithoutCredential(body, encipheredPassword_.View().substr(0, header_field::kPassword.width));
    trace_.WriteRecord("send", std::span<const char>(shownHeader, kHeaderSize),
                       shownBody.empty() ? body : std::span<const char>(shownBody.data(), shownBody.size()));
}

int QueueTransport::Receive(RequestDescriptor& request) {
    ChunkJoiner joiner(receiveBuffer_, ReceiveSettings());
    joiner.SetNextSequence(receivedChunks_);
    const int result =
        table_.DriverMode() ? ReceiveFromDriver(joiner) : Get(request.exchangeMode, request.messageId.text, joiner);
    receivedChunks_ = joiner.NextSequence();
    if (result != 0) return result;
    const MessageHeader& header = joiner.LastHeader();
    request.transactionServerNumber = header.transactionServerNumber;
    request.transactionId.Set(header.transactionId.View());
    request.loginNumber = header.loginNumber;
    request.answerStatus = header.chunkFlags;
    request.callTag.Set(header.callTag.View());
    request.programName.Set(header.programName.View());
    // The joined bodies lie in the receive buffer; the answer points at them.
    request.answer = receiveBuffer_.Data() + kHeaderSize;
    request.answerLength = static_cast<int>(joiner.BodyLength());
    return header.returnCode;
}

int QueueTransport::SendToDriver(RequestDescriptor& request, std::span<const char> header, std::span<const char> body) {
    // Without a middleware to assign ids, client-made ids are the only ones a reply
    // can be collected under.
    if (settings_.middlewareIds == 0) {
        identity_.GenerateMessageId(request.messageId.text);
        request.messageId.text[kVmsgMessageIdSize] = '\0';
    }
    const std::size_t length = header.size() + body.size();
    std::unique_ptr<char[]> message(new (std::nothrow) char[length]);
    if (!message) return kDriverMessageNotAllocated;
    std::memcpy(message.get(), header.data(), header.size());
    if (!body.empty()) std::memcpy(message.get() + header.size(), body.data(), body.size());
    return driver_.Send(message.get(), length);
}

int QueueTransport::ReceiveFromDriver(ChunkJoiner& joiner) {
    std::size_t length = 0;
    const int result = driver_.Receive(receiveBuffer_, &length);
    if (result != 0) return result;
    // The answer message stands at the start of the receive buffer, where the joiner
    // keeps its header room and bodies.
    if (joiner.AddWholeMessage(std::span<const char>(receiveBuffer_.Data(), length)) == ChunkJoiner::Status::Refused)
        return joiner.RefusalCode();
    return 0;
}

JoinSettings QueueTransport::ReceiveSettings() const {
    JoinSettings join;
    join.verifyChecksum = settings_.verifyChecksum != 0;
    join.verifySequence = settings_.verifySequence != 0;
    join.stopFlags = settings_.batchStop != 0 ? kChunkFlagLast | kChunkFlagBatchMark : kChunkFlagLast;
    // An application reads an answer's length as an int: a longer one is refused (100)
    // rather than handed out cut.
    join.maxBodyBytes = static_cast<std::size_t>(std::numeric_limits<int>::max()) - kHeaderSize;
    return join;
}

int QueueTransport::Get(int mode, char* idBuffer, ChunkJoiner& joiner) {
    if (calls_ == nullptr) return kTransportMiddlewareFailure;
    VmsgMessageDescriptor descriptor = MakeVmsgMessageDescriptor();
    VmsgGetOptions options = MakeVmsgGetOptions();
    const bool matchIdOnly = CorrelationSwitchedOff() || settings_.matchSequence == 0;
    // A receive that does not stop at batch marks takes every chunk up to the answer's
    // last, so none of the chunks it asks for ahead belongs to a later exchange: those
    // matched on id and sequence go in batches (taking past the last finds nothing).
    // A receive that stops at a mark takes its chunks one by one, since the mark of a
    // package can be on any chunk.
    const bool batchable = calls_->getMany != nullptr && settings_.batchStop == 0 && !matchIdOnly;
    // A batch lands in the receive buffer itself, one slot of kReceiveChunkCapacity bytes
    // per chunk behind the bodies joined so far; the joiner then moves each body down
    // to its place. A body is never longer than its slot, so no body reaches the slot
    // of a chunk not yet joined, and the room reserved first keeps the buffer in place.
    // False when that room cannot be had: the chunk is then taken alone.
    const auto getBatch = [&](ChunkJoiner::Status& batchStatus, int& result) {
        const std::size_t count = kAnswerBatchChunks;
        const std::size_t slots = kHeaderSize + joiner.BodyLength();
        if (!receiveBuffer_.Reserve(slots + count * kReceiveChunkCapacity)) return false;
        std::vector<VmsgMessageDescriptor> descriptors(count, MakeVmsgMessageDescriptor());
        std::vector<VmsgGetItem> items(count);
        options.matchBits = kVmsgMatchMessageId | kVmsgMatchSequenceText;
        options.wait = WaitSeconds();
        for (std::size_t item = 0; item < count; ++item) {
            FillField(descriptors[item].messageId, kVmsgMessageIdSize, IdText(idBuffer));
            FillField(descriptors[item].sequenceText, kVmsgSequenceTextSize,
                      std::to_string(static_cast<std::size_t>(joiner.NextSequence()) + item));
            items[item] = VmsgGetItem{&descriptors[item],
                                      &options,
                                      kVmsgMaximumMessageLength,
                                      receiveBuffer_.Data() + slots + item * kReceiveChunkCapacity,
                                      0,
                                      kVmsgFailed,
                                      0};
        }
        std::int32_t taken = 0, cc = kVmsgFailed, reason = 0;
        calls_->getMany(answerConnection_, answerQueue_, static_cast<std::int32_t>(count), items.data(), &taken, &cc,
                        &reason);
        if (taken == 0) {
            if (VmsgIsConnectionLost(reason)) Reconnect();
            result = FailureOf(reason);
            return true;
        }
        for (std::int32_t item = 0; item < taken && batchStatus == ChunkJoiner::Status::NeedMore; ++item) {
            const VmsgGetItem& got = items[static_cast<std::size_t>(item)];
            if (std::memcmp(got.messageDescriptor->messageId, idBuffer, kVmsgMessageIdSize) != 0) {
                Reconnect();
                result = kLostConnection;
                return true;
            }
            assert(kHeaderSize + joiner.BodyLength() <= slots + static_cast<std::size_t>(item) * kMaxAnswerChunkBody);
            batchStatus = joiner.Add(std::span<const char>(static_cast<const char*>(got.buffer),
                                                           static_cast<std::size_t>(std::max(got.length, 0))));
            if (batchStatus == ChunkJoiner::Status::Refused) {
                result = joiner.RefusalCode();
                return true;
            }
        }
        result = 0;
        return true;
    };
    ChunkJoiner::Status status = ChunkJoiner::Status::NeedMore;
    while (status == ChunkJoiner::Status::NeedMore) {
        const std::string_view id = IdText(idBuffer);
        const bool putGetAnswer = joiner.NextSequence() == 0 && settings_.middlewareIds == 0 &&
                                  mode == kExchangeSendAndReceive && PutGetOnOneConnection();
        int batchResult = 0;
        if (batchable && id.size() >= 2 && !putGetAnswer && getBatch(status, batchResult)) {
            if (batchResult != 0) return batchResult;
            continue;
        }
        FillField(descriptor.messageId, kVmsgMessageIdSize, id);
        std::memset(descriptor.clientIdentity, 0, kVmsgClientIdentitySize);
        if (id.empty()) {
            options.matchBits = 0;
        } else if (id == "0") {
            joiner.SetNextSequence(0);
            options.matchBits = kVmsgMatchSequenceText;
            FillField(descriptor.sequenceText, kVmsgSequenceTextSize, id);
            if (!identity_.Identity().empty() &&
                (mode == kExchangeReceiveOnly ||
                 (mode == kExchangeSendAndReceive && (settings_.identityBits & 2) != 0))) {
                options.matchBits |= kVmsgMatchClientIdentity;
                FillField(descriptor.clientIdentity, kVmsgClientIdentitySize, identity_.Identity());
            }
        } else if (matchIdOnly) {
            options.matchBits = kVmsgMatchMessageId;
        } else {
            options.matchBits = kVmsgMatchMessageId | kVmsgMatchSequenceText;
            FillField(descriptor.sequenceText, kVmsgSequenceTextSize, std::to_string(joiner.NextSequence()));
        }
        options.wait = WaitSeconds();
        std::int32_t length = 0, cc = kVmsgFailed, reason = 0;
        if (putGetAnswer) {
            calls_->get2(answerConnection_, &descriptor, &options, kVmsgMaximumMessageLength, chunkBuffer_.get(),
                         &length, &cc, &reason);
        } else {
            calls_->get(answerConnection_, answerQueue_, &descriptor, &options, kVmsgMaximumMessageLength,
                        chunkBuffer_.get(), &length, &cc, &reason);
        }
        if (cc == kVmsgFailed) {
            if (VmsgIsConnectionLost(reason)) Reconnect();
            return FailureOf(reason);
        }
        if (id.size() >= 2 && std::memcmp(descriptor.messageId, idBuffer, kVmsgMessageIdSize) != 0) {
            Reconnect();
            return kLostConnection;
        }
        status = joiner.Add(std::span<const char>(chunkBuffer_.get(), static_cast<std::size_t>(std::max(length, 0))));
        if (status == ChunkJoiner::Status::Refused) return joiner.RefusalCode();
        std::memcpy(idBuffer, descriptor.messageId, kVmsgMessageIdSize);
    }
    // The receive buffer holds the answer message as it is handed on and recorded: the
    // last chunk's header, its length field holding the whole message's length, then
    // the joined bodies.
    char* message = receiveBuffer_.Data();
    std::memcpy(message, joiner.LastHeaderBytes().data(), kHeaderSize);
    WriteNumberField(message, header_field::kBodyLength, static_cast<int>(kHeaderSize + joiner.BodyLength()));
    trace_.WriteRecord("recv", std::span<const char>(message, kHeaderSize), joiner.Body());
    return 0;
}

// ---------------------------------------------------------------- settings

void QueueTransport::SetTimeout(int seconds) {
    timeout_ = seconds;
    if (calls_ != nullptr && calls_->setOption != nullptr) {
        const std::int32_t middlewareValue = seconds < 30 ? seconds : -1;
        calls_->setOption(kVmsgOptionResponseTimeout, &middlewareValue, 4);
    }
}

}  // namespace terv
