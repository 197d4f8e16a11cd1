#include "korvel/memory/backend/postgres/postgres.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/completion.hpp"
#include "korvel/errors/memory.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/infrastructure/postgres/pool.hpp"
#include "korvel/memory/backend/postgres/internal/row_codec.hpp"
#include "korvel/memory/backend/postgres/internal/statements.hpp"
#include "korvel/memory/clock.hpp"

namespace korvel::memory::backend {

namespace pg = korvel::infrastructure::postgres;
using internal::BuiltStatement;

namespace internal {

// A put waiting for a connection; the put that writes it completes `done`.
struct QueuedPut {
  std::vector<pg::Step> steps;
  bool taken = false;
  async::Completion<void> done;
};

}  // namespace internal

namespace {

// Enough to amortise one commit's flush over many puts, few enough to keep a group's
// statement time-out meaningful.
constexpr std::size_t MAX_PUTS_PER_GROUP = 256;

constexpr std::string_view DEADLOCK_DETECTED = "40P01";

// Fails every waiting put of `group` but the writer's own.
void fail_others(const std::vector<std::shared_ptr<internal::QueuedPut>>& group,
                 const std::shared_ptr<internal::QueuedPut>& writer, std::exception_ptr error) {
  for (const auto& queued : group) {
    if (queued != writer) queued->done.fail(error);
  }
}

std::vector<RecordRef> live_refs(std::vector<MemoryRecord> records) {
  std::vector<RecordRef> refs;
  refs.reserve(records.size());
  const host::Timestamp now = memory_now();
  for (auto& record : records) {
    if (record.is_expired(now)) continue;
    refs.push_back(std::make_shared<const MemoryRecord>(std::move(record)));
  }
  return refs;
}

std::vector<RecordRef> all_refs(std::vector<MemoryRecord> records) {
  std::vector<RecordRef> refs;
  refs.reserve(records.size());
  for (auto& record : records)
    refs.push_back(std::make_shared<const MemoryRecord>(std::move(record)));
  return refs;
}

std::int64_t integer_at(const pg::Result& result, int column) {
  return std::stoll(std::string(result.text(0, column)));
}

std::int64_t first_integer(const pg::Result& result) { return integer_at(result, 0); }

// The parameters of a record's vector update: its vector text (NULL without one), tenant, id.
pg::Params vector_params(const MemoryRecord& record) {
  pg::Param vector;
  if (record.embedding && !record.embedding->empty()) {
    vector = internal::vector_literal(*record.embedding);
  }
  return {std::move(vector), record.tenant, record.id};
}

// The steps that write `record`: its row, then its vector when the vector column is in use.
void add_put_steps(std::vector<pg::Step>& steps, const MemoryRecord& record, bool with_vector) {
  steps.push_back({&internal::UPSERT_RECORD, internal::record_params(record)});
  if (with_vector) steps.push_back({&internal::SET_VECTOR, vector_params(record)});
}

// The vector update of `records` (distinct keys) in one statement.
pg::Step set_vectors_step(std::span<const MemoryRecord> records) {
  return {&internal::SET_VECTORS,
          internal::column_arrays(
              3, records.size(), [records](std::size_t at) { return vector_params(records[at]); })};
}

// The steps that write `records`, a statement (and its vector update) per run of records with
// distinct keys: one statement may not touch a row twice, and a key written twice ends as its
// last write, as when each record is written on its own. Each run is written in (tenant, id)
// order, which changes nothing it stores: two batches sharing keys then lock them in one order
// and do not deadlock each other.
void add_put_many_steps(std::vector<pg::Step>& steps, std::span<MemoryRecord> records,
                        bool with_vector) {
  std::set<std::pair<std::string_view, std::string_view>> keys;
  std::size_t start = 0;
  const auto close_run = [&](std::size_t end) {
    const auto run = records.subspan(start, end - start);
    std::ranges::sort(run, {}, [](const MemoryRecord& r) { return std::tie(r.tenant, r.id); });
    steps.push_back({&internal::UPSERT_RECORDS, internal::record_array_params(run)});
    if (with_vector) steps.push_back(set_vectors_step(run));
    keys.clear();
    start = end;
  };
  for (std::size_t at = 0; at < records.size(); ++at) {
    if (!keys.emplace(records[at].tenant, records[at].id).second) {
      close_run(at);
      keys.emplace(records[at].tenant, records[at].id);
    }
  }
  close_run(records.size());
}

// Runs `steps` as one transaction, again each time the server ends it as the victim of a
// deadlock: a victim stored nothing, and the writers it waited for went on.
async::Task<std::vector<pg::Result>> execute_retrying_deadlock(pg::Connection& connection,
                                                               std::vector<pg::Step> steps) {
  while (true) {
    try {
      co_return co_await connection.execute_all(steps);
    } catch (const pg::PostgresError& e) {
      if (e.sqlstate() != DEADLOCK_DETECTED) throw;
    }
  }
}

Feedback decode_feedback(const pg::Result& rows, int row) {
  const auto column = [&rows, row](std::string_view name) {
    const int at = rows.column(name);
    if (at < 0) {
      throw KeyError(fmt::format("memory_feedback row has no column {}", host::repr_string(name)));
    }
    return std::string(rows.text(row, at));
  };
  const std::string metadata = column("metadata_json");
  return Feedback{.id = column("id"),
                  .result_id = column("result_id"),
                  .type = host::parse<FeedbackType>(column("type")),
                  .comment = column("comment"),
                  .timestamp = column("created_at"),
                  .user_id = column("user_id"),
                  .metadata = host::json_loads(metadata.empty() ? "{}" : metadata)};
}

// Whether a failed schema statement was answered by the server with an error of its own, as
// opposed to a connection that broke, a server going down or a time-out. The extension statement
// wraps the server's answer.
bool server_refused(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const pg::PostgresError& e) {
    const std::string& state = e.sqlstate();
    return !state.empty() && !e.connection_lost() && !state.starts_with("57");
  } catch (const RuntimeError& e) {
    try {
      std::rethrow_if_nested(e);
    } catch (...) {
      return server_refused(std::current_exception());
    }
    return false;
  } catch (...) {
    return false;
  }
}

}  // namespace

