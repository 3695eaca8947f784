// The layer over a real Redis Cluster of three masters: the slot of every queue key as
// the cluster computes it, queues spread over all nodes reached through any one node,
// and a queue's slot moved from node to node while producers and consumers run, with
// no message lost or delivered twice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/vmsg/RedisSlots.h"
#include "tests/platform/vmsg/VmsgTestSupport.h"

namespace terv::vmsg::test {
namespace {

using namespace std::chrono_literals;

std::int32_t Code(VmsgReason reason) { return static_cast<std::int32_t>(reason); }

std::string QueueKey(const std::string& queue) { return "{q:" + queue + "}"; }

class RedisClusterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!RedisCluster::ToolsInstalled()) return;
        cluster_ = new RedisCluster();
        if (!cluster_->Start()) {
            delete cluster_;
            cluster_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
    }
    void SetUp() override {
        if (!RedisCluster::ToolsInstalled()) GTEST_SKIP() << "redis-server or redis-cli is not installed";
        ASSERT_NE(cluster_, nullptr) << "the Redis Cluster did not start";
    }

    // A queue name whose slot the given node serves now.
    static std::string QueueOnNode(std::size_t node, const std::string& stem) {
        for (;;) {
            const std::string name = UniqueQueueName(stem);
            if (cluster_->NodeOfSlot(KeySlot(QueueKey(name))) == static_cast<int>(node)) return name;
        }
    }

    // How many keys the node holds in a slot.
public:
    static RedisCluster* cluster_;
};

RedisCluster* RedisClusterTest::cluster_ = nullptr;

TEST_F(RedisClusterTest, SlotsAreThoseTheClusterComputes) {
    std::vector<std::string> keys{"somekey", "foo{hash_tag}", "foo{}{bar}", "foo{{bar}}zap", "{}", "{", "", "x"};
    for (int i = 0; i < 200; ++i) {
        const std::string queue = "queue." + std::to_string(i * 7919);
        keys.push_back(QueueKey(queue));
        keys.push_back(QueueKey(queue) + ":m:abc.1");
    }
    keys.push_back(QueueKey(std::string("\xe4\xb8\xad\xe6\x96\x87\x01\xff", 8)));
    for (const std::string& key : keys) EXPECT_EQ(KeySlot(key), cluster_->KeySlotByServer(key)) << key;
}

// Connected through each node in turn, puts and gets (plain, batch, waiting) reach
// queues on every node, and a queue's keys are on the node that serves its slot.
TEST_F(RedisClusterTest, QueuesOnEveryNodeAreReachedThroughAnyNode) {
    std::vector<std::string> queues;
    for (std::size_t node = 0; node < RedisCluster::kNodes; ++node) queues.push_back(QueueOnNode(node, "spread"));
    for (std::size_t entry = 0; entry < RedisCluster::kNodes; ++entry) {
        Client putter;
        Client getter;
        ASSERT_TRUE(putter.Connect("127.0.0.1", cluster_->port(entry)).ok());
        ASSERT_TRUE(getter.Connect("127.0.0.1", cluster_->port((entry + 1) % RedisCluster::kNodes)).ok());
        for (std::size_t node = 0; node < queues.size(); ++node) {
            SCOPED_TRACE("entry node " + std::to_string(entry) + ", queue on node " + std::to_string(node));
            const std::int32_t out = putter.Open(queues[node]);
            const std::int32_t in = getter.Open(queues[node]);
            for (int i = 0; i < 5; ++i) ASSERT_TRUE(putter.Put(out, Message{"plain " + std::to_string(i)}).ok());
            ASSERT_TRUE(putter.Put(out, Message{std::string(5000, 'L')}).ok());
            const PutManyResult batch = putter.PutMany(out, {Message{"batch a"}, Message{"batch b"}});
            ASSERT_TRUE(batch.outcome.ok());
            const int slot = KeySlot(QueueKey(queues[node]));
            EXPECT_GT(cluster_->KeysInSlot(node, slot), 0);
            for (std::size_t other = 0; other < RedisCluster::kNodes; ++other) {
                if (other != node) {
                    EXPECT_EQ(cluster_->KeysInSlot(other, slot), 0) << other;
                }
            }
            for (int i = 0; i < 5; ++i) EXPECT_EQ(getter.Get(in, Match{}, 0).body, "plain " + std::to_string(i));
            EXPECT_EQ(getter.Get(in, Match{}, 1).body, std::string(5000, 'L'));
            const GetManyResult taken = getter.GetMany(in, {Match{}, Match{}, Match{}}, 0);
            ASSERT_EQ(taken.taken, 2);
            EXPECT_EQ(taken.items[0].body, "batch a");
            EXPECT_EQ(taken.items[1].body, "batch b");

            Received waited;
            std::thread waiting([&] { waited = getter.Get(in, Match{}, 5); });
            std::this_thread::sleep_for(100ms);
            ASSERT_TRUE(putter.Put(out, Message{"late"}).ok());
            waiting.join();
            EXPECT_TRUE(waited.outcome.ok()) << waited.outcome.reason;
            EXPECT_EQ(waited.body, "late");
            EXPECT_EQ(getter.Get(in, Match{}, 0).outcome.reason, Code(VmsgReason::NoMessageAvailable));
        }
    }
}

