#include "korvel/memory/backend/redis/redis.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "korvel/async/completion.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/infrastructure/redis/client.hpp"
#include "korvel/infrastructure/redis/errors.hpp"
#include "korvel/memory/backend/internal/query_window.hpp"
#include "korvel/memory/backend/redis/internal/hash_format.hpp"
#include "korvel/memory/backend/redis/internal/keys.hpp"
#include "korvel/memory/backend/redis/internal/scripts.hpp"

namespace korvel::memory::backend {

namespace internal {

// A record as read, with the key it was read from and the texts its guarded delete compares.
struct StoredRecord {
  std::string key;
  RecordRef record;
  std::string version;
  std::string created_at;
  std::string ttl;
};

// The puts issued in one turn of the loop: one MULTI/EXEC carries them all.
struct PutBatch {
  std::vector<std::vector<std::string>> commands;
  std::vector<std::size_t> ends;  // where each put's commands end
  std::vector<async::Completion<void>> done;
  bool sent = false;
};

}  // namespace internal

namespace {

using infrastructure::redis::Client;
using infrastructure::redis::raise_if_error;
using infrastructure::redis::Reply;
using internal::HashPairs;
using internal::KeyScheme;
using internal::StoredRecord;
using ClientRef = std::shared_ptr<Client>;
using Commands = std::vector<std::vector<std::string>>;
using Stored = std::vector<StoredRecord>;
using Keep = std::function<bool(const MemoryRecord&)>;
using infrastructure::redis::RedisError;
using infrastructure::redis::RedisReplyError;

// A transaction this large is sent as it is, and later puts start the next one.
constexpr std::size_t kMostPutsPerBatch = 1000;

std::string_view field_of(const HashPairs& pairs, std::string_view name) {
  for (const auto& [field, value] : pairs) {
    if (field == name) return value;
  }
  return {};
}

bool has_field(const HashPairs& pairs, std::string_view name) {
  return std::any_of(pairs.begin(), pairs.end(),
                     [&](const auto& pair) { return pair.first == name; });
}

HashPairs pairs_of(const Reply& hash) {
  const auto& items = hash.as_array();
  HashPairs pairs;
  pairs.reserve(items.size() / 2);
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    pairs.emplace_back(items[i].text, items[i + 1].text);
  }
  return pairs;
}

StoredRecord stored(std::string key, const HashPairs& pairs) {
  return {.key = std::move(key),
          .record = std::make_shared<const MemoryRecord>(internal::from_redis_hash(pairs)),
          .version = std::string(field_of(pairs, "version")),
          .created_at = std::string(field_of(pairs, "created_at")),
          .ttl = std::string(field_of(pairs, "ttl"))};
}

std::vector<std::string> texts_of(const Reply& array) {
  std::vector<std::string> out;
  out.reserve(array.as_array().size());
  for (const auto& item : array.as_array()) out.push_back(item.as_text());
  return out;
}

std::vector<RecordRef> records_of(std::vector<StoredRecord> found) {
  std::vector<RecordRef> out;
  out.reserve(found.size());
  for (auto& s : found) out.push_back(std::move(s.record));
  return out;
}

std::vector<std::string> script_call(std::string_view script, std::vector<std::string> keys,
                                     std::vector<std::string> args) {
  std::vector<std::string> command = {"EVAL", std::string(script), std::to_string(keys.size())};
  for (auto& key : keys) command.push_back(std::move(key));
  for (auto& arg : args) command.push_back(std::move(arg));
  return command;
}

// The integer replies of `commands` added up; the first error reply raises.
async::Task<std::int64_t> sum_of(std::shared_ptr<Client> client, Commands commands) {
  std::int64_t total = 0;
  for (const auto& reply : co_await client->pipeline(std::move(commands))) {
    total += reply.as_integer();
  }
  co_return total;
}

// The script reading (tenant, id) at its record key, else at its older-layout key, in one step.
std::vector<std::string> read_either(const KeyScheme& keys, const std::string& tenant,
                                     const std::string& id) {
  return script_call(internal::kReadEitherScript,
                     {keys.record(tenant, id), keys.legacy(tenant, id)}, {});
}

// The record of `tenant` that read_either's reply holds: the record-key hash, else the
// older-layout hash when its "tenant" field is the tenant.
std::optional<StoredRecord> either_of(const KeyScheme& keys, const std::string& tenant,
                                      const std::string& id, const Reply& reply) {
  const auto& parts = reply.as_array();
  if (parts.size() != 2) throw RedisError("the read script replied with an unexpected shape");
  const HashPairs pairs = pairs_of(parts[1]);
  if (pairs.empty()) return std::nullopt;
  if (parts[0].as_integer() == 1) return stored(keys.record(tenant, id), pairs);
  if (field_of(pairs, "tenant") != tenant) return std::nullopt;
  return stored(keys.legacy(tenant, id), pairs);
}

// sum_of over `commands`, sent `batch` at a time.
async::Task<std::int64_t> sum_in_batches(ClientRef client, Commands commands, std::size_t batch) {
  std::int64_t total = 0;
  for (std::size_t start = 0; start < commands.size(); start += batch) {
    const auto first = commands.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last =
        commands.begin() + static_cast<std::ptrdiff_t>(std::min(commands.size(), start + batch));
    total += co_await sum_of(
        client, Commands(std::make_move_iterator(first), std::make_move_iterator(last)));
  }
  co_return total;
}

// Clears the tenant of each of `indexes` (keys matching the index pattern) with its records,
// `batch` at a time; how many records went. A key there of another type than a set (another
// writer's, or a key of a backend whose prefix extends this one) is no index set: it is deleted
// alone, as a clear of every key under the patterns always did, rather than failing the clear half
// done, and is added to `others`.
async::Task<std::int64_t> clear_index_sets_once(ClientRef redis, const KeyScheme& keys,
                                                const std::vector<std::string>& indexes,
                                                std::size_t batch, host::TextHashSet& others) {
  const std::size_t head = keys.index("").size();
  std::int64_t records = 0;
  for (std::size_t start = 0; start < indexes.size(); start += batch) {
    const std::size_t end = std::min(indexes.size(), start + batch);
    Commands clears;
    for (std::size_t i = start; i < end; ++i) {
      std::string tenant = indexes[i].substr(head);
      clears.push_back(script_call(internal::kClearTenantScript, {indexes[i]},
                                   {keys.record_head() + tenant, std::move(tenant)}));
    }
    std::vector<std::string> deletes = {"DEL"};
    const auto replies = co_await redis->pipeline(std::move(clears));
    for (std::size_t i = start; i < end; ++i) {
      const Reply& reply = replies[i - start];
      // Servers before 7 reply to a script's failed call with a text that leads with their own
      // words; the server's error code follows them.
      if (reply.is_error() && reply.text.find("WRONGTYPE") != std::string::npos) {
        deletes.push_back(indexes[i]);
        others.insert(indexes[i]);
      } else {
        records += reply.as_integer();
      }
    }
    if (deletes.size() > 1) co_await redis->command(std::move(deletes));
  }
  co_return records;
}

// clear_index_sets_once, and once more over the sets when it deleted keys of another type: among
// them may be the records of a backend whose prefix extends this one's, whose ids a set here kept
// while they stood (a set shared with it keeps the ids it holds records of).
async::Task<std::int64_t> clear_index_sets(ClientRef redis, const KeyScheme& keys,
                                           std::vector<std::string> indexes, std::size_t batch) {
  host::TextHashSet others;
  std::int64_t records = co_await clear_index_sets_once(redis, keys, indexes, batch, others);
  if (others.empty()) co_return records;
  std::erase_if(indexes, [&](const std::string& key) { return others.contains(key); });
  records += co_await clear_index_sets_once(redis, keys, indexes, batch, others);
  co_return records;
}

// HSET of every field, the drop of the record's older-layout hash, the expiry, and the id in the
// index set.
Commands put_commands(const KeyScheme& keys, const MemoryRecord& record) {
  auto fields = internal::to_redis_hash(record);
  std::string key = keys.record(record.tenant, record.id);
  std::vector<std::string> hset = {"HSET", key};
  hset.insert(hset.end(), std::make_move_iterator(fields.begin()),
              std::make_move_iterator(fields.end()));
  Commands commands;
  commands.push_back(std::move(hset));
  // Only a ':' in the tenant or the id lets another record share the older-layout key; without
  // one the key is this record's, and a plain DEL spares the script.
  if (record.tenant.find(':') == std::string::npos && record.id.find(':') == std::string::npos) {
    commands.push_back({"DEL", keys.legacy(record.tenant, record.id)});
  } else {
    commands.push_back(script_call(internal::kDropLegacyScript,
                                   {keys.legacy(record.tenant, record.id)}, {record.tenant}));
  }
  // A rewrite without a ttl clears the expiry of an earlier write, so the hash no longer
  // vanishes behind the record's back.
  if (record.ttl && *record.ttl > 0) {
    commands.push_back({"EXPIRE", std::move(key), std::to_string(*record.ttl)});
  } else {
    commands.push_back({"PERSIST", std::move(key)});
  }
  commands.push_back({"SADD", keys.index(record.tenant), record.id});
  return commands;
}

// The replies of a batch asked for ahead of its turn, or the error that ended it. A read that ends
// early or fails leaves that batch behind: its error is a value, so the abandoned batch does not
// report itself as a failure nobody saw.
struct AheadReplies {
  std::vector<Reply> replies;
  std::exception_ptr error;
};

async::Task<AheadReplies> read_ahead(ClientRef redis, Commands reads) {
  AheadReplies out;
  try {
    out.replies = co_await redis->pipeline(std::move(reads));
  } catch (const std::exception&) {
    out.error = std::current_exception();
  }
  co_return out;
}

// A read asked for ahead; a read that ends early cancels it (its replies are read and dropped).
struct Ahead {
  async::TaskHandle<AheadReplies> handle;
  ~Ahead() {
    if (handle.valid()) handle.cancel();
  }
};

// The records of `tenant` among `ids`, read in pipelined batches, each id at its record key or
// else at its legacy key when that hash is the tenant's. An id whose record key holds nothing is
// read again by read_either, both keys in one step, so a record moving between the layouts is
// found. `keep` filters; reading stops once `wanted` records are kept. Ids found in neither
// layout are added to `gone`.
async::Task<Stored> read_ids(ClientRef redis, const KeyScheme& keys, std::size_t batch,
                             std::string tenant, std::vector<std::string> ids,
                             std::optional<std::size_t> wanted, Keep keep,
                             std::vector<std::string>* gone) {
  auto ask = [&](std::size_t start) {
    Commands reads;
    for (std::size_t i = start; i < std::min(ids.size(), start + batch); ++i) {
      reads.push_back({"HGETALL", keys.record(tenant, ids[i])});
    }
    return async::spawn(read_ahead(redis, std::move(reads)));
  };
  // The next batch is asked for before this one is read, so the server answers it while this one
  // is decoded.
  Stored out;
  if (ids.empty()) co_return out;
  Ahead ahead{ask(0)};
  for (std::size_t start = 0; start < ids.size(); start += batch) {
    const std::size_t end = std::min(ids.size(), start + batch);
    auto asked = std::move(ahead.handle);
    if (end < ids.size()) ahead.handle = ask(end);
    AheadReplies asked_replies = co_await std::move(asked);
    if (asked_replies.error) std::rethrow_exception(asked_replies.error);
    const std::vector<Reply>& current = asked_replies.replies;
    Commands older_reads;
    for (std::size_t i = start; i < end; ++i) {
      if (current[i - start].as_array().empty()) {
        older_reads.push_back(read_either(keys, tenant, ids[i]));
      }
    }
    const auto older = older_reads.empty() ? std::vector<Reply>()
                                           : co_await redis->pipeline(std::move(older_reads));
    std::size_t next_older = 0;
    for (std::size_t i = start; i < end; ++i) {
      const Reply& hash = current[i - start];
      std::optional<StoredRecord> found;
      if (!hash.as_array().empty()) {
        found = stored(keys.record(tenant, ids[i]), pairs_of(hash));
      } else {
        found = either_of(keys, tenant, ids[i], older[next_older++]);
        if (!found && gone) gone->push_back(ids[i]);
      }
      if (!found || found->record->tenant != tenant || !keep(*found->record)) continue;
      out.push_back(std::move(*found));
      if (wanted && out.size() >= *wanted) co_return out;
    }
  }
  co_return out;
}

// The members of `tenant`'s index set that name a record key: an id or a tenant holding a NUL was
// never written by this backend.
std::vector<std::string> record_ids(const std::string& tenant, const Reply& members) {
  if (tenant.find('\0') != std::string::npos) return {};
  std::vector<std::string> ids = texts_of(members);
  std::erase_if(ids, [](const std::string& id) { return id.find('\0') != std::string::npos; });
  return ids;
}

// The records of `tenant` listed in its index set, as read_ids reads them; ids whose hash is gone
// leave the set.
async::Task<Stored> read_tenant(ClientRef redis, const KeyScheme& keys, std::size_t batch,
                                std::string tenant, std::optional<std::size_t> wanted, Keep keep) {
  std::vector<std::string> ids =
      record_ids(tenant, co_await redis->command({"SMEMBERS", keys.index(tenant)}));
  std::vector<std::string> gone;
  auto found =
      co_await read_ids(redis, keys, batch, tenant, std::move(ids), wanted, std::move(keep), &gone);
  if (!gone.empty()) {
    // Hashes Redis expired leave their ids behind; the script unlists those still without one.
    co_await redis->command(
        script_call(internal::kPruneScript, {keys.index(tenant)}, std::move(gone)));
  }
  co_return found;
}

// Every key matching `pattern`, each once.
async::Task<std::vector<std::string>> scan(ClientRef redis, std::string pattern) {
  std::vector<std::string> keys;
  host::TextHashSet seen;  // a scan may yield a key twice
  // A full scan never hands out a cursor twice; a server that does would keep this going forever.
  host::TextHashSet cursors;
  std::string cursor = "0";
  do {
    const Reply page = co_await redis->command({"SCAN", cursor, "MATCH", pattern, "COUNT", "1000"});
    const auto& parts = page.as_array();
    if (parts.size() != 2)
      throw infrastructure::redis::RedisError("SCAN replied with an unexpected shape");
    cursor = parts[0].as_text();
    if (cursor != "0" && !cursors.insert(cursor).second) {
      throw infrastructure::redis::RedisError(
          fmt::format("SCAN returned cursor {} a second time; the scan would never end", cursor));
    }
    for (const auto& key : parts[1].as_array()) {
      if (seen.insert(key.as_text()).second) keys.push_back(key.as_text());
    }
  } while (cursor != "0");
  co_return keys;
}

// What one walk of the key space found: each index set's tenant with the ids of the record keys
// of that tenant it met, and those keys' tenant "\0" id (the text after the record-key head).
struct ScannedStore {
  struct Set {
    std::string tenant;
    std::vector<std::string> ids;
  };
  std::vector<Set> sets;
  host::TextHashSet met;
};

async::Task<ScannedStore> scan_store(ClientRef redis, const KeyScheme& keys) {
  const std::string record_head = keys.record_head();
  const std::string index_head = keys.index("");
  ScannedStore out;
  host::TextHashMap<std::size_t> set_of;
  std::vector<std::string> records;
  for (auto& key : co_await scan(redis, keys.record_or_index_pattern())) {
    if (key.starts_with(index_head)) {
      std::string tenant = key.substr(index_head.size());
      // A tenant holding a NUL was never written by this backend.
      if (tenant.find('\0') != std::string::npos) continue;
      set_of.emplace(tenant, out.sets.size());
      out.sets.push_back({std::move(tenant), {}});
    } else if (key.starts_with(record_head) &&
               key.find('\0', record_head.size()) != std::string::npos) {
      records.push_back(key.substr(record_head.size()));
    }
  }
  for (auto& rest : records) {
    const std::size_t nul = rest.find('\0');
    const std::string_view id = std::string_view(rest).substr(nul + 1);
    const auto set = set_of.find(std::string_view(rest).substr(0, nul));
    if (set == set_of.end() || id.find('\0') != std::string_view::npos) continue;
    out.sets[set->second].ids.emplace_back(id);
    out.met.insert(std::move(rest));
  }
  co_return out;
}

// tenant "\0" id: what follows the record-key head in the record key of (tenant, id).
std::string record_rest(std::string_view tenant, std::string_view id) {
  std::string rest(tenant);
  rest.push_back('\0');
  return rest.append(id);
}

// What a read of every tenant does with the hashes it finds: how it reads one, and what it takes
// of it.
class ListedHashes {
 public:
  virtual ~ListedHashes() = default;
  // The command reading the hash at `key`.
  virtual std::vector<std::string> read(std::string key) const = 0;
  // Takes the reply of read(key), a hash of `tenant`'s; false when it holds no record.
  virtual bool take(const std::string& tenant, std::string key, const Reply& reply) = 0;
  // Takes the fields of the hash at `key`, which holds a record of `tenant`'s or another's.
  virtual void take_fields(const std::string& tenant, std::string key, const HashPairs& pairs) = 0;
};

// The records, whole; those `keep` admits.
class ListedRecords final : public ListedHashes {
 public:
  explicit ListedRecords(Keep keep) : keep_(std::move(keep)) {}
  std::vector<std::string> read(std::string key) const override {
    return {"HGETALL", std::move(key)};
  }
  bool take(const std::string& tenant, std::string key, const Reply& reply) override {
    if (reply.as_array().empty()) return false;
    take_fields(tenant, std::move(key), pairs_of(reply));
    return true;
  }
  void take_fields(const std::string& tenant, std::string key, const HashPairs& pairs) override {
    StoredRecord record = stored(std::move(key), pairs);
    if (record.record->tenant == tenant && keep_(*record.record))
      found_.push_back(std::move(record));
  }
  Stored found() && { return std::move(found_); }

