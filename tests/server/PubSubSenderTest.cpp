// Where the publication sender puts a publication: relative "file:" paths of a
// subscriber address are taken from the folder of tervd's own file broker.
#include "server/PubSubSender.h"

#include <gtest/gtest.h>

namespace terv::server {
namespace {

TEST(PubSubSender, RelativeFilePathsComeFromTheFolderOfTheOwnFileBroker) {
    struct Case {
        const char* ownBroker;
        const char* address;
        const char* resolved;
    };
    const Case cases[] = {
        {"file:/srv/terv/queues.db", "file:queues.db", "file:/srv/terv/queues.db"},
        {"file:/srv/terv/queues.db", "file:sub/q.db", "file:/srv/terv/sub/q.db"},
        {"file:/srv/terv/queues.db", "file:/other/q.db", "file:/other/q.db"},
        {"file:/srv/terv/queues.db", "127.0.0.1", "127.0.0.1"},
        {"file:local.db", "file:queues.db", "file:queues.db"},
        {"file:data/local.db", "file:queues.db", "file:data/queues.db"},
        {"127.0.0.1", "file:queues.db", "file:queues.db"},
        {"127.0.0.1", "redis.example", "redis.example"},
    };
    Log log(true);
    for (const Case& c : cases)
        EXPECT_EQ(PubSubSender(c.ownBroker, 6379, "", "", log).ResolvedHost(c.address), c.resolved)
            << c.ownBroker << " " << c.address;
}

}  // namespace
}  // namespace terv::server
