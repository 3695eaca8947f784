#include "platform/vmsg/RedisBackend.h"

#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string_view>
#include <vector>

#include "platform/vmsg/RedisScripts.h"

namespace terv::vmsg {

namespace {

// A waiting get blocks at most this long in one BLPOP, then renews its registration;
// a get that died while waiting thus holds a handed-over message for at most this
// plus the scripts' GRACE before it goes back to the queue.
constexpr std::int64_t kLongestSliceMilliseconds = 2000;

struct ContextFree {
    void operator()(redisContext* context) const { redisFree(context); }
};
struct ReplyFree {
    void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using Context = std::unique_ptr<redisContext, ContextFree>;
using Reply = std::unique_ptr<redisReply, ReplyFree>;

timeval Milliseconds(std::int64_t milliseconds)
{
    timeval value{};
    value.tv_sec = static_cast<time_t>(milliseconds / 1000);
    value.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    return value;
}

std::string RandomToken()
{
    std::random_device device;
    std::string token;
    constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i)
        token += kDigits[device() & 15];
    return token;
}

bool IsError(const Reply& reply, std::string_view prefix)
{
    return reply && reply->type == REDIS_REPLY_ERROR &&
           std::string_view(reply->str, reply->len).substr(0, prefix.size()) == prefix;
}

enum class Script { Put, Claim, Cancel };

// Invariants: context_ is connected and logged in unless lost_ is set; after an I/O
// error or time-out the context is not used again (its reply stream may be out of
// step). scriptHashes_ holds the SHA1 of each loaded script.
class RedisBackend final : public Backend {
public:
    explicit RedisBackend(Context context) : context_(std::move(context)), token_(RandomToken()) {}

    VmsgReason Login(const std::string& user, const std::string& password)
    {
        if (!user.empty() || !password.empty()) {
            std::vector<std::string> login{"AUTH"};
            if (!user.empty())
                login.push_back(user);
            login.push_back(password);
            Reply reply = Command(login, ResponseMilliseconds());
            if (!reply)
                return VmsgReason::QueueManagerNotAvailable;
        }
        // A refused AUTH still leaves a working connection when the server needs no
        // password (its default user is open to all); PING tells.
        Reply ping = Command({"PING"}, ResponseMilliseconds());
        if (!ping)
            return VmsgReason::QueueManagerNotAvailable;
        if (IsError(ping, "NOAUTH") || IsError(ping, "NOPERM"))
            return VmsgReason::NotAuthorized;
        if (ping->type == REDIS_REPLY_ERROR)
            return VmsgReason::BackendFailure;
        return VmsgReason::None;
    }

    VmsgReason LoadScripts()
    {
        for (std::size_t i = 0; i < scriptHashes_.size(); ++i) {
            Reply reply = Command({"SCRIPT", "LOAD", FullScript(static_cast<Script>(i))},
                                  ResponseMilliseconds());
            if (!reply)
                return VmsgReason::QueueManagerNotAvailable;
            if (reply->type != REDIS_REPLY_STRING)
                return VmsgReason::BackendFailure;
            scriptHashes_[i].assign(reply->str, reply->len);
        }
        return VmsgReason::None;
    }

    VmsgReason Put(const std::string& queue, const StoredMessage& message,
                   std::int32_t expiryMilliseconds) override
    {
        std::string value = message.descriptor + message.body;
        Reply reply = Run(Script::Put, queue, {std::move(value), std::to_string(expiryMilliseconds)});
        if (!reply)
            return VmsgReason::ConnectionLost;
        return reply->type == REDIS_REPLY_INTEGER ? VmsgReason::None : VmsgReason::BackendFailure;
    }

    GetResult Get(const std::string& queue, const MatchRequest& request, std::int32_t capacity,
                  const Deadline& deadline) override
    {
        const bool waits = !deadline || *deadline > Clock::now();
        if (!waits)
            return FromEntry(Run(Script::Claim, queue, ClaimArguments("", request, capacity, 0)));

        const std::string token = token_ + ":" + std::to_string(++getCounter_);
        const std::string mailbox = Prefix(queue) + ":x:" + token;
        for (;;) {
            std::int64_t slice = kLongestSliceMilliseconds;
            if (deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      *deadline - Clock::now()).count();
                if (left < 1)
                    return FromEntry(Run(Script::Cancel, queue, {token}));
                slice = std::min<std::int64_t>(slice, left);
            }
            GetResult claimed =
                FromEntry(Run(Script::Claim, queue, ClaimArguments(token, request, capacity, slice)));
            if (claimed.reason != VmsgReason::NoMessageAvailable || !waiting_)
                return claimed;
            std::array<char, 32> seconds{};
            std::snprintf(seconds.data(), seconds.size(), "%lld.%03lld",
                          static_cast<long long>(slice / 1000), static_cast<long long>(slice % 1000));
            Reply popped = Command({"BLPOP", mailbox, seconds.data()}, slice + ResponseMilliseconds());
            if (!popped)
                return GetResult{VmsgReason::ConnectionLost, {}, 0};
            if (popped->type == REDIS_REPLY_ARRAY && popped->elements == 2)
                return FromEntry(popped->element[1]);
            if (popped->type != REDIS_REPLY_NIL)
                return GetResult{VmsgReason::BackendFailure, {}, 0};
        }
    }

private:
    static const char* ScriptText(Script script)
    {
        switch (script) {
        case Script::Put: return kRedisScriptPut;
        case Script::Claim: return kRedisScriptClaim;
        case Script::Cancel: return kRedisScriptCancel;
        }
        return kRedisScriptPut;
    }

