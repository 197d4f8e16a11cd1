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
// done.
async::Task<std::int64_t> clear_index_sets(ClientRef redis, const KeyScheme& keys,
                                           std::vector<std::string> indexes, std::size_t batch) {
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
    std::vector<std::string> others = {"DEL"};
    const auto replies = co_await redis->pipeline(std::move(clears));
    for (std::size_t i = start; i < end; ++i) {
      const Reply& reply = replies[i - start];
      // Servers before 7 reply to a script's failed call with a text that leads with their own
      // words; the server's error code follows them.
      if (reply.is_error() && reply.text.find("WRONGTYPE") != std::string::npos) {
        others.push_back(indexes[i]);
      } else {
        records += reply.as_integer();
      }
    }
    if (others.size() > 1) co_await redis->command(std::move(others));
  }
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

// A record to read: an id of a tenant.
struct Candidate {
  std::string tenant;
  std::string id;
};

// `ids`, each of `tenant`.
std::vector<Candidate> candidates_of(const std::string& tenant, std::vector<std::string> ids) {
  std::vector<Candidate> out;
  out.reserve(ids.size());
  for (auto& id : ids) out.push_back({tenant, std::move(id)});
  return out;
}

// The records of `candidates`, read in pipelined batches, each at its record key or else at its
// legacy key when that hash is its tenant's. A candidate whose record key holds nothing is read
// again by read_either, both keys in one step, so a record moving between the layouts is found.
// `keep` filters; reading stops once `wanted` records are kept. The ids of candidates found in
// neither layout are added to `gone`.
async::Task<Stored> read_ids(ClientRef redis, const KeyScheme& keys, std::size_t batch,
                             std::vector<Candidate> candidates, std::optional<std::size_t> wanted,
                             Keep keep, std::vector<std::string>* gone) {
  auto ask = [&](std::size_t start) {
    Commands reads;
    for (std::size_t i = start; i < std::min(candidates.size(), start + batch); ++i) {
      reads.push_back({"HGETALL", keys.record(candidates[i].tenant, candidates[i].id)});
    }
    return async::spawn(read_ahead(redis, std::move(reads)));
  };
  // The next batch is asked for before this one is read, so the server answers it while this one
  // is decoded; a read that ends early cancels it (its replies are read and dropped).
  struct Ahead {
    async::TaskHandle<AheadReplies> handle;
    ~Ahead() {
      if (handle.valid()) handle.cancel();
    }
  };
  Stored out;
  if (candidates.empty()) co_return out;
  Ahead ahead{ask(0)};
  for (std::size_t start = 0; start < candidates.size(); start += batch) {
    const std::size_t end = std::min(candidates.size(), start + batch);
    auto asked = std::move(ahead.handle);
    if (end < candidates.size()) ahead.handle = ask(end);
    AheadReplies asked_replies = co_await std::move(asked);
    if (asked_replies.error) std::rethrow_exception(asked_replies.error);
    const std::vector<Reply>& current = asked_replies.replies;
    Commands older_reads;
    for (std::size_t i = start; i < end; ++i) {
      if (current[i - start].as_array().empty()) {
        older_reads.push_back(read_either(keys, candidates[i].tenant, candidates[i].id));
      }
    }
    const auto older = older_reads.empty() ? std::vector<Reply>()
                                           : co_await redis->pipeline(std::move(older_reads));
    std::size_t next_older = 0;
    for (std::size_t i = start; i < end; ++i) {
      const Reply& hash = current[i - start];
      const auto& [tenant, id] = candidates[i];
      std::optional<StoredRecord> found;
      if (!hash.as_array().empty()) {
        found = stored(keys.record(tenant, id), pairs_of(hash));
      } else {
        found = either_of(keys, tenant, id, older[next_older++]);
        if (!found && gone) gone->push_back(id);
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
  auto found = co_await read_ids(redis, keys, batch, candidates_of(tenant, std::move(ids)), wanted,
                                 std::move(keep), &gone);
  if (!gone.empty()) {
    // Hashes Redis expired leave their ids behind; the script drops those still without a hash.
    std::vector<std::string> args = {keys.record_head() + tenant, tenant};
    for (auto& id : gone) args.push_back(std::move(id));
    co_await redis->command(
        script_call(internal::kPruneScript, {keys.index(tenant)}, std::move(args)));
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

// The records of every tenant, read through the index sets as read_ids reads one tenant's: a
// record keeps its id in its tenant's set while a put moves it from the older layout, where a scan
// of record keys could list its older key and then read neither. A key named like an index set
// but of another type is no index set. Nothing is pruned: a set matched by the pattern may be
// another backend's whose prefix extends this one. `keep` filters.
async::Task<Stored> read_all_tenants(ClientRef redis, const KeyScheme& keys, std::size_t batch,
                                     Keep keep) {
  const std::size_t head = keys.index("").size();
  const auto indexes = co_await scan(redis, keys.index_pattern());
  // The ids of every set are read together: a store of many small tenants costs round trips per
  // batch of ids, not per tenant.
  std::vector<Candidate> candidates;
  for (std::size_t start = 0; start < indexes.size(); start += batch) {
    const std::size_t end = std::min(indexes.size(), start + batch);
    Commands reads;
    for (std::size_t i = start; i < end; ++i) reads.push_back({"SMEMBERS", indexes[i]});
    const auto sets = co_await redis->pipeline(std::move(reads));
    for (std::size_t i = start; i < end; ++i) {
      const Reply& members = sets[i - start];
      if (members.is_error() && members.text.starts_with("WRONGTYPE")) continue;
      const std::string tenant = indexes[i].substr(head);
      for (auto& id : record_ids(tenant, members)) candidates.push_back({tenant, std::move(id)});
    }
  }
  co_return co_await read_ids(redis, keys, batch, std::move(candidates), std::nullopt,
                              std::move(keep), nullptr);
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
      client(), *keys_, batch_size(), candidates_of(tenant, std::move(unique)), std::nullopt,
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
  co_return records_of(co_await read_all_tenants(client(), *keys_, batch_size(), every));
}

async::Task<std::int64_t> RedisBackend::do_count(std::optional<std::string> tenant) {
  auto redis = client();
  if (!tenant) {
    const auto live = co_await read_all_tenants(
        redis, *keys_, batch_size(), [](const MemoryRecord& r) { return !r.is_expired(); });
    co_return static_cast<std::int64_t>(live.size());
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
    found = co_await read_all_tenants(redis, *keys_, batch_size(), expired);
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
