// The exported VMSG_* calls: check every argument and handle, then hand the work to
// the connection's backend. No exception leaves a call; a failure is completion code 2
// with a reason from vmsgapi.h. A call whose completion code or reason pointer is null
// cannot report and does nothing.
#define VMSG_BUILDING_LIBRARY
#include "transport/vmsgapi.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/vmsg/MessageId.h"
#include "platform/vmsg/RedisBackend.h"
#include "platform/vmsg/Registry.h"
#include "platform/vmsg/SqliteBackend.h"

namespace terv::vmsg {

namespace {

// A host that starts with these exact lower-case letters selects the SQLite store and the rest of
// it is the file path; every other host goes to the Redis backend.
constexpr std::string_view kFilePrefix = "file:";
// Bounds the scan of the caller's host string, so a string without a terminator is read for at
// most one byte more than this.
constexpr std::size_t kLongestHost = 4096;
// Stands in for port 0 on a Redis address; a file address ignores the port altogether.
constexpr int kDefaultRedisPort = 6379;

// Both pointers must be non-null; the exported calls test that before they get here. Only None
// gives kVmsgOk, so kNotAttempted on a batch item counts as failed.
void Report(std::int32_t* completionCode, std::int32_t* reason, VmsgReason result) {
    *reason = static_cast<std::int32_t>(result);
    *completionCode = result == VmsgReason::None ? kVmsgOk : kVmsgFailed;
}

// A record id is its letters followed by blanks or NULs up to 8 bytes.
bool HasRecordId(const char* id, const char* expected) {
    // The expected id may itself be padded, so it is cut at its first blank: "AB  " has 4 letters,
    // the blank is at 2, and only "AB" is compared. The compared part must not be longer than
    // kVmsgIdSize, as memcmp reads that much of the caller's field.
    const std::size_t letters = std::strlen(expected);
    const std::size_t named = std::string_view(expected, letters).find(' ');
    const std::size_t length = named == std::string_view::npos ? letters : named;
    if (std::memcmp(id, expected, length) != 0) return false;
    // The tail must be pure padding, otherwise a longer id with the same beginning would pass: for
    // "AB", both "AB  " and "AB\0\0" are accepted but "ABC " is not.
    for (std::size_t i = length; i < kVmsgIdSize; ++i) {
        if (id[i] != ' ' && id[i] != '\0') return false;
    }
    return true;
}

// Views the field without copying it, so the result is valid only while the caller's memory is. A
// field with no NUL yields all size bytes, which is why strlen cannot be used on these fields.
std::string_view FixedText(const char* field, std::size_t size) {
    return std::string_view(field, strnlen(field, size));
}

// Queue names: up to 32 characters, no terminator needed, trailing blanks dropped;
// printable ASCII without blanks, so that a name is the same key in every backend.
bool QueueName(const char* field, std::string& name) {
    // The name output is assigned only on success. "ORDERS  " becomes "ORDERS", a field of blanks
    // alone is refused as empty, and "A B" is refused because the inner blank is 0x20, below the
    // lowest character allowed.
    std::string_view text = FixedText(field, kVmsgQueueNameSize);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty()) return false;
    for (const char character : text) {
        // Holds for either signedness of char: a byte above 0x7F is negative and fails the first
        // test, or is positive and fails the second.
        if (character < 0x21 || character > 0x7E) return false;
    }
    name.assign(text);
    return true;
}

// The field as a text: its bytes up to the first NUL, NULs after.
std::string MatchField(const char* field, std::size_t size) {
    // Gives a request the same byte form that NormalizeField gives the stored message, at full
    // field width. With size 5, "AB\0xy" becomes "AB\0\0\0", so leftovers after the NUL cannot
    // make equal texts differ.
    std::string value(FixedText(field, size));
    value.resize(size, '\0');
    return value;
}

// The in-place partner of MatchField; the two must keep the same padding rule. A field that fills
// its whole width has no NUL and is left unchanged, since the memset then covers zero bytes.
void NormalizeField(char* field, std::size_t size) {
    const std::size_t length = strnlen(field, size);
    std::memset(field + length, 0, size - length);
}

// Finds the connection and, when queueHandle is not kVmsgNoHandle, the queue on it.
VmsgReason Resolve(std::int32_t connectionHandle, std::int32_t queueHandle, bool needsQueue,
                   std::shared_ptr<Connection>& connection, std::string& queue) {
    // The shared pointer keeps the Connection object alive for the rest of the call, even if
    // another thread removes its handle meanwhile. This lookup takes place before the connection's
    // own lock is taken.
    connection = ProcessRegistry().FindConnection(connectionHandle);
    if (!connection) return VmsgReason::ConnectionHandleError;
    // Only needsQueue decides whether the queue is looked up; the handle's value is not examined
    // here. Callers that pass false hand in kVmsgNoHandle and a string they do not use.
    if (needsQueue && !ProcessRegistry().FindQueue(connectionHandle, queueHandle, queue))
        return VmsgReason::QueueHandleError;
    return VmsgReason::None;
}

// Has to pass before any other field of the descriptor is read; null and a wrong record id give
// the same reason. PreparePut and PrepareGet both start with it.
VmsgReason CheckMessageDescriptor(const VmsgMessageDescriptor* descriptor) {
    if (descriptor == nullptr || !HasRecordId(descriptor->id, kVmsgMessageDescriptorId))
        return VmsgReason::BadMessageDescriptor;
    return VmsgReason::None;
}

// Checks one put and builds the message it stores: the descriptor with its match
// fields normalized and, with put option 64, a new message id.
VmsgReason PreparePut(const VmsgMessageDescriptor* descriptor, std::int32_t putOptions, std::int32_t length,
                      const void* buffer, BatchPut& prepared) {
    if (const VmsgReason checked = CheckMessageDescriptor(descriptor); checked != VmsgReason::None) return checked;
    // An empty message may come with a null buffer. Negative lengths must be refused here, because
    // the later cast to size_t would turn -1 into a huge size.
    if (length < 0 || (length > 0 && buffer == nullptr)) return VmsgReason::BadLength;
    if (length > kVmsgMaximumPutLength) return VmsgReason::MessageTooBig;

    // Works on a copy, so a put that fails leaves the caller's descriptor as it was;
    // WriteBackMessageId copies the id back after success.
    VmsgMessageDescriptor stored = *descriptor;
    if ((putOptions & kVmsgPutNewMessageId) != 0) {
        // NewMessageId must return at least kVmsgMessageIdSize bytes, as the copy takes exactly
        // that many without looking at the string's size.
        const std::string id = NewMessageId();
        std::memcpy(stored.messageId, id.data(), kVmsgMessageIdSize);
    }
    // Comes after the new id is filled in, so made and caller-given ids are stored in one form,
    // the same one MatchField gives to requests.
    NormalizeField(stored.messageId, kVmsgMessageIdSize);
    NormalizeField(stored.sequenceText, kVmsgSequenceTextSize);
    NormalizeField(stored.clientIdentity, kVmsgClientIdentitySize);

    // The struct's raw bytes are the stored form of the descriptor. DeliverGet copies them back
    // into a struct, and WriteBackMessageId and PutMessage find the id by its offset, so moving or
    // resizing a field changes how messages already stored are read.
    prepared.message.descriptor.assign(reinterpret_cast<const char*>(&stored), sizeof stored);
    prepared.message.body.clear();
    if (length > 0) prepared.message.body.assign(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
    // Zero and negative expiries both reach the backend as 0; a positive value is passed on
    // unchanged, so 5000 means 5000 milliseconds.
    prepared.expiryMilliseconds = stored.expiry > 0 ? stored.expiry : 0;
    return VmsgReason::None;
}

// After a put: the caller's descriptor gets the id of the message stored.
void WriteBackMessageId(const BatchPut& prepared, VmsgMessageDescriptor* descriptor) {
    // Reads the id from the prepared bytes, so the caller sees it as stored: normalized, or newly
    // made under put option 64. Call it only for a put that returned None.
    std::memcpy(descriptor->messageId, prepared.message.descriptor.data() + offsetof(VmsgMessageDescriptor, messageId),
                kVmsgMessageIdSize);
}

// The wait is in seconds and counted from this moment, so it belongs right before the backend
// call: 30 gives a point 30 seconds from now, and 0 gives one that is already reached. Unlimited
// is passed as no time at all rather than as a very distant one.
Deadline DeadlineOf(std::int32_t wait) {
    if (wait == kVmsgWaitUnlimited) return WaitDeadline(std::nullopt);
    return WaitDeadline(Clock::now() + std::chrono::seconds(wait));
}

// The get a put-get announces for its answer: the next VMSG_Get2 on answerQueue.
struct AnnouncedGet {
    // The queue's name, already resolved from its handle, since the backend is addressed by names.
    std::string answerQueue;
    // Built from the reply descriptor before the message has been prepared; PutMessage overrides
    // the message id in its own copy when the put makes a new one.
    MatchRequest request;
    std::int32_t capacity = 0;
    Deadline deadline;
};

// The put shared by VMSG_Put, VMSG_Put2 and VMSG_PutEx; the caller holds the
// connection's lock.
VmsgReason PutMessage(Connection& connection, const std::string& queue, VmsgMessageDescriptor* descriptor,
                      std::int32_t putOptions, std::int32_t length, const void* buffer,
                      const std::optional<AnnouncedGet>& answer = std::nullopt) {
    // Tested before the arguments, so a lost connection reports ConnectionLost even when the
    // arguments are bad too, and the backend is not called.
    if (connection.lost) return VmsgReason::ConnectionLost;
    BatchPut prepared;
    if (const VmsgReason checked = PreparePut(descriptor, putOptions, length, buffer, prepared);
        checked != VmsgReason::None)
        return checked;
    VmsgReason result = VmsgReason::None;
    if (answer) {
        // The answer to a message whose id the layer makes carries that id.
        MatchRequest request = answer->request;
        // The id is made inside PreparePut, so the caller could not have written it into the reply
        // descriptor beforehand. It is copied from the prepared bytes whether or not the match
        // bits ask for it; the bits travel along in the request.
        if ((putOptions & kVmsgPutNewMessageId) != 0)
            request.messageId =
                prepared.message.descriptor.substr(offsetof(VmsgMessageDescriptor, messageId), kVmsgMessageIdSize);
        result = connection.backend->PutForAnswer(queue, prepared.message, prepared.expiryMilliseconds,
                                                  answer->answerQueue, request, answer->capacity, answer->deadline);
    } else {
        result = connection.backend->Put(queue, prepared.message, prepared.expiryMilliseconds);
    }
    // Remembers the loss on the connection, so that later puts and gets fail at once instead of
    // using the backend again.
    if (result == VmsgReason::ConnectionLost) connection.lost = true;
    if (result == VmsgReason::None) WriteBackMessageId(prepared, descriptor);
    return result;
}

// Every match bit a get may ask for.
constexpr std::int32_t kAllMatchBits = kVmsgMatchMessageId | kVmsgMatchSequenceText | kVmsgMatchClientIdentity;

// What a get with these match bits and this descriptor's fields matches.
MatchRequest MatchOf(std::int32_t bits, const VmsgMessageDescriptor& descriptor) {
    // Fills all three fields whichever bits are set; the bits tell the backend which of them
    // count.
    return MatchRequest{bits, MatchField(descriptor.messageId, kVmsgMessageIdSize),
                        MatchField(descriptor.sequenceText, kVmsgSequenceTextSize),
                        MatchField(descriptor.clientIdentity, kVmsgClientIdentitySize)};
}

// Checks one get and builds what it matches.
VmsgReason PrepareGet(const VmsgMessageDescriptor* descriptor, const VmsgGetOptions* getOptions, std::int32_t wait,
                      std::int32_t capacity, const void* buffer, const std::int32_t* length, BatchGet& prepared) {
    if (const VmsgReason checked = CheckMessageDescriptor(descriptor); checked != VmsgReason::None) return checked;
    // The options' record id is verified before matchBits is read, for the same reason as the
    // descriptor's.
    if (getOptions == nullptr || !HasRecordId(getOptions->id, kVmsgGetOptionsId)) return VmsgReason::BadGetOptions;
    const std::int32_t bits = getOptions->matchBits;
    // One unknown bit refuses the whole get, rather than being dropped and letting the get match
    // more than was asked. kVmsgWaitUnlimited is the lowest wait accepted.
    if ((bits & ~kAllMatchBits) != 0 || wait < kVmsgWaitUnlimited) return VmsgReason::BadGetOptions;
    // Capacity 0 may come with a null buffer, but the length output is required, as DeliverGet
    // writes it on every outcome.
    if (length == nullptr || capacity < 0 || (capacity > 0 && buffer == nullptr)) return VmsgReason::BadLength;

    // Leaves the destination unset, which GetItems fills in itself, and the wait is only checked
    // here: each caller turns it into a deadline afterwards.
    prepared.request = MatchOf(bits, *descriptor);
    prepared.capacity = capacity;
    return VmsgReason::None;
}

// The answer's get as the put-get options and reply descriptor describe it: the match
// bits of the options, the reply descriptor's fields, the reply capacity and the wait.
// None when they do not describe a get (the reply descriptor is optional).
std::optional<AnnouncedGet> AnnouncedAnswer(const VmsgPutGetOptions& options, const std::string& answerQueue,
                                            const VmsgMessageDescriptor* reply, std::int32_t capacity) {
    // An unusable reply description is no error: the put then goes out as a plain Put, and
    // VMSG_Get2 checks its own arguments later. A wait of 0 also announces nothing. The descriptor
    // check comes first because it catches a null reply, which is dereferenced below.
    if (CheckMessageDescriptor(reply) != VmsgReason::None || (options.matchBits & ~kAllMatchBits) != 0 ||
        capacity < 0 || options.wait < kVmsgWaitUnlimited || options.wait == 0)
        return std::nullopt;
    AnnouncedGet announced;
    announced.answerQueue = answerQueue;
    announced.request = MatchOf(options.matchBits, *reply);
    announced.capacity = capacity;
    // This wait runs from the time of the put, whereas VMSG_Get2 starts a fresh one of the same
    // number of seconds when it is called.
    announced.deadline = DeadlineOf(options.wait);
    return announced;
}

// Hands a get's outcome to the caller: the body into buffer, the stored descriptor
// fields into the caller's descriptor, the length.
VmsgReason DeliverGet(Connection& connection, GetResult& result, VmsgMessageDescriptor* descriptor, void* buffer,
                      std::int32_t* length) {
    *length = 0;
    // Outcomes that fall to the default leave the length at 0 and the caller's descriptor and
    // buffer untouched.
    switch (result.reason) {
    case VmsgReason::None: {
        const std::string& body = result.message.body;
        // The backend has already written the body into the destination GetItems gave it, so
        // copying message.body here would be wrong and only the length is taken.
        if (result.bodyInDestination) {
            *length = result.fullLength;
        } else {
            // There is no size check at this point: the backend was given the capacity and must
            // return None only for a body that fits. The empty case skips memcpy because the
            // buffer may then be null.
            if (!body.empty()) std::memcpy(buffer, body.data(), body.size());
            *length = static_cast<std::int32_t>(body.size());
        }
        // Zeroed first and filled up to the shorter of the two sizes, so a stored descriptor
        // shorter than the struct reads as zeros in its missing fields and a longer one is cut.
        VmsgMessageDescriptor stored{};
        std::memcpy(&stored, result.message.descriptor.data(),
                    std::min(result.message.descriptor.size(), sizeof stored));
        // Overwrites the very fields that MatchOf reads. A caller that reuses the descriptor for
        // another get with match bits must set them again, or it will ask for the values of the
        // message just received.
        std::memcpy(descriptor->messageId, stored.messageId, kVmsgMessageIdSize);
        std::memcpy(descriptor->sequenceText, stored.sequenceText, kVmsgSequenceTextSize);
        std::memcpy(descriptor->replyQueue, stored.replyQueue, kVmsgQueueNameSize);
        std::memcpy(descriptor->clientIdentity, stored.clientIdentity, kVmsgClientIdentitySize);
        descriptor->format = stored.format;
        descriptor->transportByte271 = stored.transportByte271;
        descriptor->transportByte272 = stored.transportByte272;
        descriptor->messageLength = *length;
        break;
    }
    // Reports the size needed without delivering anything: with capacity 100 and a body of 250
    // bytes the length becomes 250, and the caller can repeat the get with a larger buffer.
    case VmsgReason::TruncatedMessageKept:
        *length = result.fullLength;
        descriptor->messageLength = result.fullLength;
        break;
    case VmsgReason::ConnectionLost: connection.lost = true; break;
    default: break;
    }
    return result.reason;
}

// The get shared by VMSG_Get and VMSG_Get2; the caller holds the connection's lock.
VmsgReason GetMessage(Connection& connection, const std::string& queue, VmsgMessageDescriptor* descriptor,
                      const VmsgGetOptions* getOptions, std::int32_t wait, std::int32_t capacity, void* buffer,
                      std::int32_t* length) {
    if (connection.lost) return VmsgReason::ConnectionLost;
    BatchGet prepared;
    if (const VmsgReason checked = PrepareGet(descriptor, getOptions, wait, capacity, buffer, length, prepared);
        checked != VmsgReason::None)
        return checked;
    // The deadline is computed only after the checks have passed. The connection's lock stays held
    // while the backend waits, so other calls on this connection that need it block until the get
    // ends.
    GetResult result = connection.backend->Get(queue, prepared.request, capacity, DeadlineOf(wait));
    return DeliverGet(connection, result, descriptor, buffer, length);
}

// VMSG_PutMany's work; the caller holds the connection's lock. The items are checked
// in order and only those before the first bad one go to the backend.
VmsgReason PutItems(Connection& connection, const std::string& queue, std::int32_t count, VmsgPutItem* items) {
    std::vector<BatchPut> prepared;
    prepared.reserve(static_cast<std::size_t>(count));
    VmsgReason refused = VmsgReason::None;
    if (connection.lost) refused = VmsgReason::ConnectionLost;
    // Stops at the first refusal, so prepared[i] always belongs to items[i]; the loop that reports
    // results relies on this. If item 2 of 5 is bad, prepared holds items 0 and 1.
    for (std::int32_t i = 0; i < count && refused == VmsgReason::None; ++i) {
        const VmsgPutItem& item = items[i];
        BatchPut put;
        if (item.putOptions == nullptr || !HasRecordId(item.putOptions->id, kVmsgPutOptionsId))
            refused = VmsgReason::BadPutOptions;
        else
            refused = PreparePut(item.messageDescriptor, item.putOptions->options, item.length, item.buffer, put);
        if (refused == VmsgReason::None) prepared.push_back(std::move(put));
    }
    std::vector<VmsgReason> reasons;
    if (!prepared.empty()) reasons = connection.backend->PutMany(queue, prepared);
    // Pads the answer when the backend gives fewer reasons than messages, which also makes allPut
    // false below.
    reasons.resize(prepared.size(), kNotAttempted);
    // True for an empty list as well, so a refusal of item 0, where nothing went to the backend,
    // is still reported on that item.
    const bool allPut = std::all_of(reasons.begin(), reasons.end(), [](VmsgReason r) { return r == VmsgReason::None; });
    // A refusal is shown only when everything before it was stored. With item 2 of 5 too long and
    // two good puts, the reasons are None, None, MessageTooBig and then two kNotAttempted; had
    // item 1 failed in the backend, item 2 would be kNotAttempted instead.
    if (refused != VmsgReason::None && allPut) reasons.push_back(refused);
    reasons.resize(static_cast<std::size_t>(count), kNotAttempted);

    VmsgReason first = VmsgReason::None;
    for (std::int32_t i = 0; i < count; ++i) {
        const VmsgReason result = reasons[static_cast<std::size_t>(i)];
        Report(&items[i].completionCode, &items[i].reason, result);
        // Indexing prepared is in range here: entries past its end hold either the refusal or
        // kNotAttempted, never None.
        if (result == VmsgReason::None)
            WriteBackMessageId(prepared[static_cast<std::size_t>(i)], items[i].messageDescriptor);
        if (result == VmsgReason::ConnectionLost) connection.lost = true;
        // The call as a whole returns the first reason that is not None, while each item keeps its
        // own.
        if (first == VmsgReason::None) first = result;
    }
    return first;
}

// VMSG_GetMany's work; the caller holds the connection's lock. Returns the call's
// reason and sets taken.
VmsgReason GetItems(Connection& connection, const std::string& queue, std::int32_t count, VmsgGetItem* items,
                    std::int32_t& taken) {
    taken = 0;
    std::vector<BatchGet> prepared;
    prepared.reserve(static_cast<std::size_t>(count));
    VmsgReason refused = VmsgReason::None;
    if (connection.lost) refused = VmsgReason::ConnectionLost;
    for (std::int32_t i = 0; i < count && refused == VmsgReason::None; ++i) {
        VmsgGetItem& item = items[i];
        // Only item 0 waits; the wait of the others is not read.
        const std::int32_t wait = i == 0 && item.getOptions != nullptr ? item.getOptions->wait : 0;
        BatchGet get;
        // Items after the first are checked with wait 0, so an odd wait in their options cannot
        // refuse them. The null test on item 0's options above is needed because the wait is read
        // before PrepareGet has looked at the pointer.
        refused =
            PrepareGet(item.messageDescriptor, item.getOptions, wait, item.capacity, item.buffer, &item.length, get);
        // Lets the backend write the body straight into the caller's buffer; DeliverGet learns of
        // it through bodyInDestination.
        get.destination = static_cast<char*>(item.buffer);
        if (refused == VmsgReason::None) prepared.push_back(std::move(get));
    }
    std::vector<GetResult> results;
    if (!prepared.empty()) {
        // Item 0's options are non-null at this point, since prepared is non-empty only if item 0
        // passed PrepareGet.
        const std::int32_t wait = items[0].getOptions->wait;
        results = connection.backend->GetMany(queue, prepared, DeadlineOf(wait));
    }
    const bool allTaken =
        std::all_of(results.begin(), results.end(), [](const GetResult& r) { return r.reason == VmsgReason::None; });
    // The refused item gets its reason only when all gets before it took a message; after an
    // earlier stop it stays kNotAttempted. An empty result list counts as all taken, so a refused
    // item 0 is reported too.
    if (refused != VmsgReason::None && allTaken && results.size() < static_cast<std::size_t>(count))
        results.push_back(GetResult{refused, {}, 0});

    VmsgReason callReason = VmsgReason::None;
    for (std::int32_t i = 0; i < count; ++i) {
        VmsgGetItem& item = items[i];
        VmsgReason result = kNotAttempted;
        if (static_cast<std::size_t>(i) < results.size()) {
            GetResult& got = results[static_cast<std::size_t>(i)];
            // The entry added for a refused item lies past the end of prepared. It must not go
            // through DeliverGet, which writes to the item's descriptor, possibly the null pointer
            // that caused the refusal.
            if (static_cast<std::size_t>(i) < prepared.size())
                result = DeliverGet(connection, got, item.messageDescriptor, item.buffer, &item.length);
            else
                result = got.reason;
        }
        Report(&item.completionCode, &item.reason, result);
        if (result == VmsgReason::None) ++taken;
        // Running out of messages, or meeting one too big, after item 0 just ends the batch. With
        // two messages taken and NoMessageAvailable on item 2, taken is 2 and the call returns
        // None; the same outcome on item 0 becomes the call's reason.
        const bool normalStop =
            i > 0 && (result == VmsgReason::NoMessageAvailable || result == VmsgReason::TruncatedMessageKept);
        if (callReason == VmsgReason::None && result != VmsgReason::None && result != kNotAttempted && !normalStop)
            callReason = result;
    }
    return callReason;
}

VmsgReason Connect(const char* host, std::int32_t port, const char* user, const char* password, const char* proxy,
                   const char* ssl, std::int32_t* connection) {
    // With nowhere to put the handle there is no point in opening a backend. Once the pointer is
    // known to be good it is set to kVmsgNoHandle, so a later failure leaves no stale handle
    // behind.
    if (connection == nullptr) return VmsgReason::BadLength;
    *connection = kVmsgNoHandle;
    if (host == nullptr) return VmsgReason::BadQueueManagerAddress;
    // Scanning one byte past the limit tells a host of exactly 4096 characters, which is accepted,
    // from a longer one, which yields 4097 and is refused.
    const std::size_t hostLength = strnlen(host, kLongestHost + 1);
    if (hostLength == 0 || hostLength > kLongestHost) return VmsgReason::BadQueueManagerAddress;
    const std::string_view address(host, hostLength);
    // substr shortens itself on an address of fewer characters than the prefix, so short hosts
    // simply compare unequal.
    const bool embedded = address.substr(0, kFilePrefix.size()) == kFilePrefix;
    if (embedded && address.size() == kFilePrefix.size()) return VmsgReason::BadQueueManagerAddress;
    // Port 0 is allowed, as it selects the default further down.
    if (!embedded && (port < 0 || port > 65535)) return VmsgReason::BadQueueManagerAddress;
    // Null and the empty string both mean that no proxy or SSL setting was given. Anything else is
    // refused before a backend is opened, rather than ignored.
    if (proxy != nullptr && proxy[0] != '\0') return VmsgReason::ProxyNotSupported;
    if (ssl != nullptr && ssl[0] != '\0') return VmsgReason::SslNotSupported;

    VmsgReason reason = VmsgReason::None;
    std::unique_ptr<Backend> backend;
    if (embedded) {
        // SQLite reads a file name that begins with "file:" as a URI, whose parameters
        // could open another file, a database in memory or one without locks; in the
        // working folder's own name it is the file of that name.
        const std::string_view path = address.substr(kFilePrefix.size());
        // Traced for the host "file:file:a.db?mode=memory": the path is "file:a.db?mode=memory",
        // which would be a URI, and it is opened as "./file:a.db?mode=memory", a plain file name.
        const bool readAsUri = path.substr(0, kFilePrefix.size()) == kFilePrefix;
        backend = OpenSqliteBackend((readAsUri ? "./" : "") + std::string(path), reason);
    } else {
        // Null user and password become empty strings, because a std::string cannot be built from
        // a null pointer. The embedded store is not given either of them.
        backend = OpenRedisBackend(std::string(address), port == 0 ? kDefaultRedisPort : port,
                                   user == nullptr ? "" : user, password == nullptr ? "" : password, reason);
    }
    // The opener has set the reason when it returns null. Otherwise ownership of the backend moves
    // to the registry, and only then does the caller's handle receive a value.
    if (!backend) return reason;
    *connection = ProcessRegistry().AddConnection(std::move(backend));
    return VmsgReason::None;
}

// The frame of every call on an open queue: reports nothing without both outputs,
// finds the connection and queue, runs work(connection, queue name) under the
// connection's lock and reports its reason; an exception becomes BackendFailure.
template <typename Work>
void QueueCall(std::int32_t connection, std::int32_t queue, std::int32_t* completionCode, std::int32_t* reason,
               Work&& work) {
    if (completionCode == nullptr || reason == nullptr) return;
    try {
        std::shared_ptr<Connection> found;
        std::string name;
        // Registry lookups come first and outside the lock, because the lock belongs to the
        // Connection that they find.
        VmsgReason result = Resolve(connection, queue, true, found, name);
        if (result == VmsgReason::None) {
            // Held for the whole of work, including the time a get spends waiting, so calls
            // through this frame use a connection's backend one at a time. An exception releases
            // it on the way to the handler below.
            std::lock_guard<std::mutex> guard(found->lock);
            result = work(*found, name);
        }
        Report(completionCode, reason, result);
    } catch (const std::exception&) {
        Report(completionCode, reason, VmsgReason::BackendFailure);
    }
}

void PutCall(std::int32_t connection, std::int32_t queue, VmsgMessageDescriptor* descriptor,
             const VmsgPutOptions* putOptions, std::int32_t length, const void* buffer, std::int32_t* completionCode,
             std::int32_t* reason) {
    QueueCall(connection, queue, completionCode, reason, [&](Connection& found, const std::string& name) {
        // Tested ahead of the put options, so a lost connection is reported as such even with bad
        // options. PutMessage repeats the test because VMSG_PutEx calls it directly.
        if (found.lost) return VmsgReason::ConnectionLost;
        if (putOptions == nullptr || !HasRecordId(putOptions->id, kVmsgPutOptionsId)) return VmsgReason::BadPutOptions;
        return PutMessage(found, name, descriptor, putOptions->options, length, buffer);
    });
}

}  // namespace

}  // namespace terv::vmsg

