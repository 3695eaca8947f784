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
//   P:wr         gets that wait (or were just handed a message), registered by their
//                claim or by the put of the request they are the answer's get of (the
//                put-get script, which declares both queues): token -> want (not
//                P:wh, where connections of the earlier layout keep wants of another
//                form: the two kinds never misread each other's entries, and a message
//                one kind puts reaches a waiting get of the other at its next claim)
//   P:wi:ID      the waiting gets that match by message id ID, P:wa all the others: one
//                member per get, its token, match bits, capacity, message id, sequence
//                text and client identity, scored by its order of first registration.
//                A put reads only the index the message can match (P:wi of its id, and
//                P:wa in order until a match), so its cost does not grow with the gets
//                waiting for other ids. A put that hands a get its message takes the
//                get out of its index (its P:wr entry stays until it waits again).
//   P:x:T        mailbox of get T; its BLPOP takes what is handed over there
//   P:y:T:I      the message taken for item I of a batch get of connection T, until
//                the GETDEL sent behind the script takes it (Redis expires it as the
//                message it was)
//   P:n          counter for numbers of messages put back from a dead get's mailbox
//   P:t          set for a second by the claim that tidies the queue; the others skip it
// A want is: match bits (1), capacity (10), deadline (15, ms since the epoch), order of
// first registration (15), time of the last registration (15), then message id,
// sequence text and client identity (24 bytes each). The token is the connection's, so
// its next registration replaces the entry; one still there after its deadline belongs
// to a get that died (or one that was handed its message and has not waited since), and
// a tidying claim moves what its mailbox holds back to the queue's head.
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
// Numbers go to commands as texts (a literal, or string.format('%d', ...)): Redis turns a Lua number in a command into
// text with a float format, which costs more than a short command itself.
#pragma once

namespace terv::vmsg {

// Each script is its pieces below put together (RedisBackend's FullScript): the keys
// and the time, then the helpers it uses, then its own part, so that a call defines no
// helper it does not need.
constexpr const char* kRedisScriptKeys = R"lua(
local P, WH, WA, EX
-- the queue whose keys (prefix p) the helpers use from here on
local function useQueue(p)
  P = p
  WH, WA, EX = P .. ':wr', P .. ':wa', P .. ':e'
end
useQueue(KEYS[1])
local now = tonumber(ARGV[#ARGV])
)lua";

// Where waiting gets are indexed: the claim, cancel, put-get and withdraw scripts.
constexpr const char* kRedisScriptWaiterIndex = R"lua(
-- where a waiting get's entry (want) is indexed for the puts that can match it: the
-- gets that match by message id under that id, the others together; the member is the
-- token, match bits, capacity and the three fields, scored by the order of registration
local function indexKey(want)
  if tonumber(string.sub(want, 1, 1)) % 2 == 1 then return P .. ':wi:' .. string.sub(want, 57, 80) end
  return WA
end
local function indexMember(w, want) return w .. string.sub(want, 1, 11) .. string.sub(want, 57, 128) end
)lua";

// Ending waiting gets: the claim, cancel and withdraw scripts.
constexpr const char* kRedisScriptUnregister = R"lua(
-- ends the registration of get w, if there is one
local function unregister(w)
  local want = redis.call('HGET', WH, w)
  if want then
    redis.call('HDEL', WH, w)
    redis.call('ZREM', indexKey(want), indexMember(w, want))
  end
end
)lua";

// Storing messages: the put and claim scripts.
constexpr const char* kRedisScriptStore = R"lua(
-- adds message n, already stored, at the tail (or the head) of its lists
local function index(n, id, ttl, front)
  if ttl > 0 then redis.call('ZADD', EX, string.format('%d', now + ttl), n .. '|' .. id) end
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
    redis.call('SET', mk, v, 'PX', string.format('%d', ttl))
  else
    redis.call('SET', mk, v)
  end
  index(n, string.sub(v, 61, 84), ttl, front)
