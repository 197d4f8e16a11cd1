// The durable checkpoint store: one SQLite row per saved state, as JSON text, in the table
// `workflow_checkpoints` of a file or, by default, a private in-memory database. The claim of each
// run's latest checkpoint is a row of its own in `workflow_claims` (holder, runtime, term, and the
// status a guarded save compares), written in the same transaction as a checkpoint that changes
// it; a renewal updates that row alone.
//
// Statement work runs on a thread of the store's own, one body at a time; only the JSON
// encoding of a save runs on the caller's thread. After `close`, the next operation opens the
// database again (on ":memory:" that is a new, empty database without the table), and reads the
// file found there as it would at construction: one without the claims table (a build that kept
// claims in the states) has it made by its first write.
//
//   korvel::runtime::workflow::SQLiteCheckpointManager store("checkpoints.db");
//   std::string id = co_await store.save_checkpoint("run-1", korvel::Value{{"step", 1}});
//   std::optional<korvel::Value> latest = co_await store.load_latest("run-1");
//   store.close();
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/infrastructure/sqlite/serial_worker.hpp"
#include "korvel/runtime/workflow/checkpoint.hpp"
#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::runtime::workflow {

class SQLiteCheckpointManager : public WorkflowCheckpointInterface {
 public:
  // Opens `path` and creates the table and its index when missing; SqliteError when it cannot.
  // `ids` draws checkpoint ids; an id already stored is drawn again, up to five times.
  explicit SQLiteCheckpointManager(std::string path = ":memory:",
                                   CheckpointIdSource ids = new_checkpoint_id);
  ~SQLiteCheckpointManager() override;

  // Raises the JSON writer's error, before any database work, for a state JSON cannot hold. The
  // state is stored as given; the claim it carries, if any, goes to the claim record too.
  async::Task<std::string> save_checkpoint(std::string workflow_id, Value state) override;
  async::Task<std::optional<Value>> load_checkpoint(std::string checkpoint_id) override;
  // The state saved last (by insertion order, whatever the clock said).
  async::Task<std::optional<Value>> load_latest(std::string workflow_id) override;
  async::Task<std::int64_t> delete_checkpoints(std::string workflow_id) override;
  // Reads, calls `claim` and saves in one write transaction taken before the read (`BEGIN
  // IMMEDIATE`): another connection's claim or save on the file waits until it commits. `claim`
  // runs on the store's thread.
  async::Task<std::optional<StoredCheckpoint>> claim_latest(std::string workflow_id,
                                                            CheckpointClaim claim) override;
  // As a claim, in one write transaction taken before the read; the guard is handed the latest
  // checkpoint's id and the "status" and "claim" of the run's claim record (of the checkpoint's
  // state for a run with no record yet, whose checkpoints a build keeping claims in the states
  // saved). A save naming the record's holder and status writes the checkpoint row alone, and
  // the record's term too (one UPDATE) when its claim's term ends later.
  async::Task<std::optional<std::string>> save_guarded(std::string workflow_id, Value state,
                                                       CheckpointGuard admit) override;
  // One UPDATE of the claim record, in a write transaction (`BEGIN IMMEDIATE`); the term counts
  // from the store's clock once it holds the write lock. A claim only a state carries (a run with
  // no record yet) is not renewed.
  async::Task<std::optional<double>> renew_claim(std::string workflow_id, std::string runtime,
                                                 double lease_seconds) override;
  async::Task<std::optional<Value>> load_claim(std::string workflow_id) override;
  // The checkpoint ids of `workflow_id`, oldest first.
  async::Task<std::vector<std::string>> list_checkpoints(std::string workflow_id);
  // The ids of the runs that have checkpoints, the one saved to last first: what a host looks
  // through after a crash for runs to take over.
  async::Task<std::vector<std::string>> list_runs();
  // Waits for the running body, then closes the connection; a no-op when closed.
  void close();

 private:
  struct Database;
  std::shared_ptr<Database> database_;  // shared with bodies, which may outlive the store
  infrastructure::sqlite::SerialWorker worker_;
};

}  // namespace korvel::runtime::workflow
