#include "platform/vmsg/RedisBackend.h"

// hiredis's string header declares its functions without C linkage (hiredis.h, which
// includes it, does not wrap it); read first here, it declares them as the C library
// defines them.
extern "C" {
#include <hiredis/sds.h>
}
#include <hiredis/hiredis.h>
#include <poll.h>
#include <sys/socket.h>

#include <sys/time.h>
#include <cerrno>

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/vmsg/RedisScripts.h"
#include "platform/vmsg/RedisSlots.h"

namespace terv::vmsg {

namespace {

// A waiting get blocks at most this long in one BLPOP, then renews its registration;
// a get that died while waiting thus holds a handed-over message for at most this
// plus the grace before it goes back to the queue. The grace covers the time between
// the end of a slice and the renewal.
constexpr std::int64_t kLongestSliceMilliseconds = 2000;
constexpr std::int64_t kRegistrationGraceMilliseconds = 1000;
// After this many waiting gets in a row found their message at once, the next one
// first only takes (one script call, no BLPOP). A ping-pong whose answer only sometimes
// comes before the claim rarely gets there, so it seldom pays the extra round trip of a
// take that finds nothing.
constexpr int kFoundAtOnceBeforeTaking = 8;
// How often one connection's waiting gets tidy the queue at most (besides renewals).
constexpr std::int64_t kTidyIntervalMilliseconds = 1000;
// How much earlier than the deadline the server's own time-out of the last BLPOP ends.
constexpr std::int64_t kWakeMarginMilliseconds = 5;
// The socket time-out follows the time a step has left only in steps of this size, so
// that a call does not change it before every command.
constexpr std::int64_t kSocketTimeoutStepMilliseconds = 100;

struct ContextFree {
    void operator()(redisContext* context) const { redisFree(context); }
};
struct ReplyFree {
    void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
struct ReaderFree {
    void operator()(redisReader* reader) const { redisReaderFree(reader); }
};
using Context = std::unique_ptr<redisContext, ContextFree>;
using Reply = std::unique_ptr<redisReply, ReplyFree>;

// How long a command waits before it is sent again after TRYAGAIN (or an ASK for a
// script, below; such waits end with the step's limit), and to how many other nodes
// one command is sent at most.
constexpr std::int64_t kRetryPauseMilliseconds = 10;
constexpr int kMostRedirects = 64;

timeval Milliseconds(std::int64_t milliseconds) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(milliseconds / 1000);
    value.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    return value;
}

std::string RandomToken() {
    std::random_device device;
    std::string token;
    constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) token += kDigits[device() & 15];
    return token;
}

bool IsError(const Reply& reply, std::string_view prefix) {
    return reply && reply->type == REDIS_REPLY_ERROR &&
           std::string_view(reply->str, reply->len).substr(0, prefix.size()) == prefix;
}

// Sends what hiredis has formatted into the context's output buffer. send() with
// MSG_NOSIGNAL instead of hiredis's write(): a write to a connection the broker has
// dropped comes back as an error (the connection is lost) and never raises SIGPIPE,
// which would end the process that loaded this library whatever that process does
// with the signal, and no call changes the thread's signal mask around the write. A
// socket time-out (EAGAIN on this blocking socket) is a failure, as for hiredis.
bool Flush(redisContext* context) {
    sds& output = context->obuf;
    const std::size_t length = sdslen(output);
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t written = send(context->fd, output + sent, length - sent, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        sent += static_cast<std::size_t>(written);
    }
    sdsfree(output);
    output = sdsempty();
    return output != nullptr;
}

enum class Script { Put, Claim, ClaimMany, Cancel, PutForAnswer, Withdraw, PutBack, PutAndTake };
constexpr std::size_t kScriptCount = static_cast<std::size_t>(Script::PutAndTake) + 1;

// A batch put sends at most this many bytes of messages in one script call; a larger
// batch takes one call (and round trip) per share.
constexpr std::size_t kLargestPutShare = 16 * 1024 * 1024;
// A script hashes every byte of every string it is given; a message longer than this
// costs more that way than one more plain command that stores it.
constexpr std::size_t kLongestInlinePut = 2048;

// One connection to one Redis server or Cluster node. pending holds, in cluster mode, the
// commands sent on it whose replies the backend has not yet taken, oldest first; early
// holds replies already read off the socket for the first of them (at most
// pending.size()).
struct NodeConnection {
    NodeAddress address;
    Context context;
    std::int64_t socketTimeout = -1;
    std::deque<std::vector<std::string>> pending;
    std::deque<Reply> early;
};

// Invariants: every node's context is connected and logged in unless lost_ is set;
// after an I/O error or time-out no context is used again (a reply stream may be out
// of step). node_ is the node of the last Send; in cluster mode only node_ may have
// pending replies, and a command sent while it has some goes to it as well, so that
// replies come back in the order of the commands. scriptHashes_ holds the SHA1 of
// each loaded script (the same on every node).
class RedisBackend final : public Backend {
public:
    RedisBackend(NodeAddress address, Context context, std::string user, std::string password)
        : user_(std::move(user)), password_(std::move(password)), token_(RandomToken()) {
        nodes_.push_back(std::make_unique<NodeConnection>());
        nodes_.back()->address = std::move(address);
        nodes_.back()->context = std::move(context);
        node_ = nodes_.back().get();
    }

    VmsgReason Login() {
        if (!user_.empty() || !password_.empty()) {
            std::vector<std::string> login{"AUTH"};
            if (!user_.empty()) login.push_back(user_);
            login.push_back(password_);
            Reply reply = Command(login);
            if (!reply) return VmsgReason::QueueManagerNotAvailable;
        }
        // A refused AUTH still leaves a working connection when the server needs no
        // password (its default user is open to all); PING tells.
        Reply ping = Command({"PING"});
        if (!ping) return VmsgReason::QueueManagerNotAvailable;
        if (IsError(ping, "NOAUTH") || IsError(ping, "NOPERM")) return VmsgReason::NotAuthorized;
        if (ping->type == REDIS_REPLY_ERROR) return VmsgReason::BackendFailure;
        return VmsgReason::None;
    }

    // Cluster mode when the server is a Cluster node (INFO cluster says so); the slot
    // map is read then.
    VmsgReason DetectCluster() {
        Reply info = Exchange(*node_, {{"INFO", "cluster"}});
        if (!info) return VmsgReason::QueueManagerNotAvailable;
        if (info->type == REDIS_REPLY_STRING) {
            const std::string_view text(info->str, info->len);
            cluster_ = text.find("cluster_enabled:1") != std::string_view::npos && RefreshSlots(*node_);
        }
        return lost_ ? VmsgReason::QueueManagerNotAvailable : VmsgReason::None;
    }

    VmsgReason LoadScripts() {
        for (std::size_t i = 0; i < scriptHashes_.size(); ++i) {
            Reply reply = Command({"SCRIPT", "LOAD", FullScript(static_cast<Script>(i))});
            if (!reply) return VmsgReason::QueueManagerNotAvailable;
            if (reply->type != REDIS_REPLY_STRING) return VmsgReason::BackendFailure;
            scriptHashes_[i].assign(reply->str, reply->len);
        }
        return VmsgReason::None;
    }

