#include "korvel/memory/backend/sqlite/sqlite.hpp"

#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/event_loop.hpp"
#include "korvel/async/to_thread.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/memory/backend/sqlite/internal/store.hpp"

namespace korvel::memory::backend {
namespace {

// Hands the lock back on the loop when the last holder (the worker's body) lets go of it.
class LockRelease {
 public:
  LockRelease(async::EventLoop& loop, std::shared_ptr<async::Lock> lock)
      : loop_(loop), lock_(std::move(lock)) {}
  ~LockRelease() {
    loop_.call_soon_threadsafe([lock = std::move(lock_)] { lock->release(); });
  }
  LockRelease(const LockRelease&) = delete;
  LockRelease& operator=(const LockRelease&) = delete;

 private:
  async::EventLoop& loop_;
  std::shared_ptr<async::Lock> lock_;
};

}  // namespace

SQLiteBackend::SQLiteBackend(std::string path, SQLiteOptions options) {
  if (options.max_cached_vectors && *options.max_cached_vectors < 0) {
    throw ValueError("max_cached_vectors must be >= 0 or absent");
  }
  store_ = std::make_shared<internal::Store>(std::move(path), options.max_cached_vectors);
}

SQLiteBackend::~SQLiteBackend() = default;

void SQLiteBackend::close() { store_->close(); }

template <class Body>
async::Task<std::invoke_result_t<Body&, internal::Store&>> SQLiteBackend::run(Body body) {
  co_await lock_->acquire();
  auto release = std::make_unique<LockRelease>(async::current_loop(), lock_);
  co_return co_await async::to_thread([store = store_, release = std::move(release),
                                       body = std::move(body)]() mutable { return body(*store); });
}

async::Task<void> SQLiteBackend::do_put(MemoryRecord record) {
  auto pending = std::make_shared<internal::PendingPut>(internal::PendingPut{std::move(record)});
  queued_puts_.push_back(pending);
  try {
    co_await lock_->acquire();
  } catch (const async::CancelledError&) {
    // A put cancelled before any body took it is not written.
    std::erase(queued_puts_, pending);
    throw;
  }
  if (pending->done) {
    // An earlier put wrote this one in its transaction.
    lock_->release();
  } else {
    std::vector<std::shared_ptr<internal::PendingPut>> batch(queued_puts_.begin(),
                                                             queued_puts_.end());
    queued_puts_.clear();
    auto release = std::make_unique<LockRelease>(async::current_loop(), lock_);
    co_await async::to_thread([store = store_, release = std::move(release),
                               batch = std::move(batch)]() { store->put_batch(batch); });
  }
  if (pending->error) std::rethrow_exception(pending->error);
}

async::Task<void> SQLiteBackend::do_put_many(std::vector<MemoryRecord> records) {
  co_await run([records = std::move(records)](internal::Store& s) { s.put_many(records); });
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
