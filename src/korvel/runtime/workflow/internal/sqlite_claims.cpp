#include "korvel/runtime/workflow/internal/sqlite_claims.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"

namespace korvel::runtime::workflow::internal {

namespace {

using infrastructure::sqlite::StatementCache;
using infrastructure::sqlite::StatementLease;

const std::string kPresentSql =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'workflow_claims'";
const std::string kSelectSql =
    "SELECT checkpoint_id, status, holder, at, until FROM workflow_claims WHERE workflow_id = ?";
const std::string kWriteSql =
    "INSERT INTO workflow_claims (workflow_id, checkpoint_id, status, holder, runtime, at, until) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (workflow_id) DO UPDATE SET checkpoint_id = "
    "?2, status = ?3, holder = ?4, runtime = ?5, at = ?6, until = ?7";
// Only while the record belongs to the run's latest checkpoint.
const std::string kRenewSql =
    "UPDATE workflow_claims SET at = ?3, until = ?4 WHERE workflow_id = ?1 AND runtime = ?2 AND "
    "checkpoint_id = (SELECT checkpoint_id FROM workflow_checkpoints WHERE workflow_id = ?1 "
    "ORDER BY rowid DESC LIMIT 1)";
const std::string kForgetSql = "DELETE FROM workflow_claims WHERE workflow_id = ?";

double number_or_zero(const Value& map, const char* key) {
  const Value* entry = host::find_key(map, key);
  return entry != nullptr && entry->is_number() ? entry->get<double>() : 0.0;
}

void bind_text_or_null(infrastructure::sqlite::Statement& statement, int index, const Value* text) {
  if (text != nullptr && text->is_string()) {
    statement.bind_in_place(index, text->get_ref<const std::string&>());
  } else {
    statement.bind_null(index);
  }
}

}  // namespace

// The holder is the claim's map without its term, as JSON; the term is `at` and `until`, which a
// renewal moves; `runtime` is the holder's "runtime" entry, which a renewal matches.
const char* const SqliteClaims::kCreateSql = R"(
            CREATE TABLE IF NOT EXISTS workflow_claims (
                workflow_id TEXT PRIMARY KEY,
                checkpoint_id TEXT NOT NULL,
                status TEXT,
                holder TEXT,
                runtime TEXT,
                at REAL,
                until REAL
            ) WITHOUT ROWID
        )";

bool SqliteClaims::present(StatementCache& statements) {
  if (present_) return true;
  StatementLease count = statements.prepare(kPresentSql);
  const bool found = count->step() && count->int64(0) > 0;
  // A table this connection made in a transaction still under way may yet be rolled back.
  if (!made_ || sqlite3_get_autocommit(statements.conn().handle()) != 0) {
    made_ = false;
    present_ = found;
  }
  return found;
}

void SqliteClaims::make(StatementCache& statements) {
  if (present(statements)) return;
  statements.conn().exec(kCreateSql);
  made_ = true;
}

std::optional<ClaimRow> SqliteClaims::current(StatementCache& statements,
                                              const std::string& workflow_id,
                                              const std::string& latest_id) {
  if (!present(statements)) return std::nullopt;
  StatementLease select = statements.prepare(kSelectSql);
  select->bind_in_place(1, workflow_id);
  if (!select->step() || select->text(0) != latest_id) return std::nullopt;
  ClaimRow row{.checkpoint_id = latest_id};
  if (!select->is_null(1)) row.status = std::string(select->text(1));
  if (!select->is_null(2)) {
    row.claim = host::json_loads(select->text(2));
    if (!row.claim.is_object()) {
      throw host::TypeError(fmt::format("workflow_claims.holder of {}: expected dict, got {}",
                                        host::repr_string(workflow_id),
                                        host::type_name(row.claim)));
    }
    row.claim["at"] = select->real(3);
    row.claim["until"] = select->real(4);
  }
  return row;
}

void SqliteClaims::write(StatementCache& statements, const std::string& workflow_id,
                         const std::string& checkpoint_id, const Value& state, const Value* claim) {
  make(statements);
  if (!state.is_object()) {
    // No status to keep: without a record, the store reads the state itself.
    forget(statements, workflow_id);
    return;
  }
  StatementLease write = statements.prepare(kWriteSql);
  write->bind_in_place(1, workflow_id);
  write->bind_in_place(2, checkpoint_id);
  bind_text_or_null(*write, 3, host::find_key(state, "status"));
  std::string holder_text;
  if (claim != nullptr) {
    Value holder = *claim;
    holder.erase("at");
    holder.erase("until");
    holder_text = host::json_dumps(holder);
    write->bind_in_place(4, holder_text);
    bind_text_or_null(*write, 5, host::find_key(*claim, "runtime"));
    write->bind(6, number_or_zero(*claim, "at"));
    write->bind(7, number_or_zero(*claim, "until"));
  } else {
    for (int column = 4; column <= 7; ++column) write->bind_null(column);
  }
  write->step();
}

bool SqliteClaims::renew(StatementCache& statements, const std::string& workflow_id,
                         const std::string& runtime, double at, double until) {
  if (!present(statements)) return false;
  StatementLease renew = statements.prepare(kRenewSql);
  renew->bind_in_place(1, workflow_id);
  renew->bind_in_place(2, runtime);
  renew->bind(3, at);
  renew->bind(4, until);
  renew->step();
  return statements.conn().changes() > 0;
}

void SqliteClaims::forget(StatementCache& statements, const std::string& workflow_id) {
  if (!present(statements)) return;
  StatementLease remove = statements.prepare(kForgetSql);
  remove->bind_in_place(1, workflow_id);
  remove->step();
}

}  // namespace korvel::runtime::workflow::internal
