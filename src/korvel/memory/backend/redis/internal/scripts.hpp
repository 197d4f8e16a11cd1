// The server-side scripts of the memory backend. Each runs as one step on the server, so what it
// tests still holds when it writes. Keys and values arrive as arguments; no script text is ever
// built from data. A record key is `head .. "\0" .. id` and a legacy one `head .. ":" .. id`,
// where `head` is the tenant's record-key head (prefix, "record:", tenant). A key at a legacy
// position may be another writer's of any type: a script reads it only once it is a hash, since a
// refused read would end the script with its writes half done.
//
// An index set's key may be another backend's too: under the prefix P + "tenant:", the set of
// tenant "u" is P "tenant:tenant:u", which is also the set of tenant "tenant:u" under P. So a
// script drops an id from a set only once no record of it remains under any backend the key
// could belong to: each split of the key at a "tenant:" names one (the text before it the prefix,
// the text after it the tenant). A key of more than 16 splits keeps its ids: looking through
// every backend it names would cost each id a lookup of a key as long as the set's for each split,
// the square of a tenant name repeating "tenant:", with the server held meanwhile.
#pragma once

#include <string>
#include <string_view>

namespace korvel::memory::backend::internal {

// The functions the scripts that drop ids from index sets share:
//   owners(set): {record-key head, tenant} of each backend the set may be of, nil for more than
//     16 (its ids stay);
//   has_record(head, tenant, id): a hash at the record key, or an older-layout hash whose
//     "tenant" field is the tenant (any key at the record key counts: it is no one else's);
//   unlist(set, owners, id): SREM of the id unless one of the owners has a record of it.
inline constexpr std::string_view kIndexOwnersLua = R"lua(
local function owners(set)
  local out, from = {}, 1
  while true do
    local at = string.find(set, 'tenant:', from, true)
    if not at then return out end
    if #out == 16 then return nil end
    local tenant = string.sub(set, at + 7)
    out[#out + 1] = {string.sub(set, 1, at - 1) .. 'record:' .. tenant, tenant}
    from = at + 1
  end
end
local function has_record(head, tenant, id)
  if redis.call('EXISTS', head .. '\0' .. id) == 1 then return true end
  local older = head .. ':' .. id
  return redis.call('TYPE', older).ok == 'hash' and redis.call('HGET', older, 'tenant') == tenant
end
local function unlist(set, set_owners, id)
  if not set_owners then return 0 end
  for _, owner in ipairs(set_owners) do
    if has_record(owner[1], owner[2], id) then return 0 end
  end
  return redis.call('SREM', set, id)
end
)lua";

// A script that drops ids from index sets: the shared functions, then `body`.
inline std::string with_index_owners(std::string_view body) {
  std::string script(kIndexOwnersLua);
  return script.append(body);
}

// Deletes the older-layout key KEYS[1] when it holds a hash of the tenant ARGV[1]: one that
// shares the key through a ':' in a tenant or an id is another record. Returns 1 when it deleted.
inline constexpr std::string_view kDropLegacyScript = R"lua(
if redis.call('TYPE', KEYS[1]).ok == 'hash' and redis.call('HGET', KEYS[1], 'tenant') == ARGV[1] then
  return redis.call('DEL', KEYS[1])
end
return 0
)lua";

// Deletes (tenant, id) in both layouts (a legacy hash only when its "tenant" field is the
// tenant) and unlists the id from the tenant's index set. Returns the number of hashes deleted.
// KEYS: record key, legacy key, index set. ARGV: tenant, id.
inline const std::string kDeleteScript = with_index_owners(R"lua(
local removed = redis.call('DEL', KEYS[1])
if redis.call('TYPE', KEYS[2]).ok == 'hash' and redis.call('HGET', KEYS[2], 'tenant') == ARGV[1] then
  removed = removed + redis.call('DEL', KEYS[2])
end
unlist(KEYS[3], owners(KEYS[3]), ARGV[2])
return removed
)lua");

// Deletes the hash at KEYS[1] and unlists its id from the index set KEYS[2] only while its
// version, created_at and ttl are still the texts read before: a record rewritten meanwhile is
// kept. ARGV: id, version, created_at, ttl ("" for none). Returns 1 when it deleted, else 0.
inline const std::string kDeleteIfUnchangedScript = with_index_owners(R"lua(
local now = redis.call('HMGET', KEYS[1], 'version', 'created_at', 'ttl')
if now[1] == ARGV[2] and now[2] == ARGV[3] and (now[3] or '') == ARGV[4] then
  redis.call('DEL', KEYS[1])
  unlist(KEYS[2], owners(KEYS[2]), ARGV[1])
  return 1
end
return 0
)lua");

