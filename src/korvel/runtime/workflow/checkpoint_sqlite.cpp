#include "korvel/runtime/workflow/checkpoint_sqlite.hpp"

#include <sqlite3.h>

#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/infrastructure/sqlite/connection.hpp"
#include "korvel/infrastructure/sqlite/sqlite_error.hpp"
#include "korvel/infrastructure/sqlite/statement_cache.hpp"
#include "korvel/runtime/workflow/internal/claim_entry.hpp"
#include "korvel/runtime/workflow/internal/sqlite_claims.hpp"

namespace korvel::runtime::workflow {
namespace {

using infrastructure::sqlite::Connection;
using infrastructure::sqlite::SqliteError;
using infrastructure::sqlite::Statement;
using infrastructure::sqlite::StatementCache;
using infrastructure::sqlite::StatementLease;
using infrastructure::sqlite::Transaction;
using infrastructure::sqlite::TransactionKind;

constexpr const char* kTableSql = R"(
            CREATE TABLE IF NOT EXISTS workflow_checkpoints (
                checkpoint_id TEXT PRIMARY KEY,
                workflow_id TEXT NOT NULL,
                state_json TEXT NOT NULL,
                created_at REAL NOT NULL
            )
        )";
constexpr const char* kIndexSql =
    "CREATE INDEX IF NOT EXISTS idx_workflow_checkpoints_workflow ON "
    "workflow_checkpoints(workflow_id)";
const std::string kSchemaSql =
    "SELECT name FROM sqlite_master WHERE name IN ('workflow_checkpoints', "
    "'idx_workflow_checkpoints_workflow', 'workflow_claims')";

const std::string kInsertSql =
    "INSERT INTO workflow_checkpoints (checkpoint_id, workflow_id, state_json, created_at) VALUES "
    "(?, ?, ?, ?)";
const std::string kSelectByIdSql =
    "SELECT state_json FROM workflow_checkpoints WHERE checkpoint_id = ?";
const std::string kSelectLatestSql =
    "SELECT state_json, checkpoint_id FROM workflow_checkpoints WHERE workflow_id = ? ORDER BY "
    "rowid DESC LIMIT 1";
const std::string kSelectLatestIdSql =
    "SELECT checkpoint_id FROM workflow_checkpoints WHERE workflow_id = ? ORDER BY rowid DESC "
    "LIMIT 1";
// The head of a latest checkpoint of a run without a claim record (its checkpoints saved by a
// build that kept claims in the states): whether its state is null, and its status and claim (one
// JSON list), read from its state.
const std::string kSelectStateHeadSql =
    "SELECT state_json = 'null', json_extract(state_json, '$.status', '$.claim') FROM "
    "workflow_checkpoints WHERE checkpoint_id = ?";
const std::string kDeleteSql = "DELETE FROM workflow_checkpoints WHERE workflow_id = ?";
const std::string kListSql =
    "SELECT checkpoint_id FROM workflow_checkpoints WHERE workflow_id = ? ORDER BY rowid";
const std::string kListRunsSql =
    "SELECT workflow_id FROM workflow_checkpoints GROUP BY workflow_id ORDER BY MAX(rowid) DESC";

constexpr int kIdAttempts = 5;

// SQLite fails the switch to WAL at once, without waiting on the busy handler, while another
// connection holds the file's lock (two workers opening one new file together): it is tried
// again here for as long as any other statement would wait for that lock.
void switch_to_wal(Connection& conn) {
  for (int waited_ms = 0;; waited_ms += sqlite3_sleep(1)) {
    try {
      conn.exec("PRAGMA journal_mode=WAL");
      return;
    } catch (const SqliteError& e) {
      if (e.code() != SQLITE_BUSY || waited_ms >= infrastructure::sqlite::kBusyTimeoutMs) throw;
    }
  }
}

std::optional<Value> decoded(Statement& select) {
  if (!select.step()) return std::nullopt;
  Value state = host::json_loads(select.text(0));
  if (state.is_null()) return std::nullopt;
  return state;
}

// The latest checkpoint of `workflow_id` with its id, or nothing (also for a null state).
std::optional<StoredCheckpoint> latest_of(StatementCache& statements,
                                          const std::string& workflow_id) {
  StatementLease select = statements.prepare(kSelectLatestSql);
  select->bind_in_place(1, workflow_id);
  std::optional<Value> state = decoded(*select);
  if (!state) return std::nullopt;
  return StoredCheckpoint{.checkpoint_id = std::string(select->text(1)),
                          .state = std::move(*state)};
}

std::optional<std::string> latest_id_of(StatementCache& statements,
                                        const std::string& workflow_id) {
  StatementLease select = statements.prepare(kSelectLatestIdSql);
  select->bind_in_place(1, workflow_id);
  if (!select->step()) return std::nullopt;
  return std::string(select->text(0));
}

// The head of the latest checkpoint of `workflow_id` (what a guarded save is handed: its id,
// status and claim), or nothing (also for a null state), with the run's claim record when it has
// one: the head is read from the record then, else from the checkpoint's state (a file of a build
// that kept claims in the states).
struct LatestHead {
  StoredCheckpoint head;
  bool from_record = false;
};

std::optional<LatestHead> latest_head_of(StatementCache& statements, internal::SqliteClaims& claims,
                                         const std::string& workflow_id) {
  std::optional<std::string> latest_id = latest_id_of(statements, workflow_id);
  if (!latest_id) return std::nullopt;
  LatestHead latest{.head = {.checkpoint_id = std::move(*latest_id), .state = Value::object()}};
  Value& head = latest.head.state;
  if (std::optional<internal::ClaimRow> record = claims.find(statements, workflow_id)) {
    if (!record->status.is_null()) head["status"] = std::move(record->status);
    if (!record->claim.is_null()) head["claim"] = std::move(record->claim);
    latest.from_record = true;
    return latest;
  }
  StatementLease select = statements.prepare(kSelectStateHeadSql);
  select->bind_in_place(1, latest.head.checkpoint_id);
  if (!select->step() || select->int64(0) != 0) return std::nullopt;
  const Value parts = host::json_loads(select->text(1));
  if (parts[0].is_string()) head["status"] = parts[0];
  if (parts[1].is_object()) head["claim"] = parts[1];
  return latest;
}

// The latest checkpoint of `workflow_id` with its claim, as claims are handed it, or nothing
// (also for a null state).
std::optional<StoredCheckpoint> claimed_latest_of(StatementCache& statements,
                                                  internal::SqliteClaims& claims,
                                                  const std::string& workflow_id) {
  std::optional<StoredCheckpoint> latest = latest_of(statements, workflow_id);
  if (!latest) return std::nullopt;
  if (std::optional<internal::ClaimRow> record = claims.find(statements, workflow_id)) {
    if (record->claim.is_null()) {
      latest->state.erase("claim");
    } else {
      latest->state["claim"] = std::move(record->claim);
    }
  }
  return latest;
}

}  // namespace

