// The Lua scripts that make each Redis operation of a queue one atomic step. Loaded by
// RedisBackend at connect. Every key of queue Q starts with the hash tag "{q:Q}" (the
// script's KEYS[1], P below), so one queue lives in one Cluster slot:
//   P:m:N        message N (a number the putting connection makes unique) as the
//                mailbox entry of its put (below); Redis expires it
//   P:k0:        numbers of all messages in put order
//   P:k1:ID      numbers of the messages with message id ID, in put order
//                A get reads k1 when it matches the id, else k0, and checks the other
//                fields on each message. Numbers of expired messages are dropped when a
//                get meets them, or by the purge below.
//   P:e          "N|ID" of each message that expires, scored by its expiry (ms since the
//                epoch); a get that registers purges the index entries of expired ones
//   P:wh         gets that wait (or were just handed a message): token -> want
//   P:x:T        mailbox of get T; its BLPOP takes what is handed over there
//   P:y:T:I      the message taken for item I of a batch get of connection T, until
//                the GETDEL sent behind the script takes it (Redis expires it as the
//                message it was)
//   P:n          counter for numbers of messages put back from a dead get's mailbox
// A waiter entry ("want") is: state ('W' waiting, 'D' handed a message), match bits (1), capacity (10),
// deadline (15, ms since the epoch), order of first registration (15), time of the
// last registration (15), then message id, sequence text and client identity (24
// bytes each). The token is the connection's, so its next registration replaces a 'D'
// entry; one still there after its deadline belongs to a get that died, and a tidying
// claim moves what its mailbox holds back to the queue's head.
// Mailbox entries and get results: "M" + the expiry in ms the put gave (15 digits, 0
// never) + descriptor + body, stored and handed on as it is (a message's bytes are
// copied into a script as few times as can be: the scripts' strings are hashed byte
// by byte, which for a 32 KB message costs more than all the rest of a get); "T" + length (the match is longer than the
// capacity and stays queued); "D" (the mailbox holds the answer); "W" (registered as waiting); "N" (nothing). Every
// script gets the caller's wall-clock time (ms since the epoch) as its last argument instead of reading the server's
// clock, which costs more than the rest of a short script. That time only sets deadlines of waiting gets and when index
// entries are looked at for purging; messages expire by Redis's own clock, and an index entry goes only once Redis no
// longer holds its message. A caller whose clock is off thus makes cleanup early or late, and a live get that is swept
// early only claims again, so no message is lost or delivered twice.
#pragma once

