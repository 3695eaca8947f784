// The Lua scripts that make each Redis operation of a queue one atomic step. Loaded by
// RedisBackend at connect. Every key of queue Q starts with the hash tag "{q:Q}" (the
// script's KEYS[1]), so one queue lives in one Cluster slot:
//   P:n            counter for message numbers and waiter order
//   P:m:N          message N: its 414-byte descriptor followed by its body; Redis
//                  expires it with the message
//   P:kB:F         message numbers in put order, one list per match-bit combination B
//                  (0 to 7) and the values F of the fields B names; a get reads the
//                  head of exactly the list of its own match bits
//   P:wh, P:wo     waiting gets: token -> match, capacity and deadline; and token order
//   P:x:T          mailbox of waiting get T: a put hands a matching message there, and
//                  the get's BLPOP takes it
//   P:wd           tokens with a handed-over message, by deadline; a message left in
//                  a mailbox past its deadline (its get died) goes back to the queue
// Mailbox entries and script results: "M" + 15-digit expiry (ms since the epoch, 0
// never) + descriptor + body; "T" + length (the match is longer than the capacity and
// stays queued); "W" (registered as waiting); "N" (nothing).
#pragma once

namespace terv::vmsg {

constexpr const char* kRedisScriptCommon = R"lua(
local P = KEYS[1]
local DESCRIPTOR = 414
local GRACE = 1000
local WH, WO, WD = P .. ':wh', P .. ':wo', P .. ':wd'
local function now_ms()
  local t = redis.call('TIME')
  return tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
end
local function fields(v)
  return string.sub(v, 45, 68), string.sub(v, 69, 92), string.sub(v, 342, 365)
end
local function combo(bits, id, seq, cid)
  local k = P .. ':k' .. bits .. ':'
  if bit.band(bits, 1) ~= 0 then k = k .. id end
  if bit.band(bits, 2) ~= 0 then k = k .. seq end
  if bit.band(bits, 4) ~= 0 then k = k .. cid end
  return k
end
local function mailbox(w) return P .. ':x:' .. w end
local function unregister(w)
  redis.call('HDEL', WH, w)
  redis.call('ZREM', WO, w)
end
-- a list lives at least as long as the longest-lived message in it
local function keep(k, before, ttl)
  if ttl == 0 then
    if before >= 0 then redis.call('PERSIST', k) end
  elseif before == -2 or (before >= 0 and before < ttl + 1000) then
    redis.call('PEXPIRE', k, ttl + 1000)
  end
end
local function store(v, ttl, front)
  local n = redis.call('INCR', P .. ':n')
  local mk = P .. ':m:' .. n
  if ttl > 0 then redis.call('SET', mk, v, 'PX', ttl) else redis.call('SET', mk, v) end
  local id, seq, cid = fields(v)
  for bits = 0, 7 do
    local k = combo(bits, id, seq, cid)
    local before = redis.call('PTTL', k)
    if front then redis.call('LPUSH', k, n) else redis.call('RPUSH', k, n) end
    keep(k, before, ttl)
  end
end
local function unlist(n, v)
  local id, seq, cid = fields(v)
  for bits = 0, 7 do redis.call('LREM', combo(bits, id, seq, cid), 1, n) end
end
local function matches(spec, id, seq, cid)
  local bits = tonumber(string.sub(spec, 1, 1))
  if bit.band(bits, 1) ~= 0 and string.sub(spec, 27, 50) ~= id then return false end
  if bit.band(bits, 2) ~= 0 and string.sub(spec, 51, 74) ~= seq then return false end
  if bit.band(bits, 4) ~= 0 and string.sub(spec, 75, 98) ~= cid then return false end
  return true
end
-- hands a message to the oldest waiting get that matches, else queues it
local function offer(v, ttl, front, now)
  local id, seq, cid = fields(v)
  local len = #v - DESCRIPTOR
  for _, w in ipairs(redis.call('ZRANGE', WO, 0, -1)) do
    local spec = redis.call('HGET', WH, w)
    if spec and matches(spec, id, seq, cid) then
      unregister(w)
      redis.call('ZADD', WD, tonumber(string.sub(spec, 12, 26)), w)
      if len > tonumber(string.sub(spec, 2, 11)) then
        redis.call('RPUSH', mailbox(w), 'T' .. len)
      else
        local x = 0
        if ttl > 0 then x = now + ttl end
        redis.call('RPUSH', mailbox(w), 'M' .. string.format('%015d', x) .. v)
        return
      end
    end
  end
  store(v, ttl, front)
end
-- waiting gets past their deadline are gone; what was handed to them is queued again
local function sweep(now)
  for _, w in ipairs(redis.call('ZRANGE', WO, 0, -1)) do
    local spec = redis.call('HGET', WH, w)
    if (not spec) or tonumber(string.sub(spec, 12, 26)) < now then unregister(w) end
  end
  for _, w in ipairs(redis.call('ZRANGEBYSCORE', WD, '-inf', '(' .. now)) do
    redis.call('ZREM', WD, w)
    local e = redis.call('LPOP', mailbox(w))
    while e do
      if string.sub(e, 1, 1) == 'M' then
        local x = tonumber(string.sub(e, 2, 16))
        if x == 0 then offer(string.sub(e, 17), 0, true, now)
        elseif x > now then offer(string.sub(e, 17), x - now, true, now) end
      end
      e = redis.call('LPOP', mailbox(w))
    end
  end
end
)lua";

// ARGV: value (descriptor and body), expiry in ms (0 never).
constexpr const char* kRedisScriptPut = R"lua(
local now = now_ms()
sweep(now)
offer(ARGV[1], tonumber(ARGV[2]), false, now)
return 1
)lua";

// ARGV: token ('' when not waiting), match bits, message id, sequence text, client
// identity (24 bytes each), capacity, slice in ms (0: do not wait). Takes what the
// mailbox holds, else the first match; else registers the token until now + slice +
// GRACE and returns 'W'.
constexpr const char* kRedisScriptClaim = R"lua(
local now = now_ms()
sweep(now)
local w = ARGV[1]
local bits, cap, slice = tonumber(ARGV[2]), tonumber(ARGV[6]), tonumber(ARGV[7])
if w ~= '' then
  local e = redis.call('LPOP', mailbox(w))
  if e then
    redis.call('ZREM', WD, w)
    return e
  end
end
local k = combo(bits, ARGV[3], ARGV[4], ARGV[5])
while true do
  local n = redis.call('LINDEX', k, 0)
  if not n then break end
  local mk = P .. ':m:' .. n
  local v = redis.call('GET', mk)
  if not v then
    redis.call('LPOP', k)
  else
    if w ~= '' then unregister(w) end
    local len = #v - DESCRIPTOR
    if len > cap then return 'T' .. len end
    redis.call('DEL', mk)
    unlist(n, v)
    return 'M000000000000000' .. v
  end
end
if slice > 0 then
  local spec = string.format('%1d%010d%015d', bits, cap, now + slice + GRACE)
  redis.call('HSET', WH, w, spec .. ARGV[3] .. ARGV[4] .. ARGV[5])
  redis.call('ZADD', WO, 'NX', redis.call('INCR', P .. ':n'), w)
  return 'W'
end
if w ~= '' then unregister(w) end
return 'N'
)lua";

// ARGV: token. Ends a waiting get: returns what its mailbox holds, or 'N'.
constexpr const char* kRedisScriptCancel = R"lua(
local w = ARGV[1]
unregister(w)
redis.call('ZREM', WD, w)
local e = redis.call('LPOP', mailbox(w))
if e then return e end
return 'N'
)lua";

}  // namespace terv::vmsg
