// Many clients against tervd: C client threads (1, 4, 16, 64 by default), each with its own
// handle, call tervd's echo program with ten small pairs as fast as they can for a few
// seconds, against P tervd processes of W workers each, over one Redis, over a Redis
// Cluster of three nodes (named by one of them, as vmsgapi.ini does) and over the
// embedded SQLite broker. Reported per point: calls per second, median and 99th percentile
// of a call, Redis's own time and the scripts it ran per call (INFO commandstats, summed
// over a cluster's nodes), and, measured right after in the same run, C plain hiredis RPUSH/BLPOP
// ping-pong pairs between two threads each on one redis-server as the ceiling, with the
// calls' share of it.
//
//   load_bench [--seconds S] [--clients 1,4,16,64] [--layouts 1x4,1x16,4x4]
//              [--brokers sqlite,redis,cluster] [--redis-io-threads N]
//
// --redis-io-threads starts the one Redis (and the ceiling's) with N I/O threads that
// also read (--io-threads N --io-threads-do-reads yes): scripts still run on Redis's one
// main thread, the socket work moves off it.
//
// A layout PxW is P tervd processes of W workers on the one request queue. The clients do
// not log in (tervd runs with --accept-without-login), since a login lives in one process.
#include <hiredis/hiredis.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TERVCli.h"
#include "tests/e2e/SessionFixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using terv::e2e::Backend;

struct Layout {
    int processes = 1;
    int workers = 4;
};

struct Settings {
    double seconds = 2.0;
    std::vector<int> clients = {1, 4, 16, 64};
    std::vector<Layout> layouts = {{1, 4}, {1, 16}, {4, 4}};
    std::vector<Backend> brokers = {Backend::Sqlite, Backend::Redis};
    // redis-server's arguments for the one Redis and the ceiling's
    std::vector<std::string> redisArguments;
};

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ',')) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

int PositiveNumber(const std::string& text) {
    const int value = std::atoi(text.c_str());
    if (value <= 0) throw std::invalid_argument("not a positive number: " + text);
    return value;
}

Settings ReadSettings(int argc, char** argv) {
    Settings settings;
    for (int index = 1; index + 1 < argc; index += 2) {
        const std::string name = argv[index];
        const std::string value = argv[index + 1];
        if (name == "--seconds") {
            settings.seconds = std::atof(value.c_str());
            if (settings.seconds <= 0) throw std::invalid_argument("--seconds must be above 0");
        } else if (name == "--clients") {
            settings.clients.clear();
            for (const std::string& part : SplitList(value)) settings.clients.push_back(PositiveNumber(part));
        } else if (name == "--layouts") {
            settings.layouts.clear();
            for (const std::string& part : SplitList(value)) {
                const std::size_t cross = part.find('x');
                if (cross == std::string::npos) throw std::invalid_argument("a layout is PxW: " + part);
                settings.layouts.push_back(
                    {PositiveNumber(part.substr(0, cross)), PositiveNumber(part.substr(cross + 1))});
            }
        } else if (name == "--brokers") {
            settings.brokers.clear();
            for (const std::string& part : SplitList(value)) {
                if (part == "sqlite")
                    settings.brokers.push_back(Backend::Sqlite);
                else if (part == "redis")
                    settings.brokers.push_back(Backend::Redis);
                else if (part == "cluster")
                    settings.brokers.push_back(Backend::RedisCluster);
                else
                    throw std::invalid_argument("a broker is sqlite, redis or cluster: " + part);
            }
        } else if (name == "--redis-io-threads") {
            settings.redisArguments = {"--io-threads", std::to_string(PositiveNumber(value)), "--io-threads-do-reads",
                                       "yes"};
        } else {
            throw std::invalid_argument("unknown option " + name);
        }
    }
    if (argc % 2 == 0) throw std::invalid_argument(std::string("option without value: ") + argv[argc - 1]);
    return settings;
}