PostgresBackend::PostgresBackend(std::string dsn, PostgresOptions options)
    : dsn_(std::move(dsn)), options_(options) {}

PostgresBackend::~PostgresBackend() = default;

void PostgresBackend::close() {
  if (!pool_) return;
  pool_->close();
  pool_.reset();
}

async::Task<std::shared_ptr<pg::Pool>> PostgresBackend::pool() {
  if (pool_) co_return pool_;
  auto held = co_await first_use_->scoped();
  if (pool_) co_return pool_;
  auto pool = std::make_shared<pg::Pool>(
      dsn_, pg::PoolOptions{.max_connections = options_.max_connections,
                            .connect_timeout_ms = options_.connect_timeout_ms,
                            .acquire_timeout_ms = options_.acquire_timeout_ms,
                            .statement_timeout_ms = options_.statement_timeout_ms});
  // A pool that cannot connect is not kept: the next operation tries again.
  pg::Lease lease = co_await pool->acquire();
  try {
    co_await ensure_tables(*lease);
  } catch (const async::CancelledError&) {
    throw;  // unfinished: the next operation runs the schema again
  } catch (...) {
    // A statement the server refused leaves the schema as far as it got, and it is not run again
    // until close. A schema run that lost its connection or timed out never finished: it runs
    // again on the next operation, or the backend would stay without its tables for good.
    if (server_refused(std::current_exception())) pool_ = pool;
    throw;
  }
  pool_ = pool;
  co_return pool_;
}

