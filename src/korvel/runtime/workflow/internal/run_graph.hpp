// The engine's indexed view of one definition and the bookkeeping of one run over it: nodes by
// position, so a run of thousands of nodes does no name look-up per step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/hash_tables.hpp"
#include "korvel/runtime/workflow/contracts.hpp"

namespace korvel::runtime::workflow::internal {

// Node positions, incoming-edge counts and each node's outgoing edges (definition order).
class RunGraph {
 public:
  explicit RunGraph(const WorkflowDefinition& definition);

  std::size_t size() const noexcept { return nodes_.size(); }
  const NodeDefinition& node(std::size_t index) const { return *nodes_[index]; }
  std::optional<std::size_t> index_of(std::string_view name) const;
  // Edges whose target is this node and whose source is another one (a node or not).
  std::size_t incoming(std::size_t index) const { return incoming_[index]; }
  // Positions in the definition's edge list of the edges leaving this node.
  const std::vector<std::size_t>& outgoing(std::size_t index) const { return outgoing_[index]; }
  // The node an edge points to; nothing when its target is no node of the definition.
  std::optional<std::size_t> target(std::size_t edge) const { return targets_[edge]; }
  // The first name, in definition order, that an earlier node already uses; null when none.
  const std::string* duplicate_name() const noexcept { return duplicate_; }

 private:
  std::vector<const NodeDefinition*> nodes_;
  host::HashMap<std::string_view, std::size_t> index_;
  std::vector<std::size_t> incoming_;
  std::vector<std::vector<std::size_t>> outgoing_;
  std::vector<std::optional<std::size_t>> targets_;
  const std::string* duplicate_ = nullptr;
};

// Per-node state of one run. Visit counts are mirrored into the context's extension "_visits"
// as they change, so executors and the caller always see the live counts.
class RunBook {
 public:
  RunBook(const RunGraph& graph, WorkflowContext& context);

  std::vector<bool> executed;  // has an output in this run (resumed or run)
  std::vector<bool> queued;    // waiting in the queue or in the batch being processed

  std::int64_t visits(std::size_t node) const { return visits_[node]; }
  void set_visits(std::size_t node, std::int64_t count);
  std::int64_t total_visits() const noexcept { return total_visits_; }
  // Whether an edge towards `target` may queue it: a node, not queued, visits left.
  bool eligible(std::optional<std::size_t> target) const;

  void mark_ran(std::size_t node);
  std::size_t ran_count() const noexcept { return ran_count_; }
  std::size_t unexecuted_count() const;

  // Replaces the node's state; a node's first state fixes its place in the result's order. The
  // states carry no outputs: a node's output is the context's entry for it.
  void set_state(std::size_t node, NodeState state);
  NodeState& state(std::size_t node) { return *states_[node]; }
  // Node name to output map (from the context) of every node whose state is COMPLETED, in state
  // order.
  Value completed_outputs() const;

 private:
  void publish(std::size_t node);

  const RunGraph& graph_;
  WorkflowContext& context_;
  std::vector<std::int64_t> visits_;
  std::int64_t total_visits_ = 0;
  std::vector<std::size_t> slots_;  // position of the node's entry in "_visits"
  std::size_t published_size_ = 0;  // size of "_visits" as this book last left it
  std::vector<bool> ran_;
  std::size_t ran_count_ = 0;
  std::vector<std::optional<NodeState>> states_;
  std::vector<std::size_t> state_order_;
};

}  // namespace korvel::runtime::workflow::internal
