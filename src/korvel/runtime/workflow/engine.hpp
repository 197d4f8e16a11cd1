// The workflow engine: runs one definition as an edge-driven queue of node batches, with a
// time-out and retries per node, channel writes, visit limits, pause and cancellation between
// batches, and an event per step.
//
// A node runs when it has no incoming edge (at the start) or when an edge leaving a node that has
// just produced an output fires towards it; nodes that become ready together run concurrently as
// one batch. Node failures are results, not errors: a failed node is counted, reported and routed
// (a failure edge may handle it), and the run ends FAILED only when some failure fired no edge.
//
//   using namespace korvel::runtime::workflow;
//   WorkflowEngine engine({.node_executors = {{"tool", std::make_shared<MyToolNode>()}}});
//   auto context = std::make_shared<WorkflowContext>(
//       WorkflowContext{.workflow_id = "run-1", .workflow_name = definition.name});
//   auto control = std::make_shared<WorkflowControl>();
//   WorkflowResult result = co_await engine.execute_workflow(
//       definition, context,
//       {.control = control, .on_event = [](const WorkflowChunk& chunk) ->
//       korvel::async::Task<void> {
//          std::cout << chunk.event_type << "\n";
//          co_return;
//        }});
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/async/event.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/runtime/workflow/contracts.hpp"
#include "korvel/runtime/workflow/interfaces.hpp"

namespace korvel::runtime::workflow {

// Receives one event of a run; awaited in the emitting task before the run goes on. An error it
// raises reaches the operation that emitted the event. An empty function delivers nothing.
using EventCallback = std::function<async::Task<void>(const WorkflowChunk&)>;

// Hands `chunk` itself to `on_event` and awaits it; does nothing when `on_event` is empty. Nothing
// is caught. The caller keeps both arguments alive until the task ends.
async::Task<void> emit(const EventCallback& on_event, const WorkflowChunk& chunk);

// The pause and cancel handle of one run. The engine looks at it only between batches, so a
// running node is never interrupted by it. Loop-thread only.
class WorkflowControl {
 public:
  WorkflowControl() { resume_.set(); }
  WorkflowControl(const WorkflowControl&) = delete;
  WorkflowControl& operator=(const WorkflowControl&) = delete;

  // True while the run may not start its next batch.
  bool paused() const noexcept { return !resume_.is_set(); }
  // True once `cancel` was called; never reset.
  bool cancelled() const noexcept { return cancelled_; }
  // Holds the run before its next batch (also after `cancel`: the run then waits for `resume`).
  void pause() noexcept { resume_.clear(); }
  // Lets the run go on; wakes a run waiting in `wait_if_paused`.
  void resume() { resume_.set(); }
  // Makes the run end CANCELLED before its next batch; wakes a paused run.
  void cancel() {
    cancelled_ = true;
    resume_.set();
  }
  // Returns once the run may go on (at once when it is not paused). The control must outlive the
  // task.
  async::Task<void> wait_if_paused() { return resume_.wait(); }

 private:
  async::Event resume_;
  bool cancelled_ = false;
};

// Executors by the node type they serve, routers by the edge type they serve.
using NodeExecutorMap = host::OrderedMap<std::string, std::shared_ptr<WorkflowNodeInterface>>;
using EdgeRouterMap = host::OrderedMap<std::string, std::shared_ptr<WorkflowEdgeInterface>>;

struct EngineOptions {
  // Copied into the engine; `register_executor` adds to the engine's copy only.
  NodeExecutorMap node_executors{};
  // Absent: one SuccessEdge, FailureEdge and ConditionEdge of the engine's own. Given: used as it
  // is, so it must hold every router the workflows need (an edge type without a router fires
  // exactly when its source node succeeded).
  std::optional<EdgeRouterMap> edge_routers{};
  // The largest batch when a definition sets no bound of its own; absent, 0 or negative: no bound.
  std::optional<std::int64_t> max_concurrency{};
};

// What one `execute_workflow` call may add to the definition and the context.
struct WorkflowRunOptions {
  // Consulted before every batch: a paused run waits, a cancelled one ends CANCELLED.
  std::shared_ptr<WorkflowControl> control{};
  // Node name to the output map of a node completed by an earlier run of the same workflow
  // (names that are no node of the definition are ignored): those nodes count as completed and
  // their edges fire again. Null or empty: a fresh run.
  Value resume_from{};
  // Visit counts of the resumed nodes (a resumed node missing here counts 1).
  host::OrderedMap<std::string, std::int64_t> resume_visits{};
  // Where an earlier run of the workflow stood when it was cut off: the context's extension
  // "_frontier" as that run's latest completion left it. Given, the run goes on from exactly
  // there (the rest of the batch first, then the queue; every node keeps its count from
  // `resume_visits`, so a node that failed or waited is not run again) instead of firing the
  // resumed nodes' edges again. Null: the continuation of a run that ended waiting.
  Value resume_frontier{};
  // Receives every event of the run.
  EventCallback on_event{};
  // Awaited as each node starts, before its executor runs (each node of a batch in its own task,
  // after the batch's "node.started" events), and again before each retry of a node, and nowhere
  // else: where the caller keeps current what a long run needs between nodes and attempts that
  // give the loop no turn, or stops the run (a budget spent, a deadline passed). An error it
  // raises as a node starts keeps that node from running and leaves the run once the nodes of
  // the batch that did start have finished, so every node that ran has its writes applied, its
  // edges routed and its completion delivered; one it raises before a retry fails that node, as
  // one of the event callback's on "node.retrying" does.
  // Empty: the `before_node` of the run inside whose node this run was started (a sub-workflow's
  // child run), if any, so that the nodes of nested runs keep the outer run's current too.
  std::function<async::Task<void>()> before_node{};
};

// Runs workflow definitions on the executors and routers it holds. Loop-thread only; one engine
// may run many workflows at once.
class WorkflowEngine {
 public:
  explicit WorkflowEngine(EngineOptions options = {});