// Starts every thread's work at once and ends it at the same moment.
class Race {
public:
    Race(int runners, double seconds) : runners_(runners), seconds_(seconds) {}
    // Called by each runner when it is ready; returns when all are.
    void Ready() {
        ready_.fetch_add(1);
        while (ready_.load() < runners_) std::this_thread::yield();
    }
    // Called by the caller once: waits for all runners, lets the time pass, stops them.
    double Run() {
        while (ready_.load() < runners_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto started = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds_));
        stopping_.store(true);
        return std::chrono::duration<double>(Clock::now() - started).count();
    }
    bool Stopping() const { return stopping_.load(); }

private:
    const int runners_;
    const double seconds_;
    std::atomic<int> ready_{0};
    std::atomic<bool> stopping_{false};
};

struct Timings {
    std::vector<double> microseconds;  // one per completed round trip
    int failures = 0;
};

double Percentile(std::vector<double>& samples, int percent) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, samples.size() * percent / 100)];
}

// Lets the race run, waits for its threads and merges their timings.
Timings RunRace(Race& race, std::vector<std::thread>& threads, std::vector<Timings>& perThread) {
    race.Ready();
    race.Run();
    for (std::thread& thread : threads) thread.join();
    Timings merged;
    for (Timings& timings : perThread) {
        merged.microseconds.insert(merged.microseconds.end(), timings.microseconds.begin(), timings.microseconds.end());
        merged.failures += timings.failures;
    }
    return merged;
}

void WriteEchoBody(TERVCLI_HANDLE handle) {
    TERVCLI_BeginWrite(handle);
    for (int pair = 0; pair < 10; ++pair) {
        const std::string key = "key" + std::to_string(pair);
        TERVCLI_SetValue(handle, key.c_str(), "value");
    }
}

// C clients calling echo until the race ends; their timings merged.
Timings CallEcho(int clients, double seconds) {
    Race race(clients + 1, seconds);
    std::vector<Timings> perClient(clients);
    std::vector<std::thread> threads;
    for (int client = 0; client < clients; ++client) {
        threads.emplace_back([&race, &timings = perClient[client]] {
            TERVCLI_HANDLE handle = nullptr;
            TERVCLI_Init(&handle);
            int off = 0;
            TERVCLI_SetOption(handle, TERVCLI_OPT_LOGIN, &off);
            const bool connected = TERVCLI_ConnectServer(handle, "BANK", "tester", "secret") == 0;
            if (!connected) ++timings.failures;
            race.Ready();
            while (connected && !race.Stopping()) {
                const auto started = Clock::now();
                WriteEchoBody(handle);
                if (TERVCLI_CallProgramAndCommit(handle, "echo") != 0) {
                    ++timings.failures;
                    continue;
                }
                timings.microseconds.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - started).count());
            }
            if (connected) TERVCLI_DisConnect(handle);
            TERVCLI_Exit(handle);
        });
    }
    return RunRace(race, threads, perClient);
}

struct RedisConnection {
    explicit RedisConnection(int port) : context(redisConnect("127.0.0.1", port)) {
        if (context == nullptr || context->err != 0) throw std::runtime_error("cannot reach redis-server");
    }
    ~RedisConnection() { redisFree(context); }
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;
    redisReply* Command(const char* format, const std::string& argument) const {
        return static_cast<redisReply*>(redisCommand(context, format, argument.data(), argument.size()));
    }
    redisContext* context;
};