// Producers put numbered messages (short, long and in batches) on the queue while
// consumers take them (waiting and in batches); moveWhilePutting runs meanwhile and
// moveWhileWaiting after the last put, while the consumers wait on an empty queue. Every
// message put must be received exactly once.
void ExpectEachMessageOnceWhileMoving(const std::string& queue, const std::function<void()>& moveWhilePutting,
                                      const std::function<void()>& moveWhileWaiting) {
    RedisCluster* const cluster_ = RedisClusterTest::cluster_;
    constexpr int kProducers = 2;
    constexpr int kConsumers = 3;
    constexpr int kPerProducer = 300;
    std::atomic<bool> producing{true};
    std::atomic<int> putFailures{0};
    std::atomic<int> getFailures{0};
    std::mutex receivedLock;
    std::map<std::string, int> received;

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            Client client;
            if (!client.Connect("127.0.0.1", cluster_->port(static_cast<std::size_t>(p) % RedisCluster::kNodes)).ok()) {
                ++putFailures;
                return;
            }
            const std::int32_t handle = client.Open(queue);
            for (int i = 0; i < kPerProducer;) {
                const std::string stem = std::to_string(p) + "." + std::to_string(i);
                if (i % 10 == 9) {
                    const PutManyResult put = client.PutMany(handle, {Message{stem}, Message{stem + "+"}});
                    if (!put.outcome.ok()) ++putFailures;
                    i += 1;
                } else {
                    const std::string body = i % 7 == 3 ? stem + std::string(3000, '.') : stem;
                    if (!client.Put(handle, Message{body}).ok()) ++putFailures;
                    i += 1;
                }
                if (i % 20 == 0) std::this_thread::sleep_for(5ms);
            }
        });
    }
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
        consumers.emplace_back([&, c] {
            Client client;
            if (!client.Connect("127.0.0.1", cluster_->port(static_cast<std::size_t>(c + 1) % RedisCluster::kNodes))
                     .ok()) {
                ++getFailures;
                return;
            }
            const std::int32_t handle = client.Open(queue);
            for (;;) {
                std::vector<std::string> bodies;
                if (c == 0) {
                    const GetManyResult got = client.GetMany(handle, {Match{}, Match{}, Match{}}, 1);
                    for (std::int32_t i = 0; i < std::max(got.taken, 0); ++i) bodies.push_back(got.items[i].body);
                    if (got.taken <= 0 && got.outcome.reason != Code(VmsgReason::NoMessageAvailable)) ++getFailures;
                    if (got.taken <= 0 && !producing) break;
                } else {
                    const Received got = client.Get(handle, Match{}, 1);
                    if (got.outcome.ok()) {
                        bodies.push_back(got.body);
                    } else {
                        if (got.outcome.reason != Code(VmsgReason::NoMessageAvailable)) ++getFailures;
                        if (!producing) break;
                    }
                }
                const std::lock_guard<std::mutex> hold(receivedLock);
                for (const std::string& body : bodies) ++received[body];
            }
        });
    }
    std::this_thread::sleep_for(50ms);
    moveWhilePutting();
    for (std::thread& producer : producers) producer.join();
    std::this_thread::sleep_for(200ms);
    moveWhileWaiting();
    producing = false;
    for (std::thread& consumer : consumers) consumer.join();

    EXPECT_EQ(putFailures.load(), 0);
    EXPECT_EQ(getFailures.load(), 0);
    std::set<std::string> expected;
    for (int p = 0; p < kProducers; ++p) {
        for (int i = 0; i < kPerProducer; ++i) {
            const std::string stem = std::to_string(p) + "." + std::to_string(i);
            if (i % 10 == 9) {
                expected.insert({stem, stem + "+"});
            } else {
                expected.insert(i % 7 == 3 ? stem + std::string(3000, '.') : stem);
            }
        }
    }
    std::size_t doubled = 0;
    std::size_t lost = 0;
    for (const std::string& body : expected) {
        const auto found = received.find(body);
        if (found == received.end())
            ++lost;
        else if (found->second > 1)
            ++doubled;
    }
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(doubled, 0u);
    EXPECT_EQ(received.size(), expected.size());
}