 private:
  Keep keep_;
  Stored found_;
};

// The number of live records, from the fields the expiry test reads (as a tenant's count reads
// them): a count need not decode whole records.
class ListedLiveCount final : public ListedHashes {
 public:
  std::vector<std::string> read(std::string key) const override {
    return {"HMGET", std::move(key), "tenant", "created_at", "ttl"};
  }
  bool take(const std::string& tenant, std::string, const Reply& reply) override {
    const auto& fields = reply.as_array();
    // No "tenant": no hash there, or none this backend wrote; the read of both layouts decides.
    if (fields.size() != 3 || fields[0].is_nil()) return false;
    count(tenant, fields[0].as_text(), text_or_empty(fields[1]), text_or_empty(fields[2]));
    return true;
  }
  void take_fields(const std::string& tenant, std::string, const HashPairs& pairs) override {
    if (!has_field(pairs, "tenant")) return;
    count(tenant, field_of(pairs, "tenant"), field_of(pairs, "created_at"), field_of(pairs, "ttl"));
  }
  std::int64_t live() const noexcept { return live_; }

 private:
  static std::string_view text_or_empty(const Reply& field) {
    return field.is_nil() ? std::string_view() : std::string_view(field.as_text());
  }
  void count(std::string_view tenant, std::string_view owner, std::string_view created_at,
             std::string_view ttl) {
    if (owner == tenant && !internal::stored_texts_expired(created_at, ttl)) ++live_;
  }
  std::int64_t live_ = 0;
};

// A pipelined round trip of a read of every tenant: the members of sets, and the hashes of the ids
// the scan met at their record keys, of the sets in it or before it.
struct ListedStep {
  struct Target {
    std::size_t set;
    std::optional<std::string> id;  // none: the set's members
  };
  Commands commands;
  std::vector<Target> targets;
};

// The round trips reading every set of `store` and the hashes it met, each with at most `batch`
// sets and `batch` hashes.
std::vector<ListedStep> listed_steps(const KeyScheme& keys, ScannedStore& store,
                                     const ListedHashes& hashes, std::size_t batch) {
  std::vector<ListedStep> steps(1);
  std::size_t sets_in_step = 0;
  std::size_t hashes_in_step = 0;
  auto room_for = [&](std::size_t used) {
    if (used < batch) return;
    steps.emplace_back();
    sets_in_step = hashes_in_step = 0;
  };
  for (std::size_t s = 0; s < store.sets.size(); ++s) {
    const std::string& tenant = store.sets[s].tenant;
    room_for(sets_in_step);
    steps.back().commands.push_back({"SMEMBERS", keys.index(tenant)});
    steps.back().targets.push_back({s, std::nullopt});
    ++sets_in_step;
    for (auto& id : store.sets[s].ids) {
      room_for(hashes_in_step);
      steps.back().commands.push_back(hashes.read(keys.record(tenant, id)));
      steps.back().targets.push_back({s, std::move(id)});
      ++hashes_in_step;
    }
  }
  return steps;
}

// An id a set lists that a read found no hash for at its record key.
struct Unread {
  std::size_t set;
  std::string id;
};

// Reads `unread` in both layouts, `batch` a call, into `hashes`, and unlists from their sets the
// ids found in neither.
async::Task<void> read_or_drop(ClientRef redis, const KeyScheme& keys,
                               const std::vector<ScannedStore::Set>& sets,
                               std::vector<Unread> unread, std::size_t batch,
                               ListedHashes& hashes) {
  for (std::size_t start = 0; start < unread.size(); start += batch) {
    const std::size_t end = std::min(unread.size(), start + batch);
    std::vector<std::string> args = {keys.record_head(), keys.index("")};
    std::vector<std::size_t> groups;  // the set of each group
    for (std::size_t i = start; i < end;) {
      const std::size_t set = unread[i].set;
      std::size_t group_end = i;
      while (group_end < end && unread[group_end].set == set) ++group_end;
      const std::string& tenant = sets[set].tenant;
      groups.push_back(set);
      args.push_back(tenant);
      args.push_back(std::to_string(group_end - i));
      for (; i < group_end; ++i) args.push_back(std::move(unread[i].id));
    }
    const Reply found =
        co_await redis->command(script_call(internal::kReadOrDropScript, {}, std::move(args)));
    for (const Reply& item : found.as_array()) {
      const auto& parts = item.as_array();
      if (parts.size() != 4 || parts[0].as_integer() < 1 ||
          static_cast<std::size_t>(parts[0].integer) > groups.size()) {
        throw RedisError("the read script replied with an unexpected shape");
      }
      const std::string& tenant =
          sets[groups[static_cast<std::size_t>(parts[0].integer - 1)]].tenant;
      const std::string& id = parts[1].as_text();
      hashes.take_fields(
          tenant, parts[2].as_integer() == 1 ? keys.record(tenant, id) : keys.legacy(tenant, id),
          pairs_of(parts[3]));
    }
  }
}

// Reads the records of every tenant into `hashes` through the index sets: a record keeps its id in
// its tenant's set while a put moves it from the older layout, where a scan of record keys alone
// could list its older key and then read neither. One walk of the key space finds the sets and the
// record keys, and each round trip reads the members of sets with the hashes met; what a set
// lists and the walk did not meet (a record in the older layout, one moving, a hash Redis
// expired) is read in both layouts in one step, and what is in neither leaves its set, so later
// reads do not pay for it again. A key named like an index set but of another type is no index
// set.
async::Task<void> read_all_tenants(ClientRef redis, const KeyScheme& keys, std::size_t batch,
                                   ListedHashes& hashes) {
  ScannedStore store = co_await scan_store(redis, keys);
  if (store.sets.empty()) co_return;
  std::vector<ListedStep> steps = listed_steps(keys, store, hashes, batch);
  auto ask = [&](std::size_t i) {
    return async::spawn(read_ahead(redis, std::move(steps[i].commands)));
  };
  std::vector<bool> not_a_set(store.sets.size(), false);
  host::TextHashSet listed;  // tenant "\0" id of the members of the sets read so far
  std::vector<Unread> unread;
  Ahead ahead{ask(0)};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto asked = std::move(ahead.handle);
    if (i + 1 < steps.size()) ahead.handle = ask(i + 1);
    AheadReplies replies = co_await std::move(asked);
    if (replies.error) std::rethrow_exception(replies.error);
    for (std::size_t k = 0; k < steps[i].targets.size(); ++k) {
      auto& [set, id] = steps[i].targets[k];
      const Reply& reply = replies.replies[k];
      const std::string& tenant = store.sets[set].tenant;
      if (!id) {
        if (reply.is_error() && reply.text.starts_with("WRONGTYPE")) {
          not_a_set[set] = true;
          continue;
        }
        for (const auto& member : reply.as_array()) {
          const std::string& listed_id = member.as_text();
          if (listed_id.find('\0') != std::string::npos) continue;  // names no record key
          std::string rest = record_rest(tenant, listed_id);
          if (!store.met.contains(rest)) unread.push_back({set, listed_id});
          listed.insert(std::move(rest));
        }
        continue;
      }
      if (not_a_set[set] || !listed.contains(record_rest(tenant, *id))) continue;
      // No record there: gone, or moved between the layouts, since the walk.
      if (!hashes.take(tenant, keys.record(tenant, *id), reply)) {
        unread.push_back({set, std::move(*id)});
      }
    }
  }
  co_await read_or_drop(redis, keys, store.sets, std::move(unread), batch, hashes);
}