// C pairs of a client thread and a responder thread, each with its own connection,
// playing RPUSH/BLPOP ping-pong on their own two lists until the race ends.
Timings PlainPingPong(int port, int pairs, double seconds) {
    Race race(2 * pairs + 1, seconds);
    std::vector<Timings> perPair(pairs);
    std::vector<std::thread> threads;
    const std::string body(170, 'p');
    for (int pair = 0; pair < pairs; ++pair) {
        const std::string requests = "load:req:" + std::to_string(pair);
        const std::string answers = "load:ans:" + std::to_string(pair);
        threads.emplace_back([&race, port, requests, answers] {
            RedisConnection connection(port);
            race.Ready();
            for (;;) {
                redisReply* reply = connection.Command("BLPOP %b 0", requests);
                const bool stop = reply == nullptr || reply->type != REDIS_REPLY_ARRAY || reply->elements != 2 ||
                                  std::string(reply->element[1]->str, reply->element[1]->len) == "stop";
                const std::string message = stop ? "" : std::string(reply->element[1]->str, reply->element[1]->len);
                freeReplyObject(reply);
                if (stop) return;
                freeReplyObject(redisCommand(connection.context, "RPUSH %b %b", answers.data(), answers.size(),
                                             message.data(), message.size()));
            }
        });
        threads.emplace_back([&race, &timings = perPair[pair], port, requests, answers, &body] {
            RedisConnection connection(port);
            race.Ready();
            while (!race.Stopping()) {
                const auto started = Clock::now();
                freeReplyObject(redisCommand(connection.context, "RPUSH %b %b", requests.data(), requests.size(),
                                             body.data(), body.size()));
                redisReply* reply = connection.Command("BLPOP %b 0", answers);
                const bool answered = reply != nullptr && reply->type == REDIS_REPLY_ARRAY;
                freeReplyObject(reply);
                if (!answered) {
                    ++timings.failures;
                    break;
                }
                timings.microseconds.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - started).count());
            }
            freeReplyObject(connection.Command("RPUSH %b stop", requests));
        });
    }
    return RunRace(race, threads, perPair);
}

// What Redis did since the last reset, from INFO commandstats
// ("cmdstat_NAME:calls=N,usec=M,..."): the microseconds of the commands the clients and
// tervd sent, and how many scripts it ran (EVAL and EVALSHA). A call here sends only
// scripts and BLPOPs (its messages are short and one chunk each); commandstats also
// lists every command a script runs, whose time is already the script's, so only those
// three count.
struct RedisWork {
    double microseconds = 0;
    double scripts = 0;
};

RedisWork RedisCommandWork(int port) {
    RedisConnection connection(port);
    auto* reply = static_cast<redisReply*>(redisCommand(connection.context, "INFO commandstats"));
    RedisWork work;
    if (reply != nullptr && reply->type == REDIS_REPLY_STRING) {
        std::stringstream stream(std::string(reply->str, reply->len));
        std::string line;
        while (std::getline(stream, line)) {
            const bool script = line.rfind("cmdstat_eval:", 0) == 0 || line.rfind("cmdstat_evalsha:", 0) == 0;
            if (!script && line.rfind("cmdstat_blpop:", 0) != 0) continue;
            const std::size_t at = line.find("usec=");
            const std::size_t calls = line.find("calls=");
            if (at == std::string::npos || calls == std::string::npos) continue;
            work.microseconds += std::atof(line.c_str() + at + 5);
            if (script) work.scripts += std::atof(line.c_str() + calls + 6);
        }
    }
    freeReplyObject(reply);
    return work;
}

void ResetRedisStatistics(int port) {
    RedisConnection connection(port);
    freeReplyObject(redisCommand(connection.context, "CONFIG RESETSTAT"));
}

// P tervd processes of W workers each on the session's broker and request queue.
std::vector<std::unique_ptr<terv::test::TervdProcess>> StartServers(terv::e2e::Session& session, const Layout& layout) {
    std::vector<std::unique_ptr<terv::test::TervdProcess>> servers;
    for (int process = 0; process < layout.processes; ++process) {
        terv::test::TervdOptions options;
        if (session.Kind() == Backend::Sqlite) {
            options.broker = "file:" + session.Folder() + "/queues.db";
        } else {
            options.broker = session.GoodServer().queueManagerIp;
            options.brokerPort = session.GoodServer().queueManagerPort;
        }
        options.requestQueue = session.GoodServer().requestQueue;
        options.acceptWithoutLogin = true;
        options.workers = layout.workers;
        options.serverNumber = process + 1;
        options.extraArguments = {"--quiet"};
        servers.push_back(std::make_unique<terv::test::TervdProcess>(options));
        std::string error;
        if (!servers.back()->Start(&error)) throw std::runtime_error(error);
    }
    return servers;
}

