/*
 * Turns each publication into a batch of answer chunks and puts it on its subscriber's queue over
 * connections kept between calls. Deliver takes the publications one by one. Put resolves the
 * address, asks ConnectionTo for a connection, opens the queue if it is new there and sends the
 * batch. The connections, their queue handles and the chunk buffer are reused without any locking,
 * so one thread at a time may use an object. One publication's failure does not stop the rest.
 */
#include "server/PubSubSender.h"

#include "server/AnswerPackages.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "server/RequestAssembler.h"
#include "transport/vmsgapi.h"
#include "util/AsciiCase.h"
#include "util/FixedText.h"

namespace terv::server {
namespace {

constexpr std::string_view kFilePrefix = "file:";

// The prefix is matched with its case: "FILE:x" counts as a network host. A host shorter than the
// prefix is no error, since substr stops at its end.
bool IsFileBroker(std::string_view host) { return host.substr(0, kFilePrefix.size()) == kFilePrefix; }

bool RegularFileExists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A queue file of the embedded broker: an SQLite database that holds the broker's
// "messages" table. Any other database (tervd's own among them) is never written. The
// file is read as a plain name, not as an SQLite URI.
bool IsQueueFile(const std::string& path) {
    if (!RegularFileExists(path)) return false;
    // SQLite may take a name that starts with "file:" as a URI; "./" in front keeps it a plain
    // name, so "file:q" is opened as "./file:q".
    const std::string plainName = path.rfind(kFilePrefix, 0) == 0 ? "./" + path : path;
    sqlite3* opened = nullptr;
    const int result = sqlite3_open_v2(plainName.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
    // SQLite usually hands out a handle even when the open fails, so it is owned before the result
    // is checked.
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> database(opened, sqlite3_close);
    if (result != SQLITE_OK) return false;
    sqlite3_stmt* prepared = nullptr;
    // Opening reads little of the file; one that is no database at all usually fails only here.
    if (sqlite3_prepare_v2(database.get(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'messages'", -1,
                           &prepared, nullptr) != SQLITE_OK)
        return false;
    // Declared after the database so that it is finalized first: sqlite3_close refuses a
    // connection that still has statements.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(prepared, sqlite3_finalize);
    return sqlite3_step(statement.get()) == SQLITE_ROW;
}

}  // namespace

PubSubSender::PubSubSender(const std::string& ownBroker, int ownPort, std::string brokerUser,
                           std::string brokerPassword, Log& log)
    : ownBroker_(ownBroker),
      ownPort_(ownPort),
      brokerUser_(std::move(brokerUser)),
      brokerPassword_(std::move(brokerPassword)),
      log_(log) {
    if (IsFileBroker(ownBroker)) {
        const std::string path = ownBroker.substr(kFilePrefix.size());
        const std::size_t slash = path.rfind('/');
        // The folder keeps its slash: "file:/data/own.db" gives "/data/", and "file:own.db" gives
        // an empty folder, which leaves relative paths as they are.
        fileFolder_ = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }
}

// Drop gets a reference to the key inside the map entry it erases, so it must not read the key
// after the erase.
PubSubSender::~PubSubSender() {
    while (!connections_.empty()) Drop(connections_.begin()->first);
}

std::string PubSubSender::ResolvedHost(const std::string& host) const {
    if (!IsFileBroker(host)) return host;
    const std::string path = host.substr(kFilePrefix.size());
    // An empty path stays as it is; with the folder in front it would name a directory. With the
    // folder "/data/", "file:q.db" becomes "file:/data/q.db".
    if (path.empty() || path.front() == '/') return host;
    return std::string(kFilePrefix) + fileFolder_ + path;
}

// Compares text only and looks up no names: another name or the numeric address of the same
// machine does not match, and is then connected to without the login.
bool PubSubSender::IsOwnRedisBroker(const std::string& host, int port) const {
    return !IsFileBroker(ownBroker_) && port == ownPort_ && EqualIgnoringAsciiCase(host, ownBroker_);
}

void PubSubSender::Drop(const std::string& key) {
    const auto found = connections_.find(key);
    if (found == connections_.end()) return;
    std::int32_t completion = 0;
    std::int32_t reason = 0;
    VMSG_Disconn(&found->second.handle, nullptr, &completion, &reason);
    connections_.erase(found);
}

// The pointer stays valid while other connections are added, as map entries do not move, but Drop
// of the same key ends it. Failures are not remembered, so the next publication to that host tries
// again.
PubSubSender::Connection* PubSubSender::ConnectionTo(const std::string& host, int port) {
    const std::string key = host + "\n" + std::to_string(port);
    const auto found = connections_.find(key);
    if (found != connections_.end()) return &found->second;
    // Checked before VMSG_Connect, and only when no connection is kept for this key.
    if (IsFileBroker(host) && !IsQueueFile(host.substr(kFilePrefix.size()))) {
        log_.Error("publication not put: no queue file " + host.substr(kFilePrefix.size()));
        return nullptr;
    }
    std::int32_t handle = kVmsgNoHandle;
    std::int32_t completion = 0;
    std::int32_t reason = 0;
    const bool own = IsOwnRedisBroker(host, port);
    VMSG_Connect(1, host.c_str(), port, own ? brokerUser_.c_str() : "", own ? brokerPassword_.c_str() : "", "", "",
                 &handle, &completion, &reason);
    if (completion == kVmsgFailed) {
        log_.Error("publication not put: cannot connect to " + host + ": " + std::to_string(reason));
        return nullptr;
    }
    return &connections_.emplace(key, Connection{handle, {}}).first->second;
}

bool PubSubSender::Put(const PublicationDelivery& delivery, const MessageHeader& header, int expirySeconds,
                       std::int32_t* reason) {
    const std::string host = ResolvedHost(delivery.address.queueManagerIp);
    Connection* connection = ConnectionTo(host, delivery.address.queueManagerPort);
    // ConnectionTo has logged the cause; the reason stays as the caller set it.
    if (connection == nullptr) return false;
    std::int32_t completion = 0;
    auto queue = connection->queues.find(delivery.address.answerQueue);
    if (queue == connection->queues.end()) {
        VmsgObjectDescriptor object = MakeVmsgObjectDescriptor(nullptr);
        FillField(object.queueName, kVmsgQueueNameSize, delivery.address.answerQueue);
        std::int32_t handle = kVmsgNoHandle;
        VMSG_Open(connection->handle, &object, kVmsgOpenOptions, &handle, &completion, reason);
        if (completion == kVmsgFailed) return false;
        queue = connection->queues.emplace(delivery.address.answerQueue, handle).first;
    }
    // A publication is one package: its chunks end with the last mark. They go in one
    // batch, so that they lie together on the queue: other workers and servers put
    // publications under the same subscription's message id, and a receive takes the
    // next chunk of that id by its sequence number.
    AnswerChunkWriter chunks(header, {delivery.body});
    chunkBatch_.Fill(chunks, 0, chunks.Count(), delivery.messageId, {}, expirySeconds);
    std::vector<VmsgPutItem>& items = chunkBatch_.Items();
    VMSG_PutMany(connection->handle, queue->second, static_cast<std::int32_t>(items.size()), items.data(), &completion,
                 reason);
    if (completion == kVmsgFailed) {
        // The key must be built exactly as in ConnectionTo, from the resolved host, or the lost
        // connection would stay in the map. Drop also frees the queue handles, so neither
        // connection nor queue may be used afterwards.
        if (VmsgIsConnectionLost(*reason)) Drop(host + "\n" + std::to_string(delivery.address.queueManagerPort));
        return false;
    }
    return true;
}

int PubSubSender::Deliver(const MessageHeader& answerHeader, const PublicationDeliveries& deliveries,
                          int defaultExpirySeconds) {
    // A copy, because the publisher's own answer is still to be sent with the original header.
    MessageHeader header = answerHeader;
    header.returnCode = 0;
    header.loginNumber = 0;
    header.transactionId.Set("");
    header.callTag.Set("");
    int put = 0;
    for (const PublicationDelivery& delivery : deliveries) {
        // Zero or less takes the default: with a default of 60, an expiry of 0 gives 60 and one of
        // 5 stays 5.
        const int expiry = delivery.expirySeconds > 0 ? delivery.expirySeconds : defaultExpirySeconds;
        // Starts at 0 for each publication, so that a lost connection reported for an earlier one
        // cannot cause a second put here.
        std::int32_t reason = 0;
        // A lost connection is made again once and the publication put again.
        bool done = Put(delivery, header, expiry, &reason);
        if (!done && VmsgIsConnectionLost(reason)) done = Put(delivery, header, expiry, &reason);
        if (done) {
            ++put;
        } else {
            log_.Error("publication for " + delivery.messageId + " to " + delivery.address.answerQueue +
                       " not put: " + std::to_string(reason) + " (" + VmsgReasonText(reason) + ")");
        }
    }
    return put;
}

}  // namespace terv::server
