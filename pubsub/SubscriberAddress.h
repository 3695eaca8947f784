// The subscriber address text of a subscription, "qmgrIp,qmgrPort,user,enciphered
// password,answer queue": where the publish/subscribe service puts the publications
// of a subscriber. Built by the client object's Subscribe from the server entry in use
// and the connect credentials; read back by tervd's program "system". Never holds or
// writes the clear password; the enciphered area is never written past its 43 bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "TERVCli.h"

namespace terv::pubsub {

// The area that receives the enciphered password: at most 42 characters and a NUL.
constexpr std::size_t kEncipheredAreaSize = 43;
constexpr std::size_t kEncipheredLength = kEncipheredAreaSize - 1;

// Clears the area and enciphers user and password into it. The encipherer writes up
// to the size it is given and a NUL behind, so it is given 42, not 43.
void EncipherIntoArea(const char* user, const char* password, std::span<char, kEncipheredAreaSize> area);

// "%s,%d,%s,%s,%s" of the entry's qmgrIp and qmgrPort, the user, the enciphered text
// and the entry's answerQName.
std::string FormatSubscriberAddress(const tagTERVConnectOption& entry, std::string_view user,
                                    std::string_view enciphered);

struct SubscriberAddress {
    std::string queueManagerIp;
    int queueManagerPort = 0;
    std::string userName;
    std::string enciphered;
    std::string answerQueue;
};

// Reads an address text: exactly five fields joined by ","; the host, the user, the
// enciphered text and the queue not empty, host and queue at most 32 characters, the
// port a whole decimal number. None otherwise.
std::optional<SubscriberAddress> ParseSubscriberAddress(std::string_view text);

}  // namespace terv::pubsub