namespace terv {

using namespace terv::vmsg;

// Each call body runs inside a try: an allocation failure deep inside becomes a
// failure with BackendFailure instead of crossing the C interface.
extern "C" {

// The first argument is unnamed and ignored. A null connection pointer is reported as a reason,
// unlike a null completion code or reason pointer, which ends the call silently.
VMSG_EXPORT void VMSG_API VMSG_Connect(std::int32_t, const char* host, std::int32_t port, const char* user,
                                       const char* password, const char* proxy, const char* ssl,
                                       std::int32_t* connection, std::int32_t* completionCode, std::int32_t* reason) {
    if (completionCode == nullptr || reason == nullptr) return;
    try {
        Report(completionCode, reason, Connect(host, port, user, password, proxy, ssl, connection));
    } catch (const std::exception&) {
        Report(completionCode, reason, VmsgReason::BackendFailure);
    }
}

// Checks the name and registers a handle for it without calling the backend, so success says
// nothing about the queue in the store. The unnamed options argument is ignored.
VMSG_EXPORT void VMSG_API VMSG_Open(std::int32_t connection, const VmsgObjectDescriptor* objectDescriptor, std::int32_t,
                                    std::int32_t* queue, std::int32_t* completionCode, std::int32_t* reason) {
    if (completionCode == nullptr || reason == nullptr) return;
    try {
        std::shared_ptr<Connection> found;
        std::string unused;
        VmsgReason result = Resolve(connection, kVmsgNoHandle, false, found, unused);
        std::string name;
        if (result == VmsgReason::None && queue == nullptr) result = VmsgReason::BadLength;
        if (result == VmsgReason::None) {
            // Needed for reading the lost flag, which puts and gets set under the same lock. It is
            // released before the handle is added to the registry.
            std::lock_guard<std::mutex> guard(found->lock);
            if (found->lost)
                result = VmsgReason::ConnectionLost;
            else if (objectDescriptor == nullptr || !HasRecordId(objectDescriptor->id, kVmsgObjectDescriptorId))
                result = VmsgReason::BadObjectDescriptor;
            else if (!QueueName(objectDescriptor->queueName, name))
                result = VmsgReason::BadQueueName;
        }
        // The caller's queue variable is written only on success; after a failure it keeps its old
        // value, unlike the handle in VMSG_Connect.
        if (result == VmsgReason::None) *queue = ProcessRegistry().AddQueue(connection, std::move(name));
        Report(completionCode, reason, result);
    } catch (const std::exception&) {
        Report(completionCode, reason, VmsgReason::BackendFailure);
    }
}

// The caller's handle is reset only when the removal succeeded. The second argument is ignored,
// and the connection's lock is not taken here.
VMSG_EXPORT void VMSG_API VMSG_Disconn(std::int32_t* connection, void*, std::int32_t* completionCode,
                                       std::int32_t* reason) {
    if (completionCode == nullptr || reason == nullptr) return;
    try {
        VmsgReason result = VmsgReason::None;
        if (connection == nullptr)
            result = VmsgReason::BadLength;
        else if (!ProcessRegistry().RemoveConnection(*connection))
            result = VmsgReason::ConnectionHandleError;
        else
            *connection = kVmsgNoHandle;
        Report(completionCode, reason, result);
    } catch (const std::exception&) {
        Report(completionCode, reason, VmsgReason::BackendFailure);
    }
}

VMSG_EXPORT void VMSG_API VMSG_Put(std::int32_t connection, std::int32_t queue,
                                   VmsgMessageDescriptor* messageDescriptor, const VmsgPutOptions* putOptions,
                                   std::int32_t length, const void* buffer, std::int32_t* completionCode,
                                   std::int32_t* reason) {
    PutCall(connection, queue, messageDescriptor, putOptions, length, buffer, completionCode, reason);
}

// Behaves exactly like VMSG_Put, as both forward the same arguments to PutCall.
VMSG_EXPORT void VMSG_API VMSG_Put2(std::int32_t connection, std::int32_t queue,
                                    VmsgMessageDescriptor* messageDescriptor, const VmsgPutOptions* putOptions,
                                    std::int32_t length, const void* buffer, std::int32_t* completionCode,
                                    std::int32_t* reason) {
    PutCall(connection, queue, messageDescriptor, putOptions, length, buffer, completionCode, reason);
}

// Only sends the request: the reply length is always set to 0 and the unnamed reply buffer is
// never written. The answer is fetched by a later VMSG_Get2 on the same connection, which uses the
// queue and wait remembered here.
VMSG_EXPORT void VMSG_API VMSG_PutEx(std::int32_t connection, const VmsgPutGetOptions* putGetOptions,
                                     VmsgMessageDescriptor* messageDescriptor, std::int32_t length, const void* buffer,
                                     VmsgMessageDescriptor* replyDescriptor, std::int32_t replyCapacity, void*,
                                     std::int32_t* replyLength, std::int32_t* completionCode, std::int32_t* reason) {
    if (completionCode == nullptr || reason == nullptr) return;
    try {
        if (replyLength != nullptr) *replyLength = 0;
        std::shared_ptr<Connection> found;
        std::string unused;
        VmsgReason result = Resolve(connection, kVmsgNoHandle, false, found, unused);
        if (result == VmsgReason::None &&
            (putGetOptions == nullptr || !HasRecordId(putGetOptions->id, kVmsgPutGetOptionsId)))
            result = VmsgReason::BadPutOptions;
        std::string requestQueue;
        std::string answerQueue;
        // Both queues are resolved before anything is sent, so a bad answer queue handle cannot
        // leave a request stored whose answer has nowhere to be fetched from.
        if (result == VmsgReason::None &&
            (!ProcessRegistry().FindQueue(connection, putGetOptions->requestQueue, requestQueue) ||
             !ProcessRegistry().FindQueue(connection, putGetOptions->answerQueue, answerQueue)))
            result = VmsgReason::QueueHandleError;
        if (result == VmsgReason::None) {
            std::lock_guard<std::mutex> guard(found->lock);
            result = PutMessage(*found, requestQueue, messageDescriptor, putGetOptions->putOptions, length, buffer,
                                AnnouncedAnswer(*putGetOptions, answerQueue, replyDescriptor, replyCapacity));
            // Recorded only after a successful put, so a failed one leaves the previous answer
            // queue and wait in force. A later successful put-get replaces them, which means
            // VMSG_Get2 follows the latest one.
            if (result == VmsgReason::None) {
                found->answerQueue = putGetOptions->answerQueue;
                found->answerWait = putGetOptions->wait;
            }
        }
        Report(completionCode, reason, result);
    } catch (const std::exception&) {
        Report(completionCode, reason, VmsgReason::BackendFailure);
    }
}

VMSG_EXPORT void VMSG_API VMSG_Get(std::int32_t connection, std::int32_t queue,
                                   VmsgMessageDescriptor* messageDescriptor, const VmsgGetOptions* getOptions,
                                   std::int32_t capacity, void* buffer, std::int32_t* length,
                                   std::int32_t* completionCode, std::int32_t* reason) {
    QueueCall(connection, queue, completionCode, reason, [&](Connection& found, const std::string& name) {
        // Guards the read of the wait only; PrepareGet then refuses the null options with
        // BadGetOptions.
        const std::int32_t wait = getOptions == nullptr ? 0 : getOptions->wait;
        return GetMessage(found, name, messageDescriptor, getOptions, wait, capacity, buffer, length);
    });
}

VMSG_EXPORT void VMSG_API VMSG_Get2(std::int32_t connection, VmsgMessageDescriptor* messageDescriptor,
                                    const VmsgGetOptions* getOptions, std::int32_t capacity, void* buffer,
                                    std::int32_t* length, std::int32_t* completionCode, std::int32_t* reason) {
    if (completionCode == nullptr || reason == nullptr) return;
    try {
        std::shared_ptr<Connection> found;
        std::string unused;
        VmsgReason result = Resolve(connection, kVmsgNoHandle, false, found, unused);
        if (result == VmsgReason::None) {
            // Taken before answerQueue and answerWait are read, since VMSG_PutEx writes the pair
            // under this lock.
            std::lock_guard<std::mutex> guard(found->lock);
            std::string name;
            // The remembered value is a handle, not a name, so it is resolved afresh on each call.
            // The wait also comes from the put-get and the one in getOptions is ignored, while the
            // match bits do come from getOptions. Neither remembered value is cleared, so the call
            // can be repeated.
            if (!ProcessRegistry().FindQueue(connection, found->answerQueue, name))
                result = VmsgReason::QueueHandleError;
            else
                result = GetMessage(*found, name, messageDescriptor, getOptions, found->answerWait, capacity, buffer,
                                    length);
        }
        Report(completionCode, reason, result);
    } catch (const std::exception&) {
        Report(completionCode, reason, VmsgReason::BackendFailure);
    }
}

VMSG_EXPORT void VMSG_API VMSG_PutMany(std::int32_t connection, std::int32_t queue, std::int32_t count,
                                       VmsgPutItem* items, std::int32_t* completionCode, std::int32_t* reason) {
    QueueCall(connection, queue, completionCode, reason, [&](Connection& found, const std::string& name) {
        // A count of 0 is accepted, even with null items. Negative counts must stop here because
        // PutItems casts the count to size_t.
        if (count < 0 || (count > 0 && items == nullptr)) return VmsgReason::BadLength;
        return PutItems(found, name, count, items);
    });
}

VMSG_EXPORT void VMSG_API VMSG_GetMany(std::int32_t connection, std::int32_t queue, std::int32_t count,
                                       VmsgGetItem* items, std::int32_t* taken, std::int32_t* completionCode,
                                       std::int32_t* reason) {
    // Cleared before the handles are looked up, so it reads 0 after a bad handle as well.
    if (taken != nullptr) *taken = 0;
    QueueCall(connection, queue, completionCode, reason, [&](Connection& found, const std::string& name) {
        // Unlike VMSG_PutMany this needs at least one item, because item 0 supplies the wait for
        // the whole call.
        if (taken == nullptr || count < 1 || items == nullptr) return VmsgReason::BadLength;
        return GetItems(found, name, count, items, *taken);
    });
}

// Takes no connection handle and returns the reason itself instead of filling in a completion
// code. The option code is checked before the value, so an unknown option with a null value gives
// BadOptionCode.
VMSG_EXPORT std::int32_t VMSG_API VMSG_SetOption(std::int32_t option, const void* value, std::int32_t size) {
    if (option != kVmsgOptionResponseTimeout && option != kVmsgOptionCallDeadline)
        return static_cast<std::int32_t>(VmsgReason::BadOptionCode);
    if (value == nullptr || size != static_cast<std::int32_t>(sizeof(std::int32_t)))
        return static_cast<std::int32_t>(VmsgReason::BadLength);
    std::int32_t number = 0;
    // Copied rather than read through a cast pointer, so the caller's value need not be aligned
    // for a 32-bit integer.
    std::memcpy(&number, value, sizeof number);
    // The timeout goes on in seconds without a range check here. The call deadline is in
    // milliseconds and becomes a fixed point in time: 1500 means 1.5 seconds after this call, 0
    // means now, and a negative number removes it.
    if (option == kVmsgOptionResponseTimeout)
        SetResponseTimeoutSeconds(number);
    else if (number < 0)
        SetCallDeadline(std::nullopt);
    else
        SetCallDeadline(Clock::now() + std::chrono::milliseconds(number));
    return static_cast<std::int32_t>(VmsgReason::None);
}

}  // extern "C"

}  // namespace terv
