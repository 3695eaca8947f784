/*
 * Turns a key into its cluster slot, reads the redirect a node answers with, and keeps the table
 * from slot to node. A key's slot from KeySlot is looked up with NodeOf; a slot and node that
 * ParseRedirect gives have the form Assign takes, with the same slot as first and last. The table
 * stores an index into one list of distinct nodes, -1 meaning no known owner.
 */
#include "platform/vmsg/RedisSlots.h"

#include <algorithm>
#include <cassert>
#include <charconv>

namespace terv::vmsg {

// CRC-16 with polynomial 0x1021, start value 0 and the high bit first, as Redis Cluster hashes
// keys; any other variant would send keys to the wrong node.
std::uint16_t Crc16(std::string_view bytes) {
    std::uint16_t crc = 0;
    for (const char byte : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (static_cast<std::uint16_t>(static_cast<unsigned char>(byte)) << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

int KeySlot(std::string_view key) {
    const std::size_t open = key.find('{');
    if (open != std::string_view::npos) {
        const std::size_t close = key.find('}', open + 1);
        // Only a non-empty tag counts: "{q:A}:wr" and "{q:A}:e" both hash just "q:A", while "{}x"
        // is hashed whole.
        if (close != std::string_view::npos && close > open + 1) key = key.substr(open + 1, close - open - 1);
    }
    return Crc16(key) % kClusterSlotCount;
}

namespace {

bool ParseNumber(std::string_view text, int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters fail the parse, as do empty and overflowing texts; a minus sign passes,
    // so callers check the range.
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<Redirect> ParseRedirect(std::string_view error) {
    Redirect redirect;
    if (error.substr(0, 9) == "TRYAGAIN " || error == "TRYAGAIN") {
        redirect.kind = Redirect::Kind::TryAgain;
        return redirect;
    }
    std::string_view rest;
    if (error.substr(0, 6) == "MOVED ") {
        redirect.kind = Redirect::Kind::Moved;
        rest = error.substr(6);
    } else if (error.substr(0, 4) == "ASK ") {
        redirect.kind = Redirect::Kind::Ask;
        rest = error.substr(4);
    } else {
        return std::nullopt;
    }
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view address = rest.substr(space + 1);
    // The last colon splits off the port, since an IPv6 host contains colons itself. The host may
    // come out empty.
    const std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (!ParseNumber(rest.substr(0, space), redirect.slot) || redirect.slot < 0 || redirect.slot >= kClusterSlotCount)
        return std::nullopt;
    if (!ParseNumber(address.substr(colon + 1), redirect.node.port) || redirect.node.port <= 0 ||
        redirect.node.port > 65535)
        return std::nullopt;
    redirect.node.host = std::string(address.substr(0, colon));
    return redirect;
}

void SlotMap::Clear() {
    std::fill(owner_.begin(), owner_.end(), -1);
    nodes_.clear();
}

void SlotMap::Assign(int first, int last, const NodeAddress& node) {
    first = std::max(first, 0);
    last = std::min(last, kClusterSlotCount - 1);
    if (first > last) return;
    auto found = std::find(nodes_.begin(), nodes_.end(), node);
    if (found == nodes_.end()) found = nodes_.insert(nodes_.end(), node);
    // Indexes stay valid because nodes are only appended until Clear empties both tables together.
    const int index = static_cast<int>(found - nodes_.begin());
    std::fill(owner_.begin() + first, owner_.begin() + last + 1, index);
}

// The pointer leads into nodes_, so don't keep it across Clear or Assign.
const NodeAddress* SlotMap::NodeOf(int slot) const {
    if (slot < 0 || slot >= kClusterSlotCount || owner_[static_cast<std::size_t>(slot)] < 0) return nullptr;
    const int index = owner_[static_cast<std::size_t>(slot)];
    assert(static_cast<std::size_t>(index) < nodes_.size());
    return &nodes_[static_cast<std::size_t>(index)];
}

}  // namespace terv::vmsg