struct SQLiteCheckpointManager::Database {
  std::string path;
  CheckpointIdSource ids;
  // The connection with its statements, each prepared once while the connection stays open.
  std::unique_ptr<StatementCache> open;
  // The claim records; the table is known present once the schema is made or found on the open
  // connection. What a connection knew goes with it: the file at the path may have been replaced
  // (a backup restored) by the time it is opened again.
  internal::SqliteClaims claims{false};

  // Inserts a checkpoint of `workflow_id` holding the JSON `text` under a new id; answers the id.
  std::string insert(const std::string& workflow_id, const std::string& text);
  // Inserts `state` as the run's next checkpoint, with `claim` (null: none) in the run's claim
  // record; answers the id.
  std::string insert_claimed(const std::string& workflow_id, const Value& state,
                             const Value* claim);

  StatementCache& statements() {
    if (!open) {
      open = std::make_unique<StatementCache>(path);
      claims = internal::SqliteClaims(false);
      if (path != ":memory:" && !path.empty()) {
        // Each completed node saves a checkpoint: WAL with NORMAL sync avoids an fsync per save.
        switch_to_wal(open->conn());
        open->conn().exec("PRAGMA synchronous=NORMAL");
      }
    }
    return *open;
  }
};

SQLiteCheckpointManager::SQLiteCheckpointManager(std::string path, CheckpointIdSource ids)
    : database_(std::make_shared<Database>()) {
  database_->path = std::move(path);
  database_->ids = std::move(ids);
  StatementCache& statements = database_->statements();
  bool has_table = false;
  int found = 0;
  {
    StatementLease schema = statements.prepare(kSchemaSql);
    while (schema->step()) {
      ++found;
      has_table = has_table || schema->text(0) == "workflow_checkpoints";
    }
  }
  if (found == 3) {
    database_->claims = internal::SqliteClaims(true);
    return;
  }
  // Made under the write lock, taken before the schema is read again: a deferred transaction that
  // read first would fail at once, as busy, beside another connection's writes.
  Connection& conn = statements.conn();
  try {
    Transaction tx(conn, TransactionKind::immediate);
    conn.exec(kTableSql);
    conn.exec(kIndexSql);
    conn.exec(internal::SqliteClaims::kCreateSql);
    tx.commit();
  } catch (const SqliteError& error) {
    // A file of a build without the claims table, whose lock another writer holds past the busy
    // time-out (a long transaction), or that this process may only read: it opens as it is, and
    // its first write makes the table (or raises that it cannot write).
    if (!has_table || (error.code() != SQLITE_BUSY && error.code() != SQLITE_READONLY)) throw;
    return;
  }
  database_->claims = internal::SqliteClaims(true);
}

