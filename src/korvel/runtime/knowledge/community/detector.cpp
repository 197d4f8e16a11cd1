#include "korvel/runtime/knowledge/community/detector.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <string_view>

#include "korvel/host/errors.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::runtime::knowledge::community {

namespace {

constexpr const char* LOGGER = "korvel.runtime.knowledge.community.detector";

// Nodes of a level are dense ids equal to their rank in code-point order of their names, so
// "ascending text order" is ascending id everywhere below.
using NodeId = std::uint32_t;
constexpr NodeId NO_NODE = std::numeric_limits<NodeId>::max();

// One level's graph, symmetric, rows laid out in node order. A row keeps its entries in the
// order in which each neighbour was first added, so every sum over it runs in that order.
struct LevelGraph {
  std::vector<std::size_t> offsets{0};  // row r is [offsets[r], offsets[r + 1])
  std::vector<NodeId> neighbours{};
  std::vector<double> weights{};
  // The nodes in the order in which the level was built; collapsing walks them in this order.
  std::vector<NodeId> build_order{};
  NodeId size() const { return static_cast<NodeId>(offsets.size() - 1); }
};

// The first eight bytes of `name`, big-endian and zero-padded: two names whose numbers differ
// compare as their numbers do (bytes unsigned, as std::string compares them).
std::uint64_t prefix_of(std::string_view name) {
  std::uint64_t out = 0;
  const std::size_t n = std::min<std::size_t>(8, name.size());
  for (std::size_t i = 0; i < n; ++i) {
    out |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i])) << (56 - 8 * i);
  }
  return out;
}

// Names to dense ids in order of first sight: open addressing over views of the caller's text.
// A slot keeps the hash, length and first bytes of its name, so a lookup rarely reads the
// name itself (scattered over the caller's memory). Names come from outside, so the hash is the
// keyed one.
class NameInterner {
 public:
  static std::uint64_t hash_of(std::string_view name) { return host::text_hash(name); }
  // Asks for the slot where a lookup of `hash` starts, ahead of the lookup.
  void prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask_]);
  }
  // `hash` is `hash_of(name)`.
  NodeId intern(std::string_view name, std::uint64_t hash) {
    if ((names_.size() + 1) * 2 > slots_.size()) grow();
    const std::uint64_t prefix = prefix_of(name);
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(name.size(), UINT32_MAX));
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.id == NO_NODE) {
        if (names_.size() >= NO_NODE) throw ValueError("graph has too many nodes to detect");
        slot = {.hash = hash,
                .prefix = prefix,
                .id = static_cast<NodeId>(names_.size()),
                .length = length};
        names_.push_back(name);
        prefixes_.push_back(prefix);
        return slot.id;
      }
      if (slot.hash == hash && slot.prefix == prefix && slot.length == length &&
          (name.size() <= 8 || names_[slot.id] == name)) {
        return slot.id;
      }
    }
  }
  const std::vector<std::string_view>& names() const { return names_; }
  const std::vector<std::uint64_t>& prefixes() const { return prefixes_; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t prefix = 0;
    NodeId id = NO_NODE;
    std::uint32_t length = 0;
  };

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::size_t capacity = std::max<std::size_t>(1024, old.size() * 2);
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    for (const Slot& slot : old) {
      if (slot.id == NO_NODE) continue;
      std::size_t at = slot.hash & mask_;
      while (slots_[at].id != NO_NODE) at = (at + 1) & mask_;
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_{};
  std::size_t mask_ = 0;
  std::vector<std::string_view> names_{};
  std::vector<std::uint64_t> prefixes_{};
};

// Merges repeated neighbours of each row in place, keeping each neighbour's first position and
// adding its weights in row order (starting from 0.0, as a missing weight reads).
void merge_repeated_neighbours(LevelGraph& graph) {
  const NodeId n = graph.size();
  std::vector<NodeId> marked_by(n, NO_NODE);
  std::vector<std::size_t> position(n);
  std::size_t write = 0;
  std::size_t read = 0;
  for (NodeId row = 0; row < n; ++row) {
    const std::size_t end = graph.offsets[row + 1];
    graph.offsets[row] = write;
    for (; read < end; ++read) {
      const NodeId neighbour = graph.neighbours[read];
      const double weight = graph.weights[read];
      if (marked_by[neighbour] != row) {
        marked_by[neighbour] = row;
        position[neighbour] = write;
        graph.neighbours[write] = neighbour;
        graph.weights[write] = 0.0;
        ++write;
      }
      graph.weights[position[neighbour]] += weight;
    }
  }
  graph.offsets[n] = write;
  graph.neighbours.resize(write);
  graph.weights.resize(write);
}

