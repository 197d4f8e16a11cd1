// The dependency graph of one load-order computation, from which plugins are taken out as they
// are blocked, so that blocking and the search for cycles each walk every plugin and edge once.
//
// Plugins are known by their position in registration order. `spread` takes the dependents of
// plugins just taken out, level by level along the reverse edges: a plugin falls in the first
// level after one of its dependencies fell, named after the first such dependency it declares.
// `next_cycle` gives the cycle a depth-first search in registration order meets first in what is
// left; called again once that cycle (and what it took with it) is out, it goes on where it left
// off, which meets the same cycle as a search from the start of the smaller graph would.
//
//   internal::BlockingGraph graph(manifests);
//   graph.spread(fallen, can_block, block);
//   while (auto cycle = graph.next_cycle()) { ...take its members out...; graph.spread(...); }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/hash_tables.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/plugins/manifest.hpp"

namespace korvel::plugins::internal {

class BlockingGraph {
 public:
  using Manifests = host::OrderedMap<std::string, std::shared_ptr<const PluginManifest>>;
  // Whether the plugin at a position may be blocked at all.
  using CanBlock = std::function<bool(std::uint32_t plugin)>;
  // Blocks `plugin` because `dependency` is gone.
  using Block = std::function<void(std::uint32_t plugin, std::uint32_t dependency)>;

  explicit BlockingGraph(const Manifests& manifests);

  const std::string& name(std::uint32_t plugin) const { return names_[plugin]; }
  std::optional<std::uint32_t> position(const std::string& name) const;

  void remove(std::uint32_t plugin) { removed_[plugin] = true; }
  bool removed(std::uint32_t plugin) const { return removed_[plugin]; }

  // Blocks, level after level, every plugin still in that `can_block` allows and that requires
  // one of the previous level, starting from `fallen` (already removed); each level in
  // registration order. A blocked plugin is removed.
  void spread(std::vector<std::uint32_t> fallen, const CanBlock& can_block, const Block& block);

  // The next cycle among the plugins still in, beginning and ending with the plugin where it
  // closes; nullopt when none is left.
  std::optional<std::vector<std::uint32_t>> next_cycle();

 private:
  struct Edge {
    std::uint32_t plugin;    // the other end
    std::uint32_t declared;  // its place among the requiring plugin's declared dependencies
  };
  enum class Colour : std::uint8_t { WHITE, GRAY, BLACK };
  struct Frame {
    std::uint32_t plugin;
    std::uint32_t next;  // position in `dependencies_` of the next dependency to visit
  };

  void enter(std::uint32_t plugin);

  std::vector<std::string> names_;
  host::FlatHashMap<std::string, std::uint32_t> position_;
  std::vector<std::uint32_t> offsets_;  // plugin i's edges: [offsets_[i], offsets_[i+1])
  std::vector<Edge> dependencies_;      // declared order
  std::vector<std::uint32_t> dependent_offsets_;
  std::vector<Edge> dependents_;  // registration order of the dependents
  std::vector<bool> removed_;
  // For each plugin of the level being gathered, the first-declared dependency that fell.
  std::vector<Edge> first_fallen_;
  // The search, kept between calls of `next_cycle`.
  std::vector<Colour> colour_;
  std::vector<std::uint32_t> path_;
  std::vector<std::uint32_t> path_position_;
  std::vector<Frame> stack_;
  std::uint32_t root_ = 0;
};

}  // namespace korvel::plugins::internal
