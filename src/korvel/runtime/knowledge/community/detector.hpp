// Community detection over a weighted, undirected graph: the hierarchical Louvain method.
//
// At each level every node is moved, one at a time, into the neighbouring community that raises
// modularity the most; when a pass moves nothing, each community becomes one super-node and the
// next level starts on the collapsed graph. The result is deterministic: nodes are visited in
// code-point order of their names, candidate communities are tried in that order, a tie keeps
// the community found first, and communities are numbered by their smallest member. The order
// of `edges` and `nodes` only fixes the order in which floating-point sums are formed.
//
// Labels are "L<level>_C<number>" ("L0_C0" is the first community of the finest level); every
// level maps each input node to its label, and `parents` links each label to the one that
// contains it a level up. Detection is synchronous and shares nothing between calls: a host with
// a large graph runs it inside `async::to_thread`.
//
//   LouvainCommunityDetector detector;
//   std::vector<Edge> edges = {{"ann", "bob", 1.0}, {"bob", "cy", 1.0}, {"ann", "cy", 1.0}};
//   CommunityHierarchy hierarchy = detector.detect(edges, {"dee"});
//   hierarchy.levels[0].at("ann");      // "L0_C0", as bob and cy
//   hierarchy.levels[0].at("dee");      // "L0_C1": no edge touches dee
//   hierarchy.parents.at("L0_C0");      // "L1_C0"
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/runtime/knowledge/graph_store.hpp"

namespace korvel::runtime::knowledge::community {

struct CommunityHierarchy {
  // levels[i]: every input node to the label of its community at level i.
  std::vector<std::map<std::string, std::string>> levels{};
  // Each label of level i - 1 to the label of level i that contains it, for every level i >= 1.
  std::map<std::string, std::string> parents{};
  bool operator==(const CommunityHierarchy&) const = default;
};
BOOST_DESCRIBE_STRUCT(CommunityHierarchy, (), (levels, parents))

class CommunityDetector {
 public:
  virtual ~CommunityDetector() = default;

  // The community hierarchy of the undirected graph of `edges` (source, target, weight) and the
  // nodes of `nodes` that no edge need touch. Node names are compared as exact text; repeated
  // edges and both directions of one edge add up; self-loop edges only contribute their node;
  // weights are used as given. At most `max_level` levels: none for `max_level` <= 0 or no nodes.
  // Detection ends early at the first level that merges no two nodes (that level is kept).
  CommunityHierarchy detect(const std::vector<Edge>& edges, const std::vector<std::string>& nodes,
                            std::int64_t max_level = 3) const {
    return do_detect(edges, nodes, max_level);
  }

 protected:
  virtual CommunityHierarchy do_detect(const std::vector<Edge>& edges,
                                       const std::vector<std::string>& nodes,
                                       std::int64_t max_level) const = 0;
};

struct LouvainOptions {
  // Local-moving passes per level. Each move strictly raises modularity, so passes end on their
  // own; rounding with negative weights can make two moves undo each other forever, and the cap
  // then keeps the partition reached and logs a warning.
  std::int64_t max_passes_per_level = 10000;
};

class LouvainCommunityDetector : public CommunityDetector {
 public:
  // ValueError when `max_passes_per_level` is below 1.
  explicit LouvainCommunityDetector(LouvainOptions options = {});

 protected:
  CommunityHierarchy do_detect(const std::vector<Edge>& edges,
                               const std::vector<std::string>& nodes,
                               std::int64_t max_level) const override;

 private:
  std::int64_t max_passes_per_level_;
};

}  // namespace korvel::runtime::knowledge::community
