#include "korvel/runtime/workflow/checkpoint_sqlite.hpp"

#include <sqlite3.h>

#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/infrastructure/sqlite/connection.hpp"
#include "korvel/infrastructure/sqlite/sqlite_error.hpp"
#include "korvel/infrastructure/sqlite/statement_cache.hpp"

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

const std::string kInsertSql =
    "INSERT INTO workflow_checkpoints (checkpoint_id, workflow_id, state_json, created_at) VALUES "
    "(?, ?, ?, ?)";
const std::string kSelectByIdSql =
    "SELECT state_json FROM workflow_checkpoints WHERE checkpoint_id = ?";
const std::string kSelectLatestSql =
    "SELECT state_json, checkpoint_id FROM workflow_checkpoints WHERE workflow_id = ? ORDER BY "
    "rowid DESC LIMIT 1";
// The head of the latest checkpoint: its id, whether its state is null, and its status and claim
// (one JSON list), reading the state's text once and decoding none of the rest.
const std::string kSelectLatestHeadSql =
    "SELECT checkpoint_id, state_json = 'null', json_extract(state_json, '$.status', '$.claim') "
    "FROM workflow_checkpoints WHERE workflow_id = ? ORDER BY rowid DESC LIMIT 1";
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

// The head of the latest checkpoint of `workflow_id` (what a guarded save is handed), or nothing
// (also for a null state).
std::optional<StoredCheckpoint> latest_head_of(StatementCache& statements,
                                               const std::string& workflow_id) {
  StatementLease select = statements.prepare(kSelectLatestHeadSql);
  select->bind_in_place(1, workflow_id);
  if (!select->step() || select->int64(1) != 0) return std::nullopt;
  const Value parts = host::json_loads(select->text(2));
  Value head = Value::object();
  if (parts[0].is_string()) head["status"] = parts[0];
  if (parts[1].is_object()) head["claim"] = parts[1];
  return StoredCheckpoint{.checkpoint_id = std::string(select->text(0)), .state = std::move(head)};
}

}  // namespace

struct SQLiteCheckpointManager::Database {
  std::string path;
  CheckpointIdSource ids;
  // The connection with its statements, each prepared once while the connection stays open.
  std::unique_ptr<StatementCache> open;

  // Inserts a checkpoint of `workflow_id` holding the JSON `text` under a new id; answers the id.
  std::string insert(const std::string& workflow_id, const std::string& text);

  StatementCache& statements() {
    if (!open) {
      open = std::make_unique<StatementCache>(path);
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
  Connection& conn = database_->statements().conn();
  infrastructure::sqlite::Transaction tx(conn);
  conn.exec(kTableSql);
  conn.exec(kIndexSql);
  tx.commit();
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

async::Task<std::string> SQLiteCheckpointManager::save_checkpoint(std::string workflow_id,
                                                                  Value state) {
  co_return co_await worker_.run(
      [database = database_, workflow_id = std::move(workflow_id), state = std::move(state)] {
        // Encoded here, on the store's thread: a large state would otherwise hold up the loop.
        return database->insert(workflow_id, host::json_dumps(state));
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
    StatementLease remove = statements.prepare(kDeleteSql);
    remove->bind_in_place(1, workflow_id);
    remove->step();
    return statements.conn().changes();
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
    const std::optional<StoredCheckpoint> latest = latest_of(statements, workflow_id);
    std::optional<Value> state = claim(latest ? &*latest : nullptr);
    if (!state) return std::nullopt;
    std::string id = database->insert(workflow_id, host::json_dumps(*state));
    tx.commit();
    return StoredCheckpoint{.checkpoint_id = std::move(id), .state = std::move(*state)};
  });
}

async::Task<std::optional<std::string>> SQLiteCheckpointManager::save_guarded(
    std::string workflow_id, Value state, CheckpointGuard admit) {
  co_return co_await worker_.run([database = database_, workflow_id = std::move(workflow_id),
                                  state = std::move(state),
                                  admit = std::move(admit)]() -> std::optional<std::string> {
    std::string text = host::json_dumps(state);
    StatementCache& statements = database->statements();
    // As a claim: the write lock before the read, so no other writer lands between them.
    Transaction tx(statements.conn(), TransactionKind::immediate);
    const std::optional<StoredCheckpoint> head = latest_head_of(statements, workflow_id);
    if (!admit(head ? &*head : nullptr)) return std::nullopt;
    std::string id = database->insert(workflow_id, text);
    tx.commit();
    return id;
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
