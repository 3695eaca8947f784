// One worker thread of tervd: its own broker connection, a loop that takes the first
// chunk of the next request off the request queue, joins the request's later chunks
// (matched by message id and sequence text, so concurrent requests never mix), hands
// it to the request handler and puts the answer's chunks on the reply queue the
// request names. A request of another live server's open transaction is moved, chunk
// by chunk and unread, to that server's own queue. Requests the handler set aside for
// the write turn are served, once ready, before the next one is taken. Never blocks
// longer than one get's wait without looking at the stop flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "server/AnswerChunkBatch.h"
#include "server/AnswerPackages.h"
#include "server/Log.h"
#include "server/PubSubSender.h"
#include "server/RequestAssembler.h"
#include "server/RequestHandler.h"
#include "transport/vmsgapi.h"

namespace terv::server {

struct BrokerAddress {
    std::string host;  // "file:PATH" or a Redis host
    int port = 0;
    std::string user;
    std::string password;
};

struct WorkerSettings {
    std::string requestQueue;
    // The queue shared by the servers of one data file, whose peers' announcements
    // say where a transaction's requests go (Peers.h); empty: this worker serves a
    // server's own queue and forwards nothing.
    std::string sharedQueue;
    std::string sessionFile;
    int answerExpirySeconds = 300;
    int chunkWaitSeconds = 5;
    // The longest a request's later chunks may take to come, all together, so that a
    // client that puts them slowly cannot hold a worker for longer.
    int requestWaitSeconds = 60;
    std::size_t maxRequestBytes = 16 * 1024 * 1024;
};

// Invariant: while connection_ is not kVmsgNoHandle, requestQueue_ is open on it and
// every handle in openedQueues_ belongs to it; a lost connection clears all of them.
class QueueWorker {
public:
    QueueWorker(int number, RequestHandler& handler, BrokerAddress broker, WorkerSettings settings, Log& log,
                const std::atomic<bool>& stopping);
    ~QueueWorker();
    QueueWorker(const QueueWorker&) = delete;
    QueueWorker& operator=(const QueueWorker&) = delete;

    // Connects and opens the request queue; false with the reason in *error.
    bool Connect(std::string* error);
    // Serves requests until the stop flag is set.
    void Run();

private:
    // One message taken off a queue.
    struct Taken {
        VmsgMessageDescriptor descriptor;
        std::vector<char> data;
    };
    // Gets one message; the reason (0 when taken).
    std::int32_t Get(std::int32_t matchBits, const char* messageId, int sequence, int wait, Taken& taken);
    // Takes the chunks of request `messageId` from `sequence` on: the first waits up to
    // the chunk wait, the later ones are taken only while they are already there. The
    // reason (0 when at least one was taken); the chunks are left in *chunks, in order,
    // valid until the next call.
    std::int32_t GetLaterChunks(const char* messageId, int sequence, std::vector<std::span<const char>>* chunks);
    void ServeOne(const Taken& first);
    // Serves the first set-aside request that is ready; false when none is.
    bool ServeSetAside();
    // Logs the answer, puts its publications and packages, and finishes its work.
    void Send(const Request& request, const Answer& answer);
    // The own queue of the live server whose transaction the request continues; empty
    // when it is to be served here.
    std::string ForwardQueue(const MessageHeader& header);
    // Moves the request (its first chunk taken and fed to the assembler, which said
    // status) to that queue; false when its first chunk could not be put, so that it
    // is served here.
    bool Forward(const Taken& first, RequestAssembler& assembler, RequestAssembler::Status status,
                 const std::string& queueName);
    // Puts request chunks, from sequence number `sequence` on, with the first chunk's
    // descriptor fields; false with the reason in *reason.
    bool PutRequestChunks(std::int32_t queue, const Taken& first, int sequence,
                          const std::vector<std::span<const char>>& chunks, std::int32_t* reason);
    // Puts the answer's packages on the reply queue, after taking the answers it
    // drops off theirs. True when every chunk was put.
    bool SendAnswer(const Request& request, const Answer& answer);
    // Takes every chunk of that answer that is still on its queue (no wait).
    void Drain(const PendingAnswer& pending);
    // Takes the rest of a refused request off the request queue, so that its chunks
    // do not stay there until they expire (a client may put them with no expiry at
    // all): unless a chunk taken so far ended the request, the chunks still coming, up
    // to the one that ends it (each waited for up to the chunk wait), then whatever of
    // it is there (no wait). At most as many chunks as the largest request has.
    void DropRestOfRequest(const Taken& first, bool endTaken);
    // Puts the chunks `first` .. `first` + count - 1 of the answer in one batch; true
    // when all were put, else the first failure's reason in *reason and, in
    // *firstNotPut, the sequence number to go on from.
    bool PutChunks(std::int32_t queue, const Request& request, const AnswerChunkWriter& chunks, std::size_t first,
                   std::size_t count, std::size_t* firstNotPut, std::int32_t* reason);
    // A handle of the queue of that name on the connection, opened on first use.
    std::int32_t OpenedQueue(const std::string& name, std::int32_t* reason);
    void Disconnect();
    void Reconnect();

    int number_;
    RequestHandler& handler_;
    BrokerAddress broker_;
    WorkerSettings settings_;
    Log& log_;
    const std::atomic<bool>& stopping_;
    WorkerDatabase database_;
    // The session file, for the peers' announcements; opened on first use.
    std::unique_ptr<DatabaseConnection> peers_;
    std::int32_t connection_ = kVmsgNoHandle;
    std::int32_t requestQueue_ = kVmsgNoHandle;
    std::map<std::string, std::int32_t> openedQueues_;
    // Room for one batch of request chunks as they come off the queue, and a chunk too
    // long for that room.
    std::vector<char> chunkBatch_;
    Taken oversizedChunk_;
    // One batch of answer chunks as they go on the reply queue.
    AnswerChunkBatch answerBatch_;
    // Room for request chunks forwarded to another server's queue.
    std::vector<char> forwardedChunks_;
    PubSubSender publications_;
};

}  // namespace terv::server
