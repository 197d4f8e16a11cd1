#include "korvel/memory/backend/sqlite/sqlite.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include "korvel/async/event_loop.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/memory/backend/sqlite/internal/store.hpp"

namespace korvel::memory::backend {
namespace {

// Vectors of this many values or more are formatted by a worker ahead of the write.
bool worth_making_ahead(const internal::RowToWrite& row) {
  return row.has_vector() && row.record.embedding->size() >= internal::MAKE_AHEAD_MIN_VALUES;
}

void make_ahead_here(internal::RowToWrite& row) {
  if (worth_making_ahead(row)) row.vector_text.make_ahead(*row.record.embedding);
}

// Rows whose vectors one worker job formats: enough that the hand-off costs little beside them.
constexpr std::size_t ROWS_PER_JOB = 16;

// Hands the making of the vector texts of `rows[first, end)` to a worker. Only a head start: when
// it cannot be handed over (the pool has no thread to give), the write makes the texts itself,
// and the put it belongs to, queued already, must not fail for it.
template <class Rows, class Row>
void make_ahead(std::shared_ptr<Rows> rows, std::size_t first, std::size_t end, Row row) {
  try {
    async::current_loop().run_in_executor(
        [rows = std::move(rows), first, end, row] {
          for (std::size_t i = first; i < end; ++i) make_ahead_here(row((*rows)[i]));
        },
        [] {});
  } catch (...) {
    // The write makes the texts.
  }
}

// Hands `puts` to workers, a job per ROWS_PER_JOB puts.
void make_ahead(std::vector<std::shared_ptr<internal::PendingPut>> puts) {
  auto shared =
      std::make_shared<std::vector<std::shared_ptr<internal::PendingPut>>>(std::move(puts));
  for (std::size_t first = 0; first < shared->size(); first += ROWS_PER_JOB) {
    make_ahead(shared, first, std::min(shared->size(), first + ROWS_PER_JOB),
               [](const std::shared_ptr<internal::PendingPut>& put) -> internal::RowToWrite& {
                 return put->write;
               });
  }
}

// Ends the flush scheduled for the end of a turn: takes the puts gathered since.
std::vector<std::shared_ptr<internal::PendingPut>> end_flush(internal::AheadPuts& ahead) {
  const std::lock_guard held(ahead.mutex);
  ahead.flush_scheduled = false;
  return std::exchange(ahead.puts, {});
}

// The flush scheduled for the end of a turn of the loop. Dropped unrun (the loop ended first), it
// still ends the flush, so that later puts schedule one of their own.
class FlushAfterTurn {
 public:
  explicit FlushAfterTurn(std::shared_ptr<internal::AheadPuts> ahead) : ahead_(std::move(ahead)) {}
  FlushAfterTurn(FlushAfterTurn&&) noexcept = default;
  ~FlushAfterTurn() {
    if (ahead_) end_flush(*ahead_);
  }
  void operator()() { make_ahead(end_flush(*std::exchange(ahead_, nullptr))); }

