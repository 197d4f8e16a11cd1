#include "korvel/runtime/workflow/engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/async/cancellation_reason.hpp"
#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/event_loop.hpp"
#include "korvel/async/gather.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/number_text.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/runtime/workflow/channels.hpp"
#include "korvel/runtime/workflow/edges.hpp"
#include "korvel/runtime/workflow/internal/run_frontier.hpp"
#include "korvel/runtime/workflow/internal/run_graph.hpp"
#include "korvel/runtime/workflow/internal/run_hooks.hpp"
#include "korvel/runtime/workflow/references.hpp"
#include "korvel/runtime/workflow/state_machine.hpp"

namespace korvel::runtime::workflow {

namespace {

double wall_seconds() { return host::now_utc().epoch_seconds(); }

using internal::RunStep;

// Hands `chunk` to `on_event` as `emit` does, first doing what the run's `check` has to do then.
async::Task<void> emit_checked(const RunStep* check, const EventCallback& on_event,
                               const WorkflowChunk& chunk) {
  if (!on_event) co_return;
  if (async::Task<void> work = internal::step_work(check)) co_await std::move(work);
  co_await on_event(chunk);
}

// start_checked once there is something to await: `checking`, the check's work, first.
async::Task<void> start_under(const RunStep* hook, const RunStep* check, async::Task<void> checking,
                              std::exception_ptr* stopped) {
  if (checking) co_await std::move(checking);
  const async::CancelMark mark;
  try {
    async::Task<void> work = internal::step_work(hook);
    if (!work) co_return;
    co_await std::move(work);
  } catch (const async::CancelledError&) {
    if (stopped == nullptr || mark.caller_cancelled()) throw;
    *stopped = std::current_exception();
    co_return;
  } catch (...) {
    if (stopped == nullptr) throw;
    *stopped = std::current_exception();
    co_return;
  }
  if (async::Task<void> again = internal::step_work(check)) co_await std::move(again);
}

// What to await as a node or one of its attempts starts: the run's check, then its hook and,
// when the hook did something, the check once more, so that the executor starts under what the
// check keeps. An empty task when neither has anything to do. An error of the hook goes to
// `stopped` when given, else it is raised.
async::Task<void> start_checked(const RunStep* hook, const RunStep* check,
                                std::exception_ptr* stopped = nullptr) {
  async::Task<void> checking = internal::step_work(check);
  if (!checking && (hook == nullptr || !*hook)) return {};
  return start_under(hook, check, std::move(checking), stopped);
}

double elapsed_ms(double start) { return (wall_seconds() - start) * 1000.0; }

WorkflowChunk event(std::string type, const WorkflowContext& context) {
  return WorkflowChunk{.event_type = std::move(type),
                       .workflow_id = context.workflow_id,
                       .timestamp = wall_seconds()};
}

std::string failure_text(const NodeOutput& output, const std::string& name) {
  if (output.error && !output.error->empty()) return *output.error;
  return "node '" + name + "' failed";
}

// The retry policy of a node, its values converted as the host's int() and float() take them.
struct RetryPolicy {
  std::int64_t max_retries = 0;
  double initial_delay_ms = 0.0;
  double multiplier = 2.0;
  double max_delay_ms = 5000.0;
  bool given = false;  // a non-empty policy map: outputs report the retries performed
};

RetryPolicy retry_policy_of(const NodeDefinition& node) {
  RetryPolicy policy;
  const Value& map = node.retry_policy;
  if (map.is_null()) return policy;
  if (!map.is_object()) {
    throw TypeError("retry_policy of node '" + node.name + "' must be a dict, got " +
                    std::string(host::type_name(map)));
  }
  policy.given = !map.empty();
  if (const Value* value = host::find_key(map, "max_retries")) {
    policy.max_retries = host::py_int(*value);
  }
  if (const Value* value = host::find_key(map, "initial_delay_ms")) {
    policy.initial_delay_ms = host::py_float(*value);
  }
  if (const Value* value = host::find_key(map, "multiplier")) {
    policy.multiplier = host::py_float(*value);
  }
  if (const Value* value = host::find_key(map, "max_delay_ms")) {
    policy.max_delay_ms = host::py_float(*value);
  }
  return policy;
}

// A node's "writes" resolved against the context, or the failure that replaces its output.
struct ResolvedWrites {
  std::optional<Value> writes{};
  std::optional<NodeOutput> failure{};
};

ResolvedWrites resolve_writes(const std::string& name, const Value& writes,
                              const WorkflowContext& context) {
  auto failed = [&](std::string message) {
    return ResolvedWrites{.failure = NodeOutput{.node_name = name, .error = std::move(message)}};
  };
  if (!writes.is_object()) {
    return failed("config['writes'] must be a dict, got " + std::string(host::type_name(writes)));
  }
  try {
    return ResolvedWrites{.writes = resolve(writes, context)};
  } catch (const KeyError& missing) {
    return failed("node '" + name + "' writes has unresolvable reference " + missing.what());
  }
}

WorkflowResult refused(const WorkflowDefinition& definition, const WorkflowContext& context,
                       double start, std::string code, std::string message) {
  return WorkflowResult{
      .workflow_name = definition.name,
      .workflow_version = definition.version,
      .status = WorkflowStatus::FAILED,
      .nodes_skipped = static_cast<std::int64_t>(definition.nodes.size()),
      .total_duration_ms = elapsed_ms(start),
      .error = WorkflowError{.code = std::move(code), .message = std::move(message)},
      .metadata = Value{{"workflow_id", context.workflow_id}},
  };
}

}  // namespace

async::Task<void> emit(const EventCallback& on_event, const WorkflowChunk& chunk) {
  if (on_event) co_await on_event(chunk);
}

WorkflowEngine::WorkflowEngine(EngineOptions options)
    : node_executors_(std::move(options.node_executors)),
      max_concurrency_(options.max_concurrency) {
  if (options.edge_routers) {
    edge_routers_ = std::move(*options.edge_routers);
    return;
  }
  for (std::shared_ptr<WorkflowEdgeInterface> router :
       {std::shared_ptr<WorkflowEdgeInterface>(std::make_shared<SuccessEdge>()),
        std::shared_ptr<WorkflowEdgeInterface>(std::make_shared<FailureEdge>()),
        std::shared_ptr<WorkflowEdgeInterface>(std::make_shared<ConditionEdge>())}) {
    std::string type(router->type());
    edge_routers_.insert_or_assign(std::move(type), std::move(router));
  }
}

void WorkflowEngine::register_executor(std::shared_ptr<WorkflowNodeInterface> executor) {
  if (!executor) throw TypeError("executor must not be null");
  std::string type(executor->node_type());
  node_executors_.insert_or_assign(std::move(type), std::move(executor));
}

bool WorkflowEngine::has_executor(std::string_view node_type) const {
  return node_executors_.contains(std::string(node_type));
}

async::Task<bool> WorkflowEngine::route_edge(const EdgeDefinition& edge,
                                             const NodeOutput& node_output,
                                             const WorkflowContext& context) {
  const std::shared_ptr<WorkflowEdgeInterface>* found = edge_routers_.get(edge.edge_type);
  if (found == nullptr || *found == nullptr) co_return node_output.success;
  std::shared_ptr<WorkflowEdgeInterface> router = *found;  // kept alive should the map change
  co_return co_await router->evaluate(edge, node_output, context);
}

async::Task<NodeOutput> WorkflowEngine::attempt(WorkflowNodeInterface& executor,
                                                const NodeDefinition& node,
                                                const WorkflowContext& context) {
  async::CancelMark mark;
  try {
    if (node.timeout.is_null()) co_return co_await executor.execute(node, context);
    const double limit_ms = host::py_float(node.timeout) * 1000.0;
    co_return co_await async::wait_for(executor.execute(node, context), limit_ms);
  } catch (const TimeoutError&) {
    co_return fail(
        node, "node '" + node.name + "' timed out after " + host::str_form(node.timeout) + "s");
  } catch (const std::exception& error) {
    co_return fail(node, error.what());
  } catch (const async::CancelledError& own) {
    // The run's cancel passes on; one the executor ended with on its own (a worker it stopped
    // and awaited) is its failure like any other error.
    if (mark.caller_cancelled()) throw;
    co_return fail(node, async::cancellation_reason(own));
  }
}

async::Task<NodeOutput> WorkflowEngine::execute_node(const NodeDefinition& node,
                                                     const WorkflowContext& context,
                                                     EventCallback on_event) {
  // The run inside whose node this one runs, held so that its steps outlive the retries.
  const std::shared_ptr<internal::RunSteps> runs = internal::current_runs();
  const RunStep* hook = internal::live_hook(runs);
  const RunStep* check = internal::live_check(runs);
  if (async::Task<void> work = start_checked(hook, check)) co_await std::move(work);
  co_return co_await attempts(node, context, on_event, hook, check);
}

async::Task<NodeOutput> WorkflowEngine::attempts(const NodeDefinition& node,
                                                 const WorkflowContext& context,
                                                 const EventCallback& on_event, const RunStep* hook,
                                                 const RunStep* check) {
  const std::shared_ptr<WorkflowNodeInterface>* found = node_executors_.get(node.node_type);
  if (found == nullptr || *found == nullptr) {
    co_return fail(node, "no executor registered for node_type '" + node.node_type + "'");
  }
  std::shared_ptr<WorkflowNodeInterface> executor = *found;  // kept alive should the map change
  const bool valid = co_await executor->validate(node);
  if (!valid) co_return fail(node, "invalid configuration for node '" + node.name + "'");
  const RetryPolicy policy = retry_policy_of(node);

  NodeOutput output = co_await attempt(*executor, node, context);
  std::int64_t retries = 0;
  for (std::int64_t k = 0; k < policy.max_retries; ++k) {
    if (output.success || output.waiting) break;
    if (on_event) {
      WorkflowChunk retrying = event("node.retrying", context);
      retrying.node_name = node.name;
      retrying.node_status = NodeStatus::RETRYING;
      retrying.error = failure_text(output, node.name);
      co_await emit_checked(check, on_event, retrying);
    }
    const double delay_ms =
        std::min(policy.initial_delay_ms * std::pow(policy.multiplier, static_cast<double>(k)),
                 policy.max_delay_ms);
    if (delay_ms > 0) co_await async::sleep(delay_ms);
    // Each further attempt starts as a node does: attempts that compute on the loop's thread
    // back to back would otherwise all run under the term the node started under.
    if (async::Task<void> work = start_checked(hook, check)) co_await std::move(work);
    output = co_await attempt(*executor, node, context);
    retries = k + 1;
  }
  if (policy.given && !output.waiting) output.metadata["retries"] = retries;
  co_return output;
}

async::Task<NodeOutput> WorkflowEngine::run_node(const NodeDefinition& node,
                                                 const WorkflowContext& context, NodeState& state,
                                                 const EventCallback& on_event, const RunStep* hook,
                                                 const RunStep* check,
                                                 std::exception_ptr* stopped) {
  if (async::Task<void> work = start_checked(hook, check, stopped)) co_await std::move(work);
  if (stopped != nullptr && *stopped) co_return NodeOutput{.node_name = node.name};
  NodeOutput output;
  const auto failed = [&](const std::string& error) {
    output = fail(node, error);
    state.status = NodeStatus::FAILED;
    state.error = error;
  };
  async::CancelMark mark;
  try {
    output = co_await attempts(node, context, on_event, hook, check);
    state.status = output.success   ? NodeStatus::COMPLETED
                   : output.waiting ? NodeStatus::WAITING
                                    : NodeStatus::FAILED;
  } catch (const std::exception& error) {
    failed(error.what());
  } catch (const async::CancelledError& own) {
    if (mark.caller_cancelled()) throw;
    failed(async::cancellation_reason(own));
  }
  state.completed_at = wall_seconds();
  const Value* retries = host::find_key(output.metadata, "retries");
  state.retry_count = retries != nullptr ? host::py_int(*retries) : 0;
  co_return output;
}

async::Task<WorkflowResult> WorkflowEngine::execute_workflow(
    const WorkflowDefinition& definition, std::shared_ptr<WorkflowContext> context_ptr,
    WorkflowRunOptions options) {
  if (!context_ptr) throw TypeError("context must not be null");
  WorkflowContext& context = *context_ptr;
  const EventCallback& on_event = options.on_event;
  const double start = wall_seconds();
  // The run's own hook, else that of the run inside whose node it started; the check of the run's
  // owner, looked at before every call the run makes into code it was handed. Both are held with
  // the runs they belong to.
  std::optional<internal::RunScope> own_hook;
  if (options.before_node) own_hook.emplace(std::move(options.before_node), nullptr);
  const std::shared_ptr<internal::RunSteps> steps = internal::current_runs();
  const RunStep* hook = internal::live_hook(steps);
  const RunStep* check = internal::live_check(steps);

  // Definition faults: reported, nothing of the context touched.
  auto refuse = [&](std::string code, std::string message, std::string event_error) {
    WorkflowChunk failed = event("workflow.failed", context);
    failed.status = WorkflowStatus::FAILED;
    failed.error = std::move(event_error);
    return std::make_pair(std::move(failed),
                          refused(definition, context, start, std::move(code), std::move(message)));
  };
  std::optional<std::pair<WorkflowChunk, WorkflowResult>> refusal;
  for (const NodeDefinition& node : definition.nodes) {
    if (node.dependencies.empty()) continue;
    const std::string declares = "node '" + node.name + "' declares dependencies";
    refusal = refuse("UNSUPPORTED_DEPENDENCIES",
                     declares +
                         "; ordering is edge-driven — declare EdgeDefinition(source=..., "
                         "target=...) instead",
                     declares);
    break;
  }
  if (!refusal) {
    if (std::optional<std::string> reducer = validate_reducers(definition.channels)) {
      const std::string message =
          "channel reducer " + host::repr(Value(*reducer)) + " is not registered";
      refusal = refuse("UNKNOWN_REDUCER", message, message);
    }
  }
  std::optional<internal::RunGraph> built;
  if (!refusal) {
    built.emplace(definition);
    if (const std::string* duplicate = built->duplicate_name()) {
      const std::string message =
          "node name '" + *duplicate + "' is declared by more than one node";
      refusal = refuse("DUPLICATE_NODE_NAME", message, message);
    }
  }
  if (refusal) {
    co_await emit_checked(check, on_event, refusal->first);
    refusal->second.total_duration_ms = elapsed_ms(start);
    co_return std::move(refusal->second);
  }
  const internal::RunGraph& graph = *built;
  const std::size_t count = graph.size();

  WorkflowStateMachine machine;
  machine.transition(WorkflowStatus::RUNNING);
  if (context.channels.empty()) context.channels = definition.channel_defaults;
  if (context.variables.empty()) context.variables = definition.variables;

  internal::RunBook book(graph, context);

  // Resumption: nodes completed by an earlier run count as done, with their stored visits.
  if (options.resume_from.is_object()) {
    for (const auto& [name, stored] : options.resume_from.items()) {
      const std::optional<std::size_t> index = graph.index_of(name);
      if (!index) continue;
      NodeOutput output{.node_name = name, .success = true, .output = stored};
      book.set_state(*index, NodeState{.node_name = name, .status = NodeStatus::COMPLETED});
      context.node_outputs.insert_or_assign(name, std::move(output));
      book.executed[*index] = true;
      const std::int64_t* visits = options.resume_visits.get(name);
      book.set_visits(*index, visits != nullptr ? *visits : 1);
    }
  }

  std::deque<std::size_t> queue;
  std::vector<std::string> waiting_nodes;
  bool unhandled_failure = false;
  // A run cut off in the middle of a batch first finishes that batch alone.
  std::size_t unfinished_batch = 0;
  if (!options.resume_frontier.is_null()) {
    internal::RunFrontier frontier = internal::frontier_from(options.resume_frontier, graph);
    // Nodes that failed or waited before the cut count their visits, as they did then.
    for (const auto& [name, visits] : options.resume_visits) {
      const std::optional<std::size_t> index = graph.index_of(name);
      if (index && !book.executed[*index]) book.set_visits(*index, visits);
    }
    unfinished_batch = frontier.batch.size();
    queue = std::move(frontier.queue);
    queue.insert(queue.begin(), frontier.batch.begin(), frontier.batch.end());
    for (std::size_t node : queue) book.queued[node] = true;
    waiting_nodes = std::move(frontier.waiting_nodes);
    unhandled_failure = frontier.unhandled_failure;
  } else {
    for (std::size_t node = 0; node < count; ++node) {
      if (graph.incoming(node) == 0 && !book.executed[node]) {
        queue.push_back(node);
        book.queued[node] = true;
      }
    }
    // The edges of resumed nodes fire again, in name order, without events or counting.
    std::vector<std::size_t> resumed;
    for (std::size_t node = 0; node < count; ++node) {
      if (book.executed[node]) resumed.push_back(node);
    }
    std::sort(resumed.begin(), resumed.end(), [&](std::size_t a, std::size_t b) {
      return graph.node(a).name < graph.node(b).name;
    });
    for (std::size_t node : resumed) {
      const NodeOutput& output = context.node_outputs.at(graph.node(node).name);
      for (std::size_t edge : graph.outgoing(node)) {
        if (async::Task<void> work = internal::step_work(check)) co_await std::move(work);
        const bool fired = co_await route_edge(definition.edges[edge], output, context);
        if (fired && book.eligible(graph.target(edge))) {
          queue.push_back(*graph.target(edge));
          book.queued[*graph.target(edge)] = true;
        }
      }
    }
  }

  std::int64_t nodes_succeeded = 0;
  std::int64_t nodes_failed = 0;
  bool was_cancelled = false;

  while (!queue.empty()) {
    if (options.control) {
      co_await options.control->wait_if_paused();
      if (options.control->cancelled()) {
        was_cancelled = true;
        break;
      }
    }
    if (definition.max_total_visits && book.total_visits() >= *definition.max_total_visits) {
      const std::string message =
          "workflow exceeded max_total_visits=" + std::to_string(*definition.max_total_visits);
      if (on_event) {
        WorkflowChunk failed = event("workflow.failed", context);
        failed.status = WorkflowStatus::FAILED;
        failed.error = message;
        co_await emit_checked(check, on_event, failed);
      }
      context.extensions.erase("_frontier");
      const auto ran = static_cast<std::int64_t>(book.ran_count());
      co_return WorkflowResult{
          .workflow_name = definition.name,
          .workflow_version = definition.version,
          .output = book.completed_outputs(),
          .status = WorkflowStatus::FAILED,
          .nodes_executed = ran,
          .nodes_succeeded = nodes_succeeded,
          .nodes_failed = nodes_failed,
          .nodes_skipped = static_cast<std::int64_t>(book.unexecuted_count()),
          .total_duration_ms = elapsed_ms(start),
          .usage = WorkflowUsage{.total_nodes_executed = ran},
          .error = WorkflowError{.code = "MAX_VISITS_EXCEEDED", .message = message},
          .metadata = Value{{"workflow_id", context.workflow_id}},
      };
    }

    std::optional<std::int64_t> limit = definition.max_concurrency;
    if (!limit || *limit == 0) limit = max_concurrency_;
    std::size_t take = queue.size();
    if (limit && *limit > 0) take = std::min(take, static_cast<std::size_t>(*limit));
    if (definition.max_total_visits) {
      const std::int64_t left = *definition.max_total_visits - book.total_visits();
      take = std::min(take, static_cast<std::size_t>(left));
    }
    if (unfinished_batch > 0) {
      take = std::min(take, unfinished_batch);
      unfinished_batch = 0;
    }
    std::vector<std::size_t> batch(queue.begin(),
                                   queue.begin() + static_cast<std::ptrdiff_t>(take));
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(take));

    for (std::size_t node : batch) {
      const std::string& name = graph.node(node).name;
      book.set_state(node, NodeState{
                               .node_name = name,
                               .status = NodeStatus::RUNNING,
                               .started_at = wall_seconds(),
                           });
      if (on_event) {
        WorkflowChunk started = event("node.started", context);
        started.node_name = name;
        started.node_status = NodeStatus::RUNNING;
        co_await emit_checked(check, on_event, started);
      }
    }

    std::vector<NodeOutput> outputs;
    // By position in the batch, the error the hook stopped the run with as that node was to
    // start: the nodes that did start finish first.
    const bool hooked = hook != nullptr && *hook;
    std::vector<std::exception_ptr> stopped(hooked ? batch.size() : 0);
    const auto stop_of = [&](std::size_t position) {
      return hooked ? &stopped[position] : nullptr;
    };
    if (batch.size() == 1) {
      // A lone node runs in the loop's own task, saving a task of its own, after one turn of
      // the event loop as a gathered batch would take, so other tasks (a pause, a cancel) still
      // get their turn between batches.
      co_await async::yield_now();
      const std::size_t node = batch.front();
      outputs.push_back(co_await run_node(graph.node(node), context, book.state(node), on_event,
                                          hook, check, stop_of(0)));
    } else {
      std::vector<async::Task<NodeOutput>> runs;
      runs.reserve(batch.size());
      for (std::size_t position = 0; position < batch.size(); ++position) {
        const std::size_t node = batch[position];
        runs.push_back(run_node(graph.node(node), context, book.state(node), on_event, hook, check,
                                stop_of(position)));
      }
      outputs = co_await async::gather(std::move(runs));
    }

    // The first error the hook stopped the run with, and the nodes it kept from starting, which
    // the rest of the batch still holds for whoever continues the run from a completion.
    std::exception_ptr stop;
    std::vector<std::size_t> not_started;
    for (std::size_t position = 0; position < batch.size(); ++position) {
      const std::size_t node = batch[position];
      if (hooked && stopped[position]) {
        if (!stop) stop = stopped[position];
        not_started.push_back(node);
        continue;
      }
      const NodeDefinition& definition_node = graph.node(node);
      const std::string& name = definition_node.name;
      context.node_outputs.insert_or_assign(name, std::move(outputs[position]));
      // The context's entry is the node's output from here on (entries never move).
      NodeOutput& output = *context.node_outputs.get(name);
      book.executed[node] = true;
      book.mark_ran(node);
      book.set_visits(node, book.visits(node) + 1);
      book.queued[node] = false;

      std::optional<Value> writes;
      if (output.success) {
        const Value* declared = definition_node.config.is_object()
                                    ? host::find_key(definition_node.config, "writes")
                                    : nullptr;
        if (declared != nullptr && !declared->is_null()) {
          ResolvedWrites resolved = resolve_writes(name, *declared, context);
          if (resolved.failure) {
            output = std::move(*resolved.failure);
            NodeState& state = book.state(node);
            state.status = NodeStatus::FAILED;
            state.error = output.error;
          } else {
            writes = std::move(resolved.writes);
          }
        }
      }

      if (output.success) {
        ++nodes_succeeded;
        if (writes) {
          // A map, as the writes resolve from one; each write may run a reducer of the host's.
          for (const auto& [channel, incoming] : writes->get_ref<const Value::object_t&>()) {
            if (async::Task<void> work = internal::step_work(check)) co_await std::move(work);
            apply_write(context.channels, channel, incoming, definition.channels);
          }
        }
      } else if (output.waiting) {
        waiting_nodes.push_back(name);
        continue;
      } else {
        ++nodes_failed;
        if (on_event) {
          WorkflowChunk failed = event("node.failed", context);
          failed.node_name = name;
          failed.node_status = NodeStatus::FAILED;
          failed.error = failure_text(output, name);
          co_await emit_checked(check, on_event, failed);
        }
      }

      bool fired_any = false;
      for (std::size_t edge : graph.outgoing(node)) {
        if (async::Task<void> work = internal::step_work(check)) co_await std::move(work);
        const bool fired = co_await route_edge(definition.edges[edge], output, context);
        if (!fired) continue;
        fired_any = true;
        if (book.eligible(graph.target(edge))) {
          queue.push_back(*graph.target(edge));
          book.queued[*graph.target(edge)] = true;
        }
      }
      if (!output.success && !fired_any) unhandled_failure = true;

      // The completion is announced once the node is wholly done (its writes applied, its
      // edges routed), so whoever checkpoints on it records the node and all it caused together.
      if (output.success && on_event) {
        std::span<const std::size_t> rest = std::span(batch).subspan(position + 1);
        std::vector<std::size_t> unstarted_and_rest;
        if (!not_started.empty()) {
          unstarted_and_rest = not_started;
          unstarted_and_rest.insert(unstarted_and_rest.end(), rest.begin(), rest.end());
          rest = unstarted_and_rest;
        }
        context.extensions["_frontier"] =
            internal::frontier_value(graph, rest, queue, waiting_nodes, unhandled_failure);
        WorkflowChunk completed = event("node.completed", context);
        completed.node_name = name;
        completed.node_status = NodeStatus::COMPLETED;
        completed.output = output.output;
        co_await emit_checked(check, on_event, completed);
      }
    }
    if (stop) std::rethrow_exception(stop);
  }

