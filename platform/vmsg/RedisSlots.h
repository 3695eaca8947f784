// Where a key lives in a Redis Cluster: its hash slot (CRC16 of the key, or of its hash
// tag, mod 16384), the slot map that names the node serving each slot, and the
// redirect errors a node answers with when it does not serve a key. Used by the Redis
// backend's connection layer; pure computation, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace terv::vmsg {

constexpr int kClusterSlotCount = 16384;

// CRC16 as Redis Cluster computes it (CCITT polynomial 0x1021, initial value 0, bits
// not reflected, no final XOR; the check value of "123456789" is 0x31C3).
std::uint16_t Crc16(std::string_view bytes);

// The slot of a key: of the text between the first '{' and the first '}' after it
// when that text is not empty, else of the whole key.
int KeySlot(std::string_view key);

struct NodeAddress {
    std::string host;
    int port = 0;
    bool operator==(const NodeAddress& other) const = default;
};

// A node's error reply that sends the command elsewhere: "MOVED <slot> <host>:<port>"
// (the slot is served there now), "ASK <slot> <host>:<port>" (this once, during a
// migration) or "TRYAGAIN ..." (the keys are split by a migration; retry soon).
struct Redirect {
    enum class Kind { Moved, Ask, TryAgain };
    Kind kind = Kind::Moved;
    int slot = -1;
    NodeAddress node;  // empty host: the host of the node that answered
};
std::optional<Redirect> ParseRedirect(std::string_view error);

// Which node serves each slot, as far as this client knows. Invariant: every entry of
// owner_ is -1 (not known) or an index into nodes_.
class SlotMap {
public:
    SlotMap() : owner_(kClusterSlotCount, -1) {}
    void Clear();
    // Assigns the slots first..last (clamped to the valid range) to node.
    void Assign(int first, int last, const NodeAddress& node);
    // The node of a slot; null when not known.
    const NodeAddress* NodeOf(int slot) const;

private:
    std::vector<int> owner_;
    std::vector<NodeAddress> nodes_;
};

}  // namespace terv::vmsg
