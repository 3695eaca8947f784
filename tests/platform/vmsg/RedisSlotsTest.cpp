// The slot arithmetic of Redis Cluster without a server: CRC16 against its published
// check value and the slots Redis documents, the hash-tag rule, redirect errors and the
// slot map. The same slots against a real cluster are in RedisClusterTest.
#include "platform/vmsg/RedisSlots.h"

#include <gtest/gtest.h>

namespace terv::vmsg {
namespace {

TEST(RedisSlots, Crc16GivesThePublishedCheckValue) {
    EXPECT_EQ(Crc16("123456789"), 0x31C3);
    EXPECT_EQ(Crc16(""), 0);
}

struct SlotCase {
    const char* key;
    const char* slotOf;  // the text whose CRC16 places the key
};

TEST(RedisSlots, HashTagRuleChoosesTheHashedText) {
    const SlotCase cases[] = {
        {"{user1000}.following", "user1000"},
        {"{q:orders}:m:1", "q:orders"},
        {"foo{}{bar}", "foo{}{bar}"},  // an empty first tag: the whole key
        {"foo{{bar}}zap", "{bar"},     // from the first '{' to the first '}' after it
        {"foo{bar}{zap}", "bar"},      // only the first tag counts
        {"no tag at all", "no tag at all"},
        {"open{only", "open{only"},
        {"}{x}", "x"},
    };
    for (const SlotCase& test : cases) EXPECT_EQ(KeySlot(test.key), Crc16(test.slotOf) % kClusterSlotCount) << test.key;
}

TEST(RedisSlots, SlotsAsRedisDocumentsThem) {
    EXPECT_EQ(KeySlot("somekey"), 11058);
    EXPECT_EQ(KeySlot("foo{hash_tag}"), 2515);
    EXPECT_EQ(KeySlot("{q:orders}:k0:"), KeySlot("{q:orders}:wh"));
}

struct RedirectCase {
    const char* error;
    bool parsed;
    Redirect::Kind kind;
    int slot;
    const char* host;
    int port;
};

TEST(RedisSlots, RedirectErrorsAreReadExactly) {
    using Kind = Redirect::Kind;
    const RedirectCase cases[] = {
        {"MOVED 3999 127.0.0.1:6381", true, Kind::Moved, 3999, "127.0.0.1", 6381},
        {"ASK 0 10.0.0.7:7000", true, Kind::Ask, 0, "10.0.0.7", 7000},
        {"MOVED 16383 :6380", true, Kind::Moved, 16383, "", 6380},
        {"MOVED 12 ::1:7001", true, Kind::Moved, 12, "::1", 7001},
        {"TRYAGAIN Multiple keys request during rehashing of slot", true, Kind::TryAgain, -1, "", 0},
        {"MOVED 16384 127.0.0.1:6381", false, Kind::Moved, 0, "", 0},
        {"MOVED -1 127.0.0.1:6381", false, Kind::Moved, 0, "", 0},
        {"MOVED 12 127.0.0.1:70000", false, Kind::Moved, 0, "", 0},
        {"MOVED 12 127.0.0.1", false, Kind::Moved, 0, "", 0},
        {"MOVED 12", false, Kind::Moved, 0, "", 0},
        {"ASK x 127.0.0.1:6381", false, Kind::Moved, 0, "", 0},
        {"ERR unknown command", false, Kind::Moved, 0, "", 0},
        {"NOSCRIPT No matching script", false, Kind::Moved, 0, "", 0},
        {"MOVEDX 12 127.0.0.1:6381", false, Kind::Moved, 0, "", 0},
    };
    for (const RedirectCase& test : cases) {
        const std::optional<Redirect> redirect = ParseRedirect(test.error);
        ASSERT_EQ(redirect.has_value(), test.parsed) << test.error;
        if (!redirect) continue;
        EXPECT_EQ(redirect->kind, test.kind) << test.error;
        EXPECT_EQ(redirect->slot, test.slot) << test.error;
        EXPECT_EQ(redirect->node.host, test.host) << test.error;
        EXPECT_EQ(redirect->node.port, test.port) << test.error;
    }
}

TEST(RedisSlots, SlotMapNamesTheLatestOwnerOfEachSlot) {
    SlotMap map;
    const NodeAddress first{"127.0.0.1", 7000};
    const NodeAddress second{"127.0.0.1", 7001};
    EXPECT_EQ(map.NodeOf(0), nullptr);
    map.Assign(0, 8191, first);
    map.Assign(8192, 20000, second);  // cut to the last slot
    ASSERT_NE(map.NodeOf(8191), nullptr);
    EXPECT_EQ(*map.NodeOf(8191), first);
    EXPECT_EQ(*map.NodeOf(8192), second);
    EXPECT_EQ(*map.NodeOf(kClusterSlotCount - 1), second);
    EXPECT_EQ(map.NodeOf(kClusterSlotCount), nullptr);
    EXPECT_EQ(map.NodeOf(-1), nullptr);
    map.Assign(100, 100, second);
    EXPECT_EQ(*map.NodeOf(100), second);
    EXPECT_EQ(*map.NodeOf(99), first);
    EXPECT_EQ(*map.NodeOf(101), first);
    map.Clear();
    EXPECT_EQ(map.NodeOf(100), nullptr);
}

}  // namespace
}  // namespace terv::vmsg
