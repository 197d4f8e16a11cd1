// Where a run stands after one of its nodes was processed, in the map form its checkpoints keep,
// so a run cut off there (its process killed) continues exactly as it would have gone on.
#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "korvel/runtime/workflow/contracts.hpp"
#include "korvel/runtime/workflow/internal/run_graph.hpp"

namespace korvel::runtime::workflow::internal {

// The scheduler's position, by node position: the rest of the batch the node belonged to (run
// first, as a batch of its own, so a join still waits for every branch of its fan-out), the queue
// behind it, and the outcome so far of what already ran.
struct RunFrontier {
  std::vector<std::size_t> batch{};
  std::deque<std::size_t> queue{};
  std::vector<std::string> waiting_nodes{};
  bool unhandled_failure = false;
};

// The map form, by node name: {"batch": [...], "queue": [...], "waiting_nodes": [...],
// "unhandled_failure": bool}.
Value frontier_value(const RunGraph& graph, std::span<const std::size_t> batch,
                     const std::deque<std::size_t>& queue,
                     const std::vector<std::string>& waiting_nodes, bool unhandled_failure);

// Reads the map form back over `graph`. Names that are no node of it (the definition changed) are
// dropped, and so is a name already taken, so no node is queued twice. KeyError for a missing
// key, TypeError for a value of the wrong kind.
RunFrontier frontier_from(const Value& stored, const RunGraph& graph);

}  // namespace korvel::runtime::workflow::internal
