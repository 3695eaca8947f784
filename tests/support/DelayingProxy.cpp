/*
 * Forwards TCP connections between a loopback listener and a target port, queueing the bytes of
 * each direction until they fall due. Start opens the listener and a wake-up pipe, then starts a
 * thread in Run, whose poll loop accepts, reads, writes and closes. Other threads reach that loop
 * through atomics; a drop or a stop also writes to the pipe, so that poll returns at once. The
 * forwarded sockets belong to Run alone and need no lock.
 */
#include "tests/support/DelayingProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <list>
#include <string>
#include <vector>

namespace terv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes read from one side, to be written to the other side from `due` on.
struct Held {
    Clock::time_point due;
    std::string bytes;
};

// One direction of a forwarded connection.
struct Direction {
    std::deque<Held> held;
    std::size_t written = 0;  // bytes of held.front() already written

    // Looks only at the front, so bytes keep their arrival order: after the delay falls from 500
    // ms to 0, new bytes still wait behind the older ones.
    bool Due(Clock::time_point now) const { return !held.empty() && held.front().due <= now; }
};

struct Forwarded {
    int client = -1;
    int server = -1;
    Direction toServer;
    Direction toClient;
};

// Leaves the numbers in place, so the entry must leave the list next; a second close could hit a
// descriptor opened since under the same number.
void CloseBoth(Forwarded& forwarded) {
    close(forwarded.client);
    close(forwarded.server);
}

void MakeNonBlocking(int descriptor) { fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK); }

int ConnectToTarget(int port) {
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

// Reads what `from` has into the direction; false when that side closed or failed.
bool ReadInto(int from, Direction& direction, std::chrono::milliseconds delay) {
    char buffer[65536];
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got == 0) return false;
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    direction.held.push_back(Held{Clock::now() + delay, std::string(buffer, static_cast<std::size_t>(got))});
    return true;
}

// Writes the due bytes of the direction to `to`; false when that side failed.
bool WriteOut(int to, Direction& direction) {
    const Clock::time_point now = Clock::now();
    while (direction.Due(now)) {
        const std::string& bytes = direction.held.front().bytes;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would by
        // default end the whole test process.
        const ssize_t sent = send(to, bytes.data() + direction.written, bytes.size() - direction.written, MSG_NOSIGNAL);
        if (sent < 0) return errno == EAGAIN || errno == EINTR;
        direction.written += static_cast<std::size_t>(sent);
        // The socket took only part: after 1000 of 4096 bytes, written is 1000 and a later round
        // sends from there.
        if (direction.written < bytes.size()) return true;
        direction.held.pop_front();
        direction.written = 0;
    }
    return true;
}

}  // namespace

DelayingProxy::DelayingProxy(int targetPort) : targetPort_(targetPort) {}

// The thread must see stopping_ and end before the descriptors close, as Run polls them until
// then. Before Start there is no thread and every descriptor is -1.
DelayingProxy::~DelayingProxy() {
    stopping_ = true;
    Wake();
    if (thread_.joinable()) thread_.join();
    for (const int descriptor : {listener_, wakeRead_, wakeWrite_}) {
        if (descriptor >= 0) close(descriptor);
    }
}

bool DelayingProxy::Start() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return false;
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 from the zeroed address lets the kernel choose a free one, which getsockname reads
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    port_ = ntohs(address.sin_port);
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wakeRead_ = pipeEnds[0];
    wakeWrite_ = pipeEnds[1];
    thread_ = std::thread([this] { Run(); });
    return true;
}

void DelayingProxy::SetDelay(std::chrono::milliseconds delay) { delayMilliseconds_ = delay.count(); }

void DelayingProxy::DropConnections(bool refuseLater) {
    // Set before the counter goes up, so that once Run sees the drop it also knows whether to
    // refuse the clients it accepts next.
    refuse_ = refuseLater;
    ++dropRequests_;
    Wake();
}

// The pipe does not block: when it is full this byte is lost, but those already in it wake poll
// just as well.
void DelayingProxy::Wake() {
    if (wakeWrite_ < 0) return;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = write(wakeWrite_, &byte, 1);
}

void DelayingProxy::Run() {
    std::list<Forwarded> connections;
    int dropsDone = 0;
    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        // Wake up for the next held bytes that fall due.
        Clock::time_point nextDue = now + std::chrono::seconds(1);
        std::vector<pollfd> watched{{wakeRead_, POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const Forwarded& forwarded : connections) {
            for (const Direction* direction : {&forwarded.toServer, &forwarded.toClient}) {
                if (!direction->held.empty()) nextDue = std::min(nextDue, direction->held.front().due);
            }
            // POLLOUT is asked for only with bytes due; an idle socket is nearly always writable
            // and would make poll return at once each time.
            const short toClient = forwarded.toClient.Due(now) ? POLLOUT : 0;
            const short toServer = forwarded.toServer.Due(now) ? POLLOUT : 0;
            watched.push_back({forwarded.client, static_cast<short>(POLLIN | toClient), 0});
            watched.push_back({forwarded.server, static_cast<short>(POLLIN | toServer), 0});
        }
        // Rounded up, since 0.3 ms left would otherwise become a timeout of 0 and spin until the
        // bytes fall due. Overdue bytes give a negative wait, which poll would take as no time
        // limit, hence the lower bound of 0.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextDue - now).count();
        if (poll(watched.data(), watched.size(), static_cast<int>(std::max<long long>(0, wait))) < 0 && errno != EINTR)
            break;

        if ((watched[0].revents & POLLIN) != 0) {
            char drained[64];
            // Emptied before the counter is read, so a request made after that read leaves a byte
            // for the next poll.
            while (read(wakeRead_, drained, sizeof drained) > 0) {}
        }
        if (dropRequests_ != dropsDone) {
            dropsDone = dropRequests_;
            for (Forwarded& forwarded : connections) CloseBoth(forwarded);
            connections.clear();
            continue;
        }
        if ((watched[1].revents & POLLIN) != 0) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int server = refuse_ ? -1 : ConnectToTarget(targetPort_);
                if (server < 0) {
                    close(client);
                } else {
                    MakeNonBlocking(client);
                    MakeNonBlocking(server);
                    connections.push_back(Forwarded{client, server, {}, {}});
                }
            }
        }
        const std::chrono::milliseconds delay(delayMilliseconds_.load());
        std::size_t index = 2;
        for (auto forwarded = connections.begin(); forwarded != connections.end();) {
            // Connections accepted in this round were not watched yet.
            if (index >= watched.size()) break;
            const short clientEvents = watched[index].revents;
            const short serverEvents = watched[index + 1].revents;
            // Moves on even when the connection is erased below, keeping pairs and list in step:
            // with two connections watched holds 6 entries, and a third accepted just now is met
            // at index 6.
            index += 2;
            bool open = true;
            if ((clientEvents & (POLLIN | POLLHUP | POLLERR)) != 0)
                open = ReadInto(forwarded->client, forwarded->toServer, delay);
            if (open && (serverEvents & (POLLIN | POLLHUP | POLLERR)) != 0)
                open = ReadInto(forwarded->server, forwarded->toClient, delay);
            if (open)
                open = WriteOut(forwarded->server, forwarded->toServer) &&
                       WriteOut(forwarded->client, forwarded->toClient);
            if (open) {
                ++forwarded;
            } else {
                CloseBoth(*forwarded);
                forwarded = connections.erase(forwarded);
            }
        }
    }
    for (Forwarded& forwarded : connections) CloseBoth(forwarded);
}

}  // namespace terv::test