// The records of every tenant that `keep` admits.
async::Task<Stored> records_of_all_tenants(ClientRef redis, const KeyScheme& keys,
                                           std::size_t batch, Keep keep) {
  ListedRecords records(std::move(keep));
  co_await read_all_tenants(std::move(redis), keys, batch, records);
  co_return std::move(records).found();
}

// Deletes each expired record unless it was rewritten since it was read; how many went.
async::Task<std::int64_t> delete_unchanged(ClientRef redis, const KeyScheme& keys, Stored expired) {
  Commands deletes;
  for (auto& found : expired) {
    const MemoryRecord& record = *found.record;
    deletes.push_back(script_call(
        internal::kDeleteIfUnchangedScript, {std::move(found.key), keys.index(record.tenant)},
        {record.id, std::move(found.version), std::move(found.created_at), std::move(found.ttl)}));
  }
  if (deletes.empty()) co_return 0;
  co_return co_await sum_of(redis, std::move(deletes));
}

// Sends a batch of puts as one MULTI/EXEC and tells each put how its own commands fared.
async::Task<void> commit(ClientRef redis, std::shared_ptr<internal::PutBatch> batch) {
  batch->sent = true;
  const std::size_t queued = batch->commands.size();
  Commands commands;
  commands.reserve(batch->commands.size() + 2);
  commands.push_back({"MULTI"});
  for (auto& command : batch->commands) commands.push_back(std::move(command));
  commands.push_back({"EXEC"});
  std::exception_ptr failure;
  std::vector<Reply> replies;
  const std::vector<Reply>* results = nullptr;
  try {
    replies = co_await redis->pipeline(std::move(commands));
    // A command refused while queueing aborts the whole transaction.
    for (const auto& reply : replies) raise_if_error(reply);
    // Each put reads its own replies out of EXEC's: a short or malformed one fails them all.
    results = &infrastructure::redis::exec_replies(replies.back(), queued);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (failure) {
    for (auto& done : batch->done) done.fail(failure);
    co_return;
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i < batch->done.size(); ++i) {
    const auto end = results->begin() + static_cast<std::ptrdiff_t>(batch->ends[i]);
    const auto refused = std::find_if(results->begin() + static_cast<std::ptrdiff_t>(start), end,
                                      [](const Reply& reply) { return reply.is_error(); });
    if (refused != end) {
      batch->done[i].fail(RedisReplyError(refused->text));
    } else {
      batch->done[i].complete();
    }
    start = batch->ends[i];
  }
}

}  // namespace

