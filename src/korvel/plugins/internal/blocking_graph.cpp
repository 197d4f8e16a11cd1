#include "korvel/plugins/internal/blocking_graph.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace korvel::plugins::internal {

namespace {
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
}  // namespace

BlockingGraph::BlockingGraph(const Manifests& manifests) {
  names_.reserve(manifests.size());
  for (const auto& [name, manifest] : manifests) {
    position_.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
    names_.push_back(name);
  }
  const std::size_t count = names_.size();
  offsets_.reserve(count + 1);
  offsets_.push_back(0);
  dependent_offsets_.assign(count + 1, 0);
  for (const auto& [name, manifest] : manifests) {
    std::uint32_t declared = 0;
    for (const auto& [dependency, constraint] : manifest->dependencies) {
      if (const auto it = position_.find(dependency); it != position_.end()) {
        dependencies_.push_back({it->second, declared});
        ++dependent_offsets_[it->second + 1];
      }
      ++declared;
    }
    offsets_.push_back(static_cast<std::uint32_t>(dependencies_.size()));
  }
  for (std::size_t i = 0; i < count; ++i) dependent_offsets_[i + 1] += dependent_offsets_[i];
  dependents_.resize(dependencies_.size());
  std::vector<std::uint32_t> fill(dependent_offsets_.begin(), dependent_offsets_.end() - 1);
  for (std::uint32_t plugin = 0; plugin < count; ++plugin) {
    for (std::uint32_t e = offsets_[plugin]; e < offsets_[plugin + 1]; ++e) {
      dependents_[fill[dependencies_[e].plugin]++] = {plugin, dependencies_[e].declared};
    }
  }
  removed_.assign(count, false);
  first_fallen_.assign(count, {kNone, kNone});
  colour_.assign(count, Colour::WHITE);
  path_position_.assign(count, 0);
}

std::optional<std::uint32_t> BlockingGraph::position(const std::string& name) const {
  const auto it = position_.find(name);
  if (it == position_.end()) return std::nullopt;
  return it->second;
}

void BlockingGraph::spread(std::vector<std::uint32_t> fallen, const CanBlock& can_block,
                           const Block& block) {
  std::vector<std::uint32_t> next;
  while (!fallen.empty()) {
    next.clear();
    for (const std::uint32_t dependency : fallen) {
      for (std::uint32_t e = dependent_offsets_[dependency]; e < dependent_offsets_[dependency + 1];
           ++e) {
        const Edge& edge = dependents_[e];
        if (removed_[edge.plugin] || !can_block(edge.plugin)) continue;
        Edge& first = first_fallen_[edge.plugin];
        if (first.plugin == kNone) next.push_back(edge.plugin);
        if (first.plugin == kNone || edge.declared < first.declared) {
          first = {dependency, edge.declared};
        }
      }
    }
    std::sort(next.begin(), next.end());
    for (const std::uint32_t plugin : next) {
      block(plugin, first_fallen_[plugin].plugin);
      removed_[plugin] = true;
      first_fallen_[plugin] = {kNone, kNone};
    }
    std::swap(fallen, next);
  }
}

void BlockingGraph::enter(std::uint32_t plugin) {
  colour_[plugin] = Colour::GRAY;
  path_position_[plugin] = static_cast<std::uint32_t>(path_.size());
  path_.push_back(plugin);
  stack_.push_back({plugin, offsets_[plugin]});
}

std::optional<std::vector<std::uint32_t>> BlockingGraph::next_cycle() {
  // What the search finished before the last cycle reaches no plugin taken out since, so it stays
  // done; the path that met that cycle is searched again from its root, less what fell.
  for (const std::uint32_t plugin : path_) colour_[plugin] = Colour::WHITE;
  path_.clear();
  stack_.clear();
  const auto count = static_cast<std::uint32_t>(names_.size());
  for (; root_ < count; ++root_) {
    if (removed_[root_] || colour_[root_] != Colour::WHITE) continue;
    enter(root_);
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.next == offsets_[frame.plugin + 1]) {
        colour_[frame.plugin] = Colour::BLACK;
        path_.pop_back();
        stack_.pop_back();
        continue;
      }
      const std::uint32_t dependency = dependencies_[frame.next++].plugin;
      if (removed_[dependency]) continue;
      if (colour_[dependency] == Colour::GRAY) {
        std::vector<std::uint32_t> cycle(path_.begin() + path_position_[dependency], path_.end());
        cycle.push_back(dependency);
        return cycle;
      }
      if (colour_[dependency] == Colour::WHITE) enter(dependency);
    }
  }
  return std::nullopt;
}

}  // namespace korvel::plugins::internal
