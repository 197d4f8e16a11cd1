// The server-side scripts of the memory backend. Each runs as one step on the server, so what it
// tests still holds when it writes. Keys and values arrive as arguments; no script text is ever
// built from data. A record key is `head .. "\0" .. id` and a legacy one `head .. ":" .. id`,
// where `head` is the tenant's record-key head (prefix, "record:", tenant). A key at a legacy
// position may be another writer's of any type: a script reads it only once it is a hash, since a
// refused read would end the script with its writes half done.
#pragma once

#include <string_view>

namespace korvel::memory::backend::internal {

// Deletes the older-layout key KEYS[1] when it holds a hash of the tenant ARGV[1]: one that
// shares the key through a ':' in a tenant or an id is another record. Returns 1 when it deleted.
inline constexpr std::string_view kDropLegacyScript = R"lua(
if redis.call('TYPE', KEYS[1]).ok == 'hash' and redis.call('HGET', KEYS[1], 'tenant') == ARGV[1] then
  return redis.call('DEL', KEYS[1])
end
return 0
)lua";

// Deletes (tenant, id) in both layouts (a legacy hash only when its "tenant" field is the
// tenant) and the id in the tenant's index set. Returns the number of hashes deleted.
// KEYS: record key, legacy key, index set. ARGV: tenant, id.
inline constexpr std::string_view kDeleteScript = R"lua(
local removed = redis.call('DEL', KEYS[1])
if redis.call('TYPE', KEYS[2]).ok == 'hash' and redis.call('HGET', KEYS[2], 'tenant') == ARGV[1] then
  removed = removed + redis.call('DEL', KEYS[2])
end
redis.call('SREM', KEYS[3], ARGV[2])
return removed
)lua";

// Deletes the hash at KEYS[1] and its id in the index set KEYS[2] only while its version,
// created_at and ttl are still the texts read before: a record rewritten meanwhile is kept.
// ARGV: id, version, created_at, ttl ("" for none). Returns 1 when it deleted, else 0.
inline constexpr std::string_view kDeleteIfUnchangedScript = R"lua(
local now = redis.call('HMGET', KEYS[1], 'version', 'created_at', 'ttl')
if now[1] == ARGV[2] and now[2] == ARGV[3] and (now[3] or '') == ARGV[4] then
  redis.call('DEL', KEYS[1])
  redis.call('SREM', KEYS[2], ARGV[1])
  return 1
end
return 0
)lua";

// Counts the tenant's ids whose hash still exists and removes from the index set KEYS[1] the ids
// whose hash is gone (Redis expired it). ARGV: head, tenant. Returns the number of hashes
// without a ttl, then created_at and ttl of each hash with one, for the caller's expiry test.
inline constexpr std::string_view kCountScript = R"lua(
local untimed = 0
local timed = {}
for _, id in ipairs(redis.call('SMEMBERS', KEYS[1])) do
  local key = ARGV[1] .. '\0' .. id
  local fields = nil
  if redis.call('EXISTS', key) == 1 then
    fields = redis.call('HMGET', key, 'created_at', 'ttl')
  else
    local legacy = ARGV[1] .. ':' .. id
    if redis.call('TYPE', legacy).ok == 'hash' then
      local older = redis.call('HMGET', legacy, 'tenant', 'created_at', 'ttl')
      if older[1] == ARGV[2] then fields = {older[2], older[3]} end
    end
  end
  if not fields then
    redis.call('SREM', KEYS[1], id)
  elseif not fields[2] or fields[2] == '' then
    untimed = untimed + 1
  else
    timed[#timed + 1] = fields[1] or ''
    timed[#timed + 1] = fields[2]
  end
end
table.insert(timed, 1, untimed)
return timed
)lua";

// Removes from the index set KEYS[1] those of the ids ARGV[3..] that have no hash of the tenant
// in either layout (a read found them gone). ARGV: head, tenant, ids. Returns how many went.
inline constexpr std::string_view kPruneScript = R"lua(
local removed = 0
for i = 3, #ARGV do
  local id = ARGV[i]
  local legacy = ARGV[1] .. ':' .. id
  if redis.call('EXISTS', ARGV[1] .. '\0' .. id) == 0
      and (redis.call('TYPE', legacy).ok ~= 'hash'
           or redis.call('HGET', legacy, 'tenant') ~= ARGV[2]) then
    removed = removed + redis.call('SREM', KEYS[1], id)
  end
end
return removed
)lua";

// Reads the record key KEYS[1], else the older-layout key KEYS[2], in one step: a put moving the
// record from the older key to the record key between two reads would hide it from both. Returns
// {1, fields of KEYS[1]}, else {0, fields of KEYS[2]} (no fields when neither holds the record).
inline constexpr std::string_view kReadEitherScript = R"lua(
local current = redis.call('HGETALL', KEYS[1])
if #current > 0 then return {1, current} end
if redis.call('TYPE', KEYS[2]).ok ~= 'hash' then return {0, {}} end
return {0, redis.call('HGETALL', KEYS[2])}
)lua";