end
)lua";

// Giving back what was handed to a get that will not take it: the claim and withdraw
// scripts.
constexpr const char* kRedisScriptRestore = R"lua(
-- the messages in the mailbox of get w, whose last registration was want, go back to
-- the head of the queue, their expiry counted from that registration (the earliest
-- they can have come); notices of messages too long for the get go
local function restore(w, want)
  local since = now - tonumber(string.sub(want, 42, 56))
  local e = redis.call('LPOP', P .. ':x:' .. w)
  while e do
    local ttl = tonumber(string.sub(e, 2, 16))
    if string.sub(e, 1, 1) == 'M' and (ttl == 0 or ttl > since) then
      if ttl > 0 then ttl = ttl - since end
      store('r' .. redis.call('INCR', P .. ':n'), string.format('M%015d', ttl) .. string.sub(e, 17), ttl, true)
    end
    e = redis.call('LPOP', P .. ':x:' .. w)
  end
end
)lua";

// Taking messages: the claim scripts.
constexpr const char* kRedisScriptTake = R"lua(
-- the first message, in put order, matching the bits and fields, taken off the
-- queue as a mailbox entry ('M' ...); 'T' .. length when it is longer than cap (it
-- stays); nil when none matches.
local function take(bits, mid, seq, cid, cap)
  local k = P .. ':k0:'
  if bits % 2 == 1 then k = P .. ':k1:' .. mid end
  local i = 0
  while true do
    local n = redis.call('LINDEX', k, string.format('%d', i))
    if not n then return nil end
    local mk = P .. ':m:' .. n
    local v = redis.call('GET', mk)
    if not v or v == '' then
      redis.call('LREM', k, '1', n)
    elseif (bits % 4 < 2 or string.sub(v, 85, 108) == seq) and
           (bits < 4 or string.sub(v, 358, 381) == cid) then
      local len = #v - 430
      if len > cap then return 'T' .. len end
      local id = string.sub(v, 61, 84)
      redis.call('DEL', mk)
      redis.call('LREM', P .. ':k0:', '1', n)
      redis.call('LREM', P .. ':k1:' .. id, '1', n)
      if string.sub(v, 2, 16) ~= '000000000000000' then redis.call('ZREM', EX, n .. '|' .. id) end
      return v
    else
      i = i + 1
    end
  end
end
)lua";

// Handing one message to a waiting get or storing it: the put scripts. put(n, e, front)
// takes a message as the put script's ARGV gives it (below); one that no get takes is
// stored at the tail, or at the head when front is true.
constexpr const char* kRedisScriptPutOne = R"lua(
-- whether the get of index member m takes a message with this sequence text and client
-- identity (the index it is in has matched the message id already)
local function matches(m, seq, cid)
  local bits = tonumber(string.sub(m, 17, 17))
  return (bits % 4 < 2 or string.sub(m, 52, 75) == seq) and (bits < 4 or string.sub(m, 76, 99) == cid)
end

-- the earliest-registered waiting get that matches a message with these fields: its
-- index key and member, or nil. The gets that match by id are few for any one id and
-- the others are looked at in registration order, so a put reads no more of them than
-- it must. Orders of registration (the scores) are read only when a get matched by id
-- and others wait too: Redis formats every score it hands a script as a float, which
-- costs as much as the rest of reading a member.
local function waiter(id, seq, cid)
  local byId, best = P .. ':wi:' .. id, nil
  for _, m in ipairs(redis.call('ZRANGE', byId, '0', '-1')) do
    if matches(m, seq, cid) then
      best = m
      break
    end
  end
  -- the others registered before that one (all of them when none matched), 8 at a time
  local before
  if best then
    if redis.call('EXISTS', WA) == 0 then return byId, best end
    before = '(' .. redis.call('ZSCORE', byId, best)
  end
  local from = 0
  while true do
    local others
    if before then
      others = redis.call('ZRANGE', WA, '-inf', before, 'BYSCORE', 'LIMIT', string.format('%d', from), '8')
    else
      others = redis.call('ZRANGE', WA, string.format('%d', from), string.format('%d', from + 7))
    end
    for _, m in ipairs(others) do
      if matches(m, seq, cid) then return WA, m end
    end
    if #others < 8 then
      if best then return byId, best end
      return nil
    end
    from = from + 8
  end
