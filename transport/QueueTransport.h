// The transport of one client object: the server table, the middleware connection
// and queue handles, the chunked exchange of requests and answers, the client
// identity and the trace log; in driver mode the whole messages go through a driver
// library instead (DriverTransport). Used by one thread at a time (its client
// object's); it starts no thread. Destroying it closes its connection without
// telling the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "transport/Chunking.h"
#include "transport/ClientIdentity.h"
#include "transport/DriverTransport.h"
#include "transport/RequestDescriptor.h"
#include "transport/ServerTable.h"
#include "transport/TraceLog.h"
#include "transport/vmsgapi.h"
#include "util/FixedText.h"

namespace terv {

struct MiddlewareCalls;

// The transport's plain settings, with their defaults.
struct TransportSettings {
    // Low bytes that go into every put's message descriptor.
    int descriptorByte272 = 3;
    int descriptorByte271 = 0;
    // Not 0: received chunks' checksums / sequence numbers are checked.
    int verifyChecksum = 0;
    int verifySequence = 0;
    // 1: one middleware connection serves both queues.
    int singleConnection = 1;
    // Not 0: the middleware assigns message ids; 0: the client makes them and the last
    // chunk of a send-and-receive request goes with the combined put-and-get.
    int middlewareIds = 1;
    // Bit 0: send-only requests carry the client identity; bit 1: send-and-receive ones.
    int identityBits = 1;
    // Not 0: a receive also stops at a batch mark.
    int batchStop = 1;
    // Not 0: answers are matched on message id and chunk sequence; 0 on the id only.
    int matchSequence = 1;
};

class QueueTransport {
public:
    // One deadline over every step of a call: the connect, the exchange and the
    // reconnects they make; while scopes nest, the outermost one's deadline counts.
    // Hands the middleware the time left (its call deadline) and takes it back at the
    // end, so that no wait or broker step runs past it. A negative time-out: no limit.
    class CallScope {
    public:
        CallScope(QueueTransport& transport, int timeoutSeconds);
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        QueueTransport& transport_;
        bool outermost_;
    };

    QueueTransport();
    QueueTransport(const QueueTransport&) = delete;
    QueueTransport& operator=(const QueueTransport&) = delete;
    ~QueueTransport();

    // Connects to a server of the group (random choice, failover to the others).
    // 0, -1 no entry for the group, -2 none could be chosen, a middleware reason, 9999.
    // In driver mode it loads the group's driver entry (ServerTable::ChooseDriver):
    // 0, -1 or a driver code.
    int Connect(const char* group, const char* user, const char* password);
    // Closes the connection and unloads a loaded driver; 0, or kDriverCloseFailed
    // when the driver refused to close (it stays loaded).
    int Disconnect();
    // One exchange: send, receive, or both, as the descriptor's mode says. 0, the
    // answer's return code, or a transport code (TransportCodes.h) or reason.
    int Exchange(RequestDescriptor& request);

    // Seconds the middleware waits; also handed to the middleware as its response
    // time-out (the value when below 30, else no limit).
    void SetTimeout(int seconds);
    int Timeout() const { return timeout_; }
    TransportSettings& Settings() { return settings_; }
    ServerTable& Table() { return table_; }
    const DriverTransport& Driver() const { return driver_; }
    ClientIdentity& Identity() { return identity_; }
    TraceLog& Trace() { return trace_; }
    // The user and password of the last connect that reached a server entry, in the
    // form the application gave them.
    std::string_view User() const { return user_.View(); }
    std::string_view Password() const { return password_.View(); }

private:
    // Disconnects, then connects again to the group in use with the stored user and
    // password: 0, the connect's code, or kTransportNeverConnected when no connect has
    // succeeded yet (there is no group in use).
    int Reconnect();
    // Tries the group's servers in random order, each once; the last attempt's result.
    int ConnectGroup(const FixedText<33>& group, const FixedText<33>& user, const FixedText<33>& password);
    // Stores the user and password, then connects to entry `index` and opens its queues.
    int ConnectEntry(int index, const FixedText<33>& user, const FixedText<33>& password);
    int Send(RequestDescriptor& request);
    // Puts the message of `header` (kHeaderSize bytes) and `body` in chunks.
    int Put(int mode, char* idBuffer, std::span<const char> header, std::span<const char> body, int timeout);
    int Receive(RequestDescriptor& request);
    // Records a request in the trace log without its credential: the header's password
    // field and every copy of the enciphered password in the body shown as stars.
    void TraceSent(std::span<const char> header, std::span<const char> body);
    // The whole message to the driver / the driver's next answer into the joiner.
    int SendToDriver(RequestDescriptor& request, std::span<const char> header, std::span<const char> body);
    int ReceiveFromDriver(ChunkJoiner& joiner);
    // Gets chunks into the joiner until it ends the join, each get waiting only the
    // time the call has left; 0 or the failure's code.
    int Get(int mode, char* idBuffer, ChunkJoiner& joiner);
    // The wait of the next get: the call's time left in whole seconds, rounded up (the
    // middleware ends it at the deadline itself), 0 when none is left, or
    // kVmsgWaitUnlimited without a deadline.
    std::int32_t WaitSeconds() const;
    JoinSettings ReceiveSettings() const;
    bool Connected() const;
    // The combined put-and-get remembers its answer queue on the connection it was
    // made on, so it serves only when one connection serves both queues; with two,
    // the last chunk is put plainly and the answer got from the answer connection.
    bool PutGetOnOneConnection() const;
    // Reason of a failed middleware call: its reason, or 9999 when it gave none.
    int FailureOf(std::int32_t reason);

    const MiddlewareCalls* calls_;
    ServerTable table_;
    ClientIdentity identity_;
    TraceLog trace_;
    DriverTransport driver_;

    FixedText<33> groupInUse_;
    FixedText<33> user_;
    FixedText<33> password_;
    FixedText<33> encipheredPassword_;
    std::int32_t requestConnection_ = kVmsgNoHandle;
    std::int32_t requestQueue_ = kVmsgNoHandle;
    std::int32_t answerConnection_ = kVmsgNoHandle;
    std::int32_t answerQueue_ = kVmsgNoHandle;

    int timeout_ = 120;
    TransportSettings settings_;
    // Set while a CallScope is open: the call's deadline, if it has one, and whether
    // the middleware was handed it.
    bool inCall_ = false;
    std::optional<std::chrono::steady_clock::time_point> callDeadline_;
    bool middlewareDeadline_ = false;

    // Answer chunks received for the current answer; carried between exchanges.
    int receivedChunks_ = 0;
    ReceiveBuffer receiveBuffer_;
    // One chunk as the middleware delivers it.
    std::unique_ptr<char[]> chunkBuffer_;
};

}  // namespace terv
