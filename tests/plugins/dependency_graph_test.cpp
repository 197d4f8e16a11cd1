#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/plugins/dependency.hpp"
#include "plugins/manifest_builder.hpp"

namespace korvel::plugins {
namespace {

using Names = std::vector<std::string>;

using testing::plugin;

DependencyGraph graph_of(const std::vector<PluginManifest>& manifests) {
  DependencyGraph graph;
  for (const auto& manifest : manifests) graph.add_plugin(manifest);
  return graph;
}

TEST(DependencyGraph, ReportsEveryMissingAndMismatchedDependency) {
  EXPECT_EQ(DependencyGraph().validate(), (DependencyValidationResult{true, {}}));
  const auto graph = graph_of({
      plugin("auth", {{"cache", ">=2.0.0"}, {"ghost", "*"}, {"log", "^1"}}),
      plugin("cache", {}, PluginPriority::NORMAL, "1.4.0"), plugin("log", {{"phantom", ""}}),
      plugin("loop", {{"loop", "*"}}),  // cycles are not validation's business
  });
  EXPECT_EQ(graph.validate(),
            (DependencyValidationResult{false,
                                        {"Plugin 'auth' requires 'cache' >=2.0.0, but found 1.4.0",
                                         "Plugin 'auth' requires missing 'ghost'",
                                         "Plugin 'log' requires missing 'phantom'"},
                                        {"auth", "auth", "log"}}));
  // A constraint or a version that cannot be read is reported, for its plugin alone.
  EXPECT_EQ(
      graph_of({plugin("a", {{"b", ">=x"}}), plugin("b"), plugin("c", {{"b", "^1"}}),
                plugin("d", {{"e", ">=1.0.0"}}), plugin("e", {}, PluginPriority::NORMAL, "v2")})
          .validate(),
      (DependencyValidationResult{
          false,
          {"Plugin 'a' requires 'b' >=x, which cannot be checked against 1.0.0: "
           "Invalid semver: x",
           "Plugin 'd' requires 'e' >=1.0.0, which cannot be checked against v2: "
           "Invalid semver: v2"},
          {"a", "d"}}));
}

TEST(DependencyGraph, FindsTheFirstCycleFromWhereItCloses) {
  struct Row {
    std::vector<PluginManifest> plugins;
    std::optional<Names> cycle;
  };
  for (const Row& row : std::vector<Row>{
           {{}, std::nullopt},
           {{plugin("auth", {{"cache", "*"}})}, std::nullopt},
           {{plugin("loop", {{"loop", "*"}})}, Names{"loop", "loop"}},
           {{plugin("entry", {{"alpha", "*"}}), plugin("alpha", {{"bravo", "*"}}),
             plugin("bravo", {{"alpha", "*"}})},
            Names{"alpha", "bravo", "alpha"}},
           {{plugin("x", {{"y", "*"}}), plugin("y", {{"x", "*"}}), plugin("p", {{"q", "*"}}),
             plugin("q", {{"p", "*"}})},
            Names{"x", "y", "x"}},
           // A finished branch is not part of a later cycle.
           {{plugin("a", {{"b", "*"}, {"c", "*"}}), plugin("b"), plugin("c", {{"d", "*"}}),
             plugin("d", {{"b", "*"}, {"c", "*"}})},
            Names{"c", "d", "c"}},
       }) {
    const auto graph = graph_of(row.plugins);
    EXPECT_EQ(graph.detect_cycles(), row.cycle);
    if (row.cycle) {
      try {
        graph.topological_sort();
        ADD_FAILURE() << "no cycle raised";
      } catch (const CircularDependencyError& e) {
        EXPECT_EQ(e.code(), "CIRCULAR_DEPENDENCY");
        EXPECT_EQ(e.details()["cycle"].get<Names>(), *row.cycle);
      }
    }
  }
  try {
    graph_of({plugin("loop", {{"loop", "*"}})}).topological_sort();
  } catch (const PluginError& e) {
    EXPECT_STREQ(e.what(), "Circular dependency: loop -> loop");
  }
}

TEST(DependencyGraph, OrdersAfterDependenciesThenByPriorityThenReadiness) {
  using P = PluginPriority;
  struct Row {
    std::vector<PluginManifest> plugins;
    Names order;
  };
  for (const Row& row : std::vector<Row>{
           {{}, {}},
           {{plugin("auth", {{"cache", "*"}})}, {"auth"}},
           {{plugin("alpha", {}, P::NORMAL), plugin("bravo", {}, P::LOW),
             plugin("gamma", {{"alpha", "*"}}, P::CRITICAL),
             plugin("delta", {{"bravo", "*"}, {"gamma", "*"}}, P::HIGH)},
            {"alpha", "gamma", "bravo", "delta"}},
           {{plugin("core_ui", {{"theme", "*"}}, P::CRITICAL), plugin("theme", {}, P::DECORATIVE)},
            {"theme", "core_ui"}},
           {{plugin("c"), plugin("a"), plugin("b")}, {"c", "a", "b"}},
           // Released dependents of equal priority keep their registration order.
           {{plugin("z", {{"root", "*"}}), plugin("y", {{"root", "*"}}), plugin("root")},
            {"root", "z", "y"}},
       }) {
    EXPECT_EQ(graph_of(row.plugins).topological_sort(), row.order);
  }
  DependencyGraph graph = graph_of({plugin("a", {}, P::LOW), plugin("b")});
  graph.add_plugin(plugin("a", {}, P::NORMAL));  // replaced, first position kept
  EXPECT_EQ(graph.topological_sort(), (Names{"a", "b"}));
}

}  // namespace
}  // namespace korvel::plugins