end
local function put(n, e, front)
  local stored = string.sub(e, 1, 1) == 'S'
  if stored and redis.call('EXISTS', P .. ':m:' .. n) == 0 then error('message ' .. n .. ' not stored') end
  local id, seq, cid = string.sub(e, 61, 84), string.sub(e, 85, 108), string.sub(e, 358, 381)
  local len = #e - 430
  if stored then len = tonumber(string.sub(e, 431, 440)) end
  while true do
    local key, member = waiter(id, seq, cid)
    if key == nil then break end
    redis.call('ZREM', key, member)
    local mailbox = P .. ':x:' .. string.sub(member, 1, 16)
    if len > tonumber(string.sub(member, 18, 27)) then
      redis.call('RPUSH', mailbox, 'T' .. len)
    else
      if stored then e = redis.call('GETDEL', P .. ':m:' .. n) end
      -- a stored message that expired meanwhile is put, and gone
      if e then redis.call('RPUSH', mailbox, e) end
      return
    end
  end
  if stored then
    index(n, id, tonumber(string.sub(e, 2, 16)), front == true)
  else
    store(n, e, tonumber(string.sub(e, 2, 16)), front == true)
  end
end
)lua";

// ARGV: for each message to put, its number and either the message as a mailbox entry
// ("M", expiry in ms as 15 digits (0 never), descriptor, body) or, for a message the
// caller already stored under P:m:N with its expiry, "S", the same 15 digits, the
// descriptor and the body's length (10 digits); then the time. Puts them in order: each
// goes to the earliest-registered waiting get that matches it (one whose capacity is
// too small is told so and the search goes on), else it is stored (indexed). Returns
// how many were put: all of them, or {count, error} when one failed, the stored bodies
// of the ones not put deleted.
constexpr const char* kRedisScriptPut = R"lua(-- one message given whole needs no protected call: its failure is the script's
if #ARGV == 3 and string.sub(ARGV[2], 1, 1) == 'M' then
  put(ARGV[1], ARGV[2])
  return 1
end
-- what was not put leaves nothing behind: the stored bodies from the message at ARGV[i]
-- on go (DEL is taken also when the server refuses writes for want of memory)
local function fail(i, done, failure)
  for j = i, #ARGV - 1, 2 do
    if string.sub(ARGV[j + 1], 1, 1) == 'S' then redis.call('DEL', P .. ':m:' .. ARGV[j]) end
  end
  return {done, tostring(failure)}