SQLiteCheckpointManager::~SQLiteCheckpointManager() { close(); }

void SQLiteCheckpointManager::close() {
  worker_.close([database = database_] { database->open.reset(); });
}

std::string SQLiteCheckpointManager::Database::insert(const std::string& workflow_id,
                                                      const std::string& text) {
  StatementCache& cache = statements();
  // 32 random bits clash near 10^5 saves: a stored id is drawn again, not reported.
  for (int attempt = 1;; ++attempt) {
    std::string id = ids();
    StatementLease insert = cache.prepare(kInsertSql);
    insert->bind_in_place(1, id);
    insert->bind_in_place(2, workflow_id);
    insert->bind_in_place(3, text);
    insert->bind(4, host::now_utc().epoch_seconds());
    try {
      insert->step();
      return id;
    } catch (const SqliteError& e) {
      if (e.extended_code() != SQLITE_CONSTRAINT_PRIMARYKEY || attempt == kIdAttempts) throw;
    }
  }
}

std::string SQLiteCheckpointManager::Database::insert_claimed(const std::string& workflow_id,
                                                              const Value& state,
                                                              const Value* claim) {
  std::string id = insert(workflow_id, host::json_dumps(state));
  claims.write(statements(), workflow_id, state, claim);
  return id;
}

async::Task<std::string> SQLiteCheckpointManager::save_checkpoint(std::string workflow_id,
                                                                  Value state) {
  co_return co_await worker_.run(
      [database = database_, workflow_id = std::move(workflow_id), state = std::move(state)] {
        // Encoded here, on the store's thread: a large state would otherwise hold up the loop.
        const std::string text = host::json_dumps(state);
        StatementCache& statements = database->statements();
        // The state is kept as given; the claim it carries, if any, is its checkpoint's claim.
        Transaction tx(statements.conn(), TransactionKind::immediate);
        std::string id = database->insert(workflow_id, text);
        database->claims.write(statements, workflow_id, state, internal::claim_in(state));
        tx.commit();
        return id;
      });
}

async::Task<std::optional<Value>> SQLiteCheckpointManager::load_checkpoint(
    std::string checkpoint_id) {
  co_return co_await worker_.run([database = database_, checkpoint_id = std::move(checkpoint_id)] {
    StatementLease select = database->statements().prepare(kSelectByIdSql);
    select->bind_in_place(1, checkpoint_id);
    return decoded(*select);
  });
}

async::Task<std::optional<Value>> SQLiteCheckpointManager::load_latest(std::string workflow_id) {
  co_return co_await worker_.run(
      [database = database_, workflow_id = std::move(workflow_id)]() -> std::optional<Value> {
        std::optional<StoredCheckpoint> found = latest_of(database->statements(), workflow_id);
        if (!found) return std::nullopt;
        return std::move(found->state);
      });
}

async::Task<std::int64_t> SQLiteCheckpointManager::delete_checkpoints(std::string workflow_id) {
  co_return co_await worker_.run([database = database_, workflow_id = std::move(workflow_id)] {
    StatementCache& statements = database->statements();
    Transaction tx(statements.conn(), TransactionKind::immediate);
    std::int64_t removed = 0;
    {
      StatementLease remove = statements.prepare(kDeleteSql);
      remove->bind_in_place(1, workflow_id);
      remove->step();
      removed = statements.conn().changes();
    }
    database->claims.forget(statements, workflow_id);
    tx.commit();
    return removed;
  });
}