// Counts the tenant's ids whose hash still exists and unlists from the index set KEYS[1] the ids
// whose hash is gone (Redis expired it). ARGV: head, tenant. Returns the number of hashes
// without a ttl, then created_at and ttl of each hash with one, for the caller's expiry test.
inline const std::string kCountScript = with_index_owners(R"lua(
local set_owners = owners(KEYS[1])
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
    unlist(KEYS[1], set_owners, id)
  elseif not fields[2] or fields[2] == '' then
    untimed = untimed + 1
  else
    timed[#timed + 1] = fields[1] or ''
    timed[#timed + 1] = fields[2]
  end
end
table.insert(timed, 1, untimed)
return timed
)lua");

// Unlists from the index set KEYS[1] the ids ARGV (a read found no hash of them). Returns how
// many went.
inline const std::string kPruneScript = with_index_owners(R"lua(
local set_owners = owners(KEYS[1])
local removed = 0
for _, id in ipairs(ARGV) do removed = removed + unlist(KEYS[1], set_owners, id) end
return removed
)lua");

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
// a record moving between them is found; an id found in neither is unlisted from its set, so
// later reads do not pay for it again. The ids of a group are first tested all at once: when none
// has a key in either layout under any backend the set may be of, as when Redis expired them,
// they go without a read each. ARGV: record-key head (prefix and "record:"), index-set head
// (prefix and "tenant:"), then groups of: tenant, n, n ids. Returns {group number, id, 1 for the
// record key or 0 for the older-layout key, fields} for each record found; an older-layout hash
// is found only when its "tenant" field is the tenant.
inline const std::string kReadOrDropScript = with_index_owners(R"lua(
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
  local tenant, count = ARGV[at], tonumber(ARGV[at + 1])
  local head, set = record_head .. tenant, index_head .. tenant
  local set_owners = owners(set)
  -- Two keys per owner and id go to one EXISTS: a slice keeps them within what unpack takes.
  local slice = set_owners and math.floor(500 / #set_owners) or 500
  for first = at + 2, at + 1 + count, slice do
    local last = math.min(at + 1 + count, first + slice - 1)
    local keys = {}
    for i = first, last do
      for _, owner in ipairs(set_owners or {}) do
        keys[#keys + 1] = owner[1] .. '\0' .. ARGV[i]
        keys[#keys + 1] = owner[1] .. ':' .. ARGV[i]
      end
    end
    if #keys > 0 and redis.call('EXISTS', unpack(keys)) == 0 then
      redis.call('SREM', set, unpack(ARGV, first, last))
    else
      for i = first, last do
        local layout, fields = read(head, tenant, ARGV[i])
        if layout then
          out[#out + 1] = {group, ARGV[i], layout, fields}
        else
          unlist(set, set_owners, ARGV[i])
        end
      end
    end
  end
  at = at + 2 + count
end
return out
)lua");

// Deletes every record of the tenant whose index set is KEYS[1] (a legacy hash only when its
// "tenant" field is the tenant) and unlists each id: the set keeps only the ids another backend
// sharing it still holds records of. ARGV: head, tenant. Returns the hashes deleted. Only a
// KEYS[1] of another type than a set makes it fail, before it has written anything.
inline const std::string kClearTenantScript = with_index_owners(R"lua(
local set_owners = owners(KEYS[1])
local removed = 0
for _, id in ipairs(redis.call('SMEMBERS', KEYS[1])) do
  removed = removed + redis.call('DEL', ARGV[1] .. '\0' .. id)
  local legacy = ARGV[1] .. ':' .. id
  if redis.call('TYPE', legacy).ok == 'hash' and redis.call('HGET', legacy, 'tenant') == ARGV[2] then
    removed = removed + redis.call('DEL', legacy)
  end
  unlist(KEYS[1], set_owners, id)
end
return removed
)lua");

// Deletes the hash at KEYS[1] and unlists its id from the index set of the tenant whose reads find
// it there, in one step, so a put of that record meanwhile is removed whole or kept whole. Its key
// names the record: head .. tenant .. "\0" .. id, or in the older layout head .. tenant .. ":" ..
// id with the tenant in its "tenant" field, read there only while the record key of that record
// holds nothing. A key of any other shape or type is deleted alone. ARGV: record-key head,
// index-set head (the prefix and "tenant:"). Returns the number of keys deleted.
inline const std::string kClearRecordScript = with_index_owners(R"lua(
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
if tenant then
  local set = ARGV[2] .. tenant
  unlist(set, owners(set), id)
end
return removed
)lua");

}  // namespace korvel::memory::backend::internal