RedisBackend::RedisBackend(std::string url, RedisBackendOptions options)
    : url_(std::move(url)),
      options_(std::move(options)),
      keys_(std::make_unique<internal::KeyScheme>(options_.prefix)) {
  if (options_.read_batch_size < 1) {
    throw ValueError(fmt::format("RedisBackend read_batch_size must be at least 1, got {}",
                                 options_.read_batch_size));
  }
}

RedisBackend::~RedisBackend() = default;

std::shared_ptr<Client> RedisBackend::client() {
  if (!client_) {
    client_ = std::make_shared<Client>(
        url_,
        infrastructure::redis::ClientOptions{.connect_timeout_ms = options_.connect_timeout_ms,
                                             .command_timeout_ms = options_.command_timeout_ms});
  }
  return client_;
}

void RedisBackend::close() {
  if (client_) client_->close();
  client_.reset();
}

async::Task<void> RedisBackend::do_put(MemoryRecord record) {
  auto commands = put_commands(*keys_, record);
  // A loop shut down before the commit ran leaves its batch unsent, and closed.
  if (!open_batch_ || open_batch_->sent || open_commit_.done() ||
      open_batch_->done.size() >= kMostPutsPerBatch) {
    // The commit starts on the next turn: the puts issued until then join this batch.
    open_batch_ = std::make_shared<internal::PutBatch>();
    open_commit_ = async::spawn(commit(client(), open_batch_));
  }
  for (auto& command : commands) open_batch_->commands.push_back(std::move(command));
  open_batch_->ends.push_back(open_batch_->commands.size());
  async::Completion<void> done;
  open_batch_->done.push_back(done);
  co_await done;
}