// The level-0 graph of the input, and the input nodes' names in code-point order.
LevelGraph base_graph(const std::vector<Edge>& edges, const std::vector<std::string>& nodes,
                      std::vector<std::string_view>& sorted_names) {
  NameInterner interner;
  for (const std::string& node : nodes) interner.intern(node, NameInterner::hash_of(node));
  // Endpoint 2e is edge e's source, 2e + 1 its target. Hashes first, so each lookup's slot can
  // be asked for a few lookups ahead.
  const auto endpoint = [&](std::size_t i) -> const std::string& {
    return i % 2 == 0 ? std::get<0>(edges[i / 2]) : std::get<1>(edges[i / 2]);
  };
  std::vector<NodeId> ends(edges.size() * 2);
  std::vector<std::uint64_t> hashes(ends.size());
  for (std::size_t i = 0; i < ends.size(); ++i) hashes[i] = NameInterner::hash_of(endpoint(i));
  constexpr std::size_t AHEAD = 8;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    if (i + AHEAD < ends.size()) interner.prefetch(hashes[i + AHEAD]);
    ends[i] = interner.intern(endpoint(i), hashes[i]);
  }
  hashes = {};
  const std::vector<std::string_view>& names = interner.names();
  const auto n = static_cast<NodeId>(names.size());
  // Sorted on the first eight bytes, which mostly decide, with the whole names on a tie.
  const std::vector<std::uint64_t>& prefixes = interner.prefixes();
  std::vector<std::pair<std::uint64_t, NodeId>> keys(n);
  for (NodeId id = 0; id < n; ++id) keys[id] = {prefixes[id], id};
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : names[a.second] < names[b.second];
  });
  std::vector<NodeId> by_name(n);
  for (NodeId r = 0; r < n; ++r) by_name[r] = keys[r].second;
  std::vector<NodeId> rank(n);
  sorted_names.resize(n);
  for (NodeId r = 0; r < n; ++r) {
    rank[by_name[r]] = r;
    sorted_names[r] = names[by_name[r]];
  }

  LevelGraph graph;
  graph.offsets.assign(std::size_t{n} + 1, 0);
  for (std::size_t e = 0; e < edges.size(); ++e) {
    NodeId& source = ends[2 * e];
    NodeId& target = ends[2 * e + 1];
    source = rank[source];
    target = rank[target];
    if (source == target) continue;  // a self-loop only brings its node
    ++graph.offsets[source + 1];
    ++graph.offsets[target + 1];
  }
  std::partial_sum(graph.offsets.begin(), graph.offsets.end(), graph.offsets.begin());
  graph.neighbours.resize(graph.offsets[n]);
  graph.weights.resize(graph.offsets[n]);
  // Each edge adds one entry to each of its two rows, so a row lists its entries in edge order.
  std::vector<std::size_t> next(graph.offsets.begin(), graph.offsets.end() - 1);
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const NodeId source = ends[2 * e];
    const NodeId target = ends[2 * e + 1];
    if (source == target) continue;
    const double weight = std::get<2>(edges[e]);
    graph.neighbours[next[source]] = target;
    graph.weights[next[source]++] = weight;
    graph.neighbours[next[target]] = source;
    graph.weights[next[target]++] = weight;
  }
  merge_repeated_neighbours(graph);
  graph.build_order.resize(n);
  std::iota(graph.build_order.begin(), graph.build_order.end(), NodeId{0});
  return graph;
}

struct Partition {
  std::vector<NodeId> number{};  // per node, its community's number (dense from 0)
  NodeId count = 0;
  bool capped = false;  // the pass cap ended local moving while nodes still moved
};