    VmsgReason Put(const std::string& queue, const StoredMessage& message, std::int32_t expiryMilliseconds) override {
        return PutMany(queue, {BatchPut{message, expiryMilliseconds}}).front();
    }

    // The messages go in shares of at most kLargestPutShare bytes, one script call each;
    // a share runs only when every message before it was put.
    std::vector<VmsgReason> PutMany(const std::string& queue, const std::vector<BatchPut>& puts) override {
        std::vector<VmsgReason> reasons(puts.size(), kNotAttempted);
        std::size_t next = 0;
        while (next < puts.size()) {
            std::size_t bytes = 0;
            const std::size_t first = next;
            while (next < puts.size() && (next == first || bytes + EntrySize(puts[next]) <= kLargestPutShare)) {
                bytes += EntrySize(puts[next]);
                ++next;
            }
            const std::size_t sent = next - first;
            Reply reply = PutShare(queue, puts, first, next, bytes);
            std::size_t done = 0;
            VmsgReason failure = VmsgReason::None;
            if (!reply) {
                failure = VmsgReason::ConnectionLost;
            } else if (reply->type == REDIS_REPLY_INTEGER && reply->integer == static_cast<long long>(sent)) {
                done = sent;
            } else {
                if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 2 &&
                    reply->element[0]->type == REDIS_REPLY_INTEGER)
                    done = std::min<std::size_t>(sent, static_cast<std::size_t>(reply->element[0]->integer));
                failure = VmsgReason::BackendFailure;
            }
            for (std::size_t i = 0; i < done; ++i) reasons[first + i] = VmsgReason::None;
            if (failure != VmsgReason::None) {
                // A lost connection may have put any of the share: none counts as put.
                const std::size_t failed = failure == VmsgReason::ConnectionLost ? 0 : done;
                for (std::size_t i = failed; i < sent; ++i) reasons[first + i] = failure;
                if (failure == VmsgReason::BackendFailure)
                    std::fill(reasons.begin() + static_cast<std::ptrdiff_t>(first + done + 1), reasons.end(),
                              kNotAttempted);
                break;
            }
        }
        return reasons;
    }

    // Claims for the announced get in the put's own script call (what is there already
    // goes into its mailbox, else it is registered as waiting), unless that cannot help
    // or hold: on a Cluster (the queues may be on two nodes), when the answer get does
    // not wait, while the connection's last announced get (or a message taken ahead)
    // still stands, while an earlier get on the answer queue may have left its
    // registration, and when the connection's gets are due to tidy the queue (a claim
    // does that). A connection whose gets keep finding their message at once (a
    // server's worker that answers while requests queue up) takes instead: PutAndTake.
    // Otherwise only a get that matches by message id claims in the put's step (the
    // answer to the request being put, which cannot be there yet): any other one claims
    // after the put as a get does, so that the put's step, and with it the wake-up of
    // the get it hands its message to, stays short.
    VmsgReason PutForAnswer(const std::string& queue, const StoredMessage& message, std::int32_t expiryMilliseconds,
                            const std::string& answerQueue, const MatchRequest& answer, std::int32_t capacity,
                            const Deadline& answerDeadline) override {
        std::int64_t slice = kLongestSliceMilliseconds;
        if (answerDeadline) slice = std::min(slice, MillisecondsUntil(*answerDeadline));
        if (cluster_ || slice < 1 || announced_ || heldAhead_) return Put(queue, message, expiryMilliseconds);
        const BatchPut put{message, expiryMilliseconds};
        if (foundAtOnce_ >= kFoundAtOnceBeforeTaking && EntrySize(put) <= kLongestInlinePut)
            return PutAndTake(queue, put, answerQueue, answer, capacity);
        const bool tidyDue = Clock::now() - lastTidy_ >= std::chrono::milliseconds(kTidyIntervalMilliseconds);
        if ((answer.bits & kVmsgMatchMessageId) == 0 || mayStayRegistered_.count(answerQueue) > 0 || tidyDue)
            return Put(queue, message, expiryMilliseconds);
        Announced announced{answerQueue, answer, capacity, WallClockMilliseconds(),
                            Clock::now() + std::chrono::milliseconds(slice)};
        Reply reply = PutShare(queue, {put}, 0, 1, EntrySize(put),
                               {answerQueue, {token_, Want(answer, capacity, slice, announced.order)}});
        if (!reply) return VmsgReason::ConnectionLost;
        const bool handed = IsHandedOver(reply);
        if (!handed && !(reply->type == REDIS_REPLY_STRING && reply->len == 1 && reply->str[0] == 'W')) {
            // The script may have stopped after its put or after the registration.
            mayStayRegistered_.insert(answerQueue);
            return VmsgReason::BackendFailure;
        }
        foundAtOnce_ = handed ? foundAtOnce_ + 1 : 0;
        announced_ = std::move(announced);
        return VmsgReason::None;
    }

