#include "korvel/runtime/workflow/internal/sqlite_claims.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/runtime/workflow/internal/claim_entry.hpp"

namespace korvel::runtime::workflow::internal {

namespace {

using infrastructure::sqlite::StatementCache;
using infrastructure::sqlite::StatementLease;

const std::string kPresentSql =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'workflow_claims'";
const std::string kSelectSql =
    "SELECT status, holder, at, until FROM workflow_claims WHERE workflow_id = ?";
const std::string kWriteSql =
    "INSERT INTO workflow_claims (workflow_id, status, holder, runtime, at, until) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6) ON CONFLICT (workflow_id) DO UPDATE SET status = ?2, holder = ?3, runtime = "
    "?4, at = ?5, until = ?6";
const std::string kRenewSql =
    "UPDATE workflow_claims SET at = ?3, until = ?4 WHERE workflow_id = ?1 AND runtime = ?2";
const std::string kMoveTermSql =
    "UPDATE workflow_claims SET at = ?2, until = ?3 WHERE workflow_id = ?1";
const std::string kForgetSql = "DELETE FROM workflow_claims WHERE workflow_id = ?";

double number_or_zero(const Value& map, const char* key) {
  const Value* entry = host::find_key(map, key);
  return entry != nullptr && entry->is_number() ? entry->get<double>() : 0.0;
}

// `claim`, or null when there is none, without a copy of it.
const Value& claim_or_none(const Value* claim) {
  static const Value none;
  return claim != nullptr ? *claim : none;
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

std::optional<ClaimRow> SqliteClaims::find(StatementCache& statements,
                                           const std::string& workflow_id) {
  if (!present(statements)) return std::nullopt;
  StatementLease select = statements.prepare(kSelectSql);
  select->bind_in_place(1, workflow_id);
  if (!select->step()) return std::nullopt;
  ClaimRow row;
  if (!select->is_null(0)) row.status = std::string(select->text(0));
  if (!select->is_null(1)) {
    const std::string_view holder_text = select->text(1);
    if (holder_text != decoded_text_ || !decoded_holder_.is_object()) {
      Value holder = host::json_loads(holder_text);
      if (!holder.is_object()) {
        throw host::TypeError(fmt::format("workflow_claims.holder of {}: expected dict, got {}",
                                          host::repr_string(workflow_id), host::type_name(holder)));
      }
      // The term's entries are made here, once, so that each copy only sets them.
      holder["at"] = 0.0;
      holder["until"] = 0.0;
      decoded_text_ = holder_text;
      decoded_holder_ = std::move(holder);
    }
    row.claim = decoded_holder_;
    row.claim["at"] = select->real(2);
    row.claim["until"] = select->real(3);
  }
  return row;
}

void SqliteClaims::write(StatementCache& statements, const std::string& workflow_id,
                         const Value& state, const Value* claim, const Value* kept) {
  if (!state.is_object()) {
    // No status to keep: without a record, the store reads the state itself.
    forget(statements, workflow_id);
    return;
  }
  const Value* status = host::find_key(state, "status");
  const Value* text_status = status != nullptr && status->is_string() ? status : nullptr;
  if (kept != nullptr) {
    const Value* kept_status = host::find_key(*kept, "status");
    const Value* kept_claim = host::find_key(*kept, "claim");
    const bool same_status = text_status != nullptr
                                 ? kept_status != nullptr && *kept_status == *text_status
                                 : kept_status == nullptr;
    if (same_status) {
      switch (claim_change(claim_or_none(kept_claim), claim_or_none(claim))) {
        case ClaimChange::none:
          return;
        case ClaimChange::term:
          move_term(statements, workflow_id, number_or_zero(*claim, "at"),
                    number_or_zero(*claim, "until"));
          return;
        case ClaimChange::holder:
          break;
      }
    }
  }
  make(statements);
  StatementLease write = statements.prepare(kWriteSql);
  write->bind_in_place(1, workflow_id);
  bind_text_or_null(*write, 2, text_status);
  std::string holder_text;
  if (claim != nullptr) {
    Value holder = *claim;
    holder.erase("at");
    holder.erase("until");
    holder_text = host::json_dumps(holder);
    write->bind_in_place(3, holder_text);
    bind_text_or_null(*write, 4, host::find_key(*claim, "runtime"));
    write->bind(5, number_or_zero(*claim, "at"));
    write->bind(6, number_or_zero(*claim, "until"));
  } else {
    for (int column = 3; column <= 6; ++column) write->bind_null(column);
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

void SqliteClaims::move_term(StatementCache& statements, const std::string& workflow_id, double at,
                             double until) {
  StatementLease move = statements.prepare(kMoveTermSql);
  move->bind_in_place(1, workflow_id);
  move->bind(2, at);
  move->bind(3, until);
  move->step();
}

void SqliteClaims::forget(StatementCache& statements, const std::string& workflow_id) {
  if (!present(statements)) return;
  StatementLease remove = statements.prepare(kForgetSql);
  remove->bind_in_place(1, workflow_id);
  remove->step();
}

}  // namespace korvel::runtime::workflow::internal
