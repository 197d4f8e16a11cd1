#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/record.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/runtime/knowledge/community/detector.hpp"
#include "support/log_records.hpp"

namespace korvel::runtime::knowledge::community {
using host::operators::operator<<;
namespace {

using Edges = std::vector<Edge>;
using Names = std::vector<std::string>;
using LevelMap = std::map<std::string, std::string>;
using Labels = std::map<std::string, std::string>;

constexpr const char* LOGGER = "korvel.runtime.knowledge.community.detector";

// A level map from each label to its members.
LevelMap level(const std::map<std::string, Names>& members) {
  LevelMap out;
  for (const auto& [label, names] : members) {
    for (const std::string& name : names) out.emplace(name, label);
  }
  return out;
}

const Edges TWO_TRIANGLES = {{"p", "q", 1.0}, {"q", "r", 1.0}, {"p", "r", 1.0},
                             {"x", "y", 1.0}, {"y", "z", 1.0}, {"x", "z", 1.0}};

TEST(LouvainCommunityDetector, DetectsTheHierarchyOfSmallGraphs) {
  struct Case {
    const char* name;
    Edges edges;
    Names nodes;
    std::int64_t max_level;
    CommunityHierarchy expected;
  };
  // Twelve disjoint edges: at level 1 the super-nodes rank as text (c0, c1, c10, c11, c2, ...).
  Edges twelve;
  std::map<std::string, Names> twelve_level0, twelve_level1;
  const int level1_number[12] = {0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 2, 3};
  for (int i = 0; i < 12; ++i) {
    const std::string a = fmt::format("a{:02}", i), b = fmt::format("b{:02}", i);
    twelve.emplace_back(a, b, 1.0);
    twelve_level0["L0_C" + std::to_string(i)] = {a, b};
    twelve_level1["L1_C" + std::to_string(level1_number[i])] = {a, b};
  }
  Labels twelve_parents;
  for (int i = 0; i < 12; ++i) {
    twelve_parents["L0_C" + std::to_string(i)] = "L1_C" + std::to_string(level1_number[i]);
  }
  EXPECT_EQ(twelve_parents.at("L0_C10"), "L1_C2");
  EXPECT_EQ(twelve_parents.at("L0_C2"), "L1_C4");

  const std::vector<Case> cases = {
      {"nothing", {}, {}, 3, {}},
      {"max_level 0", TWO_TRIANGLES, {"s"}, 0, {}},
      {"max_level below 0", TWO_TRIANGLES, {}, -1, {}},
      {"nodes without edges number in text order",
       {},
       {"y", "x", "y"},
       3,
       {.levels = {level({{"L0_C0", {"x"}}, {"L0_C1", {"y"}}})}}},
      {"a self-loop only brings its node",
       {{"a", "a", 5.0}},
       {},
       3,
       {.levels = {level({{"L0_C0", {"a"}}})}}},
      {"both directions of one edge add up",
       {{"a", "b", 1.0}, {"b", "a", 2.0}},
       {},
       3,
       {.levels = {level({{"L0_C0", {"a", "b"}}}), level({{"L1_C0", {"a", "b"}}})},
        .parents = {{"L0_C0", "L1_C0"}}}},
      {"two triangles",
       TWO_TRIANGLES,
       {},
       3,
       {.levels = {level({{"L0_C0", {"p", "q", "r"}}, {"L0_C1", {"x", "y", "z"}}}),
                   level({{"L1_C0", {"p", "q", "r"}}, {"L1_C1", {"x", "y", "z"}}})},
        .parents = {{"L0_C0", "L1_C0"}, {"L0_C1", "L1_C1"}}}},
      {"two triangles, one level",
       TWO_TRIANGLES,
       {},
       1,
       {.levels = {level({{"L0_C0", {"p", "q", "r"}}, {"L0_C1", {"x", "y", "z"}}})}}},
      {"a triangle and a lone node",
       {{"p", "q", 1.0}, {"q", "r", 1.0}, {"p", "r", 1.0}},
       {"s"},
       3,
       {.levels = {level({{"L0_C0", {"p", "q", "r"}}, {"L0_C1", {"s"}}}),
                   level({{"L1_C0", {"p", "q", "r"}}, {"L1_C1", {"s"}}})},
        .parents = {{"L0_C0", "L1_C0"}, {"L0_C1", "L1_C1"}}}},
      {"communities number by their smallest member",
       {{"b", "y", 1.0}, {"a", "z", 1.0}},
       {},
       3,
       {.levels = {level({{"L0_C0", {"a", "z"}}, {"L0_C1", {"b", "y"}}}),
                   level({{"L1_C0", {"a", "z"}}, {"L1_C1", {"b", "y"}}})},
        .parents = {{"L0_C0", "L1_C0"}, {"L0_C1", "L1_C1"}}}},
      {"twelve disjoint edges",
       twelve,
       {},
       3,
       {.levels = {level(twelve_level0), level(twelve_level1)}, .parents = twelve_parents}},
      {"weights that sum to zero leave everyone alone",
       {{"a", "b", 1.0}, {"b", "c", -1.0}},
       {},
       3,
       {.levels = {level({{"L0_C0", {"a"}}, {"L0_C1", {"b"}}, {"L0_C2", {"c"}}})}}},
  };
  const LouvainCommunityDetector detector;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Edges edges = c.edges;
    const Names nodes = c.nodes;
    EXPECT_EQ(detector.detect(c.edges, c.nodes, c.max_level), c.expected);
    EXPECT_EQ(c.edges, edges);  // the input is left as it was
    EXPECT_EQ(c.nodes, nodes);
  }
}

// A planted-partition graph: node i is in group i % groups, and eight edges in ten join two
// members of one group; integer weights, so every order of summing gives the same totals.
struct Graph {
  Edges edges;
  Names nodes;
};
Graph planted(std::uint64_t seed, std::size_t edge_count) {
  std::mt19937_64 rng(seed);
  const std::size_t node_count = std::max<std::size_t>(8, edge_count / 4);
  const std::size_t groups = std::max<std::size_t>(2, node_count / 12);
  const auto name = [](std::size_t i) { return "n" + std::to_string(i); };
  Graph graph;
  while (graph.edges.size() < edge_count) {
    const std::size_t a = rng() % node_count;
    std::size_t b = rng() % node_count;
    if (rng() % 10 < 8) b = b - b % groups + a % groups;
    if (b >= node_count) b = a % groups;
    graph.edges.emplace_back(name(a), name(b), static_cast<double>(1 + rng() % 3));
  }
  for (std::size_t i = 0; i < 6; ++i) graph.nodes.push_back("lone" + std::to_string(i));
  graph.nodes.push_back(name(0));
  return graph;
}

// Modularity of a division of the undirected graph of `edges` (self-loops left out).
double modularity(const Edges& edges, const std::function<std::string(const std::string&)>& of) {
  std::map<std::string, double> inside, total;
  double two_m = 0.0;
  for (const auto& [s, t, w] : edges) {
    if (s == t) continue;
    two_m += 2 * w;
    total[of(s)] += w;
    total[of(t)] += w;
    if (of(s) == of(t)) inside[of(s)] += 2 * w;
  }
  double q = 0.0;
  for (const auto& [c, tot] : total) q += inside[c] / two_m - (tot / two_m) * (tot / two_m);
  return q;
}

TEST(LouvainCommunityDetector, HierarchiesOfPlantedGraphsAreConsistentAndStable) {
  const LouvainCommunityDetector detector;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    const std::size_t edge_count = 50 + (seed - 1) * 260;
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << edge_count << " edges");
    const Graph graph = planted(seed, edge_count);
    const CommunityHierarchy hierarchy = detector.detect(graph.edges, graph.nodes);
    ASSERT_FALSE(hierarchy.levels.empty());
    ASSERT_LE(hierarchy.levels.size(), 3u);