// Each statement commits on its own, behind the schema lock: another process creating the same
// tables waits, or is waited for, and then finds them.
async::Task<void> PostgresBackend::ensure_tables(pg::Connection& connection) {
  const auto locked = [&connection](const pg::Statement& statement) {
    return connection.execute_all({{&internal::SCHEMA_LOCK}, {&statement}});
  };
  for (const auto& statement : internal::SCHEMA_STATEMENTS) co_await locked(statement);
  if (!options_.enable_pgvector) co_return;
  try {
    co_await locked(internal::CREATE_VECTOR_EXTENSION);
  } catch (const std::exception& e) {
    std::throw_with_nested(RuntimeError(fmt::format(
        "pgvector requested but the 'vector' extension could not be enabled: {}. Install "
        "pgvector on the PostgreSQL server or construct PostgresBackend with "
        "enable_pgvector=False.",
        e.what())));
  }
  const pg::Statement vector_column = internal::add_vector_column(options_.vector_size);
  co_await locked(vector_column);
}

async::Task<void> PostgresBackend::do_put(MemoryRecord record) {
  auto pool = co_await this->pool();
  auto mine = std::make_shared<internal::QueuedPut>();
  add_put_steps(mine->steps, record, options_.enable_pgvector);
  queued_puts_.push_back(mine);
  std::optional<pg::Lease> lease;
  std::exception_ptr acquire_error;
  try {
    lease.emplace(co_await pool->acquire());
  } catch (const async::CancelledError&) {
    if (!mine->taken) std::erase(queued_puts_, mine);
    throw;
  } catch (...) {
    acquire_error = std::current_exception();
  }
  if (mine->taken) {
    // Another put is writing this one in its group.
    lease.reset();
    co_await mine->done;
    co_return;
  }
  if (acquire_error) {
    std::erase(queued_puts_, mine);
    std::rethrow_exception(acquire_error);
  }
  std::vector<std::shared_ptr<internal::QueuedPut>> group;
  std::vector<pg::Step> steps;
  for (auto& queued : queued_puts_) {
    if (group.size() == MAX_PUTS_PER_GROUP && queued != mine) continue;
    queued->taken = true;
    group.push_back(queued);
  }
  std::erase_if(queued_puts_, [](const auto& queued) { return queued->taken; });
  if (group.size() == 1) {
    co_await (*lease)->execute_all(std::move(mine->steps));
    co_return;
  }
  for (const auto& queued : group) {
    steps.insert(steps.end(), queued->steps.begin(), queued->steps.end());
  }
  std::exception_ptr group_error;
  try {
    co_await (*lease)->execute_all(std::move(steps));
  } catch (const async::CancelledError&) {
    fail_others(group, mine,
                std::make_exception_ptr(pg::PostgresError(
                    "the write holding this record was cancelled before it ended; "
                    "the record may or may not be stored",
                    "57014")));
    throw;
  } catch (...) {
    group_error = std::current_exception();
  }
  if (!group_error) {
    for (const auto& queued : group) {
      if (queued != mine) queued->done.complete();
    }
    co_return;
  }
  if (!(*lease)->usable()) {
    fail_others(group, mine, group_error);
    std::rethrow_exception(group_error);
  }
  // Nothing of the group was stored: each record again on its own, so a refusal fails only its
  // own put.
  std::exception_ptr my_error;
  for (const auto& queued : group) {
    try {
      co_await (*lease)->execute_all(std::move(queued->steps));
      if (queued != mine) queued->done.complete();
    } catch (const async::CancelledError&) {
      fail_others(group, mine, group_error);
      throw;
    } catch (...) {
      if (queued == mine) {
        my_error = std::current_exception();
      } else {
        queued->done.fail(std::current_exception());
      }
    }
  }
  if (my_error) std::rethrow_exception(my_error);
}

async::Task<void> PostgresBackend::do_put_many(std::vector<MemoryRecord> records) {
  if (records.empty()) co_return;
  auto pool = co_await this->pool();
  std::vector<pg::Step> steps;
  add_put_many_steps(steps, records, options_.enable_pgvector);
  pg::Lease lease = co_await pool->acquire();
  co_await execute_retrying_deadlock(*lease, std::move(steps));
}

