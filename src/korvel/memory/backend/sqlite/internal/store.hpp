// The blocking bodies of the SQLite memory backend: one connection, its schema and its vector
// cache. Every member runs on the backend's thread, one at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "korvel/host/text_hash.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/infrastructure/sqlite/write_queue.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/memory/backend/sqlite/internal/connection.hpp"
#include "korvel/memory/backend/sqlite/internal/row_cache.hpp"
#include "korvel/memory/backend/sqlite/internal/row_codec.hpp"
#include "korvel/memory/backend/sqlite/internal/vector_cache.hpp"
#include "korvel/memory/backend/sqlite/internal/vector_text.hpp"

namespace korvel::memory::backend::internal {

// A record on its way to its row; a worker may make the text of its vector ahead of the write.
struct RowToWrite {
  explicit RowToWrite(MemoryRecord record, std::optional<std::int64_t> max_records = std::nullopt)
      : record(std::move(record)), max_records(max_records) {}
  bool has_vector() const { return record.embedding && !record.embedding->empty(); }

  MemoryRecord record;
  VectorText vector_text;
  // Written only while the record's tenant holds fewer live records, counted inside the write's
  // own transaction; absent: no limit.
  std::optional<std::int64_t> max_records{};
};

// A put waiting to be written with the others queued beside it.
using PendingPut = infrastructure::sqlite::QueuedWrite<RowToWrite>;

// Queued puts whose vectors workers are to format ahead of the write, gathered from the puts of
// every loop that uses the backend.
struct AheadPuts {
  std::mutex mutex;  // guards the members below
  std::vector<std::shared_ptr<PendingPut>> puts;
  bool flush_scheduled = false;  // at the end of the current turn of a loop
};

class Store {
 public:
  // A row a light read keeps, with what its deferred decoder needs.
  struct Kept;

  Store(std::string path, std::optional<std::int64_t> max_cached_vectors);

  // Writes each pending put in one transaction, each in a savepoint of its own: a failing put is
  // rolled back alone and keeps its error; marks every put done.
  void put_batch(const std::vector<std::shared_ptr<PendingPut>>& batch);
  // Writes every row or none.
  void put_many(std::deque<RowToWrite>& rows);
  RecordRef get(const std::string& id, const std::string& tenant);
  std::vector<RecordRef> get_batch(const std::vector<std::string>& ids, const std::string& tenant);
  bool delete_(const std::string& id, const std::string& tenant);
  std::vector<RecordRef> query(const QueryOptions& options);
  std::vector<ScoringCandidate> query_candidates(const QueryOptions& options);
  std::unique_ptr<CandidateRows> query_candidate_rows(const QueryOptions& options);
  std::int64_t count(const std::optional<std::string>& tenant);
  std::vector<RecordRef> entries(const std::optional<std::string>& tenant, bool related_only);
  std::int64_t delete_expired(const std::optional<std::string>& tenant);
  std::int64_t clear(const std::optional<std::string>& tenant);
  std::vector<std::string> tenants();
  std::vector<RecordRef> search(const std::vector<double>& embedding, const SearchOptions& options);
  // A vector in scope and its score, scored as `CosineScorer::score` scores it with the stored
  // norm.
  struct Ranked {
    double score;
    const RecordKey* key;
    std::span<const double> vector;  // empty when the rows were streamed
  };
  struct Ranking {
    std::vector<Ranked> scored;           // in no order
    std::deque<RecordKey> streamed_keys;  // owns the keys when the cache is not used
    bool cached = false;
  };
  // Builds the cold caches (the row cache too when `with_rows`), each in a transaction of its own,
  // so that another writer's commit waits for one full-table read at most; the read that uses them
  // makes them coherent by the stamps. Run outside a transaction.
  void warm_caches(bool with_rows);
  // The first step of `search`, inside its transaction and after `warm_caches`: every in-scope
  // vector passing the threshold, with its score; the keys and vectors stay valid until the next
  // write. MemoryEmbeddingDimensionError as `search`.
  Ranking rank(const std::vector<double>& embedding, const SearchOptions& options);
  void put_feedback(const Feedback& feedback, const std::string& tenant);
  std::vector<Feedback> list_feedback(const std::string& tenant, const FeedbackQuery& query);
  void put_scoring_policy(const std::string& tenant, const Value& weights);
  std::optional<Value> get_scoring_policy(const std::string& tenant);
  // Closes the connection and forgets the cache; the next body reopens the file.
  void close();