end
-- Several messages, or one stored. Once no get waits for an id (P:wi of the id and P:wa
-- are empty), the later stored messages of that id find none either, since a put only
-- takes gets out: a run of them is indexed at its end with one command per list, in put
-- order.
local allStored, keys = true, {}
for i = 1, #ARGV - 1, 2 do
  if string.sub(ARGV[i + 1], 1, 1) == 'S' then keys[#keys + 1] = P .. ':m:' .. ARGV[i] end
  if #keys > 0 and (#keys == 256 or i + 2 > #ARGV - 1) then
    allStored = allStored and redis.call('EXISTS', unpack(keys)) == #keys
    keys = {}
  end
end
local quiet = {}
local run, runId, expiring = {}, nil, {}
local function flush()
  if #run == 0 then return end
  redis.call('RPUSH', P .. ':k0:', unpack(run))
  redis.call('RPUSH', P .. ':k1:' .. runId, unpack(run))
  if #expiring > 0 then redis.call('ZADD', EX, unpack(expiring)) end
  run, expiring = {}, {}
end
local count, flushed = 0, 0
for i = 1, #ARGV - 1, 2 do
  local n, e = ARGV[i], ARGV[i + 1]
  local id = string.sub(e, 61, 84)
  if allStored and quiet[id] and string.sub(e, 1, 1) == 'S' then
    if id ~= runId or #run >= 256 then
      local done, failure = pcall(flush)
      if not done then return fail(2 * flushed + 1, flushed, failure) end
      flushed, runId = count, id
    end
    run[#run + 1] = n
    local ttl = tonumber(string.sub(e, 2, 16))
    if ttl > 0 then
      expiring[#expiring + 1] = string.format('%d', now + ttl)
      expiring[#expiring + 1] = n .. '|' .. id
    end
  else
    local done, failure = pcall(flush)
    if not done then return fail(2 * flushed + 1, flushed, failure) end
    done, failure = pcall(put, n, e)
    if not done then return fail(2 * count + 1, count, failure) end
    flushed = count + 1
    quiet[id] = redis.call('EXISTS', P .. ':wi:' .. id, WA) == 0
  end
  count = count + 1
end
local done, failure = pcall(flush)
if not done then return fail(2 * flushed + 1, flushed, failure) end
return count
)lua";

// ARGV: token ('' when not waiting), match bits, message id, sequence text, client
// identity (24 bytes each), capacity, the want to register ('' for none; the caller
// builds it: its deadline the end of its slice and a grace, its order that of the
// get's first claim), '1' when the same get claims again, '1' to tidy (sweep dead gets,
// purge expired index entries), '1' when an earlier get of the token on this queue may
// have left its entry (it ended on a failure), time. Without a token it returns the first
// match ('M' entry or 'T'), else 'N'. With a token it answers for a BLPOP on the
// token's mailbox sent right behind it: it moves what it finds (the first match, or
// 'T') into the mailbox and returns 'D', or, finding nothing, registers the want and
// returns 'W'. Tidying happens at most once a second per queue, however many gets
// wait on it.
constexpr const char* kRedisScriptClaim = R"lua(
local w, bits, cap, want = ARGV[1], tonumber(ARGV[2]), tonumber(ARGV[6]), ARGV[7]
local renewing = ARGV[8] == '1'
-- the first tidy of the queue in a second (P:t marks it) is the one that is done
local tidyDone
local function tidy()
  if tidyDone == nil then
    tidyDone = ARGV[9] == '1' and redis.call('SET', P .. ':t', '1', 'NX', 'PX', '1000') ~= false
  end
  return tidyDone
end

-- entries past their deadline go; what their mailboxes hold (a message handed to a
-- get that died) goes back to the head
local function sweep()
  local waiting = redis.call('HGETALL', WH)
  for i = 1, #waiting, 2 do
    local dead, want = waiting[i], waiting[i + 1]
    if tonumber(string.sub(want, 12, 26)) < now then
      unregister(dead)
      restore(dead, want)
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

if renewing then
  if tidy() then sweep() end
  if redis.call('LLEN', P .. ':x:' .. w) > 0 then return 'D' end
end
local function hand(e)
  if w == '' then return e end
  if renewing then unregister(w) end
  redis.call('RPUSH', P .. ':x:' .. w, e)
  return 'D'
end
local e = take(bits, ARGV[3], ARGV[4], ARGV[5], cap)
if e then return hand(e) end
if w ~= '' and want ~= '' then
  if tidy() then
    if not renewing then sweep() end
    purge()
  end
  local key, member = indexKey(want), indexMember(w, want)
  -- only a get that ended on a failure can have left an entry this one does not replace
  if ARGV[10] == '1' then
    local old = redis.call('HGET', WH, w)
    if old and (indexKey(old) ~= key or indexMember(w, old) ~= member) then
      redis.call('ZREM', indexKey(old), indexMember(w, old))
    end
  end
  redis.call('HSET', WH, w, want)
  redis.call('ZADD', key, string.sub(want, 27, 41), member)
  return 'W'
end
if renewing then unregister(w) end
return 'N'
)lua";

// ARGV: a key prefix D, then for each get its match bits, message id, sequence text,
// client identity (24 bytes each) and capacity; then the time. Takes a first match
// for each get in turn, none of them waiting, and stops after the first that finds
// none (or whose match is longer than its capacity). Get i's message is renamed to
// D .. i, for the caller's GETDEL sent right behind, so that no message is read into
// the script. Returns 'R' for each get that took one, then 'T' or 'N' for the get
// that stopped them, if any.
// The lists are read in pages and left as they are until the gets are done; then what
// was taken goes from each list in one LTRIM when it is the list's head (a batch takes
// the chunks of one answer in put order, so it nearly always is), else one LREM each,
// and from the expiry index in one ZREM. Only the head of each message is read: up to
// its sequence text, or its client identity when the get matches that too.
constexpr const char* kRedisScriptClaimMany = R"lua(
local K0 = P .. ':k0:'
-- lists[k]: the numbers of list k as they were when the script began, as far as read;
-- first: the first of them not out; out: numbers taken or found gone since
local lists, out = {}, {}
-- removed[k]: the numbers to take off list k, keys: the lists in order of first removal
local removed, keys, expiring = {}, {}, {}
local function remove(k, n)
  if not removed[k] then
    removed[k] = {}
    keys[#keys + 1] = k
  end
  table.insert(removed[k], n)
end
local function numberAt(l, i)
  while i > #l.numbers and not l.complete do
    local page = redis.call('LRANGE', l.key, #l.numbers, #l.numbers + 63)
    for _, n in ipairs(page) do l.numbers[#l.numbers + 1] = n end
    l.complete = #page < 64
  end
  return l.numbers[i]
end
local function takeInto(bits, mid, seq, cid, cap, dest)
  local k = K0
  if bits % 2 == 1 then k = P .. ':k1:' .. mid end
  local l = lists[k]
  if not l then
    l = {key = k, numbers = {}, complete = false, first = 1}
    lists[k] = l
  end
  local last = 107
  if bits >= 4 then last = 380 end
  local i = l.first
  while true do
    local n = numberAt(l, i)
    if not n then return nil end
    if not out[n] then
      local mk = P .. ':m:' .. n
      local v = redis.call('GETRANGE', mk, 0, last)
      if v == '' then
        out[n] = true
        remove(k, n)
      elseif (bits % 4 < 2 or string.sub(v, 85, 108) == seq) and
             (bits < 4 or string.sub(v, 358, 381) == cid) then
        local len = redis.call('STRLEN', mk) - 430
        if len > cap then return 'T' .. len end
        local id = string.sub(v, 61, 84)
        redis.call('RENAME', mk, dest)
        out[n] = true
        remove(K0, n)
        remove(P .. ':k1:' .. id, n)
        if string.sub(v, 2, 16) ~= '000000000000000' then expiring[#expiring + 1] = n .. '|' .. id end
        return 'R'
      end
    end
    if i == l.first and out[n] then l.first = i + 1 end
    i = i + 1
  end
end
-- takes the numbers off list k: one LTRIM when they are its head, else one LREM each
local function removeAll(k)
  local gone = removed[k]
  local head = lists[k] and lists[k].numbers or {}
  if #head < #gone then head = redis.call('LRANGE', k, 0, #gone - 1) end
  local isGone = {}
  for _, n in ipairs(gone) do isGone[n] = true end
  local atHead = #head >= #gone
  for i = 1, #gone do atHead = atHead and isGone[head[i]] == true end
  if atHead then
    redis.call('LTRIM', k, #gone, -1)
  else
    for _, n in ipairs(gone) do redis.call('LREM', k, 1, n) end
  end
end

local taken = {}
for i = 2, #ARGV - 1, 5 do
  local e = takeInto(tonumber(ARGV[i]), ARGV[i + 1], ARGV[i + 2], ARGV[i + 3], tonumber(ARGV[i + 4]),
                     ARGV[1] .. (#taken + 1))
  taken[#taken + 1] = e or 'N'
  if e ~= 'R' then break end
end
for _, k in ipairs(keys) do removeAll(k) end
for i = 1, #expiring, 256 do redis.call('ZREM', EX, unpack(expiring, i, math.min(i + 255, #expiring))) end
return taken
)lua";

// ARGV: token, time. Ends a waiting get: returns what its mailbox holds, or 'N'.
constexpr const char* kRedisScriptCancel = R"lua(
local w = ARGV[1]
unregister(w)
local e = redis.call('LPOP', P .. ':x:' .. w)
if e then return e end
return 'N'
)lua";

// KEYS[2]: the prefix of the answer queue. ARGV: the number and entry of one message
// as for the put script, then a token and a want as the claim takes them, then the time.
// Puts the message, then claims for get token on the answer queue as a waiting claim
// does: the first match already there (or 'T') goes into the token's mailbox ('D'),
// else the want is registered ('W'; the answer to a request only now put cannot be
// there yet). Either way the want stays in P:wr, so that a get that dies before its
// BLPOP has what it was handed put back. Only for a server that is not a Cluster node:
// the two queues may lie in other slots.
constexpr const char* kRedisScriptPutForAnswer = R"lua(
put(ARGV[1], ARGV[2])
local w, want = ARGV[3], ARGV[4]
useQueue(KEYS[2])
redis.call('HSET', WH, w, want)
local e = take(tonumber(string.sub(want, 1, 1)), string.sub(want, 57, 80), string.sub(want, 81, 104),
               string.sub(want, 105, 128), tonumber(string.sub(want, 2, 11)))
if e then
  redis.call('RPUSH', P .. ':x:' .. w, e)
  return 'D'
end
redis.call('ZADD', indexKey(want), string.sub(want, 27, 41), indexMember(w, want))
return 'W'
)lua";

// KEYS[2]: the prefix of the queue to take from. ARGV: the number and entry of one
// message as for the put script, then the take's match bits, message id, sequence
// text, client identity and capacity, then the time. Puts the message, then takes the
// first match on the other queue as a claim without a token does: its entry ('M' ...),
// 'T' .. length, or 'N'. When the put fails nothing is taken (the script's error); a
// take that fails after the put gives 'N'. Only for a server that is not a Cluster
// node: the two queues may lie in other slots.
constexpr const char* kRedisScriptPutAndTake = R"lua(
put(ARGV[1], ARGV[2])
useQueue(KEYS[2])
-- the put stands whatever the take meets: a take that fails takes nothing
local done, e = pcall(take, tonumber(ARGV[3]), ARGV[4], ARGV[5], ARGV[6], tonumber(ARGV[7]))
if done and e then return e end
return 'N'
)lua";

// ARGV: the number and entry ('M' ...) of one message a get took but will not hand on
// (the connection took it ahead for a get that did not come), then the time. Puts it
// back at the head of the queue, or hands it to a waiting get. Returns 1.
constexpr const char* kRedisScriptPutBack = R"lua(
put(ARGV[1], ARGV[2], true)
return 1
)lua";

// ARGV: token, time. Ends the registration of a get that will not wait for what it was
// registered for (a put-get's announced get when another comes instead): what its
// mailbox holds goes back to the head of the queue. Returns 'N'.
constexpr const char* kRedisScriptWithdraw = R"lua(
local w = ARGV[1]
local want = redis.call('HGET', WH, w)
if want then
  unregister(w)
  restore(w, want)
end
return 'N'
)lua";

}  // namespace terv::vmsg