async::Task<void> PostgresBackend::do_put_within_quota(MemoryRecord record,
                                                       std::int64_t max_records) {
  auto pool = co_await this->pool();
  pg::Params params = internal::record_params(record);
  params.emplace_back(std::to_string(max_records));
  pg::Lease lease = co_await pool->acquire();
  params.emplace_back(internal::timestamp_param(memory_now()));
  std::vector<pg::Step> steps;
  steps.push_back({&internal::LOCK_TENANT_QUOTA, {record.tenant}});
  steps.push_back({&internal::UPSERT_RECORD_WITHIN_QUOTA, std::move(params)});
  if (options_.enable_pgvector) {
    steps.push_back({&internal::SET_VECTOR_WITHIN_QUOTA, vector_params(record)});
  }
  const std::vector<pg::Result> results = co_await lease->execute_all(std::move(steps));
  const pg::Result& counted = results[1];
  if (integer_at(counted, 1) == 0) {
    throw errors::MemoryQuotaError(record.tenant, max_records, first_integer(counted));
  }
}

async::Task<RecordRef> PostgresBackend::do_get(std::string id, std::string tenant) {
  auto pool = co_await this->pool();
  pg::Result rows;
  {
    pg::Lease lease = co_await pool->acquire();
    rows = co_await lease->execute(internal::GET_RECORD, {std::move(id), std::move(tenant)});
  }
  auto found = live_refs(internal::decode_records(rows));
  co_return found.empty() ? nullptr : found.front();
}

async::Task<std::vector<RecordRef>> PostgresBackend::do_get_batch(std::vector<std::string> ids,
                                                                  std::string tenant) {
  auto pool = co_await this->pool();
  pg::Result rows;
  {
    pg::Lease lease = co_await pool->acquire();
    rows = co_await lease->execute(internal::GET_BATCH,
                                   {internal::text_array(ids), std::move(tenant)});
  }
  co_return live_refs(internal::decode_records(rows));
}

async::Task<bool> PostgresBackend::do_delete(std::string id, std::string tenant) {
  auto pool = co_await this->pool();
  pg::Lease lease = co_await pool->acquire();
  pg::Result done =
      co_await lease->execute(internal::DELETE_RECORD, {std::move(id), std::move(tenant)});
  co_return done.affected_rows() == 1;
}

async::Task<std::vector<RecordRef>> PostgresBackend::do_query(QueryOptions options) {
  auto pool = co_await this->pool();
  pg::Result rows;
  {
    pg::Lease lease = co_await pool->acquire();
    // The clock is read once a connection is at hand, so rows that lapsed while the read waited
    // for one are not read as live.
    BuiltStatement built = internal::query_statement(options, memory_now());
    const pg::Statement statement{.text = std::move(built.text)};
    rows = co_await lease->execute(statement, std::move(built.params));
  }
  co_return live_refs(internal::decode_records(rows));
}

async::Task<std::int64_t> PostgresBackend::do_count(std::optional<std::string> tenant) {
  auto pool = co_await this->pool();
  pg::Lease lease = co_await pool->acquire();
  // Read once a connection is at hand: records that lapsed while the count waited for one are not
  // counted as live.
  const std::string now = internal::timestamp_param(memory_now());
  pg::Result rows = tenant ? co_await lease->execute(internal::COUNT_LIVE, {*tenant, now})
                           : co_await lease->execute(internal::COUNT_LIVE_ALL, {now});
  co_return first_integer(rows);
}

async::Task<std::vector<RecordRef>> PostgresBackend::do_entries(std::optional<std::string> tenant) {
  auto pool = co_await this->pool();
  pg::Result rows;
  {
    pg::Lease lease = co_await pool->acquire();
    if (tenant) {
      rows = co_await lease->execute(internal::ENTRIES, {*tenant});
    } else {
      rows = co_await lease->execute(internal::ENTRIES_ALL);
    }
  }
  co_return all_refs(internal::decode_records(rows));
}

async::Task<std::int64_t> PostgresBackend::do_delete_expired(std::optional<std::string> tenant) {
  auto pool = co_await this->pool();
  pg::Lease lease = co_await pool->acquire();
  // Read once a connection is at hand, as a count reads it.
  const std::string now = internal::timestamp_param(memory_now());
  pg::Step sweep = tenant ? pg::Step{&internal::DELETE_EXPIRED, {now, *tenant}}
                          : pg::Step{&internal::DELETE_EXPIRED_ALL, {now}};
  const auto done = co_await execute_retrying_deadlock(*lease, {std::move(sweep)});
  co_return done.front().affected_rows();
}

