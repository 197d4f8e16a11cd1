// The PostgreSQL memory backend: the storage contract over a pool of PostgreSQL connections.
//
// Records live in `memory_records` (JSON documents as JSONB, times as naive UTC TIMESTAMPs),
// relevance feedback in `memory_feedback` and per-tenant scoring weights in
// `memory_scoring_policy`. Nothing connects until the first operation, which opens the pool and
// creates (or re-keys) the tables once, however many operations start together; each schema
// statement runs under the transaction-level advisory lock 4766519282950931457 of the database,
// so backends of other processes creating the same tables wait for each other (an application
// holding that lock holds up every first use). Each operation
// borrows one connection for its statements; `put` writes a row and its vector in one
// transaction, `put_many` a whole batch in one. Puts that wait for a connection while all are
// busy are written together, in one transaction, by the first of them to get one (a refused
// record is then written alone, so it fails only its own put); every put returns once the
// commit holding its row is durable. With `enable_pgvector` the server's vector
// extension stores a vector column and ranks `search` by cosine distance; without it `search` is
// not offered.
//
//   PostgresBackend store("host=db.internal dbname=app user=app password=...",
//                         {.max_connections = 8});
//   co_await store.put(record);
//   auto newest = co_await store.query({.tenant = "acme", .limit = 20});
//   store.close();
//
// Server and connection failures raise PostgresError; time-outs of connecting, of waiting for a
// free connection and of statements raise TimeoutError. The connection string never appears in
// an error text or a log.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <typeinfo>

#include "korvel/async/lock.hpp"
#include "korvel/memory/backend/contract.hpp"

namespace korvel::infrastructure::postgres {
class Pool;
class Connection;
}  // namespace korvel::infrastructure::postgres

namespace korvel::memory::backend {

namespace internal {
struct QueuedPut;
}  // namespace internal

struct PostgresOptions {
  bool enable_pgvector = false;
  std::int64_t vector_size = 768;  // the vector column's width
  std::int64_t max_connections = 10;
  double connect_timeout_ms = 10'000;
  double acquire_timeout_ms = 30'000;
  // Also the server's statement_timeout of the backend's connections.
  double statement_timeout_ms = 30'000;
};

class PostgresBackend : public MemoryBackend {
 public:
  // Keeps `dsn` and the options; connects nothing and checks nothing yet.
  explicit PostgresBackend(std::string dsn, PostgresOptions options = {});
  ~PostgresBackend() override;

  std::string_view class_name() const noexcept override { return "PostgresBackend"; }
  ConstructorProfile constructor_profile() const override;
  std::optional<Value> constructor_option(std::string_view name) const override;
  bool supports_vector_search() const noexcept override { return options_.enable_pgvector; }
  bool supports_feedback_persistence() const noexcept override { return true; }
  bool supports_policy_persistence() const noexcept override { return true; }
  bool supports_ordered_query() const noexcept override { return true; }
  bool put_many_lands_whole() const noexcept override {
    return typeid(*this) == typeid(PostgresBackend);
  }

  const PostgresOptions& options() const noexcept { return options_; }

  // Closes the pool; the next operation opens a new one (and runs the schema statements again).
  void close() override;

 protected:
  async::Task<void> do_put(MemoryRecord record) override;
  async::Task<void> do_put_many(std::vector<MemoryRecord> records) override;
  // The count and the write are one statement, behind the tenant's quota lock on the database, so
  // quota writes of one tenant from any process never pass the limit between them.
  async::Task<void> do_put_within_quota(MemoryRecord record, std::int64_t max_records) override;
  async::Task<RecordRef> do_get(std::string id, std::string tenant) override;
  async::Task<std::vector<RecordRef>> do_get_batch(std::vector<std::string> ids,
                                                   std::string tenant) override;
  async::Task<bool> do_delete(std::string id, std::string tenant) override;
  async::Task<std::vector<RecordRef>> do_query(QueryOptions options) override;
  async::Task<std::int64_t> do_count(std::optional<std::string> tenant) override;
  async::Task<std::vector<RecordRef>> do_entries(std::optional<std::string> tenant) override;
  async::Task<std::int64_t> do_delete_expired(std::optional<std::string> tenant) override;
  async::Task<std::int64_t> do_clear(std::optional<std::string> tenant) override;
  async::Task<std::vector<std::string>> do_tenants() override;
  async::Task<std::vector<RecordRef>> do_search(std::vector<double> embedding,
                                                SearchOptions options) override;
  async::Task<void> do_put_feedback(Feedback feedback, std::string tenant) override;
  async::Task<std::vector<Feedback>> do_list_feedback(std::string tenant,
                                                      FeedbackQuery query) override;
  async::Task<void> do_put_scoring_policy(std::string tenant, Value weights) override;
  async::Task<std::optional<Value>> do_get_scoring_policy(std::string tenant) override;

 private:
  // The pool, opened with the schema on first use; concurrent first uses wait for the one
  // opening.
  async::Task<std::shared_ptr<infrastructure::postgres::Pool>> pool();
  async::Task<void> ensure_tables(infrastructure::postgres::Connection& connection);

  std::string dsn_;
  PostgresOptions options_;
  std::shared_ptr<infrastructure::postgres::Pool> pool_;
  std::unique_ptr<async::Lock> first_use_ = std::make_unique<async::Lock>();
  // Puts waiting for a connection, oldest first.
  std::deque<std::shared_ptr<internal::QueuedPut>> queued_puts_;
};

}  // namespace korvel::memory::backend
