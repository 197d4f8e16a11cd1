#include "korvel/runtime/workflow/checkpoint_sqlite.hpp"

#include <sqlite3.h>

#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/infrastructure/sqlite/connection.hpp"
#include "korvel/infrastructure/sqlite/sqlite_error.hpp"

namespace korvel::runtime::workflow {
namespace {

using infrastructure::sqlite::Connection;
using infrastructure::sqlite::SqliteError;
using infrastructure::sqlite::Statement;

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

constexpr int kIdAttempts = 5;

std::optional<Value> decoded(Statement& select) {
  if (!select.step()) return std::nullopt;
  Value state = host::json_loads(select.text(0));
  if (state.is_null()) return std::nullopt;
  return state;
}

}  // namespace

struct SQLiteCheckpointManager::Database {
  std::string path;
  CheckpointIdSource ids;
  std::unique_ptr<Connection> conn;

  Connection& connection() {
    if (!conn) {
      conn = std::make_unique<Connection>(path);
      if (path != ":memory:" && !path.empty()) {
        // Each completed node saves a checkpoint: WAL with NORMAL sync avoids an fsync per save.
        conn->exec("PRAGMA journal_mode=WAL");
        conn->exec("PRAGMA synchronous=NORMAL");
      }
    }
    return *conn;
  }
};

SQLiteCheckpointManager::SQLiteCheckpointManager(std::string path, CheckpointIdSource ids)
    : database_(std::make_shared<Database>()) {
  database_->path = std::move(path);
  database_->ids = std::move(ids);
  Connection& conn = database_->connection();
  infrastructure::sqlite::Transaction tx(conn);
  conn.exec(kTableSql);
  conn.exec(kIndexSql);
  tx.commit();
}

SQLiteCheckpointManager::~SQLiteCheckpointManager() { close(); }

void SQLiteCheckpointManager::close() {
  auto idle = worker_.exclusive();
  database_->conn.reset();
}

async::Task<std::string> SQLiteCheckpointManager::save_checkpoint(std::string workflow_id,
                                                                  Value state) {
  std::string text = host::json_dumps(state);
  co_return co_await worker_.run([database = database_, workflow_id = std::move(workflow_id),
                                  text = std::move(text)] {
    Connection& conn = database->connection();
    // 32 random bits clash near 10^5 saves: a stored id is drawn again, not reported.
    for (int attempt = 1;; ++attempt) {
      std::string id = database->ids();
      Statement insert(conn,
                       "INSERT INTO workflow_checkpoints (checkpoint_id, workflow_id, state_json, "
                       "created_at) VALUES (?, ?, ?, ?)");
      insert.bind(1, id);
      insert.bind(2, workflow_id);
      insert.bind(3, text);
      insert.bind(4, host::now_utc().epoch_seconds());
      try {
        insert.step();
        return id;
      } catch (const SqliteError& e) {
        if (e.extended_code() != SQLITE_CONSTRAINT_PRIMARYKEY || attempt == kIdAttempts) throw;
      }
    }
  });
}

async::Task<std::optional<Value>> SQLiteCheckpointManager::load_checkpoint(
    std::string checkpoint_id) {
  co_return co_await worker_.run([database = database_, checkpoint_id = std::move(checkpoint_id)] {
    Statement select(database->connection(),
                     "SELECT state_json FROM workflow_checkpoints WHERE checkpoint_id = ?");
    select.bind(1, checkpoint_id);
    return decoded(select);
  });
}

async::Task<std::optional<Value>> SQLiteCheckpointManager::load_latest(std::string workflow_id) {
  co_return co_await worker_.run([database = database_, workflow_id = std::move(workflow_id)] {
    Statement select(database->connection(),
                     "SELECT state_json FROM workflow_checkpoints WHERE workflow_id = ? ORDER BY "
                     "rowid DESC LIMIT 1");
    select.bind(1, workflow_id);
    return decoded(select);
  });
}

async::Task<std::int64_t> SQLiteCheckpointManager::delete_checkpoints(std::string workflow_id) {
  co_return co_await worker_.run([database = database_, workflow_id = std::move(workflow_id)] {
    Connection& conn = database->connection();
    Statement remove(conn, "DELETE FROM workflow_checkpoints WHERE workflow_id = ?");
    remove.bind(1, workflow_id);
    remove.step();
    return conn.changes();
  });
}

async::Task<std::vector<std::string>> SQLiteCheckpointManager::list_checkpoints(
    std::string workflow_id) {
  co_return co_await worker_.run([database = database_, workflow_id = std::move(workflow_id)] {
    Statement select(database->connection(),
                     "SELECT checkpoint_id FROM workflow_checkpoints WHERE workflow_id = ? ORDER "
                     "BY rowid");
    select.bind(1, workflow_id);
    std::vector<std::string> ids;
    while (select.step()) ids.emplace_back(select.text(0));
    return ids;
  });
}

}  // namespace korvel::runtime::workflow