// The Redis servers the broker's calls go to: the session's one, a cluster's nodes, or
// none for the embedded broker.
std::vector<int> BrokerPorts(terv::e2e::Session& session) {
    if (session.Kind() == Backend::Redis) return {session.Redis()->port()};
    std::vector<int> ports;
    if (session.Kind() == Backend::RedisCluster) {
        for (std::size_t node = 0; node < terv::vmsg::test::RedisCluster::kNodes; ++node)
            ports.push_back(session.Cluster()->port(node));
    }
    return ports;
}

void RunBroker(Backend backend, const Settings& settings) {
    terv::e2e::Session session(backend, settings.redisArguments);
    session.WriteConfiguration({session.GoodServer()});
    const std::vector<int> brokerPorts = BrokerPorts(session);
    // The ceiling runs on the session's Redis, or on one of its own beside the embedded
    // broker or the cluster.
    std::unique_ptr<terv::vmsg::test::RedisServer> ceilingRedis;
    int ceilingPort = 0;
    if (backend == Backend::Redis) {
        ceilingPort = session.Redis()->port();
    } else {
        ceilingRedis = std::make_unique<terv::vmsg::test::RedisServer>(settings.redisArguments);
        if (!ceilingRedis->Start()) throw std::runtime_error("cannot start redis-server");
        ceilingPort = ceilingRedis->port();
    }
    for (const Layout& layout : settings.layouts) {
        auto servers = StartServers(session, layout);
        for (const int clients : settings.clients) {
            for (const int port : brokerPorts) ResetRedisStatistics(port);
            Timings calls = CallEcho(clients, settings.seconds);
            RedisWork redis;
            for (const int port : brokerPorts) {
                const RedisWork node = RedisCommandWork(port);
                redis.microseconds += node.microseconds;
                redis.scripts += node.scripts;
            }
            Timings plain = PlainPingPong(ceilingPort, clients, settings.seconds);
            const double callRate = static_cast<double>(calls.microseconds.size()) / settings.seconds;
            const double plainRate = static_cast<double>(plain.microseconds.size()) / settings.seconds;
            char redisPerCall[32] = "-";
            char scriptsPerCall[32] = "-";
            if (!brokerPorts.empty() && !calls.microseconds.empty()) {
                const double count = static_cast<double>(calls.microseconds.size());
                std::snprintf(redisPerCall, sizeof redisPerCall, "%.1f", redis.microseconds / count);
                std::snprintf(scriptsPerCall, sizeof scriptsPerCall, "%.2f", redis.scripts / count);
            }
            std::printf("%-12s %3dx%-3d %8d %10.0f %9.0f %9.0f %10s %8s %10.0f %9.0f %7.2f %6d\n",
                        terv::e2e::BackendName(backend).c_str(), layout.processes, layout.workers, clients, callRate,
                        Percentile(calls.microseconds, 50), Percentile(calls.microseconds, 99), redisPerCall,
                        scriptsPerCall, plainRate, Percentile(plain.microseconds, 50),
                        plainRate > 0 ? callRate / plainRate : 0.0, calls.failures + plain.failures);
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Settings settings = ReadSettings(argc, argv);
        if (!settings.redisArguments.empty()) {
            std::printf("# redis-server with");
            for (const std::string& argument : settings.redisArguments) std::printf(" %s", argument.c_str());
            std::printf("\n");
        }
        std::printf("%-12s %7s %8s %10s %9s %9s %10s %8s %10s %9s %7s %6s\n", "broker", "PxW", "clients", "calls/s",
                    "p50_us", "p99_us", "redis_us", "scripts", "plain/s", "plain_p50", "share", "failed");
        for (const Backend backend : settings.brokers) RunBroker(backend, settings);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "load_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