// The queue's slot moves to each node in turn, a key at a time: node 1, then 2 while
// messages flow, back to 0 while consumers wait; the keys end on node 0.
TEST_F(RedisClusterTest, SlotMovedWhileProducersAndConsumersRunLosesAndDoublesNothing) {
    const std::string queue = QueueOnNode(0, "moved");
    const int slot = KeySlot(QueueKey(queue));
    ExpectEachMessageOnceWhileMoving(
        queue,
        [&] {
            EXPECT_TRUE(cluster_->MoveSlot(slot, 1));
            std::this_thread::sleep_for(30ms);
            EXPECT_TRUE(cluster_->MoveSlot(slot, 2, 2));
        },
        [&] { EXPECT_TRUE(cluster_->MoveSlot(slot, 0, 1, 20ms)); });
    EXPECT_EQ(cluster_->NodeOfSlot(slot), 0);
    EXPECT_EQ(cluster_->KeysInSlot(1, slot), 0);
    EXPECT_EQ(cluster_->KeysInSlot(2, slot), 0);
}

// The same with `redis-cli --cluster reshard` moving the first 100 slots of node 0
// (the queue's among them) to node 1 and back.
TEST_F(RedisClusterTest, ResharedByRedisCliWhileProducersAndConsumersRunLosesAndDoublesNothing) {
    std::string queue;
    do {
        queue = UniqueQueueName("reshard");
    } while (KeySlot(QueueKey(queue)) >= 100);
    const int slot = KeySlot(QueueKey(queue));
    ASSERT_EQ(cluster_->NodeOfSlot(slot), 0);
    ExpectEachMessageOnceWhileMoving(
        queue, [&] { EXPECT_TRUE(cluster_->Reshard(0, 1, 100)); }, [&] { EXPECT_TRUE(cluster_->Reshard(1, 0, 100)); });
    EXPECT_EQ(cluster_->NodeOfSlot(slot), 0);
    EXPECT_EQ(cluster_->KeysInSlot(1, slot), 0);
}

// A get that waits on an empty queue while its slot moves is ended by the old node
// and claims again on the new one, where a later put reaches it.
TEST_F(RedisClusterTest, AWaitingGetFollowsItsQueueToTheNewNode) {
    const std::string queue = QueueOnNode(1, "follow");
    const int slot = KeySlot(QueueKey(queue));
    Client getter;
    Client putter;
    ASSERT_TRUE(getter.Connect("127.0.0.1", cluster_->port(0)).ok());
    ASSERT_TRUE(putter.Connect("127.0.0.1", cluster_->port(0)).ok());
    const std::int32_t in = getter.Open(queue);
    const std::int32_t out = putter.Open(queue);
    Received waited;
    std::thread waiting([&] { waited = getter.Get(in, Match{}, 10); });
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(cluster_->MoveSlot(slot, 2));
    std::this_thread::sleep_for(200ms);
    const auto put = std::chrono::steady_clock::now();
    ASSERT_TRUE(putter.Put(out, Message{"after the move"}).ok());
    waiting.join();
    EXPECT_TRUE(waited.outcome.ok()) << waited.outcome.reason;
    EXPECT_EQ(waited.body, "after the move");
    // Woken by the put, not by the end of a slice or of its wait.
    EXPECT_LT(std::chrono::steady_clock::now() - put, 1500ms);
    EXPECT_EQ(cluster_->KeysInSlot(1, slot), 0);
}

// Every node the layer opens is logged in with the connect's password: queues on all
// three nodes work with it, and a wrong one is refused at connect.
TEST(RedisClusterLogin, EveryNodeIsLoggedInWithTheSamePassword) {
    if (!RedisCluster::ToolsInstalled()) GTEST_SKIP() << "redis-server or redis-cli is not installed";
    RedisCluster cluster("cluster-secret");
    ASSERT_TRUE(cluster.Start());
    Client refused;
    EXPECT_EQ(refused.Connect("127.0.0.1", cluster.port(1), "", "wrong").reason, Code(VmsgReason::NotAuthorized));
    Client client;
    ASSERT_TRUE(client.Connect("127.0.0.1", cluster.port(1), "", "cluster-secret").ok());
    std::set<int> nodes;
    for (int i = 0; nodes.size() < RedisCluster::kNodes; ++i) {
        const std::string name = "login." + std::to_string(i);
        const int node = cluster.NodeOfSlot(KeySlot(QueueKey(name)));
        if (!nodes.insert(node).second) continue;
        SCOPED_TRACE("queue on node " + std::to_string(node));
        const std::int32_t queue = client.Open(name);
        ASSERT_TRUE(client.Put(queue, Message{"to node " + std::to_string(node)}).ok());
        EXPECT_EQ(client.Get(queue, Match{}, 1).body, "to node " + std::to_string(node));
    }
}

}  // namespace
}  // namespace terv::vmsg::test
