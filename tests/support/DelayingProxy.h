// Test helper: a TCP proxy on a free loopback port that forwards every connection to
// a target port on 127.0.0.1, holding the bytes of each direction back for a delay
// that a test may change while it runs, and that can drop every connection it forwards
// (and those that come later). It stands for a slow or broken network between a client
// and its broker. Runs on one thread of its own; used only by tests.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace terv::test {

// Invariant: while running, the thread owns every socket but the wake-up pipe's write
// end; the test thread talks to it only through the atomics and that pipe.
class DelayingProxy {
public:
    explicit DelayingProxy(int targetPort);
    ~DelayingProxy();
    DelayingProxy(const DelayingProxy&) = delete;
    DelayingProxy& operator=(const DelayingProxy&) = delete;

    // Listens and starts forwarding; false when no listening socket could be made.
    bool Start();
    int port() const { return port_; }

    // Bytes read from then on are written out this long after they arrived.
    void SetDelay(std::chrono::milliseconds delay);
    // Closes both sides of every connection now; with refuseLater, also every one that
    // is accepted later, at once.
    void DropConnections(bool refuseLater);

private:
    void Run();
    void Wake();

    int targetPort_;
    int port_ = -1;
    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<long long> delayMilliseconds_{0};
    std::atomic<int> dropRequests_{0};
    std::atomic<bool> refuse_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace terv::test
