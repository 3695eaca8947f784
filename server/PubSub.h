// tervd's program "system": publish/subscribe. Subscriptions and publisher
// registrations live in the server's SQLite database, so they survive a restart and
// are shared by every tervd on it; a publish returns its publications for the queue
// worker to put (this unit never touches a queue). Every answer carries "_ERRNO",
// "_ERRMSG" and "id"; refusals go in "_ERRNO" with return code 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "server/Programs.h"

namespace terv::server {

// Expiry times are seconds since the Unix epoch; 0 never expires.
inline constexpr const char* kPubSubSchema =
    "CREATE TABLE IF NOT EXISTS subscription ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, user TEXT NOT NULL, topic TEXT NOT NULL, filter TEXT NOT NULL,"
    " message_id TEXT NOT NULL, address TEXT NOT NULL, flags INTEGER NOT NULL, expires INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS subscription_by_topic ON subscription (topic, id);"
    "CREATE TABLE IF NOT EXISTS publisher ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, user TEXT NOT NULL, topic TEXT NOT NULL, message_id TEXT NOT NULL,"
    " flags INTEGER NOT NULL, expires INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS publisher_by_message ON publisher (message_id)";

// A subscription's filter against a publication's message: "" and "*" take every
// message; a filter ending in "*" takes the messages that begin with the text before
// it; any other filter takes the message equal to it.
bool FilterMatches(std::string_view filter, std::string_view message);

// The program "system" at the current time.
ProgramResult RunSystem(ProgramContext& context);
// The same at `now` (seconds since the Unix epoch).
ProgramResult RunSystemAt(ProgramContext& context, std::int64_t now);

}  // namespace terv::server
