// The Lua scripts that make each Redis operation of a queue one atomic step. Loaded by
// RedisBackend at connect. Every key of queue Q starts with the hash tag "{q:Q}" (the
// script's KEYS[1], P below), so one queue lives in one Cluster slot:
//   P:m:N        message N (a number the putting connection makes unique): its entry
//                (below), which Redis expires
//   P:k0:        numbers of all messages in put order
//   P:k1:ID      numbers of the messages with message id ID, in put order
//                A get reads k1 when it matches the id, else k0, and checks the other
//                fields on each message. Numbers of expired messages are dropped when a
//                get meets them, or by the purge below.
//   P:e          "N|ID" of each message that expires, scored by its expiry; a get that
//                registers purges the index entries of expired ones
//   P:wh         gets that wait (or were just handed a message): token -> spec
//   P:x:T        mailbox of get T; its BLPOP takes what is handed over there
//   P:n          counter for numbers of messages put back from a dead get's mailbox
// A spec is: state ('W' waiting, 'D' handed a message), match bits (1), capacity (10),
// deadline (15, ms since the epoch), order of first registration (15), then message
// id, sequence text and client identity (24 bytes each). The token is the
// connection's, so its next registration replaces a 'D' entry; one still there after
// its deadline belongs to a get that died, and a tidying claim moves the messages its
// mailbox holds back to the queue's head.
// Entries (stored messages, mailbox entries and get results): "M" + expiry (15 digits,
// ms since the epoch by the putting caller's clock, 0 never) + descriptor + body; "T" +
// length (the match is longer than the capacity and stays queued); "D" (the mailbox
// holds the answer); "W" (registered as waiting); "N" (nothing). A message keeps its one
// entry from put to delivery, so no script copies or rebuilds a message.
// Every script gets the caller's wall-clock time (ms since the epoch) as its last
// argument instead of reading the server's clock, which costs more than the rest of a
// short script. A put sets its message's Redis expiry from that time and the expiry it
// computed with it, so the message lives exactly as long as asked. The time of other
// calls sets deadlines of waiting gets, when index entries are looked at for purging,
// and how much longer a message put back from a dead get's mailbox lives; messages
// expire by Redis's own clock, and an index entry goes only once Redis no longer holds
// its message. A caller whose clock is off thus makes cleanup early or late, and a
// live get that is swept early only claims again, so no message is lost or delivered
// twice.
#pragma once