 private:
  // The connection, opened on first use and after `close`.
  Connection& conn();
  // Opens the file (the `first` open creates what its schema lacks) and tries, without waiting
  // for the write lock, to make its stamps whole.
  void open(bool first);
  // The statement for `sql`, prepared once while the connection stays open; for texts that do not
  // vary from call to call.
  StatementLease prepare(const std::string& sql);
  // Makes what the file's schema lacks (the records table keyed by (tenant, id), the other
  // tables, every index), waiting for the write lock only when something is missing.
  void init_schema();
  // Whether the caches may trust the file's stamps, asked inside the transaction that reads them:
  // the stamp schema is whole, and the file's schema has not changed since the caches were
  // built (a tool that rebuilds a table, drops or makes the stamps again, or restores the file
  // from a copy changes it, and with it what a stamp number means). A change forgets both caches.
  bool stamps_trusted();
  // Makes the stamps whole when they are not; run under the write lock, before a write files or
  // drops a stamp.
  void stamp_under_lock();
  // Makes the stamps whole when they are known not to be and this connection may write the file,
  // taking the write lock only if it is free at once: a reader never waits for a writer's lock,
  // and until then the caches stay cold.
  void try_stamping();
  // The vector cache made coherent with the file inside the caller's transaction, or null while it
  // is cold or the stamps cannot be trusted.
  const VectorCache* fresh_vectors();
  // True when the file holds a table of records keyed by id alone, as builds before tenants did.
  bool keyed_by_id();
  // Rekeys such a table by (tenant, id), copying its rows; inside the caller's transaction, under
  // the write lock.
  void migrate_key();
  // The records of `tenant` (every tenant when absent) live at `now`, inside the caller's
  // transaction; `lapses`, when given, takes the expiries of those that have a ttl, in no order.
  std::int64_t count_live(const std::optional<std::string>& tenant, const host::Timestamp& now,
                          std::vector<Expiry>* lapses = nullptr);
  // Whether the file holds a record `id` of `tenant` live at `now`, inside the caller's
  // transaction; `expiry`, when given, takes the live record's expiry when it has a ttl.
  bool is_live(const std::string& tenant, const std::string& id, const host::Timestamp& now,
               std::optional<Expiry>* expiry = nullptr);
  // A tenant's live records as a batch of writes keeps them: how many, and the expiries of those
  // with a ttl, each of which takes its record out of the count once the batch's clock passes it.
  // The expiries are a heap, soonest on top, made once from the count; a record replaced while
  // live leaves its expiry there, noted in `replaced`, so that it takes nothing out of the count.
  struct LiveCount {
    std::int64_t n = 0;
    std::vector<Expiry> lapses;
    std::multiset<Expiry, LapsesBefore> replaced;
  };
  // MemoryQuotaError when the tenant of `row` already holds its `max_records` at `now`; inside
  // the write transaction, which holds the write lock, so no other writer adds a record before
  // the write. The tenant's count is taken from `live_by_tenant`, which the caller keeps up to
  // date with its writes, and put there, counted, when absent; the records that lapsed since
  // leave it then, one by one, so the tenant is counted once in a batch.
  void check_quota(const RowToWrite& row, const host::Timestamp& now,
                   host::TextHashMap<LiveCount>& live_by_tenant);
  // The rowids of the rows of `tenant` (every tenant when absent) expired at `now`.
  std::vector<std::int64_t> expired_rowids(const std::optional<std::string>& tenant,
                                           const host::Timestamp& now);
  // Walks the newest-first rows passing the filters, handing each live one to `take` (with the
  // vector cache when it is warm).
  template <class Take>
  void scan(const QueryOptions& options, Take take);
  // Hands each row passing `options`, newest first, to `take` as the light reads keep it, after
  // telling `reserve` how many rows there may be when the row cache knows.
  template <class Reserve, class Take>
  void keep_rows(const QueryOptions& options, Reserve reserve, Take take);
  // Bumps the file's write counter and answers the number it gives the current write
  // transaction (nullopt when a writer removed the counter's row).
  std::optional<std::int64_t> number_write();
  // Runs `insert` for `row` (its texts formatted into `texts`) and files its stamp `number` by
  // `stamps` (FILE_STAMP); answers the row's rowid.
  std::int64_t write(Statement& insert, Statement& stamps, RowToWrite& row, RowTexts& texts,
                     const std::optional<std::int64_t>& number);

  std::string path_;
  std::optional<std::int64_t> max_cached_vectors_;
  // The schema version (PRAGMA schema_version) under which the stamps were last found whole and
  // the caches kept; nullopt while they are not known whole, and both caches stay cold (the row
  // cache is only read beside a warm vector cache).
  std::optional<std::int64_t> stamped_schema_;
  // False once this connection found it cannot write the file (opened read-only, a protected file
  // or directory): it no longer tries to make the stamps whole.
  bool may_stamp_ = true;
  std::unique_ptr<StatementCache> db_;
  VectorCache cache_;
  RowCache rows_;
};

}  // namespace korvel::memory::backend::internal
