// The transport of one client object: the server table, the middleware connection
// and queue handles, the chunked exchange of requests and answers, the client
// identity and the trace log. Used by one thread at a time (its client object's);
// it starts no thread. Destroying it closes its connection without telling the server.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "TERVCli.h"
#include "transport/ClientIdentity.h"
#include "transport/RequestDescriptor.h"
#include "transport/ServerTable.h"
#include "transport/TraceLog.h"
#include "transport/vmsgapi.h"
#include "util/FixedText.h"

namespace terv {

struct MiddlewareCalls;

class QueueTransport {
public:
    QueueTransport();
    QueueTransport(const QueueTransport&) = delete;
    QueueTransport& operator=(const QueueTransport&) = delete;
    ~QueueTransport();

    // Connects to a server of the group (random choice, failover to the others).
    // 0, -1 no entry for the group, -2 none could be chosen, a middleware reason, 9999.
    int Connect(const char* group, const char* user, const char* password);
    // Closes the connection; 0.
    int Disconnect();
    // One exchange: send, receive, or both, as the descriptor's mode says. 0, the
    // answer's return code, or a transport code (TransportCodes.h) or reason.
    int Exchange(RequestDescriptor& request);

    // The user and the clear password of the last Connect.
    struct ConnectCredentials {
        const FixedText<33>& user;
        const FixedText<33>& password;
    };
    ConnectCredentials Credentials() const { return {user_, password_}; }

    // Options kept by the transport (every code but 10, 11, 14, 20 and 22).
    int SetOption(int code, const void* value, int size);
    int GetOption(int code, void* value, int* size);

private:
    // Disconnects, then connects again to the group in use with the stored user and
    // password; the result is not reported.
    void Reconnect();
    // Tries the group's servers in random order, each once; the last attempt's result.
    int ConnectGroup(const FixedText<33>& group);
    int ConnectEntry(int index);
    int Send(RequestDescriptor& request);
    int Put(int mode, char* idBuffer, const char* message, std::size_t length, int timeout);
    int Receive(RequestDescriptor& request);
    int Get(int mode, char* idBuffer, int timeout, int batchMask, std::size_t* totalLength);
    bool Connected() const;
    // The combined put-and-get remembers its answer queue on the connection it was
    // made on, so it serves only when one connection serves both queues; with two,
    // the last chunk is put plainly and the answer got from the answer connection.
    bool PutGetOnOneConnection() const;
    // Reason of a failed middleware call: its reason, or 9999 when it gave none.
    int FailureOf(std::int32_t reason);
    bool ResetReceiveBuffer();
    bool GrowReceiveBuffer();

    const MiddlewareCalls* calls_;
    ServerTable table_;
    ClientIdentity identity_;
    TraceLog trace_;

    FixedText<33> groupInUse_;
    FixedText<33> user_;
    FixedText<33> password_;
    FixedText<33> encipheredPassword_;
    std::int32_t requestConnection_ = kVmsgNoHandle;
    std::int32_t requestQueue_ = kVmsgNoHandle;
    std::int32_t answerConnection_ = kVmsgNoHandle;
    std::int32_t answerQueue_ = kVmsgNoHandle;

    // Options.
    int timeout_ = 120;          // 1
    int descriptorByte272_ = 3;  // 3
    int descriptorByte271_ = 0;  // 4
    int verifyChecksum_ = 0;     // 5
    int verifySequence_ = 0;     // 6
    int singleConnection_ = 1;   // 8
    int middlewareIds_ = 1;      // 9
    int identityBits_ = 1;       // 16
    int batchStop_ = 1;          // 17
    int matchSequence_ = 1;      // 23

    // Answer chunks received for the current answer; carried between exchanges.
    int receivedChunks_ = 0;
    struct FreeDeleter {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, FreeDeleter> receiveBuffer_;
    std::size_t receiveCapacity_ = 0;
    // One chunk as the middleware delivers it.
    std::unique_ptr<char, FreeDeleter> chunkBuffer_;
};

}  // namespace terv