namespace terv::vmsg {

// Shared by the put and claim scripts.
constexpr const char* kRedisScriptCommon = R"lua(
local P = KEYS[1]
local WH, EX = P .. ':wh', P .. ':e'
local now = tonumber(ARGV[#ARGV])

-- stores entry v as message n at the tail (or the head) of its lists; one whose
-- expiry has passed is dropped
local function store(n, v, front)
  local mk, id, at = P .. ':m:' .. n, string.sub(v, 61, 84), tonumber(string.sub(v, 2, 16))
  if at > 0 then
    if at <= now then return end
    redis.call('SET', mk, v, 'PX', at - now)
    redis.call('ZADD', EX, at, n .. '|' .. id)
  else
    redis.call('SET', mk, v)
  end
  if front then
    redis.call('LPUSH', P .. ':k0:', n)
    redis.call('LPUSH', P .. ':k1:' .. id, n)
  else
    redis.call('RPUSH', P .. ':k0:', n)
    redis.call('RPUSH', P .. ':k1:' .. id, n)
  end
end
)lua";

// ARGV: message number, the message as an entry ("M", expiry (15 digits), descriptor,
// body), time. Hands the entry to the earliest-registered waiting get that matches (one
// whose capacity is too small is told so and the search goes on), else stores it. An
// entry whose expiry has passed goes nowhere.
constexpr const char* kRedisScriptPut = R"lua(
local n, e = ARGV[1], ARGV[2]
local at = tonumber(string.sub(e, 2, 16))
if at > 0 and at <= now then return 1 end
local waiting = redis.call('HGETALL', WH)
if #waiting > 0 then
  local id, seq, cid = string.sub(e, 61, 84), string.sub(e, 85, 108), string.sub(e, 358, 381)
  local len = #e - 430
  while true do
    local best, bestOrder
    for i = 1, #waiting, 2 do
      local spec = waiting[i + 1]
      if string.byte(spec, 1) == 87 then
        local bits = string.byte(spec, 2) - 48
        if (bits % 2 == 0 or string.sub(spec, 43, 66) == id) and
           (bits % 4 < 2 or string.sub(spec, 67, 90) == seq) and
           (bits < 4 or string.sub(spec, 91, 114) == cid) then
          local order = string.sub(spec, 28, 42)
          if best == nil or order < bestOrder then best, bestOrder = i, order end
        end
      end
    end
    if best == nil then break end
    local w, spec = waiting[best], waiting[best + 1]
    local handed = 'D' .. string.sub(spec, 2)
    waiting[best + 1] = handed
    redis.call('HSET', WH, w, handed)
    if len > tonumber(string.sub(spec, 3, 12)) then
      redis.call('RPUSH', P .. ':x:' .. w, 'T' .. len)
    else
      redis.call('RPUSH', P .. ':x:' .. w, e)
      return 1
    end
  end
end
store(n, e, false)
return 1
)lua";

// ARGV: token ('' when not waiting), match bits, message id, sequence text, client
// identity (24 bytes each), capacity, the spec to register ('' not to register; its
// order is replaced by the earlier one when the same get claims again), '1' when the
// same get claims again, '1' to tidy (sweep dead gets, purge expired index entries),
// time. Without a token it returns the first match ('M' entry or 'T'), else 'N'. With
// a token it answers for a BLPOP on the token's mailbox sent right behind it: it moves
// what it finds (the first match, or 'T') into the mailbox and returns 'D', or, finding
// nothing, registers the spec and returns 'W'.
constexpr const char* kRedisScriptClaim = R"lua(
local w, bits, cap, spec = ARGV[1], tonumber(ARGV[2]), tonumber(ARGV[6]), ARGV[7]
local renewing, tidy = ARGV[8] == '1', ARGV[9] == '1'

-- entries past their deadline go; the messages dead gets were handed go back to the
-- head, those whose expiry has passed excepted
local function sweep()
  local waiting = redis.call('HGETALL', WH)
  for i = 1, #waiting, 2 do
    local dead, spec = waiting[i], waiting[i + 1]
    if tonumber(string.sub(spec, 13, 27)) < now then
      redis.call('HDEL', WH, dead)
      if string.byte(spec, 1) == 68 then
        local e = redis.call('LPOP', P .. ':x:' .. dead)
        while e do
          if string.byte(e, 1) == 77 then
            store('r' .. redis.call('INCR', P .. ':n'), e, true)
          end
          e = redis.call('LPOP', P .. ':x:' .. dead)
        end
      end
    end
  end
end

-- index entries of messages that expired go; a message whose key Redis still holds
-- (the caller's clock is ahead) is looked at again a minute later
local function purge()
  local due = redis.call('ZRANGEBYSCORE', EX, '-inf', now, 'LIMIT', 0, 100)
  for _, m in ipairs(due) do
    local n, id = string.sub(m, 1, #m - 25), string.sub(m, #m - 23)
    if redis.call('EXISTS', P .. ':m:' .. n) == 0 then
      redis.call('LREM', P .. ':k0:', 1, n)
      redis.call('LREM', P .. ':k1:' .. id, 1, n)
      redis.call('ZREM', EX, m)
    else
      redis.call('ZADD', EX, now + 60000, m)
    end
  end
end

local order
if renewing then
  sweep()
  if redis.call('LLEN', P .. ':x:' .. w) > 0 then return 'D' end
  local old = redis.call('HGET', WH, w)
  if old then order = string.sub(old, 28, 42) end
end
local function hand(e)
  if w == '' then return e end
  if renewing then redis.call('HDEL', WH, w) end
  redis.call('RPUSH', P .. ':x:' .. w, e)
  return 'D'
end
local byId = bits % 2 == 1
local k = P .. ':k0:'
if byId then k = P .. ':k1:' .. ARGV[3] end
-- the head is popped at once and pushed back unless it is taken or gone
local i = 0
while true do
  local n
  if i == 0 then n = redis.call('LPOP', k) else n = redis.call('LINDEX', k, i) end
  if not n then break end
  local mk = P .. ':m:' .. n
  local v = redis.call('GET', mk)
  local match = v and (bits % 4 < 2 or string.sub(v, 85, 108) == ARGV[4]) and
                (bits < 4 or string.sub(v, 358, 381) == ARGV[5])
  if not v then
    if i > 0 then redis.call('LREM', k, 1, n) end
  elseif match and #v - 430 <= cap then
    local id = string.sub(v, 61, 84)
    redis.call('DEL', mk)
    if i > 0 then redis.call('LREM', k, 1, n) end
    if byId then
      redis.call('LREM', P .. ':k0:', 1, n)
    else
      redis.call('LREM', P .. ':k1:' .. id, 1, n)
    end
    if tonumber(string.sub(v, 2, 16)) > 0 then redis.call('ZREM', EX, n .. '|' .. id) end
    return hand(v)
  else
    if i == 0 then redis.call('LPUSH', k, n) end
    if match then return hand('T' .. (#v - 430)) end
    i = i + 1
  end
end
if w ~= '' and spec ~= '' then
  if tidy and not renewing then sweep() end
  if tidy then purge() end
  if order then spec = string.sub(spec, 1, 27) .. order .. string.sub(spec, 43) end
  redis.call('HSET', WH, w, spec)
  return 'W'
end
if renewing then redis.call('HDEL', WH, w) end
return 'N'
)lua";

// ARGV: token, time. Ends a waiting get: returns what its mailbox holds, or 'N'.
constexpr const char* kRedisScriptCancel = R"lua(
local P = KEYS[1]
local w = ARGV[1]
redis.call('HDEL', P .. ':wh', w)
local e = redis.call('LPOP', P .. ':x:' .. w)
if e then return e end
return 'N'
)lua";

}  // namespace terv::vmsg
