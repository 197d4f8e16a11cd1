// The claims of the runs of one SQLite checkpoint file: the table `workflow_claims`, one row per
// run beside its checkpoints, holding the claim of the run's latest checkpoint (holder, runtime,
// term) and what a guarded save compares (that checkpoint's id and status). Each row is written in
// the transaction that saves its checkpoint; a renewal updates the term alone.
//
// A file written by a build that kept claims in the states has no such table until a connection
// that could take the write lock made it: until then every read answers no record, and each write
// makes the table first, inside its own transaction. None of these is thread-safe: they run on
// the store's thread, inside the caller's transaction where they write.
#pragma once

#include <optional>
#include <string>

#include "korvel/host/value.hpp"
#include "korvel/infrastructure/sqlite/statement_cache.hpp"

namespace korvel::runtime::workflow::internal {

// A run's claim record: the checkpoint it belongs to, that checkpoint's status (null when none),
// and its claim (null when it names no holder).
struct ClaimRow {
  std::string checkpoint_id{};
  Value status{};
  Value claim{};
};

class SqliteClaims {
 public:
  // The statement that creates the table when missing.
  static const char* const kCreateSql;

  // `present`: whether the file is known to hold the table.
  explicit SqliteClaims(bool present) : present_(present) {}

  // Whether the file holds the table (another connection may have made it since).
  bool present(infrastructure::sqlite::StatementCache& statements);
  // Makes the table when missing, inside the write transaction under way.
  void make(infrastructure::sqlite::StatementCache& statements);
  // The record of `workflow_id` while it belongs to the run's latest checkpoint `latest_id`;
  // nothing when the run has none, or a checkpoint saved without one (by a build that kept claims
  // in the states, or another writer of the table) made it stale. TypeError for a stored holder
  // that is no map.
  std::optional<ClaimRow> current(infrastructure::sqlite::StatementCache& statements,
                                  const std::string& workflow_id, const std::string& latest_id);
  // Makes the checkpoint `checkpoint_id` of `workflow_id`, holding `state`, the one the run's
  // record belongs to, with `claim` (null: none). A state that is no map leaves no record.
  void write(infrastructure::sqlite::StatementCache& statements, const std::string& workflow_id,
             const std::string& checkpoint_id, const Value& state, const Value* claim);
  // Gives the claim of `workflow_id` the term `at` to `until` while it names `runtime` and
  // belongs to the run's latest checkpoint; answers whether it did.
  bool renew(infrastructure::sqlite::StatementCache& statements, const std::string& workflow_id,
             const std::string& runtime, double at, double until);
  // Removes the record of `workflow_id`.
  void forget(infrastructure::sqlite::StatementCache& statements, const std::string& workflow_id);

 private:
  bool present_;
  bool made_ = false;  // made by this connection in a transaction that may not have ended
};

}  // namespace korvel::runtime::workflow::internal