  // Runs `definition` to its end over the one live `context` (shared with every executor and the
  // caller; the engine writes its channels, variables, node outputs, the extension "_visits", the
  // live visit counts, and, when an event callback is given, the extension "_frontier" while the
  // run goes on: where it stood at its latest "node.completed" event). A node's channel writes are
  // applied and its edges routed before its "node.completed" event, so a checkpoint taken on that
  // event holds all of it. Definition faults (a node with dependencies, an unregistered channel
  // reducer, two nodes of one name) and an exhausted `max_total_visits` are FAILED results with
  // a `WorkflowError`. Errors raised by the event callback, an edge router, a channel reducer or
  // the resolution of a node's writes leave the call unchanged; so does a cancellation of the
  // calling task, which cancels the running nodes and awaits their end. A CancelledError a node
  // ends with while nobody cancels the calling task is that node's failure. The caller
  // keeps `definition` alive until the task ends.
  async::Task<WorkflowResult> execute_workflow(const WorkflowDefinition& definition,
                                               std::shared_ptr<WorkflowContext> context,
                                               WorkflowRunOptions options = {});

  // Runs one node through the executor of its type: validates it, then attempts it under its
  // `timeout` (seconds) with the retries and back-off of its `retry_policy` (keys `max_retries`,
  // `initial_delay_ms`, `multiplier`, `max_delay_ms`), emitting "node.retrying" before each
  // back-off. Every failure of the node is a failed output (an error the executor raises
  // included, and a CancelledError it ends with while nobody cancels the calling task: its
  // message, or "CancelledError" when it has none, is the error); an error raised by
  // `validate`, by the event callback or by a policy value that does not convert (ValueError,
  // TypeError) leaves the call, and so does a cancellation of the calling task. Under a non-empty
  // policy a non-waiting output's metadata gets "retries", the retries performed. Called inside a
  // node of a run (a map's element), it first awaits that run's `before_node`, as the run's own
  // nodes do, and again before each retry. The caller keeps `node` and `context` alive until the
  // task ends.
  async::Task<NodeOutput> execute_node(const NodeDefinition& node, const WorkflowContext& context,
                                       EventCallback on_event = {});

  // Whether `edge` fires for its source's `node_output`: the router of its `edge_type` decides,
  // or, without one, the output's success. A router's error leaves the call. The caller keeps the
  // arguments alive until the task ends.
  async::Task<bool> route_edge(const EdgeDefinition& edge, const NodeOutput& node_output,
                               const WorkflowContext& context);

  // Files `executor` under its `node_type`, replacing an earlier one. TypeError for null.
  void register_executor(std::shared_ptr<WorkflowNodeInterface> executor);

  // Whether an executor is filed under `node_type`.
  bool has_executor(std::string_view node_type) const;

 private:
  // execute_node over a callback the caller keeps alive; the run's `hook` and `check` (null or
  // empty: none) are awaited again before each further attempt, and the check before its
  // "node.retrying" event.
  async::Task<NodeOutput> attempts(const NodeDefinition& node, const WorkflowContext& context,
                                   const EventCallback& on_event,
                                   const std::function<async::Task<void>()>* hook,
                                   const std::function<async::Task<void>()>* check);
  // One node of a run, in its own task when it belongs to a batch: the check, the hook, then the
  // attempts. An error of the hook goes to `stopped` (given when there is a hook), and the node
  // does not start.
  async::Task<NodeOutput> run_node(const NodeDefinition& node, const WorkflowContext& context,
                                   NodeState& state, const EventCallback& on_event,
                                   const std::function<async::Task<void>()>* hook,
                                   const std::function<async::Task<void>()>* check,
                                   std::exception_ptr* stopped);
  async::Task<NodeOutput> attempt(WorkflowNodeInterface& executor, const NodeDefinition& node,
                                  const WorkflowContext& context);

  NodeExecutorMap node_executors_;
  EdgeRouterMap edge_routers_;
  std::optional<std::int64_t> max_concurrency_;
};

}  // namespace korvel::runtime::workflow
