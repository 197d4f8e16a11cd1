// The points at which the workflow system is pluggable: the run facade, the graph engine, node
// executors, edge routers, the definition registry and the checkpoint store.
//
// Every operation but the `node_type` and `type` properties is a task. A missing item is an
// absent result, never an error; a failed node is a `NodeOutput` with `success` false. Operations
// with defaults are non-virtual members forwarding to a protected `do_` slot.
//
//   class AlwaysEdge : public korvel::runtime::workflow::WorkflowEdgeInterface {
//    public:
//     std::string_view type() const override { return "always"; }
//     korvel::async::Task<bool> evaluate(const korvel::runtime::workflow::EdgeDefinition&,
//                                        const korvel::runtime::workflow::NodeOutput&,
//                                        const korvel::runtime::workflow::WorkflowContext&)
//                                        override {
//       co_return true;
//     }
//   };
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/generator.hpp"
#include "korvel/async/task.hpp"
#include "korvel/runtime/workflow/contracts.hpp"

namespace korvel::runtime::workflow {

// The run facade: run, stream, start, pause, resume, cancel and inspect runs.
class WorkflowRuntimeInterface {
 public:
  virtual ~WorkflowRuntimeInterface() = default;
  virtual async::Task<WorkflowResult> execute(WorkflowRequest request) = 0;
  virtual async::Task<async::Generator<WorkflowChunk>> stream(WorkflowRequest request) = 0;
  // Begins a run in the background and answers its instance at once.
  async::Task<WorkflowInstance> start(std::string workflow_name, Value input = nullptr) {
    return do_start(std::move(workflow_name), std::move(input));
  }
  virtual async::Task<void> pause(std::string workflow_id) = 0;
  // The result of the resumed run, or nothing.
  async::Task<std::optional<WorkflowResult>> resume(std::string workflow_id,
                                                    Value input = nullptr) {
    return do_resume(std::move(workflow_id), std::move(input));
  }
  virtual async::Task<void> cancel(std::string workflow_id) = 0;
  virtual async::Task<WorkflowStatus> get_status(std::string workflow_id) = 0;
  virtual async::Task<bool> health_check() = 0;

 protected:
  virtual async::Task<WorkflowInstance> do_start(std::string workflow_name, Value input) = 0;
  virtual async::Task<std::optional<WorkflowResult>> do_resume(std::string workflow_id,
                                                               Value input) = 0;
};

// The executor of one workflow graph. The caller keeps the arguments alive until a task ends.
class WorkflowEngineInterface {
 public:
  virtual ~WorkflowEngineInterface() = default;
  virtual async::Task<WorkflowResult> execute_workflow(const WorkflowDefinition& definition,
                                                       WorkflowContext& context) = 0;
  virtual async::Task<NodeOutput> execute_node(const NodeDefinition& node,
                                               WorkflowContext& context) = 0;
  virtual async::Task<bool> route_edge(const EdgeDefinition& edge, const NodeOutput& node_output,
                                       const WorkflowContext& context) = 0;
};

// The executor of one node type. One instance serves every node of its type, possibly several
// at once, so it keeps no per-call state.
class WorkflowNodeInterface {
 public:
  virtual ~WorkflowNodeInterface() = default;
  // The `NodeDefinition::node_type` this executor runs.
  virtual std::string_view node_type() const = 0;
  // The node's output; a failure is `success` false with the message in `error`, not a throw.
  virtual async::Task<NodeOutput> execute(const NodeDefinition& node,
                                          const WorkflowContext& context) = 0;
  // Whether the node may run; false fails it without `execute`.
  virtual async::Task<bool> validate(const NodeDefinition& node) = 0;
};

// The router of one edge type.
class WorkflowEdgeInterface {
 public:
  virtual ~WorkflowEdgeInterface() = default;
  // The edge type served, matched against `EdgeDefinition::edge_type`.
  virtual std::string_view type() const = 0;
  // Whether `edge` fires after its source produced `node_output`. The caller keeps the three
  // arguments alive until the task ends.
  virtual async::Task<bool> evaluate(const EdgeDefinition& edge, const NodeOutput& node_output,
                                     const WorkflowContext& context) = 0;
};

// Filters of `WorkflowRegistryInterface::list_workflows`; `enabled` false lists disabled
// definitions too.
struct ListWorkflowsOptions {
  std::optional<std::string> tag{};
  std::optional<std::string> category{};
  bool enabled = true;
};

// The store of workflow definitions, by name and version; the one registered last under a name
// is its latest.
class WorkflowRegistryInterface {
 public:
  virtual ~WorkflowRegistryInterface() = default;
  virtual async::Task<void> register_(std::shared_ptr<WorkflowDefinition> definition) = 0;
  // The latest definition of `name`, or the one of exactly `version`; null when none.
  async::Task<std::shared_ptr<WorkflowDefinition>> get(
      std::string name, std::optional<std::string> version = std::nullopt) {
    return do_get(std::move(name), std::move(version));
  }
  // One descriptor per registered name, from its latest definition, that passes the filters.
  async::Task<std::vector<WorkflowDescriptor>> list_workflows(ListWorkflowsOptions options = {}) {
    return do_list_workflows(std::move(options));
  }

