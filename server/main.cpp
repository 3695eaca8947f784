// tervd: the reference server. Parses the command line, loads the users, starts the
// worker threads and runs the housekeeping until SIGTERM or SIGINT, then stops the
// workers, rolls back what is open and exits 0. Exits 1 when it cannot start and 2 on
// a bad command line.
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/Credentials.h"
#include "server/Database.h"
#include "server/Log.h"
#include "server/Options.h"
#include "server/Peers.h"
#include "server/Programs.h"
#include "server/QueueWorker.h"
#include "server/RequestHandler.h"
#include "server/Sessions.h"

using namespace terv::server;

namespace {

// The password is one line of standard input, so it does not appear among the process's arguments;
// the users line goes to standard output.
int Encipher(const std::string& user) {
    std::string password;
    std::getline(std::cin, password);
    // Input with CRLF line ends leaves a carriage return that would become part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    const std::optional<std::string> line = MakeUsersLine(user, password);
    if (!line) {
        std::fprintf(stderr, "tervd: cannot encipher the password\n");
        return 1;
    }
    std::printf("%s\n", line->c_str());
    return 0;
}

// The process id is written to a temporary file that is then renamed, so a reader of path finds
// the complete number and never a half-written file.
bool WriteReadyFile(const std::string& path) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << getpid() << "\n";
        // Also catches a file that could not be opened or written, before the rename puts it in
        // place.
        if (!file.flush()) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

int Serve(const ServerOptions& options) {
    Log log(options.quiet);
    std::string error;
    std::optional<Credentials> credentials = Credentials::Load(options.usersFile, &error);
    if (!credentials) {
        log.Error(error);
        return 1;
    }
    const std::string sessionFile = SessionFilePath(options.dataFile);
    std::unique_ptr<DatabaseConnection> peerFile;
    // The data file is opened only to see that it can be; that connection closes at the end of the
    // condition, while peerFile stays open for the announcements.
    if (!DatabaseConnection::Open(options.dataFile, 10000, &error) ||
        !(peerFile = OpenSessionFile(sessionFile, 10000, &error))) {
        log.Error(error);
        return 1;
    }

    // The signals are taken by sigtimedwait below; every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Has to come before any thread starts: one without the mask could receive SIGTERM and end the
    // process without the orderly stop below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    HandlerSettings settings;
    settings.databasePath = options.dataFile;
    settings.acceptWithoutLogin = options.acceptWithoutLogin;
    settings.serverNumber = options.serverNumber;
    settings.answerExpirySeconds = options.answerExpirySeconds;
    settings.sessionIdle = std::chrono::seconds(options.sessionTimeoutSeconds);
    RequestHandler handler(settings, std::move(*credentials));

    BrokerAddress broker;
    broker.host = options.broker;
    broker.port = options.brokerPort;
    broker.user = options.brokerUser;
    // getenv gives null when the variable is not set, and a string cannot be made from null.
    if (const char* password = std::getenv("TERVD_BROKER_PASSWORD")) broker.password = password;
    WorkerSettings workerSettings;
    workerSettings.requestQueue = options.requestQueue;
    workerSettings.sharedQueue = options.requestQueue;
    workerSettings.sessionFile = sessionFile;
    workerSettings.answerExpirySeconds = options.answerExpirySeconds;
    workerSettings.chunkWaitSeconds = options.chunkWaitSeconds;
    workerSettings.requestWaitSeconds = options.requestWaitSeconds;
    workerSettings.maxRequestBytes = static_cast<std::size_t>(options.maxRequestBytes);
    // As many workers again on the server's own queue, for the requests of its open
    // transactions that the other servers of the request queue took.
    WorkerSettings ownQueueSettings = workerSettings;
    // The copy differs in its two queue names only. An empty name turns off the second half of the
    // workers and the announcements.
    ownQueueSettings.requestQueue = OwnQueueName(options.requestQueue, options.serverNumber);
    ownQueueSettings.sharedQueue.clear();
    if (ownQueueSettings.requestQueue.empty())
        log.Error(
            "the request queue's name is too long for an own queue: another server that takes a request of "
            "a transaction of this one answers 1004");

    // Declared before the workers that use it, so that it outlives them on every return.
    std::atomic<bool> stopping{false};
    std::vector<std::unique_ptr<QueueWorker>> workers;
    for (int i = 0; i < 2 * options.workers; ++i) {
        // With 4 workers, i from 0 to 3 serves the request queue and 4 to 7 the own queue,
        // numbered 1 to 8 in all.
        const bool ownQueue = i >= options.workers;
        if (ownQueue && ownQueueSettings.requestQueue.empty()) break;
        workers.push_back(std::make_unique<QueueWorker>(i + 1, handler, broker,
                                                        ownQueue ? ownQueueSettings : workerSettings, log, stopping));
        // Every worker connects before the first thread starts, so giving up here leaves no thread
        // to join.
        if (!workers.back()->Connect(&error)) {
            log.Error(error);
            return 1;
        }
    }
    std::vector<std::thread> threads;
    // Each thread refers to its element of workers, so the vector must not change until the
    // threads are joined.
    for (auto& worker : workers) threads.emplace_back([&worker] { worker->Run(); });
    PeerTable peers(*peerFile);
    // A failure is logged but does not stop the server; the loop below announces again at each
    // turn.
    if (!ownQueueSettings.requestQueue.empty() &&
        !peers.Announce(options.requestQueue, options.serverNumber, PeerTable::Clock::now()))
        log.Error("cannot announce this server in " + sessionFile + ": " + peerFile->LastError());
    log.Info("serving " + options.requestQueue + " on " + options.broker + " with " + std::to_string(options.workers) +
             " workers, server number " + std::to_string(options.serverNumber));
    if (!options.readyFile.empty() && !WriteReadyFile(options.readyFile))
        log.Error("cannot write the ready file " + options.readyFile);

    const timespec tick{1, 0};
    int signal = -1;
    while (signal < 0) {
        // Gives -1 when a second passes without a signal and the signal's number otherwise, so
        // housekeeping runs about once a second and once more after the signal.
        signal = sigtimedwait(&signals, nullptr, &tick);
        handler.Housekeeping(std::chrono::seconds(options.transactionTimeoutSeconds));
        if (!ownQueueSettings.requestQueue.empty())
            peers.Announce(options.requestQueue, options.serverNumber, PeerTable::Clock::now());
    }
    log.Info(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    // The other servers stop forwarding here first.
    peers.Withdraw(options.requestQueue, options.serverNumber);
    stopping.store(true);
    handler.Stop();
    for (std::thread& thread : threads) thread.join();
    // The first call came while requests could still be running; this one comes after the last of
    // them has ended.
    handler.Stop();
    workers.clear();
    if (!options.readyFile.empty()) std::remove(options.readyFile.c_str());
    log.Info("stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const std::optional<CommandLine> line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!line) {
        std::fprintf(stderr, "tervd: %s\nTry tervd --help.\n", error.c_str());
        return 2;
    }
    switch (line->action) {
    case CommandLine::Action::Help:
        std::fputs(HelpText().c_str(), stdout);
        std::fputs(("\n" + ProgramHelpText()).c_str(), stdout);
        return 0;
    case CommandLine::Action::Encipher: return Encipher(line->encipherUser);
    case CommandLine::Action::Serve: return Serve(line->options);
    }
    // Each case returns, so this is reached only with an action outside the three.
    return 2;
}
