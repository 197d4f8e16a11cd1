// The claims of the runs of one SQLite checkpoint file: the table `workflow_claims`, one row per
// run beside its checkpoints, holding the claim of the run's latest checkpoint (holder, runtime,
// term) and a status of it, which a guarded save compares. A row is written in the transaction
// that saves a checkpoint naming another holder or status (a claim, a plain save, a run's end);
// a node's save naming the same ones leaves it, or moves its term alone when the save renews the
// claim, and a renewal updates the term alone.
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

// A run's claim record: the status of the checkpoint it was written with (null when none), and
// the claim (null when it names no holder).
struct ClaimRow {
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
  // The record of `workflow_id`; nothing when the run has none (its checkpoints were saved by a
  // build that kept claims in the states). TypeError for a stored holder that is no map.
  std::optional<ClaimRow> find(infrastructure::sqlite::StatementCache& statements,
                               const std::string& workflow_id);
  // Makes `claim` (null: none) and the status of `state`, the run's next checkpoint, the record
  // of `workflow_id`; unless `kept` (the record as read: its "status" and "claim" entries) names
  // the same holder and status, which stays as it is, term included, or has its term alone
  // moved when `claim` holds it for a term that ends later. A state that is no map leaves no
  // record.
  void write(infrastructure::sqlite::StatementCache& statements, const std::string& workflow_id,
             const Value& state, const Value* claim, const Value* kept = nullptr);
  // Gives the claim of `workflow_id` the term `at` to `until` while it names `runtime`; answers
  // whether it did.
  bool renew(infrastructure::sqlite::StatementCache& statements, const std::string& workflow_id,
             const std::string& runtime, double at, double until);
  // Removes the record of `workflow_id`.
  void forget(infrastructure::sqlite::StatementCache& statements, const std::string& workflow_id);

 private:
  // Gives the record of `workflow_id` the term `at` to `until`, whatever it names.
  void move_term(infrastructure::sqlite::StatementCache& statements, const std::string& workflow_id,
                 double at, double until);

  bool present_;
  bool made_ = false;  // made by this connection in a transaction that may not have ended
  // The holder `find` decoded last and its stored text: the saves of a run read the same holder
  // time after time, and its text alone tells whether the decoding still holds.
  std::string decoded_text_;
  Value decoded_holder_{};
};

}  // namespace korvel::runtime::workflow::internal