    // The first get as Get when it waits, then the others in one script call; without a
    // wait all of them go in that one call. A message taken ahead for a single get on the
    // queue goes back first.
    std::vector<GetResult> GetMany(const std::string& queue, const std::vector<BatchGet>& gets,
                                   const Deadline& deadline) override {
        std::vector<GetResult> results;
        if (gets.empty()) return results;
        if (heldAhead_ && heldAhead_->queue == queue) {
            if (std::optional<GetResult> failed = PutBackHeldAhead()) return {std::move(*failed)};
        }
        const bool waits = !deadline || *deadline > Clock::now();
        if (waits) {
            results.push_back(Get(queue, gets[0].request, gets[0].capacity, deadline));
            if (results.back().reason != VmsgReason::None || gets.size() == 1) return results;
        }
        if (!waits) {
            if (std::optional<GetResult> failed = WithdrawAnnounced(queue)) return {std::move(*failed)};
        }
        const std::size_t first = results.size();
        const std::string taken = Prefix(queue) + ":y:" + token_ + ":";
        std::vector<std::string> arguments{taken};
        for (std::size_t i = first; i < gets.size(); ++i) AppendMatch(arguments, gets[i].request, gets[i].capacity);
        // The script renames what it takes; the GETDELs behind it bring the messages.
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::vector<std::vector<std::string>> commands{
                RunCommand(Script::ClaimMany, queue, arguments, attempt > 0)};
            for (std::size_t i = first; i < gets.size(); ++i)
                commands.push_back({"GETDEL", taken + std::to_string(i - first + 1)});
            if (!SetSocketTimeout() || !Send(commands)) break;
            Reply claimed = Receive();
            std::vector<Reply> messages;
            for (std::size_t i = first; i < gets.size() && claimed; ++i) {
                messages.push_back(Receive());
                if (!messages.back()) claimed.reset();
            }
            if (!claimed) break;
            if (IsError(claimed, "NOSCRIPT")) continue;
            if (claimed->type != REDIS_REPLY_ARRAY || claimed->elements == 0) {
                results.push_back(GetResult{VmsgReason::BackendFailure, {}, 0});
                return results;
            }
            for (std::size_t i = 0; i < claimed->elements && i < messages.size(); ++i) {
                const redisReply* outcome = claimed->element[i];
                const bool renamed = outcome->type == REDIS_REPLY_STRING && outcome->len == 1 && outcome->str[0] == 'R';
                // A message that expired between the script and its GETDEL is gone; the
                // ones after it are still handed back, each to its own get.
                if (renamed && messages[i]->type == REDIS_REPLY_NIL)
                    results.push_back(GetResult{VmsgReason::NoMessageAvailable, {}, 0});
                else
                    results.push_back(FromEntry(renamed ? messages[i].get() : outcome, gets[first + i]));
            }
            return results;
        }
        results.push_back(GetResult{VmsgReason::ConnectionLost, {}, 0});
        return results;
    }

    // A waiting get sends the claim script and a BLPOP on its mailbox in one write: a
    // message already there comes back in one round trip, a later one as soon as the
    // put that hands it over has run.
    GetResult Get(const std::string& queue, const MatchRequest& request, std::int32_t capacity,
                  const Deadline& deadline) override {
        if (heldAhead_ && heldAhead_->queue == queue) {
            if (heldAhead_->request == request && heldAhead_->capacity == capacity) {
                const HeldAhead held = std::move(*heldAhead_);
                heldAhead_.reset();
                return FromEntry(held.entry);
            }
            if (std::optional<GetResult> failed = PutBackHeldAhead()) return std::move(*failed);
        }
        const bool waits = !deadline || *deadline > Clock::now();
        if (announced_ && announced_->queue == queue && waits && announced_->request == request &&
            announced_->capacity == capacity) {
            const Announced announced = std::move(*announced_);
            announced_.reset();
            return Waited(queue, Wait(queue, request, capacity, deadline, &announced));
        }
        if (std::optional<GetResult> failed = WithdrawAnnounced(queue)) return std::move(*failed);
        if (!waits) return Take(queue, request, capacity);
        // A connection whose gets keep finding their message there (a server's worker
        // while requests queue up) first only takes: the message comes in the claim's
        // reply, with no mailbox and no BLPOP. When none is there it waits as usual.
        if (foundAtOnce_ >= kFoundAtOnceBeforeTaking) {
            GetResult taken = Take(queue, request, capacity);
            if (taken.reason != VmsgReason::NoMessageAvailable) return taken;
            foundAtOnce_ = 0;
        }
        return Waited(queue, Wait(queue, request, capacity, deadline, nullptr));
    }

    // A message taken ahead and not handed on goes back to the queue.
    ~RedisBackend() override {
        try {
            if (heldAhead_ && !lost_) PutBackHeldAhead();
        } catch (const std::exception&) {
            // Nothing can be reported from here; the message is gone with the connection.
        }
    }