namespace terv::vmsg {

// Shared by the put and claim scripts.
constexpr const char* kRedisScriptCommon = R"lua(
local P = KEYS[1]
local WH, EX = P .. ':wh', P .. ':e'
local GRACE = 1000
local now = tonumber(ARGV[#ARGV])
local function clock() return now end

-- adds message n, already stored, at the tail (or the head) of its lists
local function index(n, id, ttl, front)
  if ttl > 0 then redis.call('ZADD', EX, clock() + ttl, n .. '|' .. id) end
  if front then
    redis.call('LPUSH', P .. ':k0:', n)
    redis.call('LPUSH', P .. ':k1:' .. id, n)
  else
    redis.call('RPUSH', P .. ':k0:', n)
    redis.call('RPUSH', P .. ':k1:' .. id, n)
  end
end

-- stores message n (an 'M' entry) and adds it to its lists
local function store(n, v, ttl, front)
  local mk = P .. ':m:' .. n
  if ttl > 0 then
    redis.call('SET', mk, v, 'PX', ttl)
  else
    redis.call('SET', mk, v)
  end
  index(n, string.sub(v, 61, 84), ttl, front)
end

-- the first message, in put order, matching the bits and fields, taken off the
-- queue as a mailbox entry ('M' ...); 'T' .. length when it is longer than cap (it
-- stays); nil when none matches. With dest the message is not read into the script
-- but renamed to the key dest, and the result is 'R'.
local function take(bits, mid, seq, cid, cap, dest)
  local k = P .. ':k0:'
  if bits % 2 == 1 then k = P .. ':k1:' .. mid end
  local i = 0
  while true do
    local n = redis.call('LINDEX', k, i)
    if not n then return nil end
    local mk = P .. ':m:' .. n
    local v
    if dest then v = redis.call('GETRANGE', mk, 0, 429) else v = redis.call('GET', mk) end
    if not v or v == '' then
      redis.call('LREM', k, 1, n)
    elseif (bits % 4 < 2 or string.sub(v, 85, 108) == seq) and
           (bits < 4 or string.sub(v, 358, 381) == cid) then
      local len = #v - 430
      if dest then len = redis.call('STRLEN', mk) - 430 end
      if len > cap then return 'T' .. len end
      local id = string.sub(v, 61, 84)
      if dest then redis.call('RENAME', mk, dest) else redis.call('DEL', mk) end
      redis.call('LREM', P .. ':k0:', 1, n)
      redis.call('LREM', P .. ':k1:' .. id, 1, n)
      if string.sub(v, 2, 16) ~= '000000000000000' then redis.call('ZREM', EX, n .. '|' .. id) end
      if dest then return 'R' end
      return v
    else
      i = i + 1
    end
  end
end
)lua";

// ARGV: for each message to put, its number and either the message as a mailbox entry
// ("M", expiry in ms as 15 digits (0 never), descriptor, body) or, for a message the
// caller already stored under P:m:N with its expiry, "S", the same 15 digits, the
// descriptor and the body's length (10 digits); then the time. Puts them in order: each
// goes to the earliest-registered waiting get that matches it (one whose capacity is
// too small is told so and the search goes on), else it is stored (indexed). Returns
// how many were put: all of them, or {count, error} when one failed.
constexpr const char* kRedisScriptPut = R"lua(
local waiting = redis.call('HGETALL', WH)
local function put(n, e)
  local stored = string.sub(e, 1, 1) == 'S'
  if stored and redis.call('EXISTS', P .. ':m:' .. n) == 0 then error('message ' .. n .. ' not stored') end
  if #waiting > 0 then
    local id, seq, cid = string.sub(e, 61, 84), string.sub(e, 85, 108), string.sub(e, 358, 381)
    local len = #e - 430
    if stored then len = tonumber(string.sub(e, 431, 440)) end
    while true do
      local best, bestWant
      for i = 1, #waiting, 2 do
        local want = waiting[i + 1]
        if string.sub(want, 1, 1) == 'W' then
          local bits = tonumber(string.sub(want, 2, 2))
          if (bits % 2 == 0 or string.sub(want, 58, 81) == id) and
             (bits % 4 < 2 or string.sub(want, 82, 105) == seq) and
             (bits < 4 or string.sub(want, 106, 129) == cid) and
             (best == nil or string.sub(want, 28, 42) < string.sub(bestWant, 28, 42)) then
            best, bestWant = i, want
          end
        end
      end
      if best == nil then break end
      local w = waiting[best]
      local handed = 'D' .. string.sub(bestWant, 2)
      waiting[best + 1] = handed
      redis.call('HSET', WH, w, handed)
      if len > tonumber(string.sub(bestWant, 3, 12)) then
        redis.call('RPUSH', P .. ':x:' .. w, 'T' .. len)
      else
        if stored then e = redis.call('GETDEL', P .. ':m:' .. n) end
        -- a stored message that expired meanwhile is put, and gone
        if e then redis.call('RPUSH', P .. ':x:' .. w, e) end
        return
      end
    end
  end
  if stored then
    index(n, string.sub(e, 61, 84), tonumber(string.sub(e, 2, 16)), false)
  else
    store(n, e, tonumber(string.sub(e, 2, 16)), false)
  end
end
-- one message needs no protected call: its failure is the script's
if #ARGV == 3 then
  put(ARGV[1], ARGV[2])
  return 1
end
local count = 0
for i = 1, #ARGV - 1, 2 do
  local done, failure = pcall(put, ARGV[i], ARGV[i + 1])
  if not done then return {count, tostring(failure)} end
  count = count + 1
end
return count
)lua";

// ARGV: token ('' when not waiting), match bits, message id, sequence text, client
// identity (24 bytes each), capacity, slice in ms, '1' when the same get claims again,
// '1' to tidy (sweep dead gets, purge expired index entries), time. Without a token it returns
// the first match ('M' entry or 'T'), else 'N'. With a token it answers for a BLPOP on
// the token's mailbox sent right behind it: it moves what it finds (the first match,
// or 'T') into the mailbox and returns 'D', or, finding nothing, registers the token
// until now + slice + GRACE and returns 'W'.
constexpr const char* kRedisScriptClaim = R"lua(
local w, bits, cap, slice = ARGV[1], tonumber(ARGV[2]), tonumber(ARGV[6]), tonumber(ARGV[7])
local renewing, tidy = ARGV[8] == '1', ARGV[9] == '1'

-- entries past their deadline go; what dead gets were handed goes back to the head,
-- its expiry counted from their last registration (the earliest it can have come)
local function sweep()
  local waiting = redis.call('HGETALL', WH)
  for i = 1, #waiting, 2 do
    local dead, want = waiting[i], waiting[i + 1]
    if tonumber(string.sub(want, 13, 27)) < clock() then
      redis.call('HDEL', WH, dead)
      if string.sub(want, 1, 1) == 'D' then
        local since = now - tonumber(string.sub(want, 43, 57))
        local e = redis.call('LPOP', P .. ':x:' .. dead)
        while e do
          local ttl = tonumber(string.sub(e, 2, 16))
          if string.sub(e, 1, 1) == 'M' and (ttl == 0 or ttl > since) then
            if ttl > 0 then ttl = ttl - since end
            store('r' .. redis.call('INCR', P .. ':n'), string.format('M%015d', ttl) .. string.sub(e, 17), ttl, true)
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
  local due = redis.call('ZRANGEBYSCORE', EX, '-inf', clock(), 'LIMIT', 0, 100)
  for _, m in ipairs(due) do
    local n, id = string.sub(m, 1, #m - 25), string.sub(m, #m - 23)
    if redis.call('EXISTS', P .. ':m:' .. n) == 0 then
      redis.call('LREM', P .. ':k0:', 1, n)
      redis.call('LREM', P .. ':k1:' .. id, 1, n)
      redis.call('ZREM', EX, m)
    else
      redis.call('ZADD', EX, clock() + 60000, m)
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
local e = take(bits, ARGV[3], ARGV[4], ARGV[5], cap)
if e then return hand(e) end
if w ~= '' and slice > 0 then
  if tidy and not renewing then sweep() end
  if tidy then purge() end
  if not order then order = string.format('%015d', clock()) end
  redis.call('HSET', WH, w, string.format('W%1d%010d%015d', bits, cap, clock() + slice + GRACE)
             .. order .. string.format('%015d', clock()) .. ARGV[3] .. ARGV[4] .. ARGV[5])
  return 'W'
end
if renewing then redis.call('HDEL', WH, w) end
return 'N'
)lua";

// ARGV: a key prefix D, then for each get its match bits, message id, sequence text,
// client identity (24 bytes each) and capacity; then the time. Takes a first match
// for each get in turn, none of them waiting, and stops after the first that finds
// none (or whose match is longer than its capacity). Get i's message is renamed to
// D .. i, for the caller's GETDEL sent right behind, so that no message is read into
// the script. Returns 'R' for each get that took one, then 'T' or 'N' for the get
// that stopped them, if any.
constexpr const char* kRedisScriptClaimMany = R"lua(
local taken = {}
for i = 2, #ARGV - 1, 5 do
  local e = take(tonumber(ARGV[i]), ARGV[i + 1], ARGV[i + 2], ARGV[i + 3], tonumber(ARGV[i + 4]),
                 ARGV[1] .. (#taken + 1))
  taken[#taken + 1] = e or 'N'
  if e ~= 'R' then break end
end
return taken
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