 private:
  std::shared_ptr<internal::AheadPuts> ahead_;
};

}  // namespace

namespace {

std::shared_ptr<internal::Store> open_store(std::string path, const SQLiteOptions& options) {
  if (options.max_cached_vectors && *options.max_cached_vectors < 0) {
    throw ValueError("max_cached_vectors must be >= 0 or absent");
  }
  return std::make_shared<internal::Store>(std::move(path), options.max_cached_vectors);
}

}  // namespace

SQLiteBackend::SQLiteBackend(std::string path, SQLiteOptions options)
    : path_(path),
      options_(options),
      store_(open_store(std::move(path), options)),
      puts_(worker_, [store = store_](auto& batch) { store->put_batch(batch); }),
      ahead_(std::make_shared<internal::AheadPuts>()) {}

SQLiteBackend::~SQLiteBackend() = default;

void SQLiteBackend::close() {
  worker_.close([store = store_] { store->close(); });
}

template <class Body>
async::Task<std::invoke_result_t<Body&, internal::Store&>> SQLiteBackend::run(Body body) {
  co_return co_await worker_.run(
      [store = store_, body = std::move(body)]() mutable { return body(*store); });
}

async::Task<void> SQLiteBackend::do_put(MemoryRecord record) {
  co_await queue_put(std::move(record), std::nullopt);
}

async::Task<void> SQLiteBackend::do_put_within_quota(MemoryRecord record,
                                                     std::int64_t max_records) {
  co_await queue_put(std::move(record), max_records);
}

async::Task<void> SQLiteBackend::queue_put(MemoryRecord record,
                                           std::optional<std::int64_t> max_records) {
  auto pending = puts_.enqueue(std::move(record), max_records);
  if (worth_making_ahead(pending->write)) {
    // Workers format the vectors of queued puts while they wait for their batch: a job as soon as a
    // few puts have gathered, one for the rest at the end of this turn of the loop.
    std::vector<std::shared_ptr<internal::PendingPut>> gathered;
    bool schedule = false;
    {
      const std::lock_guard held(ahead_->mutex);
      ahead_->puts.push_back(pending);
      if (ahead_->puts.size() == ROWS_PER_JOB) {
        gathered = std::exchange(ahead_->puts, {});
      } else {
        schedule = !std::exchange(ahead_->flush_scheduled, true);
      }
    }
    if (!gathered.empty()) make_ahead(std::move(gathered));
    if (schedule) async::current_loop().call_soon(FlushAfterTurn(ahead_));
  }
  co_await puts_.commit(std::move(pending));
}

async::Task<void> SQLiteBackend::do_put_many(std::vector<MemoryRecord> records) {
  auto rows = std::make_shared<std::deque<internal::RowToWrite>>();
  for (auto& record : records) rows->emplace_back(std::move(record));
  // Workers format the vectors of the leading rows, a few rows per job, while the write runs.
  auto row_of = [](internal::RowToWrite& row) -> internal::RowToWrite& { return row; };
  std::size_t values = 0;
  std::size_t first = 0;
  std::size_t in_job = 0;
  for (std::size_t i = 0; i < rows->size() && values < internal::MAKE_AHEAD_MAX_VALUES; ++i) {
    const auto& row = (*rows)[i];
    if (!worth_making_ahead(row)) continue;
    values += row.record.embedding->size();
    if (in_job++ == 0) first = i;
    if (in_job == ROWS_PER_JOB || values >= internal::MAKE_AHEAD_MAX_VALUES ||
        i + 1 == rows->size()) {
      make_ahead(rows, first, i + 1, row_of);
      in_job = 0;
    }
  }
  co_await run([rows](internal::Store& s) { s.put_many(*rows); });
}

async::Task<RecordRef> SQLiteBackend::do_get(std::string id, std::string tenant) {
  co_return co_await run([id = std::move(id), tenant = std::move(tenant)](internal::Store& s) {
    return s.get(id, tenant);
  });
}

async::Task<std::vector<RecordRef>> SQLiteBackend::do_get_batch(std::vector<std::string> ids,
                                                                std::string tenant) {
  co_return co_await run([ids = std::move(ids), tenant = std::move(tenant)](internal::Store& s) {
    return s.get_batch(ids, tenant);
  });
}

async::Task<bool> SQLiteBackend::do_delete(std::string id, std::string tenant) {
  co_return co_await run([id = std::move(id), tenant = std::move(tenant)](internal::Store& s) {
    return s.delete_(id, tenant);
  });
}

async::Task<std::vector<RecordRef>> SQLiteBackend::do_query(QueryOptions options) {
  co_return co_await run(
      [options = std::move(options)](internal::Store& s) { return s.query(options); });
}

async::Task<std::vector<ScoringCandidate>> SQLiteBackend::do_query_candidates(
    QueryOptions options) {
  co_return co_await run(
      [options = std::move(options)](internal::Store& s) { return s.query_candidates(options); });
}

async::Task<std::unique_ptr<CandidateRows>> SQLiteBackend::do_query_candidate_rows(
    QueryOptions options) {
  co_return co_await run([options = std::move(options)](internal::Store& s) {
    return s.query_candidate_rows(options);
  });
}

async::Task<std::int64_t> SQLiteBackend::do_count(std::optional<std::string> tenant) {
  co_return co_await run(
      [tenant = std::move(tenant)](internal::Store& s) { return s.count(tenant); });
}

async::Task<std::vector<RecordRef>> SQLiteBackend::do_entries(std::optional<std::string> tenant) {
  co_return co_await run(
      [tenant = std::move(tenant)](internal::Store& s) { return s.entries(tenant, false); });
}

async::Task<std::vector<RecordRef>> SQLiteBackend::do_relationship_entries(
    std::optional<std::string> tenant) {
  co_return co_await run(
      [tenant = std::move(tenant)](internal::Store& s) { return s.entries(tenant, true); });
}

async::Task<std::int64_t> SQLiteBackend::do_delete_expired(std::optional<std::string> tenant) {
  co_return co_await run(
      [tenant = std::move(tenant)](internal::Store& s) { return s.delete_expired(tenant); });
}

async::Task<std::int64_t> SQLiteBackend::do_clear(std::optional<std::string> tenant) {
  co_return co_await run(
      [tenant = std::move(tenant)](internal::Store& s) { return s.clear(tenant); });
}

async::Task<std::vector<std::string>> SQLiteBackend::do_tenants() {
  co_return co_await run([](internal::Store& s) { return s.tenants(); });
}

async::Task<std::vector<RecordRef>> SQLiteBackend::do_search(std::vector<double> embedding,
                                                             SearchOptions options) {
  co_return co_await run([embedding = std::move(embedding), options = std::move(options)](
                             internal::Store& s) { return s.search(embedding, options); });
}

async::Task<void> SQLiteBackend::do_put_feedback(Feedback feedback, std::string tenant) {
  co_await run([feedback = std::move(feedback), tenant = std::move(tenant)](internal::Store& s) {
    s.put_feedback(feedback, tenant);
  });
}

async::Task<std::vector<Feedback>> SQLiteBackend::do_list_feedback(std::string tenant,
                                                                   FeedbackQuery query) {
  co_return co_await run([tenant = std::move(tenant), query = std::move(query)](
                             internal::Store& s) { return s.list_feedback(tenant, query); });
}

async::Task<void> SQLiteBackend::do_put_scoring_policy(std::string tenant, Value weights) {
  co_await run([tenant = std::move(tenant), weights = std::move(weights)](internal::Store& s) {
    s.put_scoring_policy(tenant, weights);
  });
}

async::Task<std::optional<Value>> SQLiteBackend::do_get_scoring_policy(std::string tenant) {
  co_return co_await run(
      [tenant = std::move(tenant)](internal::Store& s) { return s.get_scoring_policy(tenant); });
}

}  // namespace korvel::memory::backend