private:
    // A message (or a notice that the first match is too long, 'T') that PutAndTake took
    // for the announced get, as the claim script returned it, and when it was taken.
    struct HeldAhead {
        std::string queue;
        MatchRequest request;
        std::int32_t capacity = 0;
        std::string entry;
        Clock::time_point takenAt;
    };

    // The put and the take of the announced get in one script call: one round trip
    // where a put and a get would make two, and a take that fails leaves the put done.
    // What the take brings is the connection's until that get comes: the next Get on
    // the queue with the same request and capacity returns it; any other get there, a
    // batch get there and the end of the connection put it back at the head of the
    // queue first. When the take finds nothing the connection's gets wait as usual again.
    VmsgReason PutAndTake(const std::string& queue, const BatchPut& put, const std::string& answerQueue,
                          const MatchRequest& answer, std::int32_t capacity) {
        std::vector<std::string> arguments{NewMessageNumber(), Entry(put)};
        AppendMatch(arguments, answer, capacity);
        Reply taken = Run(Script::PutAndTake, queue, arguments, answerQueue);
        if (!taken) return VmsgReason::ConnectionLost;
        if (taken->type == REDIS_REPLY_ERROR) {
            foundAtOnce_ = 0;
            return VmsgReason::BackendFailure;
        }
        if (taken->type == REDIS_REPLY_STRING && taken->len > 0 && (taken->str[0] == 'M' || taken->str[0] == 'T'))
            heldAhead_ = HeldAhead{answerQueue, answer, capacity, std::string(taken->str, taken->len), Clock::now()};
        else
            foundAtOnce_ = 0;
        return VmsgReason::None;
    }

    // Puts the message taken ahead back at the head of its queue (or hands it to a get
    // waiting there), its expiry counted on from when it was taken; a notice of a long
    // message holds nothing. The failure of the get that made it go back, if it failed.
    std::optional<GetResult> PutBackHeldAhead() {
        HeldAhead held = std::move(*heldAhead_);
        heldAhead_.reset();
        if (held.entry[0] != 'M') return std::nullopt;
        std::int64_t expiry = std::atoll(held.entry.substr(1, 15).c_str());
        if (expiry > 0) {
            expiry -= std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - held.takenAt).count();
            if (expiry <= 0) return std::nullopt;
            held.entry.replace(0, 16, EntryHeader('M', expiry));
        }
        Reply reply = Run(Script::PutBack, held.queue, {NewMessageNumber(), held.entry});
        if (!reply) return GetResult{VmsgReason::ConnectionLost, {}, 0};
        if (reply->type == REDIS_REPLY_INTEGER) return std::nullopt;
        return GetResult{VmsgReason::BackendFailure, {}, 0};
    }

    // A get the last put-get announced (PutForAnswer): its answer queue, what it asks
    // for, its order among the waiting gets, and when the slice registered for it ends.
    struct Announced {
        std::string queue;
        MatchRequest request;
        std::int32_t capacity = 0;
        std::int64_t order = 0;
        Clock::time_point sliceEnd;
    };

    // A get that failed may have left its registration standing; the next one on the
    // queue has the claim look for it (an entry of the token that puts could still hand
    // a message meant for other fields).
    GetResult Waited(const std::string& queue, GetResult result) {
        if (result.reason == VmsgReason::BackendFailure) mayStayRegistered_.insert(queue);
        return result;
    }

    // Ends the announced get on queue, if one stands there, before another get of the
    // connection there: what a put handed it goes back to the head of the queue. The
    // failure of that get when it could not be ended; none when all is well.
    std::optional<GetResult> WithdrawAnnounced(const std::string& queue) {
        if (!announced_ || announced_->queue != queue) return std::nullopt;
        announced_.reset();
        Reply reply = Run(Script::Withdraw, queue, {token_});
        if (!reply) return GetResult{VmsgReason::ConnectionLost, {}, 0};
        if (reply->type == REDIS_REPLY_STRING) return std::nullopt;
        mayStayRegistered_.insert(queue);
        return GetResult{VmsgReason::BackendFailure, {}, 0};
    }

    // Sends the puts first..next of one share (bytes long) in one script call and
    // returns its reply, null when the connection is lost. A single short message goes
    // into the script whole; longer or several ones are stored by plain SETs in the same
    // write, and the script gets only their descriptors. With an announced get (answer
    // queue, then the token and want), the share is one message and the script also
    // registers that get.
    struct AnnouncedArguments {
        std::string answerQueue;
        std::vector<std::string> arguments;
    };
    Reply PutShare(const std::string& queue, const std::vector<BatchPut>& puts, std::size_t first, std::size_t next,
                   std::size_t bytes, const AnnouncedArguments& announced = {}) {
        std::vector<std::string> arguments;
        std::vector<std::vector<std::string>> stores;
        const bool whole = next - first == 1 && bytes <= kLongestInlinePut;
        for (std::size_t i = first; i < next; ++i) {
            std::string number = NewMessageNumber();
            if (whole) {
                arguments.push_back(std::move(number));
                arguments.push_back(Entry(puts[i]));
                continue;
            }
            std::vector<std::string> set{"SET", Prefix(queue) + ":m:" + number, Entry(puts[i])};
            if (puts[i].expiryMilliseconds > 0)
                set.insert(set.end(), {"PX", std::to_string(puts[i].expiryMilliseconds)});
            stores.push_back(std::move(set));
            arguments.push_back(std::move(number));
            arguments.push_back(StoredEntry(puts[i]));
        }
        arguments.insert(arguments.end(), announced.arguments.begin(), announced.arguments.end());
        const Script script = announced.answerQueue.empty() ? Script::Put : Script::PutForAnswer;
        if (stores.empty()) return Run(script, queue, arguments, announced.answerQueue);
        return StoreAndRun(std::move(stores), script, queue, arguments, announced.answerQueue);
    }

    GetResult Take(const std::string& queue, const MatchRequest& request, std::int32_t capacity) {
        return FromEntry(Run(Script::Claim, queue, TakeArguments(request, capacity)));
    }

    // An announced get's put registered it for its first slice: until that ends it only
    // waits, with no claim; after that (or when it comes too late) it claims as a renewal.
    GetResult Wait(const std::string& queue, const MatchRequest& request, std::int32_t capacity,
                   const Deadline& deadline, const Announced* announced) {
        // One get at a time per connection: the connection's token names its waiting get.
        const std::string& token = token_;
        const std::string mailbox = Prefix(queue) + ":x:" + token;
        // The order of the get among the waiting ones: the time of its first claim.
        const std::int64_t order = announced != nullptr ? announced->order : WallClockMilliseconds();
        // A deadline in the first half of the registration's grace ends that slice too,
        // so that a wait no longer than a slice is one (the get's deadline comes a little
        // after the put's).
        Clock::time_point firstSliceEnd{};
        if (announced != nullptr) {
            firstSliceEnd = announced->sliceEnd;
            const auto latest = firstSliceEnd + std::chrono::milliseconds(kRegistrationGraceMilliseconds / 2);
            if (deadline && *deadline <= latest) firstSliceEnd = std::max(firstSliceEnd, *deadline);
        }
        bool onlyWaits = announced != nullptr && MillisecondsUntil(announced->sliceEnd) > kWakeMarginMilliseconds;
        for (bool renewing = announced != nullptr;; renewing = true, onlyWaits = false) {
            std::int64_t slice = onlyWaits ? MillisecondsUntil(firstSliceEnd) : kLongestSliceMilliseconds;
            std::int64_t serverSlice = slice;
            bool lastSlice = false;
            if (deadline) {
                const std::int64_t left = MillisecondsUntil(*deadline);
                if (left < 1) return FromEntry(Run(Script::Cancel, queue, {token}));
                if (left <= slice) {
                    slice = left;
                    serverSlice = left - kWakeMarginMilliseconds;
                    lastSlice = true;
                }
            }
            if (serverSlice < 1) {
                std::this_thread::sleep_until(*deadline);
                return FromEntry(Run(Script::Cancel, queue, {token}));
            }
            std::vector<std::vector<std::string>> commands;
            if (!onlyWaits)
                commands.push_back(RunCommand(Script::Claim, queue,
                                              ClaimArguments(token_, request, capacity, slice, renewing, order,
                                                             mayStayRegistered_.count(queue) > 0),
                                              false));
            commands.push_back({"BLPOP", mailbox, Seconds(serverSlice)});
            if (!SetSocketTimeout() || !Send(commands)) return GetResult{VmsgReason::ConnectionLost, {}, 0};
            Reply claimed;
            if (!onlyWaits) {
                claimed = Receive();
                if (!claimed) return GetResult{VmsgReason::ConnectionLost, {}, 0};
                if (claimed->type == REDIS_REPLY_ERROR)
                    mayStayRegistered_.insert(queue);
                else
                    mayStayRegistered_.erase(queue);
                if (!renewing) foundAtOnce_ = IsHandedOver(claimed) ? foundAtOnce_ + 1 : 0;
            }
            std::optional<GetResult> ended =
                lastSlice ? AwaitLastSlice(queue, token, *deadline) : AwaitSlice(serverSlice);
            // Whatever the BLPOP brought counts, even when the claim before it failed.
            if (ended) return std::move(*ended);
            if (claimed && claimed->type == REDIS_REPLY_ERROR) {
                // The BLPOP waited its slice for nothing (the server had lost the scripts).
                if (!IsError(claimed, "NOSCRIPT")) return GetResult{VmsgReason::BackendFailure, {}, 0};
                if (LoadScripts() != VmsgReason::None) return GetResult{VmsgReason::ConnectionLost, {}, 0};
            }
        }
    }

    // The claim's reply when it moved a message (or 'T') into the mailbox.
    static bool IsHandedOver(const Reply& claimed) {
        return claimed->type == REDIS_REPLY_STRING && claimed->len == 1 && claimed->str[0] == 'D';
    }

    // Rounded up, so that a wait never ends before its deadline.
    static std::int64_t MillisecondsUntil(Clock::time_point when) {
        return std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    }

    static std::string Seconds(std::int64_t milliseconds) {
        std::array<char, 32> text{};
        std::snprintf(text.data(), text.size(), "%lld.%03lld", static_cast<long long>(milliseconds / 1000),
                      static_cast<long long>(milliseconds % 1000));
        return text.data();
    }

    // A reply hiredis has already read and parsed, if any; false when the connection is
    // lost. In cluster mode a redirect is followed first (Settle).
    bool Buffered(Reply& reply) {
        if (lost_) return false;
        if (cluster_ && !node_->early.empty()) {
            reply = Settle(*node_, TakeEarly(*node_));
            return reply != nullptr;
        }
        if (!ReadBuffered(*node_, reply)) return false;
        if (reply && cluster_) reply = Settle(*node_, std::move(reply));
        return !lost_;
    }

    // Waits until the connection of the last Send has a reply to read or the time
    // comes: 1 readable, 0 the time came, -1 a failure.
    int WaitReadable(Clock::time_point until) const {
        if (!node_->early.empty()) return 1;
        return WaitReadable(*node_, until);
    }

    // Reads the reply of the BLPOP of a slice, which the server gives within the slice;
    // no reply within the slice and the response time-out (or by the call's limit) means
    // the connection is lost. No value: the slice ended empty.
    std::optional<GetResult> AwaitSlice(std::int64_t slice) {
        Reply popped;
        if (!Buffered(popped)) return GetResult{VmsgReason::ConnectionLost, {}, 0};
        if (!popped) {
            const auto limit =
                std::min(Clock::now() + std::chrono::milliseconds(slice + ResponseMilliseconds()), CallLimit());
            if (WaitReadable(limit) <= 0) {
                lost_ = true;
                return GetResult{VmsgReason::ConnectionLost, {}, 0};
            }
            popped = Receive();
        }
        if (!popped) return GetResult{VmsgReason::ConnectionLost, {}, 0};
        if (popped->type == REDIS_REPLY_ARRAY && popped->elements == 2) return FromEntry(popped->element[1]);
        if (popped->type != REDIS_REPLY_NIL) return GetResult{VmsgReason::BackendFailure, {}, 0};
        return std::nullopt;
    }

    // The server ends a blocking command only on its own tick (100 ms by default), so
    // the last slice of a wait does not rely on that: the BLPOP's own time-out ends a
    // little before the deadline, and if the server has not answered by the deadline
    // the client sends the cancel script behind it. Its arrival wakes the server, which
    // then ends the BLPOP at once and runs the cancel, which returns whatever was handed
    // over in the meantime. No value: the BLPOP ended early with nothing, wait on.
    std::optional<GetResult> AwaitLastSlice(const std::string& queue, const std::string& token,
                                            Clock::time_point deadline) {
        Reply popped;
        if (!Buffered(popped)) return GetResult{VmsgReason::ConnectionLost, {}, 0};
        bool cancelSent = false;
        if (!popped) {
            const int ready = WaitReadable(deadline);
            if (ready < 0) {
                lost_ = true;
                return GetResult{VmsgReason::ConnectionLost, {}, 0};
            }
            if (ready == 0) {
                if (!Send({RunCommand(Script::Cancel, queue, {token}, false)}))
                    return GetResult{VmsgReason::ConnectionLost, {}, 0};
                cancelSent = true;
            }
            popped = Receive();
        }
        Reply cancelled = cancelSent ? Receive() : nullptr;
        if (!popped || (cancelSent && !cancelled)) return GetResult{VmsgReason::ConnectionLost, {}, 0};
        if (popped->type == REDIS_REPLY_ARRAY && popped->elements == 2) return FromEntry(popped->element[1]);
        if (popped->type != REDIS_REPLY_NIL) return GetResult{VmsgReason::BackendFailure, {}, 0};
        if (!cancelSent) return std::nullopt;
        if (IsError(cancelled, "NOSCRIPT")) return FromEntry(Run(Script::Cancel, queue, {token}));
        return FromEntry(cancelled);
    }

    static std::string FullScript(Script script) {
        const std::string keys = kRedisScriptKeys;
        switch (script) {
        case Script::Put: return keys + kRedisScriptStore + kRedisScriptPutOne + kRedisScriptPut;
        case Script::Claim:
            return keys + kRedisScriptWaiterIndex + kRedisScriptUnregister + kRedisScriptStore + kRedisScriptRestore +
                   kRedisScriptTake + kRedisScriptClaim;
        case Script::ClaimMany: return keys + kRedisScriptClaimMany;
        case Script::Cancel: return keys + kRedisScriptWaiterIndex + kRedisScriptUnregister + kRedisScriptCancel;
        case Script::PutForAnswer:
            return keys + kRedisScriptWaiterIndex + kRedisScriptStore + kRedisScriptPutOne + kRedisScriptTake +
                   kRedisScriptPutForAnswer;
        case Script::PutBack: return keys + kRedisScriptStore + kRedisScriptPutOne + kRedisScriptPutBack;
        case Script::PutAndTake:
            return keys + kRedisScriptStore + kRedisScriptPutOne + kRedisScriptTake + kRedisScriptPutAndTake;
        case Script::Withdraw:
            return keys + kRedisScriptWaiterIndex + kRedisScriptUnregister + kRedisScriptStore + kRedisScriptRestore +
                   kRedisScriptWithdraw;
        }
        return keys + kRedisScriptStore + kRedisScriptPutOne + kRedisScriptPut;
    }

    static std::size_t EntrySize(const BatchPut& put) {
        return 16 + put.message.descriptor.size() + put.message.body.size();
    }

    // A message as the put script takes it: "M", its expiry in ms as 15 digits, the
    // descriptor and the body.
    static std::string Entry(const BatchPut& put) {
        std::string entry;
        entry.reserve(EntrySize(put));
        entry.append(EntryHeader('M', put.expiryMilliseconds)).append(put.message.descriptor).append(put.message.body);
        return entry;
    }

    // An entry's kind and its expiry in ms as 15 digits (0 never).
    static std::string EntryHeader(char kind, std::int64_t expiryMilliseconds) {
        std::array<char, 32> header{};
        std::snprintf(header.data(), header.size(), "%c%015lld", kind, static_cast<long long>(expiryMilliseconds));
        return std::string(header.data(), 16);
    }

    // A number for a message this connection puts, unique among every connection's.
    std::string NewMessageNumber() { return token_ + "." + std::to_string(++putCounter_); }

    // A message already stored, as the put script takes it: "S", its expiry in ms as 15
    // digits, the descriptor and the body's length as 10 digits.
    static std::string StoredEntry(const BatchPut& put) {
        std::array<char, 11> length{};
        std::snprintf(length.data(), length.size(), "%010zu", put.message.body.size());
        std::string entry = EntryHeader('S', put.expiryMilliseconds);
        entry.append(put.message.descriptor).append(length.data(), 10);
        return entry;
    }

    // Sends the SETs and the put script in one write; the script's reply, or null when
    // the connection is lost. A failed SET makes the script refuse that message.
    Reply StoreAndRun(std::vector<std::vector<std::string>> stores, Script script, const std::string& queue,
                      const std::vector<std::string>& arguments, const std::string& answerQueue) {
        const std::size_t count = stores.size();
        stores.push_back(RunCommand(script, queue, arguments, false, answerQueue));
        if (!SetSocketTimeout() || !Send(stores)) return nullptr;
        for (std::size_t i = 0; i < count; ++i) {
            if (!Receive()) return nullptr;
        }
        Reply reply = Receive();
        if (IsError(reply, "NOSCRIPT")) reply = Command(RunCommand(script, queue, arguments, true, answerQueue));
        return reply;
    }

    static std::string Prefix(const std::string& queue) { return "{q:" + queue + "}"; }

    static std::int64_t ResponseMilliseconds() { return std::int64_t{ResponseTimeoutSeconds()} * 1000; }

    // Every renewal, and a waiting get at least kTidyIntervalMilliseconds after the
    // connection's last tidy, also asks to tidy the queue; the script does it for the
    // first such claim of the queue in a second, so the cost stays the same however
    // many connections wait. Timed, not counted: gets that wait less than a slice (a
    // server's workers) never renew, and a message handed to a get that died must come
    // back within seconds, however few gets the queue sees. A get with a slice
    // registers its want for the slice and the grace, placed among the waiting gets by
    // order.
    std::vector<std::string> ClaimArguments(const std::string& token, const MatchRequest& request,
                                            std::int32_t capacity, std::int64_t slice, bool renewing,
                                            std::int64_t order, bool mayStayRegistered) {
        const Clock::time_point now = Clock::now();
        const bool tidy =
            renewing || (!token.empty() && now - lastTidy_ >= std::chrono::milliseconds(kTidyIntervalMilliseconds));
        if (tidy) lastTidy_ = now;
        std::vector<std::string> arguments{token};
        AppendMatch(arguments, request, capacity);
        arguments.insert(arguments.end(),
                         {token.empty() || slice < 1 ? std::string() : Want(request, capacity, slice, order),
                          renewing ? "1" : "0", tidy ? "1" : "0", mayStayRegistered ? "1" : "0"});
        return arguments;
    }

    // What a take matches, as the scripts get it: match bits, message id, sequence text,
    // client identity and capacity.
    static void AppendMatch(std::vector<std::string>& arguments, const MatchRequest& request, std::int32_t capacity) {
        arguments.insert(arguments.end(), {std::to_string(request.bits), request.messageId, request.sequenceText,
                                           request.clientIdentity, std::to_string(capacity)});
    }

    // The claim of a get that does not wait: it only takes the first match.
    std::vector<std::string> TakeArguments(const MatchRequest& request, std::int32_t capacity) {
        return ClaimArguments("", request, capacity, 0, false, 0, false);
    }

    // A waiting get's entry as the claim script registers it (RedisScripts.h): match
    // bits (1 digit), capacity (10), deadline (15, ms since the epoch), order (15), time
    // of this registration (15), then message id, sequence text and client identity.
    static std::string Want(const MatchRequest& request, std::int32_t capacity, std::int64_t slice,
                            std::int64_t order) {
        const std::int64_t now = WallClockMilliseconds();
        std::array<char, 64> numbers{};
        std::snprintf(numbers.data(), numbers.size(), "%1d%010d%015lld%015lld%015lld", static_cast<int>(request.bits),
                      static_cast<int>(capacity), static_cast<long long>(now + slice + kRegistrationGraceMilliseconds),
                      static_cast<long long>(order), static_cast<long long>(now));
        std::string want(numbers.data(), 56);
        want.append(request.messageId).append(request.sequenceText).append(request.clientIdentity);
        return want;
    }

    // The socket time-out bounds each write (and is the reads' last resort: they wait in
    // poll, Receive): the time the step has left, which is the response time-out unless
    // the call's deadline comes first, so that a server that stops reading is noticed.
    // A step without time left is not begun and counts as a lost connection.
    bool SetSocketTimeout() { return !lost_ && SetSocketTimeout(*node_); }

    bool SetSocketTimeout(NodeConnection& node) {
        if (lost_) return false;
        const std::int64_t timeout = MillisecondsUntil(StepLimit());
        if (timeout < 1) {
            lost_ = true;
            return false;
        }
        if (node.socketTimeout < 0 || std::llabs(timeout - node.socketTimeout) > kSocketTimeoutStepMilliseconds) {
            if (redisSetTimeout(node.context.get(), Milliseconds(timeout)) != REDIS_OK) {
                lost_ = true;
                return false;
            }
            node.socketTimeout = timeout;
        }
        return true;
    }

    // Writes commands out in one go; false (and the connection lost) on an I/O error.
    // In cluster mode they go to the node that serves the key of the first (all keys
    // of one call are of one queue, so of one slot), unless the last node still owes
    // replies; each is kept until its reply is taken, to be sent again on a redirect.
    bool Send(const std::vector<std::vector<std::string>>& commands) {
        if (lost_) return false;
        if (cluster_) {
            if (node_->pending.empty()) {
                NodeConnection* node = NodeFor(commands.front());
                if (node == nullptr) return false;
                node_ = node;
            }
            if (!SetSocketTimeout(*node_)) return false;
        }
        if (!Write(*node_, commands)) return false;
        if (cluster_) node_->pending.insert(node_->pending.end(), commands.begin(), commands.end());
        return true;
    }

    bool Write(NodeConnection& node, const std::vector<std::vector<std::string>>& commands) {
        for (const std::vector<std::string>& arguments : commands) {
            std::vector<const char*> pointers;
            std::vector<std::size_t> lengths;
            for (const std::string& argument : arguments) {
                pointers.push_back(argument.data());
                lengths.push_back(argument.size());
            }
            if (redisAppendCommandArgv(node.context.get(), static_cast<int>(arguments.size()), pointers.data(),
                                       lengths.data()) != REDIS_OK) {
                lost_ = true;
                return false;
            }
        }
        if (!Flush(node.context.get())) {
            lost_ = true;
            return false;
        }
        return true;
    }

    // Reads the next reply, waiting for it until the step's limit; null (and the
    // connection lost) on an I/O error, end of stream or no reply by then. In cluster
    // mode a redirect is followed and the reply is that of the command where it was
    // sent at last (Settle).
    Reply Receive() {
        if (lost_) return nullptr;
        if (!cluster_) return Read(*node_);
        if (!node_->early.empty()) return Settle(*node_, TakeEarly(*node_));
        Reply reply = Read(*node_);
        if (!reply) return nullptr;
        return Settle(*node_, std::move(reply));
    }

    // One reply off node's stream. While the response time-out ends the step before
    // the call's limit, the socket time-out (SetSocketTimeout) is that limit, and a read
    // waits alone; nearer the call's end, each read waits in poll first.
    Reply Read(NodeConnection& node) {
        const Clock::time_point limit = StepLimit();
        if (limit < CallLimit()) {
            void* raw = nullptr;
            if (redisGetReply(node.context.get(), &raw) != REDIS_OK || raw == nullptr) {
                if (raw != nullptr) freeReplyObject(raw);
                lost_ = true;
                return nullptr;
            }
            return Reply(static_cast<redisReply*>(raw));
        }
        for (;;) {
            Reply reply;
            if (!ReadBuffered(node, reply)) return nullptr;
            if (reply) return reply;
            if (WaitReadable(node, limit) <= 0 || redisBufferRead(node.context.get()) != REDIS_OK) {
                lost_ = true;
                return nullptr;
            }
        }
    }

    bool ReadBuffered(NodeConnection& node, Reply& reply) {
        void* raw = nullptr;
        if (redisReaderGetReply(node.context->reader, &raw) != REDIS_OK) {
            lost_ = true;
            return false;
        }
        reply.reset(static_cast<redisReply*>(raw));
        return true;
    }

    // A signal that interrupts the wait (the application's own handlers, a tool's
    // Ctrl-C) does not end it.
    static int WaitReadable(const NodeConnection& node, Clock::time_point until) {
        for (;;) {
            pollfd descriptor{node.context->fd, POLLIN, 0};
            const int left = static_cast<int>(std::clamp<std::int64_t>(MillisecondsUntil(until), 0, INT_MAX));
            const int ready = poll(&descriptor, 1, left);
            if (ready >= 0) return ready > 0 ? 1 : 0;
            if (errno != EINTR) return -1;
        }
    }

    // Sends one command and reads its reply.
    Reply Command(const std::vector<std::string>& arguments) {
        if (!SetSocketTimeout() || !Send({arguments})) return nullptr;
        return Receive();
    }

    // Sends commands on a node that owes no replies and returns the reply of the last;
    // null when the connection is lost.
    Reply Exchange(NodeConnection& node, const std::vector<std::vector<std::string>>& commands) {
        assert(node.early.size() == node.pending.size());
        if (!SetSocketTimeout(node) || !Write(node, commands)) return nullptr;
        Reply reply;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            reply = Read(node);
            if (!reply) return nullptr;
        }
        return reply;
    }

    static Reply TakeEarly(NodeConnection& node) {
        Reply reply = std::move(node.early.front());
        node.early.pop_front();
        return reply;
    }

    // Takes the reply of node's oldest pending command and follows it when it is a
    // redirect. Before that command is sent again, the replies of the commands behind
    // it are read into early, so that the node's stream owes nothing ahead of a command
    // sent again there; they are taken in order later and may be redirects themselves.
    // When one of them brought something (a get's BLPOP handed a message that a put
    // had moved into its mailbox before the migration), it ran on the old node after
    // the redirected command: sending that command again now would act on a state the
    // get has already left (a claim would hand a second message into a mailbox nobody
    // waits on), so the redirect stays the reply, as a failed step.
    Reply Settle(NodeConnection& node, Reply reply) {
        assert(node.early.size() < node.pending.size());
        const std::vector<std::string> command = std::move(node.pending.front());
        node.pending.pop_front();
        if (!RedirectOf(reply)) return reply;
        bool broughtBehind = false;
        while (node.early.size() < node.pending.size()) {
            Reply behind = Read(node);
            if (!behind) return nullptr;
            broughtBehind = broughtBehind || (behind->type != REDIS_REPLY_NIL && behind->type != REDIS_REPLY_ERROR);
            node.early.push_back(std::move(behind));
        }
        if (broughtBehind) return reply;
        return FollowRedirect(node, command, std::move(reply));
    }

    // MOVED: the slot is served elsewhere now; the map learns it (and is read again
    // before the next call) and the command goes there. ASK: a migration has moved the
    // key; the command goes to the target once, behind ASKING. TRYAGAIN: the keys are
    // split by a migration; the command goes again after a short pause. A script is
    // never sent after an ASK: its one declared key is the queue's tag, which stands
    // for all the queue's keys while a migration moves them one at a time, so it waits
    // as on TRYAGAIN until the slot has moved whole (MOVED). A blocking pop is not sent
    // again: it ends as if its time ran out, and the get claims anew where the queue is
    // served. Redirected, nothing ran, so sending again is safe. Gives up (the last
    // error as the reply) when the step has no time left.
    Reply FollowRedirect(NodeConnection& from, const std::vector<std::string>& command, Reply reply) {
        const Clock::time_point limit = StepLimit();
        NodeConnection* at = &from;
        for (int hops = 0; hops < kMostRedirects;) {
            std::optional<Redirect> redirect = RedirectOf(reply);
            if (!redirect) return reply;
            if (redirect->node.host.empty()) redirect->node.host = at->address.host;
            if (redirect->kind == Redirect::Kind::Moved) {
                slots_.Assign(redirect->slot, redirect->slot, redirect->node);
                refreshSlotsAt_ = redirect->node;
            }
            if (IsBlocking(command)) return NilReply();
            const bool elsewhere = redirect->kind == Redirect::Kind::Moved ||
                                   (redirect->kind == Redirect::Kind::Ask && !IsScript(command));
            std::vector<std::vector<std::string>> resent;
            if (elsewhere) {
                ++hops;
                at = NodeAt(redirect->node);
                if (at == nullptr) return nullptr;
                if (redirect->kind == Redirect::Kind::Ask) resent.push_back({"ASKING"});
            } else {
                if (Clock::now() + std::chrono::milliseconds(kRetryPauseMilliseconds) >= limit) return reply;
                std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMilliseconds));
            }
            resent.push_back(command);
            reply = Exchange(*at, resent);
            if (!reply) return nullptr;
        }
        return reply;
    }

    static std::optional<Redirect> RedirectOf(const Reply& reply) {
        if (!reply || reply->type != REDIS_REPLY_ERROR) return std::nullopt;
        return ParseRedirect(std::string_view(reply->str, reply->len));
    }

    // The node for a command: the one serving its key's slot, as far as the map knows;
    // else the last one (whose redirect then tells).
    // A MOVED seen since the last call has the map read again first, from the node
    // the redirect named (it serves the slot, so it knows the change).
    NodeConnection* NodeFor(const std::vector<std::string>& command) {
        const std::optional<std::string_view> key = KeyOf(command);
        if (!key) return node_;
        if (refreshSlotsAt_) {
            NodeConnection* source = NodeAt(*refreshSlotsAt_);
            refreshSlotsAt_.reset();
            if (source == nullptr) return nullptr;
            RefreshSlots(*source);
            if (lost_) return nullptr;
        }
        const NodeAddress* address = slots_.NodeOf(KeySlot(*key));
        return address != nullptr ? NodeAt(*address) : node_;
    }

    // The connection to a node, opened (and logged in with the same user and password,
    // the scripts loaded) on first use; null and the connection lost when that fails.
    NodeConnection* NodeAt(const NodeAddress& address) {
        for (const std::unique_ptr<NodeConnection>& node : nodes_) {
            if (node->address == address) return node.get();
        }
        const std::int64_t timeLeft = MillisecondsUntil(StepLimit());
        Context context(timeLeft < 1
                            ? nullptr
                            : redisConnectWithTimeout(address.host.c_str(), address.port, Milliseconds(timeLeft)));
        if (!context || context->err != 0) {
            lost_ = true;
            return nullptr;
        }
        nodes_.push_back(std::make_unique<NodeConnection>());
        NodeConnection* opened = nodes_.back().get();
        opened->address = address;
        opened->context = std::move(context);
        NodeConnection* const last = node_;
        node_ = opened;
        const bool ready = Login() == VmsgReason::None && LoadScripts() == VmsgReason::None;
        node_ = last;
        if (!ready) {
            lost_ = true;
            return nullptr;
        }
        return opened;
    }

    // Reads the slot map from a node that owes no replies (CLUSTER SLOTS; a node that
    // gives no host means its own). False when it is not a Cluster node or did not answer.
    bool RefreshSlots(NodeConnection& source) {
        Reply reply = Exchange(source, {{"CLUSTER", "SLOTS"}});
        if (!reply || reply->type != REDIS_REPLY_ARRAY) return false;
        slots_.Clear();
        for (std::size_t i = 0; i < reply->elements; ++i) {
            const redisReply* range = reply->element[i];
            if (range->type != REDIS_REPLY_ARRAY || range->elements < 3 ||
                range->element[0]->type != REDIS_REPLY_INTEGER || range->element[1]->type != REDIS_REPLY_INTEGER)
                continue;
            const redisReply* master = range->element[2];
            if (master->type != REDIS_REPLY_ARRAY || master->elements < 2 ||
                master->element[0]->type != REDIS_REPLY_STRING || master->element[1]->type != REDIS_REPLY_INTEGER)
                continue;
            NodeAddress node{std::string(master->element[0]->str, master->element[0]->len),
                             static_cast<int>(master->element[1]->integer)};
            if (node.host.empty() || node.host == "?") node.host = source.address.host;
            slots_.Assign(static_cast<int>(range->element[0]->integer), static_cast<int>(range->element[1]->integer),
                          node);
        }
        return true;
    }

    // The backend writes every command name itself, in upper case, so the names are
    // compared as written.
    static bool IsScript(const std::vector<std::string>& command) {
        return command.front() == "EVALSHA" || command.front() == "EVAL";
    }

    static bool IsBlocking(const std::vector<std::string>& command) { return command.front() == "BLPOP"; }

    // The key that places a command: a script's first declared key, else the first
    // argument; none for the commands without keys that the backend sends.
    static std::optional<std::string_view> KeyOf(const std::vector<std::string>& command) {
        if (command.size() < 2) return std::nullopt;
        if (IsScript(command)) {
            if (command.size() < 4 || command[2] == "0") return std::nullopt;
            return command[3];
        }
        constexpr std::array<std::string_view, 6> kWithoutKey{"AUTH", "PING", "SCRIPT", "CLUSTER", "INFO", "ASKING"};
        if (std::find(kWithoutKey.begin(), kWithoutKey.end(), command.front()) != kWithoutKey.end())
            return std::nullopt;
        return command[1];
    }

    // A nil reply, as a blocking pop gives when its time ran out.
    static Reply NilReply() {
        std::unique_ptr<redisReader, ReaderFree> reader(redisReaderCreate());
        void* raw = nullptr;
        if (reader && redisReaderFeed(reader.get(), "*-1\r\n", 5) == REDIS_OK) redisReaderGetReply(reader.get(), &raw);
        return Reply(static_cast<redisReply*>(raw));
    }

    // The script's keys: the queue's prefix, and the answer queue's after it when one is
    // named (only the put-get's put names one).
    std::vector<std::string> RunCommand(Script script, const std::string& queue, std::vector<std::string> arguments,
                                        bool withText, const std::string& answerQueue = {}) {
        std::vector<std::string> command{
            withText ? "EVAL" : "EVALSHA",
            withText ? FullScript(script) : scriptHashes_[static_cast<std::size_t>(script)],
            answerQueue.empty() ? "1" : "2", Prefix(queue)};
        if (!answerQueue.empty()) command.push_back(Prefix(answerQueue));
        command.insert(command.end(), std::make_move_iterator(arguments.begin()),
                       std::make_move_iterator(arguments.end()));
        command.push_back(std::to_string(WallClockMilliseconds()));
        return command;
    }

    // Runs a script by its hash, sending its text once when the server has lost it.
    Reply Run(Script script, const std::string& queue, const std::vector<std::string>& arguments,
              const std::string& answerQueue = {}) {
        Reply reply = Command(RunCommand(script, queue, arguments, false, answerQueue));
        if (IsError(reply, "NOSCRIPT")) reply = Command(RunCommand(script, queue, arguments, true, answerQueue));
        return reply;
    }

    GetResult FromEntry(const Reply& reply) {
        if (!reply) return GetResult{VmsgReason::ConnectionLost, {}, 0};
        return FromEntry(reply.get());
    }

    // Turns a script result or mailbox entry into the get's outcome. A body that fits
    // the get's destination is written there at once, so that a batch of large
    // messages is copied once out of hiredis's replies, into memory the caller keeps.
    GetResult FromEntry(const redisReply* reply, const BatchGet& get = BatchGet{}) {
        if (reply->type != REDIS_REPLY_STRING || reply->len < 1) return GetResult{VmsgReason::BackendFailure, {}, 0};
        return FromEntry(std::string_view(reply->str, reply->len), get);
    }

    static GetResult FromEntry(std::string_view entry, const BatchGet& get = BatchGet{}) {
        if (entry.empty()) return GetResult{VmsgReason::BackendFailure, {}, 0};
        constexpr std::size_t kHeader = 16;
        constexpr std::size_t kDescriptor = sizeof(VmsgMessageDescriptor);
        switch (entry[0]) {
        case 'M': {
            if (entry.size() < kHeader + kDescriptor) break;
            const std::string_view body = entry.substr(kHeader + kDescriptor);
            GetResult result{VmsgReason::None, StoredMessage{std::string(entry.substr(kHeader, kDescriptor)), {}},
                             static_cast<std::int32_t>(body.size())};
            if (get.destination != nullptr && body.size() <= static_cast<std::size_t>(get.capacity)) {
                if (!body.empty()) std::memcpy(get.destination, body.data(), body.size());
                result.bodyInDestination = true;
            } else {
                result.message.body.assign(body);
            }
            return result;
        }
        case 'T':
            return GetResult{VmsgReason::TruncatedMessageKept,
                             {},
                             static_cast<std::int32_t>(std::atoll(std::string(entry.substr(1)).c_str()))};
        case 'N': return GetResult{VmsgReason::NoMessageAvailable, {}, 0};
        }
        return GetResult{VmsgReason::BackendFailure, {}, 0};
    }

    std::string user_;
    std::string password_;
    std::vector<std::unique_ptr<NodeConnection>> nodes_;
    NodeConnection* node_ = nullptr;
    bool cluster_ = false;
    std::optional<NodeAddress> refreshSlotsAt_;
    SlotMap slots_;
    std::string token_;
    std::uint64_t putCounter_ = 0;
    Clock::time_point lastTidy_{};
    // The queues where a get of this connection ended on a failure since its last claim
    // there, so that its registration may still stand.
    std::set<std::string> mayStayRegistered_;
    // How many waiting gets in a row found their message at their first claim.
    int foundAtOnce_ = 0;
    // The get the last put-get announced, until a get of the connection on its queue
    // comes (or PutForAnswer did not register one).
    std::optional<Announced> announced_;
    // What PutAndTake took for the announced get, until a get of the connection on its
    // queue comes.
    std::optional<HeldAhead> heldAhead_;
    bool lost_ = false;
    std::array<std::string, kScriptCount> scriptHashes_;
};

}  // namespace

std::unique_ptr<Backend> OpenRedisBackend(const std::string& host, int port, const std::string& user,
                                          const std::string& password, VmsgReason& reason) {
    reason = VmsgReason::QueueManagerNotAvailable;
    const std::int64_t timeLeft = std::chrono::ceil<std::chrono::milliseconds>(StepLimit() - Clock::now()).count();
    if (timeLeft < 1) return nullptr;
    Context context(redisConnectWithTimeout(host.c_str(), port, Milliseconds(timeLeft)));
    if (!context || context->err != 0) return nullptr;
    auto backend = std::make_unique<RedisBackend>(NodeAddress{host, port}, std::move(context), user, password);
    reason = backend->Login();
    if (reason != VmsgReason::None) return nullptr;
    reason = backend->DetectCluster();
    if (reason != VmsgReason::None) return nullptr;
    reason = backend->LoadScripts();
    if (reason != VmsgReason::None) return nullptr;
    return backend;
}

}  // namespace terv::vmsg
