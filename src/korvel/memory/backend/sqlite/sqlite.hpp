// The durable memory backend: one SQLite database file (or a private in-memory database).
//
// Records, feedback and per-tenant scoring weights live in three tables. Similarity search is an
// exhaustive cosine scan over an in-process cache of the stored vectors, kept coherent with
// writes made by other connections to the same file. Each operation's blocking work runs on a
// thread of the backend's own, one at a time; puts issued in the same turn of the loop, or while
// another operation runs, are written together in one transaction, each in a savepoint of its
// own, and every put resumes its caller after the commit that holds its row. SQLite failures
// raise `SqliteError`.
//
//   auto store = std::make_shared<SQLiteBackend>("memory.db");
//   co_await store->put(record);
//   auto similar = co_await store->search(vector, {.tenant = "acme", .limit = 5});
//   store->close();   // the next operation reopens the file
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include "korvel/infrastructure/sqlite/serial_worker.hpp"
#include "korvel/infrastructure/sqlite/write_queue.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/backend/sqlite/sqlite_error.hpp"

namespace korvel::memory::backend {

namespace internal {
class Store;
struct RowToWrite;
struct AheadPuts;
}  // namespace internal

struct SQLiteOptions {
  // Vectors are cached in process only while no more than this many are stored; absent: always.
  std::optional<std::int64_t> max_cached_vectors{};
};

class SQLiteBackend : public MemoryBackend {
 public:
  // Opens (creating when missing) the database at `path` and sets up its tables, converting an
  // older records table keyed by id alone. ":memory:" is a private database that lives as long
  // as the connection. A file that lacks a table or an index (or has the older key) is set up
  // under the write lock, waiting for another connection's write as a put does; one that lacks
  // nothing opens without it, a read-only file too. The write stamps by which the caches follow
  // other writers are made whole on each open (this one and each after `close`) when the write lock
  // is free at once, else by the next write or read that finds it free; until then, and on a file
  // this process cannot write, reads go by SQL alone. ValueError for a negative
  // `max_cached_vectors`; SqliteError when the file cannot be opened or set up.
  explicit SQLiteBackend(std::string path = ":memory:", SQLiteOptions options = {});
  ~SQLiteBackend() override;

  std::string_view class_name() const noexcept override { return "SQLiteBackend"; }
  ConstructorProfile constructor_profile() const override;
  std::optional<Value> constructor_option(std::string_view name) const override;
  bool supports_vector_search() const noexcept override { return true; }
  bool supports_feedback_persistence() const noexcept override { return true; }
  bool supports_policy_persistence() const noexcept override { return true; }
  bool supports_ordered_query() const noexcept override { return true; }
  bool supports_candidate_query() const noexcept override { return true; }
  bool query_takes_user() const noexcept override { return true; }
  bool search_takes_user() const noexcept override { return true; }
  bool put_many_lands_whole() const noexcept override {
    return typeid(*this) == typeid(SQLiteBackend);
  }

  void close() override;

 protected:
  async::Task<void> do_put(MemoryRecord record) override;
  async::Task<void> do_put_within_quota(MemoryRecord record, std::int64_t max_records) override;
  async::Task<void> do_put_many(std::vector<MemoryRecord> records) override;
  async::Task<RecordRef> do_get(std::string id, std::string tenant) override;
  async::Task<std::vector<RecordRef>> do_get_batch(std::vector<std::string> ids,
                                                   std::string tenant) override;
  async::Task<bool> do_delete(std::string id, std::string tenant) override;
  async::Task<std::vector<RecordRef>> do_query(QueryOptions options) override;
  async::Task<std::vector<ScoringCandidate>> do_query_candidates(QueryOptions options) override;
  async::Task<std::unique_ptr<CandidateRows>> do_query_candidate_rows(
      QueryOptions options) override;
  async::Task<std::int64_t> do_count(std::optional<std::string> tenant) override;
  async::Task<std::vector<RecordRef>> do_entries(std::optional<std::string> tenant) override;
  async::Task<std::vector<RecordRef>> do_relationship_entries(
      std::optional<std::string> tenant) override;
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
  // Runs `body(store)` on the worker, one body at a time. A started body runs to its end, even
  // when its caller is cancelled meanwhile.
  template <class Body>
  async::Task<std::invoke_result_t<Body&, internal::Store&>> run(Body body);
  // Queues `record` for the next batch of puts and waits for its commit; with `max_records`, the
  // batch writes it only while its tenant holds fewer live records.
  async::Task<void> queue_put(MemoryRecord record, std::optional<std::int64_t> max_records);

  // What the constructor was given, for `constructor_option`.
  std::string path_;
  SQLiteOptions options_;
  std::shared_ptr<internal::Store> store_;
  infrastructure::sqlite::SerialWorker worker_;
  infrastructure::sqlite::WriteQueue<internal::RowToWrite> puts_;
  std::shared_ptr<internal::AheadPuts> ahead_;
};

}  // namespace korvel::memory::backend