async::Task<void> RedisBackend::do_put_many(std::vector<MemoryRecord> records) {
  // Every record is checked before anything is sent: the batch is stored whole or not at all.
  Commands commands;
  commands.reserve(records.size() * 4);
  for (const auto& record : records) {
    for (auto& command : put_commands(*keys_, record)) commands.push_back(std::move(command));
  }
  if (commands.empty()) co_return;
  co_await client()->transaction(std::move(commands));
}

async::Task<RecordRef> RedisBackend::do_get(std::string id, std::string tenant) {
  auto redis = client();
  std::string key = keys_->record(tenant, id);
  std::optional<StoredRecord> found;
  const Reply current = co_await redis->command({"HGETALL", key});
  if (!current.as_array().empty()) {
    found = stored(std::move(key), pairs_of(current));
  } else {
    // Both layouts again in one step: the record may have moved to its record key since.
    found = either_of(*keys_, tenant, id, co_await redis->command(read_either(*keys_, tenant, id)));
  }
  if (!found || found->record->tenant != tenant || found->record->is_expired()) co_return nullptr;
  co_return found->record;
}

async::Task<std::vector<RecordRef>> RedisBackend::do_get_batch(std::vector<std::string> ids,
                                                               std::string tenant) {
  std::vector<std::string> unique;
  host::TextHashSet seen;
  for (auto& id : ids) {
    keys_->record(tenant, id);  // refuses a NUL before anything is sent
    if (seen.insert(id).second) unique.push_back(std::move(id));
  }
  auto found = co_await read_ids(
      client(), *keys_, batch_size(), tenant, std::move(unique), std::nullopt,
      [](const MemoryRecord& r) { return !r.is_expired(); }, nullptr);
  co_return records_of(std::move(found));
}

