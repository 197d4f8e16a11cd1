// Checkpoints of workflow runs: the state map that records how far a run has got, and the
// in-memory checkpoint store.
//
// `checkpoint_state` writes eleven keys (ids, status text, input, node outputs, channels, visits,
// waiting nodes, times); `instance_from_state` rebuilds an instance from them. Stores keep the
// states they are given by value and answer copies, so no caller's handle changes a stored
// checkpoint.
//
//   using namespace korvel::runtime::workflow;
//   WorkflowInstance instance{.workflow_id = "run-1", .workflow_name = "etl",
//                             .workflow_version = "1", .status = WorkflowStatus::WAITING};
//   InMemoryCheckpointManager store;
//   std::string id = co_await store.save_checkpoint("run-1", checkpoint_state(instance));
//   std::optional<korvel::Value> latest = co_await store.load_latest("run-1");
//   WorkflowInstance resumed = instance_from_state(*latest);
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/runtime/workflow/contracts.hpp"
#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::runtime::workflow {

// The checkpoint state of `instance`. Raises TypeError when its input, channels or a node output
// is not a map, or its "waiting_nodes" metadata is not a list.
Value checkpoint_state(const WorkflowInstance& instance);

// The instance a checkpoint state records; node states, context, checkpoint id, completion time
// and error are left unset, and metadata holds only "waiting_nodes". Raises KeyError for a
// missing required key, ValueError for an unknown status and TypeError for a value of the wrong
// kind.
WorkflowInstance instance_from_state(const Value& state);

// Draws checkpoint ids: "cp_" and 8 lower-case hexadecimal digits by default.
using CheckpointIdSource = std::function<std::string()>;

// The default id source: "cp_" and the first 8 digits of a random UUID.
std::string new_checkpoint_id();

// Checkpoints in process memory, lost with the store. Runtimes on one loop may share one; each
// operation runs without suspending, so `claim_latest` is atomic among them. The claim of each
// run's latest checkpoint is kept in a map beside the checkpoints, not in the stored state.
class InMemoryCheckpointManager : public WorkflowCheckpointInterface {
 public:
  // `ids` draws checkpoint ids; an id already stored is drawn again.
  explicit InMemoryCheckpointManager(CheckpointIdSource ids = new_checkpoint_id);

  async::Task<std::string> save_checkpoint(std::string workflow_id, Value state) override;
  async::Task<std::optional<Value>> load_checkpoint(std::string checkpoint_id) override;
  async::Task<std::optional<Value>> load_latest(std::string workflow_id) override;
  async::Task<std::int64_t> delete_checkpoints(std::string workflow_id) override;
  async::Task<std::optional<StoredCheckpoint>> claim_latest(std::string workflow_id,
                                                            CheckpointClaim claim) override;
  async::Task<std::optional<std::string>> save_guarded(std::string workflow_id, Value state,
                                                       CheckpointGuard admit) override;
  // Renews the claim in its record, saving no checkpoint.
  async::Task<std::optional<double>> renew_claim(std::string workflow_id, std::string runtime,
                                                 double lease_seconds) override;
  async::Task<std::optional<Value>> load_claim(std::string workflow_id) override;
  // The checkpoint ids of `workflow_id`, oldest first.
  async::Task<std::vector<std::string>> list_checkpoints(std::string workflow_id);

 private:
  // Stores `state` under a new id, with `claim` (null: none) in the run's claim record, and
  // answers the id. `keep_same`: a record naming the same holder and status is kept as it is.
  std::string store(const std::string& workflow_id, Value state, Value claim, bool keep_same);
  // Makes the checkpoint `id` of `state` the one the run's claim record names, with `claim`.
  void record_claim(const std::string& workflow_id, const std::string& id, const Value& state,
                    Value claim, bool keep_same);
  // The latest checkpoint of `workflow_id` as stored, or null (also for a null state).
  const StoredCheckpoint* latest(const std::string& workflow_id) const;
  // The claim record of `workflow_id`: its latest checkpoint's id, and the "status" and "claim"
  // the record was last written with; null when the run has none, or its latest state is no map.
  StoredCheckpoint* claim_record(const std::string& workflow_id);
  // The latest checkpoint of `workflow_id` with its claim, as claims are handed it.
  std::optional<StoredCheckpoint> claimed_latest(const std::string& workflow_id);
  // Stores `state` as a claim or a guarded save does: its claim goes to the run's record.
  std::string store_claimed(const std::string& workflow_id, Value state, bool keep_same);

  CheckpointIdSource ids_;
  host::OrderedMap<std::string, StoredCheckpoint> checkpoints_;
  host::OrderedMap<std::string, std::vector<std::string>> by_workflow_;
  // Run id to the claim record of its latest checkpoint.
  host::TextHashMap<StoredCheckpoint> claims_;
};

}  // namespace korvel::runtime::workflow