// Local moving on one level: each node in turn joins the neighbouring community of the largest
// modularity gain, until a pass moves nothing; communities are then numbered by their smallest
// member.
Partition one_level(const LevelGraph& graph, std::int64_t max_passes) {
  const NodeId n = graph.size();
  const std::vector<std::size_t>& offsets = graph.offsets;
  const std::vector<NodeId>& neighbours = graph.neighbours;
  const std::vector<double>& weights = graph.weights;
  Partition out;
  out.number.resize(n);
  double two_m = 0.0;
  for (const double weight : weights) two_m += weight;
  if (two_m == 0.0) {
    std::iota(out.number.begin(), out.number.end(), NodeId{0});
    out.count = n;
    return out;
  }
  std::vector<double> degree(n);
  for (NodeId node = 0; node < n; ++node) {
    double total = 0.0;
    for (std::size_t e = offsets[node]; e < offsets[node + 1]; ++e) total += weights[e];
    degree[node] = total;
  }
  std::vector<NodeId> community(n);
  std::iota(community.begin(), community.end(), NodeId{0});
  std::vector<double> sigma_tot = degree;
  // The node's links to each community, over the candidates it touched (weight and mark side
  // by side: one cache line per community reached).
  struct Link {
    double weight = 0.0;
    bool linked = false;
  };
  std::vector<Link> links(n);
  std::vector<NodeId> candidates;
  const std::size_t entries = neighbours.size();

  for (std::int64_t pass = 1;; ++pass) {
    bool moved = false;
    for (NodeId node = 0; node < n; ++node) {
      const NodeId own = community[node];
      const double k_i = degree[node];
      for (std::size_t e = offsets[node]; e < offsets[node + 1]; ++e) {
        // Neighbours are scattered: ask for their communities, and those communities' links,
        // a few entries ahead (rows follow each other, so this runs into the next node's).
        if (e + 16 < entries) __builtin_prefetch(&community[neighbours[e + 16]]);
        if (e + 4 < entries) __builtin_prefetch(&links[community[neighbours[e + 4]]]);
        const NodeId neighbour = neighbours[e];
        if (neighbour == node) continue;
        const NodeId c = community[neighbour];
        Link& link = links[c];
        if (!link.linked) {
          link = {.weight = 0.0, .linked = true};
          candidates.push_back(c);
          __builtin_prefetch(&sigma_tot[c]);
        }
        link.weight += weights[e];
      }
      sigma_tot[own] -= k_i;
      NodeId best = own;
      double best_gain =
          (links[own].linked ? links[own].weight : 0.0) - sigma_tot[own] * k_i / two_m;
      // Trying the candidates in ascending order and keeping a strictly better one picks the
      // smallest community of the largest gain, unless staying is as good; the same choice is
      // made here in the order the candidates were found, without sorting them.
      for (const NodeId c : candidates) {
        const double gain = links[c].weight - sigma_tot[c] * k_i / two_m;
        if (gain > best_gain || (gain == best_gain && best != own && c < best)) {
          best_gain = gain;
          best = c;
        }
      }
      sigma_tot[best] += k_i;
      for (const NodeId c : candidates) links[c].linked = false;
      candidates.clear();
      if (best != own) {
        community[node] = best;
        moved = true;
      }
    }
    if (!moved) break;
    if (pass >= max_passes) {
      out.capped = true;
      break;
    }
  }

  std::vector<NodeId> number_of(n, NO_NODE);
  for (NodeId node = 0; node < n; ++node) {
    NodeId& number = number_of[community[node]];
    if (number == NO_NODE) number = out.count++;
    out.number[node] = number;
  }
  return out;
}