async::Task<std::int64_t> PostgresBackend::do_clear(std::optional<std::string> tenant) {
  auto pool = co_await this->pool();
  pg::Lease lease = co_await pool->acquire();
  pg::Step clear = tenant ? pg::Step{&internal::CLEAR, {*tenant}} : pg::Step{&internal::CLEAR_ALL};
  const auto done = co_await execute_retrying_deadlock(*lease, {std::move(clear)});
  co_return done.front().affected_rows();
}

async::Task<std::vector<std::string>> PostgresBackend::do_tenants() {
  auto pool = co_await this->pool();
  pg::Lease lease = co_await pool->acquire();
  pg::Result rows = co_await lease->execute(internal::TENANTS);
  std::vector<std::string> tenants;
  for (int row = 0; row < rows.rows(); ++row) tenants.emplace_back(rows.text(row, 0));
  co_return tenants;
}

async::Task<std::vector<RecordRef>> PostgresBackend::do_search(std::vector<double> embedding,
                                                               SearchOptions options) {
  auto pool = co_await this->pool();
  pg::Result rows;
  {
    pg::Lease lease = co_await pool->acquire();
    // As a query reads it: once a connection is at hand.
    BuiltStatement built =
        internal::search_statement(internal::vector_literal(embedding), options, memory_now());
    const pg::Statement statement{.text = std::move(built.text)};
    rows = co_await lease->execute(statement, std::move(built.params));
  }
  co_return live_refs(internal::decode_records(rows));
}

async::Task<void> PostgresBackend::do_put_feedback(Feedback feedback, std::string tenant) {
  auto pool = co_await this->pool();
  pg::Params params{feedback.id,
                    feedback.result_id,
                    tenant,
                    feedback.user_id,
                    host::to_string(feedback.type),
                    feedback.comment,
                    feedback.timestamp,
                    host::json_dumps(feedback.metadata)};
  pg::Lease lease = co_await pool->acquire();
  pg::Result done = co_await lease->execute(internal::PUT_FEEDBACK, std::move(params));
  if (done.affected_rows() == 0) {
    throw ValueError(
        fmt::format("feedback {} is stored under another tenant", host::repr_string(feedback.id)));
  }
}

async::Task<std::vector<Feedback>> PostgresBackend::do_list_feedback(std::string tenant,
                                                                     FeedbackQuery query) {
  auto pool = co_await this->pool();
  BuiltStatement built = internal::list_feedback_statement(std::move(tenant), query);
  const pg::Statement statement{.text = std::move(built.text)};
  pg::Result rows;
  {
    pg::Lease lease = co_await pool->acquire();
    rows = co_await lease->execute(statement, std::move(built.params));
  }
  std::vector<Feedback> feedback;
  feedback.reserve(static_cast<std::size_t>(rows.rows()));
  for (int row = 0; row < rows.rows(); ++row) feedback.push_back(decode_feedback(rows, row));
  co_return feedback;
}

async::Task<void> PostgresBackend::do_put_scoring_policy(std::string tenant, Value weights) {
  auto pool = co_await this->pool();
  pg::Params params{std::move(tenant), host::json_dumps(weights), memory_now_text()};
  pg::Lease lease = co_await pool->acquire();
  co_await lease->execute(internal::PUT_POLICY, std::move(params));
}

async::Task<std::optional<Value>> PostgresBackend::do_get_scoring_policy(std::string tenant) {
  auto pool = co_await this->pool();
  pg::Result rows;
  {
    pg::Lease lease = co_await pool->acquire();
    rows = co_await lease->execute(internal::GET_POLICY, {std::move(tenant)});
  }
  if (rows.rows() == 0) co_return std::nullopt;
  co_return host::json_loads(rows.text(0, 0));
}

}  // namespace korvel::memory::backend