async::Task<bool> RedisBackend::do_delete(std::string id, std::string tenant) {
  auto key = keys_->record(tenant, id);
  const Reply removed = co_await client()->command(
      script_call(internal::kDeleteScript,
                  {std::move(key), keys_->legacy(tenant, id), keys_->index(tenant)}, {tenant, id}));
  co_return removed.as_integer() > 0;
}

async::Task<std::vector<RecordRef>> RedisBackend::do_query(QueryOptions options) {
  const std::string tenant = options.tenant.value_or(std::string(DEFAULT_TENANT));
  const internal::TimeWindow window(options);
  std::optional<std::size_t> wanted;
  if (options.limit) wanted = static_cast<std::size_t>(*options.limit);
  if (wanted == 0u) co_return std::vector<RecordRef>{};
  auto found = co_await read_tenant(
      client(), *keys_, batch_size(), tenant, wanted, [&](const MemoryRecord& r) {
        return !r.is_expired() && internal::of_type(r, options.types) &&
               window.admits(r.created_at);
      });
  co_return records_of(std::move(found));
}

async::Task<std::vector<RecordRef>> RedisBackend::do_entries(std::optional<std::string> tenant) {
  auto every = [](const MemoryRecord&) { return true; };
  if (tenant) {
    co_return records_of(
        co_await read_tenant(client(), *keys_, batch_size(), *tenant, std::nullopt, every));
  }
  co_return records_of(co_await records_of_all_tenants(client(), *keys_, batch_size(), every));
}