// The collapsed graph: community i becomes the super-node named "c<i>", whose id is the rank of
// that name (c10 before c2). `super_of` receives the id of every community number.
LevelGraph collapse(const LevelGraph& graph, const Partition& partition,
                    std::vector<NodeId>& super_of) {
  const NodeId count = partition.count;
  std::vector<std::string> name(count);
  for (NodeId i = 0; i < count; ++i) name[i] = std::to_string(i);
  std::vector<NodeId> by_name(count);
  std::iota(by_name.begin(), by_name.end(), NodeId{0});
  std::sort(by_name.begin(), by_name.end(), [&](NodeId a, NodeId b) { return name[a] < name[b]; });
  super_of.resize(count);
  for (NodeId r = 0; r < count; ++r) super_of[by_name[r]] = r;

  // The members of each community, in the level's build order.
  std::vector<std::size_t> member_offsets(std::size_t{count} + 1, 0);
  for (const NodeId number : partition.number) ++member_offsets[number + 1];
  std::partial_sum(member_offsets.begin(), member_offsets.end(), member_offsets.begin());
  std::vector<NodeId> members(graph.size());
  std::vector<std::size_t> next(member_offsets.begin(), member_offsets.end() - 1);
  for (const NodeId node : graph.build_order) members[next[partition.number[node]]++] = node;

  std::vector<NodeId> target_of(graph.size());
  for (NodeId node = 0; node < graph.size(); ++node) {
    target_of[node] = super_of[partition.number[node]];
  }
  LevelGraph out;
  out.offsets.assign(std::size_t{count} + 1, 0);
  out.neighbours.reserve(graph.neighbours.size());
  out.weights.reserve(graph.weights.size());
  std::vector<NodeId> marked_by(count, NO_NODE);
  std::vector<std::size_t> position(count);
  for (NodeId row = 0; row < count; ++row) {
    out.offsets[row] = out.neighbours.size();
    const NodeId number = by_name[row];
    for (std::size_t m = member_offsets[number]; m < member_offsets[number + 1]; ++m) {
      const NodeId member = members[m];
      for (std::size_t e = graph.offsets[member]; e < graph.offsets[member + 1]; ++e) {
        const NodeId target = target_of[graph.neighbours[e]];
        if (marked_by[target] != row) {
          marked_by[target] = row;
          position[target] = out.neighbours.size();
          out.neighbours.push_back(target);
          out.weights.push_back(0.0);
        }
        out.weights[position[target]] += graph.weights[e];
      }
    }
  }
  out.offsets[count] = out.neighbours.size();
  // Super-nodes are built in order of their numbers.
  out.build_order = super_of;
  return out;
}

std::vector<std::string> labels(std::int64_t level, NodeId count) {
  const std::string prefix = "L" + std::to_string(level) + "_C";
  std::vector<std::string> out(count);
  for (NodeId i = 0; i < count; ++i) out[i] = prefix + std::to_string(i);
  return out;
}

}  // namespace

LouvainCommunityDetector::LouvainCommunityDetector(LouvainOptions options)
    : max_passes_per_level_(options.max_passes_per_level) {
  if (max_passes_per_level_ < 1) {
    throw ValueError("max_passes_per_level must be at least 1, got " +
                     std::to_string(max_passes_per_level_));
  }
}

CommunityHierarchy LouvainCommunityDetector::do_detect(const std::vector<Edge>& edges,
                                                       const std::vector<std::string>& nodes,
                                                       std::int64_t max_level) const {
  CommunityHierarchy out;
  if (max_level <= 0) return out;
  std::vector<std::string_view> names;
  LevelGraph graph = base_graph(edges, nodes, names);
  const auto n = static_cast<NodeId>(names.size());
  if (n == 0) return out;

  // For every input node (by rank), the node of the current level that stands for it.
  std::vector<NodeId> standing_for(n);
  std::iota(standing_for.begin(), standing_for.end(), NodeId{0});
  std::vector<NodeId> previous_number;  // per input node, its community one level down
  std::vector<std::string> previous_labels;
  for (std::int64_t level = 0; level < max_level; ++level) {
    const Partition partition = one_level(graph, max_passes_per_level_);
    if (partition.capped) {
      logging::get_named_logger(LOGGER)->warning(
          "community detection reached its pass cap; the level keeps the partition reached",
          Value{{"level", level}, {"passes", max_passes_per_level_}});
    }
    std::vector<std::string> level_labels = labels(level, partition.count);
    std::vector<NodeId> number(n);
    auto& level_map = out.levels.emplace_back();
    for (NodeId o = 0; o < n; ++o) {
      number[o] = partition.number[standing_for[o]];
      level_map.emplace_hint(level_map.end(), names[o], level_labels[number[o]]);
    }
    if (level > 0) {
      std::vector<NodeId> parent(previous_labels.size());
      for (NodeId o = 0; o < n; ++o) parent[previous_number[o]] = number[o];
      for (std::size_t j = 0; j < parent.size(); ++j) {
        out.parents.insert_or_assign(std::move(previous_labels[j]), level_labels[parent[j]]);
      }
    }
    if (partition.count == graph.size()) break;
    std::vector<NodeId> super_of;
    graph = collapse(graph, partition, super_of);
    for (NodeId o = 0; o < n; ++o) standing_for[o] = super_of[number[o]];
    previous_number = std::move(number);
    previous_labels = std::move(level_labels);
  }
  return out;
}

}  // namespace korvel::runtime::knowledge::community
