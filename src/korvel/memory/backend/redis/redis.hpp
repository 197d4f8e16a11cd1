// The Redis memory backend: each record one Redis hash, each tenant one set of its record ids.
//
// Keys live under a prefix ("memory:" by default); a record's key joins its tenant and id with a
// NUL, which neither may hold. Hashes written by the older layout (tenant and id joined by ':')
// are still read and removed (only by a put of their own tenant), never written. Reads of every
// tenant go through the tenants' index sets. A record's `ttl` also becomes a Redis expiry on its
// hash; reads hide a record as soon as either says it has expired, and a read of a tenant (or of
// every tenant) drops from the index sets the ids of hashes Redis expired. A set's key may be
// another backend's too (under prefix P + "tenant:" the set of tenant "u" is that of tenant
// "tenant:u" under P): an id leaves a set only once no backend the key could belong to holds a
// record of it (a key holding "tenant:" more than 16 times keeps its ids), and a clear of a tenant
// takes only this backend's ids out of its set.
// `put_many` is one MULTI/EXEC, and the puts issued in one turn of the loop share one, each put's
// commands whole and in order, so the server syncs its log once for them all; deletions, counts
// and clears that must test and write in one step run as server-side scripts. Reads of many
// records are pipelined in batches.
// Every call shares one connection, made on first use; `close()` drops it and the next call
// connects again. Redis failures raise the client's `RedisError` family. No vector search, feedback
// or policies; the backend does not enumerate tenants.
//
//   auto store = std::make_shared<RedisBackend>("redis://127.0.0.1:6379/0");
//   co_await store->put(record);
//   auto live = co_await store->query({.tenant = "acme", .types = {MemoryType::FACT}});
//   co_await store->delete_expired_all_tenants();
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "korvel/async/handle.hpp"
#include "korvel/memory/backend/contract.hpp"

namespace korvel::infrastructure::redis {
class Client;
}  // namespace korvel::infrastructure::redis

namespace korvel::memory::backend {

namespace internal {
class KeyScheme;
struct PutBatch;
}  // namespace internal

struct RedisBackendOptions {
  std::string prefix = "memory:";        // of every key read or written
  double connect_timeout_ms = 10'000.0;  // resolving, connecting and logging in
  double command_timeout_ms = 30'000.0;  // from sending a call to its last reply
  std::int64_t read_batch_size = 256;    // hashes read per pipelined round trip
};

class RedisBackend : public MemoryBackend {
 public:
  // Connects nothing: the URL (`redis://[user:password@]host[:port][/db]` or `unix://path`) is
  // read on first use, where a malformed one raises ValueError. ValueError for a
  // `read_batch_size` below 1.
  explicit RedisBackend(std::string url = "redis://localhost:6379/0",
                        RedisBackendOptions options = {});
  ~RedisBackend() override;

  std::string_view class_name() const noexcept override { return "RedisBackend"; }
  ConstructorProfile constructor_profile() const override;
  std::optional<Value> constructor_option(std::string_view name) const override;
  bool put_many_lands_whole() const noexcept override {
    return typeid(*this) == typeid(RedisBackend);
  }

  void close() override;

 protected:
  async::Task<void> do_put(MemoryRecord record) override;
  async::Task<void> do_put_many(std::vector<MemoryRecord> records) override;
  async::Task<RecordRef> do_get(std::string id, std::string tenant) override;
  async::Task<std::vector<RecordRef>> do_get_batch(std::vector<std::string> ids,
                                                   std::string tenant) override;
  async::Task<bool> do_delete(std::string id, std::string tenant) override;
  async::Task<std::vector<RecordRef>> do_query(QueryOptions options) override;
  async::Task<std::int64_t> do_count(std::optional<std::string> tenant) override;
  async::Task<std::vector<RecordRef>> do_entries(std::optional<std::string> tenant) override;
  async::Task<std::int64_t> do_delete_expired(std::optional<std::string> tenant) override;
  async::Task<std::int64_t> do_clear(std::optional<std::string> tenant) override;

 private:
  std::shared_ptr<infrastructure::redis::Client> client();
  std::size_t batch_size() const noexcept {
    return static_cast<std::size_t>(options_.read_batch_size);
  }

  std::string url_;
  RedisBackendOptions options_;
  std::unique_ptr<internal::KeyScheme> keys_;
  std::shared_ptr<infrastructure::redis::Client> client_;
  std::shared_ptr<internal::PutBatch> open_batch_;  // puts of this turn, not yet sent
  async::TaskHandle<void> open_commit_;             // the task that sends it
};

}  // namespace korvel::memory::backend