    std::set<std::string> input(graph.nodes.begin(), graph.nodes.end());
    for (const auto& [s, t, w] : graph.edges) input.insert({s, t});
    std::size_t expected_parents = 0;
    for (std::size_t i = 0; i < hierarchy.levels.size(); ++i) {
      const LevelMap& map = hierarchy.levels[i];
      std::set<std::string> keys, labels;
      for (const auto& [node, label] : map) keys.insert(node), labels.insert(label);
      EXPECT_EQ(keys, input);
      std::set<std::string> dense;
      for (std::size_t j = 0; j < labels.size(); ++j) dense.insert(fmt::format("L{}_C{}", i, j));
      EXPECT_EQ(labels, dense);
      // Every label but the last level's has one parent, the label of all its members.
      if (i + 1 < hierarchy.levels.size()) expected_parents += labels.size();
      if (i == 0) continue;
      for (const auto& [node, label] : hierarchy.levels[i - 1]) {
        EXPECT_EQ(hierarchy.parents.at(label), map.at(node));
      }
    }
    EXPECT_EQ(hierarchy.parents.size(), expected_parents);

    EXPECT_EQ(detector.detect(graph.edges, graph.nodes), hierarchy);
    Graph shuffled = graph;
    std::mt19937_64 rng(seed * 7919);
    std::shuffle(shuffled.edges.begin(), shuffled.edges.end(), rng);
    for (auto& [s, t, w] : shuffled.edges) {
      if (rng() % 2 == 0) std::swap(s, t);
    }
    std::shuffle(shuffled.nodes.begin(), shuffled.nodes.end(), rng);
    EXPECT_EQ(detector.detect(shuffled.edges, shuffled.nodes), hierarchy);