async::Task<std::int64_t> RedisBackend::do_count(std::optional<std::string> tenant) {
  auto redis = client();
  if (!tenant) {
    ListedLiveCount live;
    co_await read_all_tenants(redis, *keys_, batch_size(), live);
    co_return live.live();
  }
  const Reply counted = co_await redis->command(script_call(
      internal::kCountScript, {keys_->index(*tenant)}, {keys_->record_head() + *tenant, *tenant}));
  const auto& parts = counted.as_array();
  if (parts.empty())
    throw infrastructure::redis::RedisError("the count script replied with nothing");
  std::int64_t live = parts[0].as_integer();
  for (std::size_t i = 1; i + 1 < parts.size(); i += 2) {
    if (!internal::stored_texts_expired(parts[i].as_text(), parts[i + 1].as_text())) ++live;
  }
  co_return live;
}

async::Task<std::int64_t> RedisBackend::do_delete_expired(std::optional<std::string> tenant) {
  auto redis = client();
  auto expired = [](const MemoryRecord& r) { return r.is_expired(); };
  Stored found;
  if (tenant) {
    found = co_await read_tenant(redis, *keys_, batch_size(), *tenant, std::nullopt, expired);
  } else {
    found = co_await records_of_all_tenants(redis, *keys_, batch_size(), expired);
  }
  co_return co_await delete_unchanged(redis, *keys_, std::move(found));
}

async::Task<std::int64_t> RedisBackend::do_clear(std::optional<std::string> tenant) {
  auto redis = client();
  if (tenant) {
    const Reply removed =
        co_await redis->command(script_call(internal::kClearTenantScript, {keys_->index(*tenant)},
                                            {keys_->record_head() + *tenant, *tenant}));
    co_return removed.as_integer();
  }
  // Each tenant's set goes with the records it lists in one step, then each hash still left (one
  // missing from its tenant's set, an older-layout hash listed by another tenant, a put since)
  // with its id in its tenant's set: a put landing meanwhile is removed whole or kept whole, never
  // kept outside its tenant's set. Only record hashes and index sets: other keys under the prefix
  // are not this backend's.
  const std::string index_head = keys_->index("");
  std::int64_t records = co_await clear_index_sets(
      redis, *keys_, co_await scan(redis, keys_->index_pattern()), batch_size());
  Commands leftovers;
  for (const auto& key : co_await scan(redis, keys_->record_pattern())) {
    leftovers.push_back(
        script_call(internal::kClearRecordScript, {key}, {keys_->record_head(), index_head}));
  }
  records += co_await sum_in_batches(redis, std::move(leftovers), batch_size());
  co_return records;
}

}  // namespace korvel::memory::backend