async::Task<std::optional<StoredCheckpoint>> SQLiteCheckpointManager::claim_latest(
    std::string workflow_id, CheckpointClaim claim) {
  co_return co_await worker_.run([database = database_, workflow_id = std::move(workflow_id),
                                  claim = std::move(claim)]() -> std::optional<StoredCheckpoint> {
    StatementCache& statements = database->statements();
    // The write lock is taken before the read, so that another connection's claim waits
    // and then reads this one's checkpoint: under a deferred transaction both could read
    // the same latest one, and the later writer would fail instead of declining.
    Transaction tx(statements.conn(), TransactionKind::immediate);
    const std::optional<StoredCheckpoint> latest =
        claimed_latest_of(statements, database->claims, workflow_id);
    std::optional<Value> state = claim(latest ? &*latest : nullptr);
    if (!state) return std::nullopt;
    Value claimed = internal::take_claim(*state);
    std::string id =
        database->insert_claimed(workflow_id, *state, claimed.is_null() ? nullptr : &claimed);
    tx.commit();
    if (!claimed.is_null()) (*state)["claim"] = std::move(claimed);
    return StoredCheckpoint{.checkpoint_id = std::move(id), .state = std::move(*state)};
  });
}

async::Task<std::optional<std::string>> SQLiteCheckpointManager::save_guarded(
    std::string workflow_id, Value state, CheckpointGuard admit) {
  co_return co_await worker_.run(
      [database = database_, workflow_id = std::move(workflow_id), state = std::move(state),
       admit = std::move(admit)]() mutable -> std::optional<std::string> {
        const Value claim = internal::take_claim(state);
        // Encoded before the write lock is taken: a large state would otherwise hold up other
        // writers.
        const std::string text = host::json_dumps(state);
        StatementCache& statements = database->statements();
        // As a claim: the write lock before the read, so no other writer lands between them.
        Transaction tx(statements.conn(), TransactionKind::immediate);
        const std::optional<LatestHead> latest =
            latest_head_of(statements, database->claims, workflow_id);
        if (!admit(latest ? &latest->head : nullptr)) return std::nullopt;
        std::string id = database->insert(workflow_id, text);
        // A node's save naming the record's holder and status leaves the record as it is, or
        // moves its term alone when the save renews the claim.
        database->claims.write(statements, workflow_id, state, claim.is_null() ? nullptr : &claim,
                               latest && latest->from_record ? &latest->head.state : nullptr);
        tx.commit();
        return id;
      });
}

async::Task<std::optional<double>> SQLiteCheckpointManager::renew_claim(std::string workflow_id,
                                                                        std::string runtime,
                                                                        double lease_seconds) {
  co_return co_await worker_.run([database = database_, workflow_id = std::move(workflow_id),
                                  runtime = std::move(runtime),
                                  lease_seconds]() -> std::optional<double> {
    StatementCache& statements = database->statements();
    Transaction tx(statements.conn(), TransactionKind::immediate);
    // Read under the write lock: the term counts from the moment the store decides.
    const double now = host::now_utc().epoch_seconds();
    if (!database->claims.renew(statements, workflow_id, runtime, now, now + lease_seconds)) {
      return std::nullopt;
    }
    tx.commit();
    return now;
  });
}

async::Task<std::optional<Value>> SQLiteCheckpointManager::load_claim(std::string workflow_id) {
  co_return co_await worker_.run(
      [database = database_, workflow_id = std::move(workflow_id)]() -> std::optional<Value> {
        StatementCache& statements = database->statements();
        // One read transaction: the latest checkpoint and the record of one stored state.
        Transaction tx(statements.conn());
        const std::optional<LatestHead> latest =
            latest_head_of(statements, database->claims, workflow_id);
        const Value* claim = latest ? internal::claim_in(latest->head.state) : nullptr;
        if (claim == nullptr) return std::nullopt;
        return *claim;
      });
}

async::Task<std::vector<std::string>> SQLiteCheckpointManager::list_checkpoints(
    std::string workflow_id) {
  co_return co_await worker_.run([database = database_, workflow_id = std::move(workflow_id)] {
    StatementLease select = database->statements().prepare(kListSql);
    select->bind_in_place(1, workflow_id);
    std::vector<std::string> ids;
    while (select->step()) ids.emplace_back(select->text(0));
    return ids;
  });
}

async::Task<std::vector<std::string>> SQLiteCheckpointManager::list_runs() {
  co_return co_await worker_.run([database = database_] {
    StatementLease select = database->statements().prepare(kListRunsSql);
    std::vector<std::string> ids;
    while (select->step()) ids.emplace_back(select->text(0));
    return ids;
  });
}

}  // namespace korvel::runtime::workflow