  context.extensions.erase("_frontier");  // the run is no longer in the middle of anything
  const bool is_waiting = !waiting_nodes.empty() && !was_cancelled;
  std::int64_t nodes_skipped = 0;
  for (std::size_t node = 0; node < count; ++node) {
    if (book.executed[node]) continue;
    const std::string& name = graph.node(node).name;
    if (is_waiting) {
      book.set_state(node, NodeState{.node_name = name, .status = NodeStatus::PENDING});
    } else {
      ++nodes_skipped;
      book.set_state(node, NodeState{.node_name = name, .status = NodeStatus::SKIPPED});
    }
  }
  WorkflowStatus status = WorkflowStatus::COMPLETED;
  if (was_cancelled) {
    status = WorkflowStatus::CANCELLED;
  } else if (is_waiting) {
    status = WorkflowStatus::WAITING;
  } else if (unhandled_failure) {
    status = WorkflowStatus::FAILED;
  }
  machine.transition(status);
  if (on_event) {
    WorkflowChunk final_event = event("workflow." + host::to_string(status), context);
    final_event.status = status;
    if (!waiting_nodes.empty()) final_event.node_name = waiting_nodes.front();
    co_await emit_checked(check, on_event, final_event);
  }

  const double duration_ms = elapsed_ms(start);
  Value metadata{{"workflow_id", context.workflow_id}};
  if (!waiting_nodes.empty()) metadata["waiting_nodes"] = waiting_nodes;
  const auto ran = static_cast<std::int64_t>(book.ran_count());
  co_return WorkflowResult{
      .workflow_name = definition.name,
      .workflow_version = definition.version,
      .output = book.completed_outputs(),
      .status = status,
      .nodes_executed = ran,
      .nodes_succeeded = nodes_succeeded,
      .nodes_failed = nodes_failed,
      .nodes_skipped = nodes_skipped,
      .total_duration_ms = duration_ms,
      .usage = WorkflowUsage{.total_nodes_executed = ran, .total_duration_ms = duration_ms},
      .metadata = std::move(metadata),
  };
}

}  // namespace korvel::runtime::workflow