    const LevelMap& finest = hierarchy.levels[0];
    EXPECT_GE(modularity(graph.edges, [&](const std::string& n) { return finest.at(n); }),
              modularity(graph.edges, [](const std::string& n) { return n; }) - 1e-12);
  }
}

// A map-based rendering of the method, with every sum formed one addition at a time in the
// documented order, wrote this hierarchy (data/make_community_golden.py): the dense detector
// must match it bit for bit, fractional weights, repeated edges and non-ASCII names included.
TEST(LouvainCommunityDetector, MatchesTheGoldenHierarchy) {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "data/community_golden.json";
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  const Value golden = host::json_loads(text.str());
  Edges edges;
  for (const Value& edge : golden.at("edges")) {
    edges.emplace_back(edge[0].get<std::string>(), edge[1].get<std::string>(),
                       edge[2].get<double>());
  }
  ASSERT_EQ(edges.size(), 2000u);
  CommunityHierarchy expected;
  for (const Value& map : golden.at("levels")) {
    expected.levels.push_back(map.get<LevelMap>());
  }
  expected.parents = golden.at("parents").get<Labels>();
  ASSERT_EQ(expected.levels.size(), 4u);

  const CommunityHierarchy found = LouvainCommunityDetector().detect(
      edges, golden.at("nodes").get<Names>(), golden.at("max_level").get<std::int64_t>());
  EXPECT_EQ(found, expected);
}

TEST(LouvainCommunityDetector, ThePassCapKeepsThePartitionReached) {
  // Converged, the chain is one community; one pass per level leaves c alone at level 0.
  const Edges chain = {{"d", "e", 3.0}, {"b", "e", 2.0}, {"a", "b", 1.0}, {"c", "d", 1.0}};
  {
    const logging::LogCapture capture;
    EXPECT_EQ(LouvainCommunityDetector().detect(chain, {}),
              (CommunityHierarchy{.levels = {level({{"L0_C0", {"a", "b", "c", "d", "e"}}}),
                                             level({{"L1_C0", {"a", "b", "c", "d", "e"}}})},
                                  .parents = {{"L0_C0", "L1_C0"}}}));
    EXPECT_TRUE(test_support::records_from(capture, LOGGER).empty());
  }
  const logging::LogCapture capture;
  EXPECT_EQ(
      LouvainCommunityDetector({.max_passes_per_level = 1}).detect(chain, {}),
      (CommunityHierarchy{
          .levels = {level({{"L0_C0", {"a"}}, {"L0_C1", {"b", "d", "e"}}, {"L0_C2", {"c"}}}),
                     level({{"L1_C0", {"a", "b", "c", "d", "e"}}}),
                     level({{"L2_C0", {"a", "b", "c", "d", "e"}}})},
          .parents = {
              {"L0_C0", "L1_C0"}, {"L0_C1", "L1_C0"}, {"L0_C2", "L1_C0"}, {"L1_C0", "L2_C0"}}}));
  const auto records = test_support::records_from(capture, LOGGER);
  ASSERT_EQ(records.size(), 2u);  // levels 0 and 1 still moved nodes; level 2 had nothing to do
  for (std::int64_t i = 0; i < 2; ++i) {
    EXPECT_EQ(records[i].level, logging::Level::WARNING);
    EXPECT_EQ(records[i].message,
              "community detection reached its pass cap; the level keeps the partition reached");
    EXPECT_EQ(records[i].extra, (Value{{"level", i}, {"passes", 1}}));
  }

  EXPECT_THROW(LouvainCommunityDetector({.max_passes_per_level = 0}), ValueError);
}

}  // namespace
}  // namespace korvel::runtime::knowledge::community
