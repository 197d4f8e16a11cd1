#include "korvel/runtime/workflow/internal/run_graph.hpp"

#include <cstddef>
#include <iterator>
#include <limits>
#include <utility>

namespace korvel::runtime::workflow::internal {

namespace {
constexpr std::size_t kNoSlot = std::numeric_limits<std::size_t>::max();
}  // namespace

RunGraph::RunGraph(const WorkflowDefinition& definition) {
  const std::size_t count = definition.nodes.size();
  nodes_.reserve(count);
  index_.reserve(count);
  for (const NodeDefinition& node : definition.nodes) {
    const bool fresh = index_.try_emplace(node.name, nodes_.size()).second;
    if (!fresh && duplicate_ == nullptr) duplicate_ = &node.name;
    nodes_.push_back(&node);
  }
  incoming_.assign(count, 0);
  outgoing_.resize(count);
  targets_.reserve(definition.edges.size());
  for (std::size_t edge = 0; edge < definition.edges.size(); ++edge) {
    const EdgeDefinition& definition_edge = definition.edges[edge];
    const std::optional<std::size_t> target = index_of(definition_edge.target);
    targets_.push_back(target);
    if (target && definition_edge.source != definition_edge.target) ++incoming_[*target];
    if (const std::optional<std::size_t> source = index_of(definition_edge.source)) {
      outgoing_[*source].push_back(edge);
    }
  }
}

std::optional<std::size_t> RunGraph::index_of(std::string_view name) const {
  auto found = index_.find(name);
  if (found == index_.end()) return std::nullopt;
  return found->second;
}

RunBook::RunBook(const RunGraph& graph, WorkflowContext& context)
    : executed(graph.size(), false),
      queued(graph.size(), false),
      graph_(graph),
      context_(context),
      visits_(graph.size(), 0),
      slots_(graph.size(), kNoSlot),
      ran_(graph.size(), false),
      states_(graph.size()) {
  if (!context_.extensions.is_object()) context_.extensions = Value::object();
  context_.extensions["_visits"] = Value::object();
}

void RunBook::set_visits(std::size_t node, std::int64_t count) {
  total_visits_ += count - visits_[node];
  visits_[node] = count;
  publish(node);
}

void RunBook::publish(std::size_t node) {
  Value& published = context_.extensions["_visits"];
  if (!published.is_object()) published = Value::object();
  auto& entries = published.get_ref<Value::object_t&>();
  const std::string& name = graph_.node(node).name;
  std::size_t& slot = slots_[node];
  if (slot < entries.size()) {
    auto& entry = *(entries.begin() + static_cast<std::ptrdiff_t>(slot));
    if (entry.first == name) {
      entry.second = visits_[node];
      return;
    }
  }
  // A node seen for the first time is absent unless someone else changed the map since this
  // book last wrote it; only then is the entry looked for.
  if (slot != kNoSlot || entries.size() != published_size_) {
    auto found = entries.find(name);
    if (found != entries.end()) {
      found->second = visits_[node];
      slot = static_cast<std::size_t>(std::distance(entries.begin(), found));
      published_size_ = entries.size();
      return;
    }
  }
  entries.emplace_back(name, visits_[node]);
  slot = entries.size() - 1;
  published_size_ = entries.size();
}

bool RunBook::eligible(std::optional<std::size_t> target) const {
  if (!target || queued[*target]) return false;
  return visits_[*target] < graph_.node(*target).max_visits;
}

void RunBook::mark_ran(std::size_t node) {
  if (ran_[node]) return;
  ran_[node] = true;
  ++ran_count_;
}

std::size_t RunBook::unexecuted_count() const {
  std::size_t count = 0;
  for (bool done : executed) count += done ? 0 : 1;
  return count;
}

void RunBook::set_state(std::size_t node, NodeState state) {
  if (!states_[node]) state_order_.push_back(node);
  states_[node] = std::move(state);
}

Value RunBook::completed_outputs() const {
  Value outputs = Value::object();
  auto& entries = outputs.get_ref<Value::object_t&>();
  entries.reserve(state_order_.size());
  // Node names are distinct: appending skips the map's look-up per key.
  for (std::size_t node : state_order_) {
    const NodeState& state = *states_[node];
    if (state.status != NodeStatus::COMPLETED) continue;
    const NodeOutput* output = context_.node_outputs.get(state.node_name);
    if (output != nullptr) entries.emplace_back(state.node_name, output->output);
  }
  return outputs;
}

}  // namespace korvel::runtime::workflow::internal