 protected:
  virtual async::Task<std::shared_ptr<WorkflowDefinition>> do_get(
      std::string name, std::optional<std::string> version) = 0;
  virtual async::Task<std::vector<WorkflowDescriptor>> do_list_workflows(
      ListWorkflowsOptions options) = 0;
};

// One stored checkpoint: its id and the state saved under it.
struct StoredCheckpoint {
  std::string checkpoint_id;
  Value state;
};

// Decides from a run's latest checkpoint (null when the run has none) the state that claims the
// run, or nothing to leave it as it is. It may run on another thread, inside the store's lock: it
// only computes from what it is handed and what it holds. A store may call it more than once for
// one claim (a conditional write that retries when another write landed first calls it again
// with the checkpoint it read anew), so it hands out copies of what it holds, never moves them
// out.
using CheckpointClaim = std::function<std::optional<Value>(const StoredCheckpoint* latest)>;

// Decides from a run's latest checkpoint (null when the run has none) whether a guarded save may
// land on top of it. It is handed the latest checkpoint's id and its state, or of the state at
// least the "status" and "claim" entries (a store may leave the rest out to spare decoding it);
// like a claim, it only computes from what it is handed and what it holds, on any thread, and may
// be called more than once.
using CheckpointGuard = std::function<bool(const StoredCheckpoint* latest)>;

// The store of run checkpoints; the checkpoints of one workflow id accumulate in save order.
//
// Claims. A run still going is claimed by the runtime that continues it: a map (the "claim"
// entry of the states that claims and guards are handed and answer) naming that runtime, with
// the term it holds the run for, `at` to `until` (wall seconds). A claim belongs to the run's
// latest checkpoint: a checkpoint saved on top carries its own claim, or none. The library's
// stores keep it in a record of their own beside the run's checkpoints, written in the same step
// as the checkpoint: the states that claims and guarded saves store carry no "claim" entry (one
// saved by `save_checkpoint` is kept as given, its "claim" entry being its claim), a guarded save
// naming the holder and status the record names, for a term that ends no later, leaves the record
// as it is (for a term that ends later, it moves the record's term alone), and a renewal writes
// the claim alone. A store that does not override the claim
// operations keeps the claim in the state itself, so its renewals save a copy of the state with
// the new term. A run whose checkpoints a build keeping claims in the states saved counts as
// claimed by its latest state's "claim" entry until a save writes the run's record.
//
// A store shared by several runtimes (processes on one file, workers on one server) keeps
// `claim_latest` atomic against every other writer of the store, theirs included: that is how
// only one of them continues a waiting run. It has no default, since none built from the other
// operations can keep another writer out between the read and the save.
class WorkflowCheckpointInterface {
 public:
  virtual ~WorkflowCheckpointInterface() = default;
  // Stores `state` under a new id and answers the id.
  virtual async::Task<std::string> save_checkpoint(std::string workflow_id, Value state) = 0;
  // The state saved under `checkpoint_id`, or nothing.
  virtual async::Task<std::optional<Value>> load_checkpoint(std::string checkpoint_id) = 0;
  // The state saved last for `workflow_id`, or nothing.
  virtual async::Task<std::optional<Value>> load_latest(std::string workflow_id) = 0;
  // Removes the checkpoints of `workflow_id` (and its claim); answers how many there were.
  virtual async::Task<std::int64_t> delete_checkpoints(std::string workflow_id) = 0;
  // In one step no other writer of the store can come between: reads the latest checkpoint of
  // `workflow_id` (as `load_latest` does, with its id and its claim), hands it to `claim`, and
  // saves the state that answers, with its claim, as the run's next checkpoint. Answers that
  // checkpoint as `claim` answered it; nothing, with nothing saved, when `claim` answers nothing.
  // Of two claims on one run, the later is handed the earlier's checkpoint. An error of `claim`
  // reaches the caller, with nothing saved.
  virtual async::Task<std::optional<StoredCheckpoint>> claim_latest(std::string workflow_id,
                                                                    CheckpointClaim claim) = 0;
  // In one step no other writer of the store can come between: hands the latest checkpoint of
  // `workflow_id` to `admit` and, when it answers true, saves `state` (with its claim) as the
  // run's next checkpoint. Answers the new id; nothing, with nothing saved, when `admit` refuses.
  // By default through `claim_latest`; a store overrides it to spare the copy of the state it
  // answers.
  virtual async::Task<std::optional<std::string>> save_guarded(std::string workflow_id, Value state,
                                                               CheckpointGuard admit);
  // In one step no other writer of the store can come between: when the claim of the latest
  // checkpoint of `workflow_id` names the runtime `runtime` (its "runtime" entry), gives it a
  // new term of `lease_seconds` from the store's clock as it decides. Answers the term's new
  // `at`; nothing, with nothing changed, when the run's latest checkpoint is not claimed by that
  // runtime (a store keeping claims beside the states may also answer nothing for a claim only a
  // state carries). By default through `claim_latest`, saving a copy of the latest state with the
  // new term; a store that keeps claims beside the states overrides it to write the claim alone.
  virtual async::Task<std::optional<double>> renew_claim(std::string workflow_id,
                                                         std::string runtime, double lease_seconds);
  // The claim of the latest checkpoint of `workflow_id`, or nothing (no checkpoint, or one that
  // names no holder: a run waiting or ended). By default through `claim_latest`, saving nothing.
  virtual async::Task<std::optional<Value>> load_claim(std::string workflow_id);
};

}  // namespace korvel::runtime::workflow