    static std::string FullScript(Script script)
    {
        return std::string(kRedisScriptCommon) + ScriptText(script);
    }

    static std::string Prefix(const std::string& queue) { return "{q:" + queue + "}"; }

    static std::int64_t ResponseMilliseconds()
    {
        return std::int64_t{ResponseTimeoutSeconds()} * 1000;
    }

    static std::vector<std::string> ClaimArguments(const std::string& token,
                                                   const MatchRequest& request,
                                                   std::int32_t capacity, std::int64_t slice)
    {
        return {token,
                std::to_string(request.bits),
                request.messageId,
                request.sequenceText,
                request.clientIdentity,
                std::to_string(capacity),
                std::to_string(slice)};
    }

    // Sends one command and reads its reply; null when the connection is lost (an I/O
    // error, end of stream or no reply within timeoutMilliseconds).
    Reply Command(const std::vector<std::string>& arguments, std::int64_t timeoutMilliseconds)
    {
        if (lost_)
            return nullptr;
        if (timeoutMilliseconds != socketTimeout_) {
            if (redisSetTimeout(context_.get(), Milliseconds(timeoutMilliseconds)) != REDIS_OK) {
                lost_ = true;
                return nullptr;
            }
            socketTimeout_ = timeoutMilliseconds;
        }
        std::vector<const char*> pointers;
        std::vector<std::size_t> lengths;
        for (const std::string& argument : arguments) {
            pointers.push_back(argument.data());
            lengths.push_back(argument.size());
        }
        Reply reply(static_cast<redisReply*>(redisCommandArgv(
            context_.get(), static_cast<int>(arguments.size()), pointers.data(), lengths.data())));
        if (!reply || context_->err != 0) {
            lost_ = true;
            return nullptr;
        }
        return reply;
    }

    // Runs a script by its hash, sending its text once when the server has lost it.
    Reply Run(Script script, const std::string& queue, std::vector<std::string> arguments)
    {
        std::vector<std::string> command{"EVALSHA", scriptHashes_[static_cast<std::size_t>(script)],
                                         "1", Prefix(queue)};
        command.insert(command.end(), std::make_move_iterator(arguments.begin()),
                       std::make_move_iterator(arguments.end()));
        Reply reply = Command(command, ResponseMilliseconds());
        if (IsError(reply, "NOSCRIPT")) {
            command[0] = "EVAL";
            command[1] = FullScript(script);
            reply = Command(command, ResponseMilliseconds());
        }
        return reply;
    }

    GetResult FromEntry(const Reply& reply)
    {
        if (!reply)
            return GetResult{VmsgReason::ConnectionLost, {}, 0};
        return FromEntry(reply.get());
    }

    // Turns a script result or mailbox entry into the get's outcome; sets waiting_
    // when the script registered the get as waiting.
    GetResult FromEntry(const redisReply* reply)
    {
        waiting_ = false;
        if (reply->type != REDIS_REPLY_STRING || reply->len < 1)
            return GetResult{VmsgReason::BackendFailure, {}, 0};
        const std::string_view entry(reply->str, reply->len);
        constexpr std::size_t kHeader = 16;
        constexpr std::size_t kDescriptor = sizeof(VmsgMessageDescriptor);
        switch (entry[0]) {
        case 'M':
            if (entry.size() < kHeader + kDescriptor)
                break;
            return GetResult{VmsgReason::None,
                             StoredMessage{std::string(entry.substr(kHeader, kDescriptor)),
                                           std::string(entry.substr(kHeader + kDescriptor))},
                             static_cast<std::int32_t>(entry.size() - kHeader - kDescriptor)};
        case 'T':
            return GetResult{VmsgReason::TruncatedMessageKept, {},
                             static_cast<std::int32_t>(std::atoll(std::string(entry.substr(1)).c_str()))};
        case 'W':
            waiting_ = true;
            return GetResult{VmsgReason::NoMessageAvailable, {}, 0};
        case 'N':
            return GetResult{VmsgReason::NoMessageAvailable, {}, 0};
        }
        return GetResult{VmsgReason::BackendFailure, {}, 0};
    }

    Context context_;
    std::string token_;
    std::uint64_t getCounter_ = 0;
    bool lost_ = false;
    bool waiting_ = false;
    std::int64_t socketTimeout_ = -1;
    std::array<std::string, 3> scriptHashes_;
};

}  // namespace

std::unique_ptr<Backend> OpenRedisBackend(const std::string& host, int port,
                                          const std::string& user,
                                          const std::string& password, VmsgReason& reason)
{
    reason = VmsgReason::QueueManagerNotAvailable;
    Context context(redisConnectWithTimeout(
        host.c_str(), port, Milliseconds(std::int64_t{ResponseTimeoutSeconds()} * 1000)));
    if (!context || context->err != 0)
        return nullptr;
    auto backend = std::make_unique<RedisBackend>(std::move(context));
    reason = backend->Login(user, password);
    if (reason != VmsgReason::None)
        return nullptr;
    reason = backend->LoadScripts();
    if (reason != VmsgReason::None)
        return nullptr;
    return backend;
}

}  // namespace terv::vmsg
