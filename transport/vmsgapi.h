// The contract of the queue middleware's client library (libvmsgapi.so): its calls and
// records. The transport codes against this header and loads the library with dlopen,
// looking each call up by name through the pointer types below; platform/vmsg/ is the
// implementation of this contract.
// Every record is a fixed byte layout shared with the library: never reorder a field.
// No call throws, and every call reports failure as completion code 2 and a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Calling convention of every call. Empty (the platform's C convention) unless the
// build defines it, as a Win32 build that needs __stdcall does.
#ifndef VMSG_API
#define VMSG_API
#endif

// Only the library itself defines VMSG_BUILDING_LIBRARY; it exports the calls and
// nothing else.
#ifdef VMSG_BUILDING_LIBRARY
#define VMSG_EXPORT __attribute__((visibility("default")))
#else
#define VMSG_EXPORT
#endif

namespace terv {

// ---------------------------------------------------------------- handles and codes

// Connection and queue handles are small process-wide integers; -1 is none.
constexpr std::int32_t kVmsgNoHandle = -1;

// Completion codes: anything but kVmsgFailed is success.
constexpr std::int32_t kVmsgOk = 0;
constexpr std::int32_t kVmsgWarning = 1;
constexpr std::int32_t kVmsgFailed = 2;

// Every reason a call can give, with its meaning. Reasons 2003, 2004 and 2054 all
// mean "the connection is lost"; the library itself reports a lost connection as
// 2054 and keeps the other two for callers that test all three.
enum class VmsgReason : std::int32_t {
    None = 0,                         // the call succeeded
    BackedOut = 2003,                 // the connection was lost while a message was handed over
    ConnectionQuiescing = 2004,       // the connection was lost because the broker is stopping
    BadLength = 2005,                 // a length is below 0, or a buffer, output or size is missing or wrong
    ConnectionHandleError = 2018,     // the connection handle is not one this process holds
    QueueHandleError = 2019,          // the queue handle is not open on that connection
    BadMessageDescriptor = 2026,      // the message descriptor is missing or has no "VMSG" id
    MessageTooBig = 2030,             // a put of more than kVmsgMaximumPutLength bytes
    NoMessageAvailable = 2033,        // no matching message arrived within the wait
    NotAuthorized = 2035,             // the broker refused the user and password
    BadObjectDescriptor = 2044,       // the object descriptor is missing or has no "OD" id
    BadOptionCode = 2046,             // VMSG_SetOption was given an option it does not know
    ConnectionLost = 2054,            // the broker connection is lost; only VMSG_Disconn still works
    BadQueueManagerAddress = 2058,    // the host is missing, too long, or a "file:" without a path
    QueueManagerNotAvailable = 2059,  // the broker cannot be reached or the database file opened
    TruncatedMessageKept = 2080,      // the message is larger than the buffer; it stays on the queue
    BadQueueName = 2085,              // the queue name is empty or holds a character it may not
    BadPutOptions = 2173,             // the put or put-get options are missing or have no "PMO"/"PGO" id
    BadGetOptions = 2186,             // the get options are missing or have no "GMO" id
    BackendFailure = 2195,            // the broker or database failed the operation (see its log)
    SslNotSupported = 2393,           // an SSL text was given but this backend cannot use SSL
    ProxyNotSupported = 2394,         // a proxy text was given but this backend cannot use a proxy
    NotAttempted = 2998,              // a batch item after a failed one: it was not tried
};

// The meaning of a reason as one line of text; nullptr for a number that is not one.
inline const char* VmsgReasonMeaning(std::int32_t reason) {
    switch (static_cast<VmsgReason>(reason)) {
    case VmsgReason::None: return "no error";
    case VmsgReason::BackedOut: return "connection lost while handing over a message";
    case VmsgReason::ConnectionQuiescing: return "connection lost: the broker is stopping";
    case VmsgReason::BadLength: return "bad length, or missing buffer or output";
    case VmsgReason::ConnectionHandleError: return "unknown connection handle";
    case VmsgReason::QueueHandleError: return "unknown queue handle";
    case VmsgReason::BadMessageDescriptor: return "missing or bad message descriptor";
    case VmsgReason::MessageTooBig: return "message longer than the largest a put takes";
    case VmsgReason::NoMessageAvailable: return "no matching message within the wait";
    case VmsgReason::NotAuthorized: return "user or password refused by the broker";
    case VmsgReason::BadObjectDescriptor: return "missing or bad object descriptor";
    case VmsgReason::BadOptionCode: return "unknown option";
    case VmsgReason::ConnectionLost: return "connection to the broker lost";
    case VmsgReason::BadQueueManagerAddress: return "bad queue manager address";
    case VmsgReason::QueueManagerNotAvailable: return "queue manager not available";
    case VmsgReason::TruncatedMessageKept: return "message larger than the buffer; left on the queue";
    case VmsgReason::BadQueueName: return "bad queue name";
    case VmsgReason::BadPutOptions: return "missing or bad put options";
    case VmsgReason::BadGetOptions: return "missing or bad get options";
    case VmsgReason::BackendFailure: return "the broker or database failed the operation";
    case VmsgReason::SslNotSupported: return "SSL requested but not supported by this backend";
    case VmsgReason::ProxyNotSupported: return "proxy requested but not supported by this backend";
    case VmsgReason::NotAttempted: return "not tried: an earlier item of the batch failed";
    }
    return nullptr;
}

// The meaning of a reason as one line of text; never null.
inline const char* VmsgReasonText(std::int32_t reason) {
    const char* meaning = VmsgReasonMeaning(reason);
    return meaning != nullptr ? meaning : "unknown reason";
}

// True for the three reasons that mean the connection must be rebuilt.
inline bool VmsgIsConnectionLost(std::int32_t reason) {
    return reason == static_cast<std::int32_t>(VmsgReason::BackedOut) ||
           reason == static_cast<std::int32_t>(VmsgReason::ConnectionQuiescing) ||
           reason == static_cast<std::int32_t>(VmsgReason::ConnectionLost);
}

// ---------------------------------------------------------------- option values

// Put options: 0 keeps the descriptor's message id as it is (zeros allowed);
// kVmsgPutNewMessageId makes the library assign a unique 24-character printable id
// and write it to the descriptor.
constexpr std::int32_t kVmsgPutNewMessageId = 64;
// Match bits of the get options: a get takes the first message, in queue order,
// whose fields equal all the requested ones; 0 takes the first message.
constexpr std::int32_t kVmsgMatchMessageId = 1;
constexpr std::int32_t kVmsgMatchSequenceText = 2;
constexpr std::int32_t kVmsgMatchClientIdentity = 4;
// Waits are seconds: 0 does not wait, kVmsgWaitUnlimited waits without limit.
constexpr std::int32_t kVmsgWaitUnlimited = -1;
// Expiry in milliseconds; 0 or below never expires.
constexpr std::int32_t kVmsgExpiryUnlimited = -1;
// Values the transport passes; the library accepts them and reads nothing into them.
constexpr std::int32_t kVmsgOpenOptions = 135;
constexpr std::int32_t kVmsgGetOptions = 8449;
constexpr std::int32_t kVmsgPutGetPutOptions = 512;
// The largest message the transport ever gets, and the largest one a put takes.
constexpr std::int32_t kVmsgMaximumMessageLength = 32672;
constexpr std::int32_t kVmsgMaximumPutLength = 4 * 1024 * 1024;
// VMSG_SetOption option 0: the longest, in seconds, that a broker or database call
// may take (apart from the wait of a get) before the call fails; -1 or 0 restores the
// default of 30 seconds. A lost Redis connection is then reported as 2054, a database
// that stays locked as 2195. Process-wide; applies from the next call on.
constexpr std::int32_t kVmsgOptionResponseTimeout = 0;
constexpr std::int32_t kVmsgDefaultResponseTimeout = 30;
// VMSG_SetOption option 1: the deadline of the calling thread's calls, in milliseconds
// from now; a value below 0 removes it. Until it is removed, every get's wait ends by
// the deadline, and a broker or database step still under way then is given
// kVmsgDeadlineGraceMilliseconds more before the call fails as it does at the response
// time-out: a Redis connection that does not answer is lost (2054), a locked database
// gives 2195, a connect 2059. For the thread that sets it only; the transport sets it
// around each call of a client object, so that a call ends within its own time-out.
constexpr std::int32_t kVmsgOptionCallDeadline = 1;
constexpr std::int32_t kVmsgNoCallDeadline = -1;
constexpr std::int32_t kVmsgDeadlineGraceMilliseconds = 500;

// ---------------------------------------------------------------- records

// Each record opens with an 8-byte id (letters, blanks up to seven characters, NUL)
// and the version text "1.0.0.0" with its NUL. Integers are little-endian; bytes not
// named are zero. Texts in fixed fields are padded with NULs and need no terminator;
// the message id, sequence text and client identity are compared as texts, so bytes
// after their first NUL do not count (a put stores them as NULs).
constexpr std::size_t kVmsgIdSize = 8;
constexpr char kVmsgVersion[kVmsgIdSize] = "1.0.0.0";
constexpr char kVmsgObjectDescriptorId[kVmsgIdSize] = "OD     ";
constexpr char kVmsgMessageDescriptorId[kVmsgIdSize] = "VMSG   ";
constexpr char kVmsgPutOptionsId[kVmsgIdSize] = "PMO    ";
constexpr char kVmsgGetOptionsId[kVmsgIdSize] = "GMO    ";
constexpr char kVmsgPutGetOptionsId[kVmsgIdSize] = "PGO    ";

constexpr std::size_t kVmsgQueueNameSize = 32;
constexpr std::size_t kVmsgMessageIdSize = 24;
constexpr std::size_t kVmsgSequenceTextSize = 24;
constexpr std::size_t kVmsgClientIdentitySize = 24;

#pragma pack(push, 1)

// Names the queue that VMSG_Open opens.
struct VmsgObjectDescriptor {
    char id[kVmsgIdSize];
    char version[kVmsgIdSize];
    char queueName[kVmsgQueueNameSize];  // up to 32 characters, terminator optional
    std::int32_t objectType;             // 1: a queue
    unsigned char reserved[32];
};

// Describes one message. A put reads it and writes the message id; a get reads the
// fields named by its match bits and fills the fields marked "filled by a get" with
// those of the message taken, which the library stored at its put.
struct VmsgMessageDescriptor {
    char id[kVmsgIdSize];
    char version[kVmsgIdSize];
    unsigned char reserved16;  // 0
    unsigned char putMark;     // 2, set to 1 by the transport when it puts
    std::int32_t expiry;       // ms from the put; 0 or below: never; 20000 by default
    unsigned char reserved22[16];
    std::int32_t format;  // 5; stored and filled by a get
    unsigned char reserved42[2];
    char messageId[kVmsgMessageIdSize];        // filled by a put (option 64) and a get
    char sequenceText[kVmsgSequenceTextSize];  // filled by a get
    char replyQueue[kVmsgQueueNameSize];       // filled by a get
    unsigned char reserved124[147];
    unsigned char transportByte271;  // the transport's option code 4; filled by a get
    unsigned char transportByte272;  // the transport's option code 3; filled by a get
    unsigned char reserved273[68];
    char clientIdentity[kVmsgClientIdentitySize];  // filled by a get
    unsigned char reserved365[13];
    std::int32_t messageLength;  // filled by a get: the message's full length
    unsigned char reserved382[32];
};

struct VmsgPutOptions {
    char id[kVmsgIdSize];
    char version[kVmsgIdSize];
    std::int32_t options;  // 0 or kVmsgPutNewMessageId
    std::int32_t timeout;  // seconds; the library reads nothing into it
    std::int32_t reserved24;
};

struct VmsgGetOptions {
    char id[kVmsgIdSize];
    char version[kVmsgIdSize];
    std::int32_t options;    // kVmsgGetOptions; the library reads nothing into it
    std::int32_t wait;       // seconds, 0 none, kVmsgWaitUnlimited
    std::int32_t matchBits;  // kVmsgMatch* bits
    unsigned char reserved28[12];
};

// A put to the request queue whose answer the next VMSG_Get2 on the same connection
// takes from the answer queue, with this wait and these match bits.
struct VmsgPutGetOptions {
    char id[kVmsgIdSize];
    char version[kVmsgIdSize];
    std::int32_t putOptions;    // kVmsgPutGetPutOptions; read as put options (64: new id)
    std::int32_t requestQueue;  // queue handle on the connection of the call
    std::int32_t getOptions;    // kVmsgGetOptions; the library reads nothing into it
    std::int32_t matchBits;     // what the answer's get will match (see VMSG_PutEx); its own options decide
    std::int32_t answerQueue;   // queue handle on the connection of the call
    std::int32_t wait;          // seconds; taken by VMSG_Get2
};

#pragma pack(pop)

static_assert(sizeof(VmsgObjectDescriptor) == 84);
static_assert(offsetof(VmsgObjectDescriptor, version) == 8);
static_assert(offsetof(VmsgObjectDescriptor, queueName) == 16);
static_assert(offsetof(VmsgObjectDescriptor, objectType) == 48);
static_assert(offsetof(VmsgObjectDescriptor, reserved) == 52);

static_assert(sizeof(VmsgMessageDescriptor) == 414);
static_assert(offsetof(VmsgMessageDescriptor, version) == 8);
static_assert(offsetof(VmsgMessageDescriptor, reserved16) == 16);
static_assert(offsetof(VmsgMessageDescriptor, putMark) == 17);
static_assert(offsetof(VmsgMessageDescriptor, expiry) == 18);
static_assert(offsetof(VmsgMessageDescriptor, format) == 38);
static_assert(offsetof(VmsgMessageDescriptor, messageId) == 44);
static_assert(offsetof(VmsgMessageDescriptor, sequenceText) == 68);
static_assert(offsetof(VmsgMessageDescriptor, replyQueue) == 92);
static_assert(offsetof(VmsgMessageDescriptor, transportByte271) == 271);
static_assert(offsetof(VmsgMessageDescriptor, transportByte272) == 272);
static_assert(offsetof(VmsgMessageDescriptor, clientIdentity) == 341);
static_assert(offsetof(VmsgMessageDescriptor, messageLength) == 378);

static_assert(sizeof(VmsgPutOptions) == 28);
static_assert(offsetof(VmsgPutOptions, options) == 16);
static_assert(offsetof(VmsgPutOptions, timeout) == 20);
static_assert(offsetof(VmsgPutOptions, reserved24) == 24);

static_assert(sizeof(VmsgGetOptions) == 40);
static_assert(offsetof(VmsgGetOptions, options) == 16);
static_assert(offsetof(VmsgGetOptions, wait) == 20);
static_assert(offsetof(VmsgGetOptions, matchBits) == 24);
static_assert(offsetof(VmsgGetOptions, reserved28) == 28);

static_assert(sizeof(VmsgPutGetOptions) == 40);
static_assert(offsetof(VmsgPutGetOptions, putOptions) == 16);
static_assert(offsetof(VmsgPutGetOptions, requestQueue) == 20);
static_assert(offsetof(VmsgPutGetOptions, getOptions) == 24);
static_assert(offsetof(VmsgPutGetOptions, matchBits) == 28);
static_assert(offsetof(VmsgPutGetOptions, answerQueue) == 32);
static_assert(offsetof(VmsgPutGetOptions, wait) == 36);

// Records with their id, version and default values, every other byte zero.
inline VmsgObjectDescriptor MakeVmsgObjectDescriptor(const char* queueName) {
    VmsgObjectDescriptor record{};
    std::memcpy(record.id, kVmsgObjectDescriptorId, kVmsgIdSize);
    std::memcpy(record.version, kVmsgVersion, kVmsgIdSize);
    if (queueName != nullptr) std::memcpy(record.queueName, queueName, strnlen(queueName, kVmsgQueueNameSize));
    record.objectType = 1;
    return record;
}

inline VmsgMessageDescriptor MakeVmsgMessageDescriptor() {
    VmsgMessageDescriptor record{};
    std::memcpy(record.id, kVmsgMessageDescriptorId, kVmsgIdSize);
    std::memcpy(record.version, kVmsgVersion, kVmsgIdSize);
    record.putMark = 2;
    record.expiry = 20000;
    record.format = 5;
    return record;
}

inline VmsgPutOptions MakeVmsgPutOptions() {
    VmsgPutOptions record{};
    std::memcpy(record.id, kVmsgPutOptionsId, kVmsgIdSize);
    std::memcpy(record.version, kVmsgVersion, kVmsgIdSize);
    return record;
}

inline VmsgGetOptions MakeVmsgGetOptions() {
    VmsgGetOptions record{};
    std::memcpy(record.id, kVmsgGetOptionsId, kVmsgIdSize);
    std::memcpy(record.version, kVmsgVersion, kVmsgIdSize);
    record.options = kVmsgGetOptions;
    return record;
}

inline VmsgPutGetOptions MakeVmsgPutGetOptions() {
    VmsgPutGetOptions record{};
    std::memcpy(record.id, kVmsgPutGetOptionsId, kVmsgIdSize);
    std::memcpy(record.version, kVmsgVersion, kVmsgIdSize);
    record.putOptions = kVmsgPutGetPutOptions;
    record.requestQueue = kVmsgNoHandle;
    record.getOptions = kVmsgGetOptions;
    record.matchBits = kVmsgMatchMessageId;
    record.answerQueue = kVmsgNoHandle;
    return record;
}

// ---------------------------------------------------------------- calls

extern "C" {

// Connection and queues.
// host "file:PATH" opens the SQLite database PATH (created when absent; its folder must
// exist); any other host is a Redis server (6.0 or later) at host:port (port 0: 6379),
// logged in with user and password (both empty: no login; a server without passwords
// takes any). connectionType is accepted and not read. A non-empty
// proxy or ssl text fails with ProxyNotSupported or SslNotSupported.
VMSG_EXPORT void VMSG_API VMSG_Connect(std::int32_t connectionType, const char* host, std::int32_t port,
                                       const char* user, const char* password, const char* proxy, const char* ssl,
                                       std::int32_t* connection, std::int32_t* completionCode, std::int32_t* reason);
// Opens the queue named at offset 16 of the descriptor; options are not read.
VMSG_EXPORT void VMSG_API VMSG_Open(std::int32_t connection, const VmsgObjectDescriptor* objectDescriptor,
                                    std::int32_t options, std::int32_t* queue, std::int32_t* completionCode,
                                    std::int32_t* reason);
// Closes the connection and its queues and sets *connection to -1, also when the
// connection was lost. reserved is not read (pass null).
VMSG_EXPORT void VMSG_API VMSG_Disconn(std::int32_t* connection, void* reserved, std::int32_t* completionCode,
                                       std::int32_t* reason);

// Puts. On success bytes 44-67 of the descriptor hold the id of the message put.
VMSG_EXPORT void VMSG_API VMSG_Put(std::int32_t connection, std::int32_t queue,
                                   VmsgMessageDescriptor* messageDescriptor, const VmsgPutOptions* putOptions,
                                   std::int32_t length, const void* buffer, std::int32_t* completionCode,
                                   std::int32_t* reason);
// The same as VMSG_Put; the transport uses it for chunks whose ids it made itself.
VMSG_EXPORT void VMSG_API VMSG_Put2(std::int32_t connection, std::int32_t queue,
                                    VmsgMessageDescriptor* messageDescriptor, const VmsgPutOptions* putOptions,
                                    std::int32_t length, const void* buffer, std::int32_t* completionCode,
                                    std::int32_t* reason);
// Puts to the request queue of the put-get options and remembers their answer queue,
// wait and match bits for the next VMSG_Get2 on the connection. The reply outputs are
// not written except *replyLength, set to 0; they may be null. A reply descriptor, the
// options' match bits and the reply capacity announce the answer's get: the next get
// of the connection on the answer queue (VMSG_Get2 or VMSG_Get) that matches those bits
// and the reply descriptor's fields with that capacity; with put option 64 the message
// id it matches is the new id of the request. A Redis connection (not to a Cluster) then
// claims in the put's own step for that get when it matches by message id: a match
// already queued is handed to it, else it is registered as waiting, so the get only
// waits (another get claims when it comes, as usual). A connection whose gets keep
// finding their message at once (a server's worker that announces its next get on the
// request queue with its answer's put while requests queue up) takes the match with the
// put and keeps it in the process for that get. Another get of the connection on the
// answer queue, a batch get there or VMSG_Disconn first ends that registration, and what
// was handed to or taken for it goes back to the head of the queue (a process that ends
// without VMSG_Disconn loses a message it took that way, as it would one it had got).
VMSG_EXPORT void VMSG_API VMSG_PutEx(std::int32_t connection, const VmsgPutGetOptions* putGetOptions,
                                     VmsgMessageDescriptor* messageDescriptor, std::int32_t length, const void* buffer,
                                     VmsgMessageDescriptor* replyDescriptor, std::int32_t replyCapacity,
                                     void* replyBuffer, std::int32_t* replyLength, std::int32_t* completionCode,
                                     std::int32_t* reason);

// Gets: takes the first matching message into buffer and writes its length. A message
// longer than capacity stays on the queue: TruncatedMessageKept, *length and the
// descriptor's messageLength give its full length.
VMSG_EXPORT void VMSG_API VMSG_Get(std::int32_t connection, std::int32_t queue,
                                   VmsgMessageDescriptor* messageDescriptor, const VmsgGetOptions* getOptions,
                                   std::int32_t capacity, void* buffer, std::int32_t* length,
                                   std::int32_t* completionCode, std::int32_t* reason);
// As VMSG_Get on the answer queue of the last VMSG_PutEx on the connection, with that
// call's wait (the get options' wait is not read) and the get options' match bits.
// The answer queue stays remembered until the next VMSG_PutEx. Without an earlier
// VMSG_PutEx on the connection: QueueHandleError.
VMSG_EXPORT void VMSG_API VMSG_Get2(std::int32_t connection, VmsgMessageDescriptor* messageDescriptor,
                                    const VmsgGetOptions* getOptions, std::int32_t capacity, void* buffer,
                                    std::int32_t* length, std::int32_t* completionCode, std::int32_t* reason);

// Options: kVmsgOptionResponseTimeout (process-wide) and kVmsgOptionCallDeadline (the
// calling thread's), each a 32-bit value. Returns the reason: 0 when taken,
// BadOptionCode for an unknown option, BadLength when value is null or size is not 4.
VMSG_EXPORT std::int32_t VMSG_API VMSG_SetOption(std::int32_t option, const void* value, std::int32_t size);

}  // extern "C"

// The calls' types, for looking them up by name in the loaded library.
using VmsgConnectFunction = void(VMSG_API*)(std::int32_t, const char*, std::int32_t, const char*, const char*,
                                            const char*, const char*, std::int32_t*, std::int32_t*, std::int32_t*);
using VmsgOpenFunction = void(VMSG_API*)(std::int32_t, const VmsgObjectDescriptor*, std::int32_t, std::int32_t*,
                                         std::int32_t*, std::int32_t*);
using VmsgDisconnFunction = void(VMSG_API*)(std::int32_t*, void*, std::int32_t*, std::int32_t*);
using VmsgPutFunction = void(VMSG_API*)(std::int32_t, std::int32_t, VmsgMessageDescriptor*, const VmsgPutOptions*,
                                        std::int32_t, const void*, std::int32_t*, std::int32_t*);
using VmsgPut2Function = VmsgPutFunction;
using VmsgPutExFunction = void(VMSG_API*)(std::int32_t, const VmsgPutGetOptions*, VmsgMessageDescriptor*, std::int32_t,
                                          const void*, VmsgMessageDescriptor*, std::int32_t, void*, std::int32_t*,
                                          std::int32_t*, std::int32_t*);
using VmsgGetFunction = void(VMSG_API*)(std::int32_t, std::int32_t, VmsgMessageDescriptor*, const VmsgGetOptions*,
                                        std::int32_t, void*, std::int32_t*, std::int32_t*, std::int32_t*);
using VmsgGet2Function = void(VMSG_API*)(std::int32_t, VmsgMessageDescriptor*, const VmsgGetOptions*, std::int32_t,
                                         void*, std::int32_t*, std::int32_t*, std::int32_t*);
using VmsgSetOptionFunction = std::int32_t(VMSG_API*)(std::int32_t, const void*, std::int32_t);

static_assert(std::is_same_v<decltype(&VMSG_Connect), VmsgConnectFunction>);
static_assert(std::is_same_v<decltype(&VMSG_Open), VmsgOpenFunction>);
static_assert(std::is_same_v<decltype(&VMSG_Disconn), VmsgDisconnFunction>);
static_assert(std::is_same_v<decltype(&VMSG_Put), VmsgPutFunction>);
static_assert(std::is_same_v<decltype(&VMSG_Put2), VmsgPut2Function>);
static_assert(std::is_same_v<decltype(&VMSG_PutEx), VmsgPutExFunction>);
static_assert(std::is_same_v<decltype(&VMSG_Get), VmsgGetFunction>);
static_assert(std::is_same_v<decltype(&VMSG_Get2), VmsgGet2Function>);
static_assert(std::is_same_v<decltype(&VMSG_SetOption), VmsgSetOptionFunction>);

// The names under which the library exports the calls.
constexpr const char* kVmsgConnectName = "VMSG_Connect";
constexpr const char* kVmsgOpenName = "VMSG_Open";
constexpr const char* kVmsgDisconnName = "VMSG_Disconn";
constexpr const char* kVmsgPutName = "VMSG_Put";
constexpr const char* kVmsgPut2Name = "VMSG_Put2";
constexpr const char* kVmsgPutExName = "VMSG_PutEx";
constexpr const char* kVmsgGetName = "VMSG_Get";
constexpr const char* kVmsgGet2Name = "VMSG_Get2";
constexpr const char* kVmsgSetOptionName = "VMSG_SetOption";
// The base name of the file the transport loads (libvmsgapi.so on Linux, vmsgapi.dll
// on Win32: os::SharedLibraryFileName).
constexpr const char* kVmsgLibraryBaseName = "vmsgapi";

// ---------------------------------------------------------------- batch calls

// Two optional calls that move several messages of one queue in one broker round trip
// where the backend can (Redis: one script call; SQLite: one call per message). A
// caller looks them up by name and falls back to VMSG_Put / VMSG_Get when the library
// lacks them. The items are plain records the caller owns; the library keeps no
// pointer past the call and no message it has not handed back.

// The reason an item of a batch gets when an earlier item failed and it was not tried.
constexpr std::int32_t kVmsgReasonNotAttempted = static_cast<std::int32_t>(VmsgReason::NotAttempted);

// One put of VMSG_PutMany: the fields of one VMSG_Put, and its outcome.
struct VmsgPutItem {
    VmsgMessageDescriptor* messageDescriptor;  // written back as VMSG_Put does
    const VmsgPutOptions* putOptions;
    std::int32_t length;
    const void* buffer;
    std::int32_t completionCode;  // set by the call
    std::int32_t reason;          // set by the call
};

// One get of VMSG_GetMany: the fields of one VMSG_Get, and its outcome.
struct VmsgGetItem {
    VmsgMessageDescriptor* messageDescriptor;  // matched and filled as VMSG_Get does
    const VmsgGetOptions* getOptions;          // match bits; the wait only of item 0
    std::int32_t capacity;
    void* buffer;
    std::int32_t length;          // set by the call, as VMSG_Get's *length
    std::int32_t completionCode;  // set by the call
    std::int32_t reason;          // set by the call
};

static_assert(std::is_standard_layout_v<VmsgPutItem> && std::is_trivially_copyable_v<VmsgPutItem>);
static_assert(std::is_standard_layout_v<VmsgGetItem> && std::is_trivially_copyable_v<VmsgGetItem>);

extern "C" {

// Puts count items, in order, onto one queue, each exactly as VMSG_Put would (message
// id written back, option 64 ids, expiry). Every item has its outcome when the call
// returns. After the first item that fails, the later ones are not put and give
// kVmsgReasonNotAttempted. *completionCode and *reason are those of the first failure
// (0 and 0 when all were put). count 0 puts nothing; a count below 0 or null items with
// a count above 0 is BadLength.
VMSG_EXPORT void VMSG_API VMSG_PutMany(std::int32_t connection, std::int32_t queue, std::int32_t count,
                                       VmsgPutItem* items, std::int32_t* completionCode, std::int32_t* reason);

// Item 0 is a VMSG_Get with its own wait; items 1.. each take a matching message only
// when one is already there (no wait), stopping at the first that finds none: that item
// reports NoMessageAvailable (or TruncatedMessageKept with the length), the ones after
// it kVmsgReasonNotAttempted. *taken is how many items were taken, in order from item
// 0; 0 only when item 0 failed. *completionCode and *reason are item 0's outcome, or a
// later item's failure that is not one of those two normal stops (a bad record, a lost
// connection). Each message goes to exactly one get, as with VMSG_Get. A count below 1,
// null items or a null taken is BadLength.
VMSG_EXPORT void VMSG_API VMSG_GetMany(std::int32_t connection, std::int32_t queue, std::int32_t count,
                                       VmsgGetItem* items, std::int32_t* taken, std::int32_t* completionCode,
                                       std::int32_t* reason);

}  // extern "C"

using VmsgPutManyFunction = void(VMSG_API*)(std::int32_t, std::int32_t, std::int32_t, VmsgPutItem*, std::int32_t*,
                                            std::int32_t*);
using VmsgGetManyFunction = void(VMSG_API*)(std::int32_t, std::int32_t, std::int32_t, VmsgGetItem*, std::int32_t*,
                                            std::int32_t*, std::int32_t*);
static_assert(std::is_same_v<decltype(&VMSG_PutMany), VmsgPutManyFunction>);
static_assert(std::is_same_v<decltype(&VMSG_GetMany), VmsgGetManyFunction>);

constexpr const char* kVmsgPutManyName = "VMSG_PutMany";
constexpr const char* kVmsgGetManyName = "VMSG_GetMany";

}  // namespace terv