// Reads, in one step, ids a read found no hash for at their record keys: each in both layouts, so
// a record moving between them is found, and an id found in neither leaves its set (unless the
// group's flag is "keep"), so later reads do not pay for it again. The ids of a group are first
// tested all at once: when none has a hash in either layout, as when Redis expired them, they go
// without a read each. ARGV: record-key head (prefix and "record:"), index-set head (prefix and
// "tenant:"), then groups of: tenant, "drop" or "keep", n, n ids. Returns {group number, id, 1
// for the record key or 0 for the older-layout key, fields} for each record found; an older-layout
// hash is found only when its "tenant" field is the tenant.
inline constexpr std::string_view kReadOrDropScript = R"lua(
local record_head, index_head = ARGV[1], ARGV[2]
local out = {}
local function read(head, tenant, id)
  local fields = redis.call('HGETALL', head .. '\0' .. id)
  if #fields > 0 then return 1, fields end
  local older = head .. ':' .. id
  if redis.call('TYPE', older).ok ~= 'hash' then return nil end
  fields = redis.call('HGETALL', older)
  for i = 1, #fields, 2 do
    if fields[i] == 'tenant' then
      if fields[i + 1] == tenant then return 0, fields end
      return nil
    end
  end
  return nil
end
local at, group = 3, 0
while at <= #ARGV do
  group = group + 1
  local tenant, drop, count = ARGV[at], ARGV[at + 1] == 'drop', tonumber(ARGV[at + 2])
  local head, set = record_head .. tenant, index_head .. tenant
  for first = at + 3, at + 2 + count, 500 do
    local last = math.min(at + 2 + count, first + 499)
    local keys = {}
    for i = first, last do
      keys[#keys + 1] = head .. '\0' .. ARGV[i]
      keys[#keys + 1] = head .. ':' .. ARGV[i]
    end
    if redis.call('EXISTS', unpack(keys)) == 0 then
      if drop then redis.call('SREM', set, unpack(ARGV, first, last)) end
    else
      for i = first, last do
        local layout, fields = read(head, tenant, ARGV[i])
        if layout then
          out[#out + 1] = {group, ARGV[i], layout, fields}
        elseif drop then
          redis.call('SREM', set, ARGV[i])
        end
      end
    end
  end
  at = at + 3 + count
end
return out
)lua";

// Deletes every record of the tenant whose index set is KEYS[1] (a legacy hash only when its
// "tenant" field is the tenant), then the set. ARGV: head, tenant. Returns the hashes deleted.
// Only a KEYS[1] of another type than a set makes it fail, before it has written anything.
inline constexpr std::string_view kClearTenantScript = R"lua(
local removed = 0
for _, id in ipairs(redis.call('SMEMBERS', KEYS[1])) do
  removed = removed + redis.call('DEL', ARGV[1] .. '\0' .. id)
  local legacy = ARGV[1] .. ':' .. id
  if redis.call('TYPE', legacy).ok == 'hash' and redis.call('HGET', legacy, 'tenant') == ARGV[2] then
    removed = removed + redis.call('DEL', legacy)
  end
end
redis.call('DEL', KEYS[1])
return removed
)lua";

// Deletes the hash at KEYS[1] and its id in the index set of the tenant whose reads find it there,
// in one step, so a put of that record meanwhile is removed whole or kept whole. Its key names the
// record: head .. tenant .. "\0" .. id, or in the older layout head .. tenant .. ":" .. id with
// the tenant in its "tenant" field, read there only while the record key of that record holds
// nothing. A key of any other shape or type is deleted alone. ARGV: record-key head, index-set
// head (the prefix and "tenant:"). Returns the number of keys deleted.
inline constexpr std::string_view kClearRecordScript = R"lua(
local rest = string.sub(KEYS[1], #ARGV[1] + 1)
local tenant, id = nil, nil
local nul = string.find(rest, '\0', 1, true)
if nul then
  tenant, id = string.sub(rest, 1, nul - 1), string.sub(rest, nul + 1)
elseif redis.call('TYPE', KEYS[1]).ok == 'hash' then
  local owner = redis.call('HGET', KEYS[1], 'tenant')
  if owner and string.sub(rest, 1, #owner + 1) == owner .. ':' then
    local older_id = string.sub(rest, #owner + 2)
    if redis.call('EXISTS', ARGV[1] .. owner .. '\0' .. older_id) == 0 then
      tenant, id = owner, older_id
    end
  end
end
local removed = redis.call('DEL', KEYS[1])
if tenant then redis.call('SREM', ARGV[2] .. tenant, id) end
return removed
)lua";

}  // namespace korvel::memory::backend::internal
