#include "korvel/runtime/workflow/internal/run_frontier.hpp"

#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::workflow::internal {

namespace {

template <class Positions>
Value names_of(const RunGraph& graph, const Positions& positions) {
  Value names = Value::array();
  for (std::size_t node : positions) names.push_back(graph.node(node).name);
  return names;
}

const Value& list_at(const Value& stored, std::string_view key) {
  const Value& list = host::at_key(stored, key);
  if (!list.is_array()) {
    throw TypeError("frontier['" + std::string(key) + "'] must be a list, got " +
                    std::string(host::type_name(list)));
  }
  return list;
}

// Appends the nodes `key` names, skipping unknown and already taken ones.
template <class Positions>
void read_positions(const Value& stored, std::string_view key, const RunGraph& graph,
                    std::vector<bool>& taken, Positions& into) {
  for (const Value& name : list_at(stored, key)) {
    const std::optional<std::size_t> node = graph.index_of(host::as_string(name));
    if (!node || taken[*node]) continue;
    taken[*node] = true;
    into.push_back(*node);
  }
}

}  // namespace

Value frontier_value(const RunGraph& graph, std::span<const std::size_t> batch,
                     const std::deque<std::size_t>& queue,
                     const std::vector<std::string>& waiting_nodes, bool unhandled_failure) {
  Value frontier = Value::object();
  frontier["batch"] = names_of(graph, batch);
  frontier["queue"] = names_of(graph, queue);
  frontier["waiting_nodes"] = waiting_nodes;
  frontier["unhandled_failure"] = unhandled_failure;
  return frontier;
}

RunFrontier frontier_from(const Value& stored, const RunGraph& graph) {
  RunFrontier frontier;
  std::vector<bool> taken(graph.size(), false);
  read_positions(stored, "batch", graph, taken, frontier.batch);
  read_positions(stored, "queue", graph, taken, frontier.queue);
  for (const Value& name : list_at(stored, "waiting_nodes")) {
    frontier.waiting_nodes.push_back(host::as_string(name));
  }
  frontier.unhandled_failure = host::as_bool(host::at_key(stored, "unhandled_failure"));
  return frontier;
}

}  // namespace korvel::runtime::workflow::internal
