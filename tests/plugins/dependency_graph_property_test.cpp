// The graph against a literal reference: a ready queue re-sorted stably by priority before every
// pick, and a recursive three-colour search, on random graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "korvel/plugins/dependency.hpp"

namespace korvel::plugins {
namespace {

using Names = std::vector<std::string>;

struct Reference {
  std::vector<PluginManifest> plugins;  // registration order, names unique
  std::map<std::string, std::size_t> index;

  const PluginManifest* find(const std::string& name) const {
    const auto it = index.find(name);
    return it == index.end() ? nullptr : &plugins[it->second];
  }

  // The texts, and in `requirers` the plugin each one is about.
  Names validate(Names* requirers) const {
    Names errors;
    for (const auto& manifest : plugins) {
      for (const auto& [dependency, constraint] : manifest.dependencies) {
        const PluginManifest* found = find(dependency);
        if (found == nullptr) {
          errors.push_back("Plugin '" + manifest.name + "' requires missing '" + dependency + "'");
          requirers->push_back(manifest.name);
        } else if (!check_version_constraint(found->version, constraint)) {
          errors.push_back("Plugin '" + manifest.name + "' requires '" + dependency + "' " +
                           constraint + ", but found " + found->version);
          requirers->push_back(manifest.name);
        }
      }
    }
    return errors;
  }

  std::optional<Names> detect_cycles() const {
    std::map<std::string, int> colour;  // 0 white, 1 gray, 2 black
    Names path;
    std::function<std::optional<Names>(const std::string&)> visit =
        [&](const std::string& node) -> std::optional<Names> {
      colour[node] = 1;
      path.push_back(node);
      for (const auto& [dependency, constraint] : find(node)->dependencies) {
        if (find(dependency) == nullptr) continue;
        if (colour[dependency] == 1) {
          const auto start = std::find(path.begin(), path.end(), dependency);
          Names cycle(start, path.end());
          cycle.push_back(dependency);
          return cycle;
        }
        if (colour[dependency] == 0) {
          if (auto cycle = visit(dependency)) return cycle;
        }
      }
      path.pop_back();
      colour[node] = 2;
      return std::nullopt;
    };
    for (const auto& manifest : plugins) {
      if (colour[manifest.name] == 0) {
        if (auto cycle = visit(manifest.name)) return cycle;
      }
    }
    return std::nullopt;
  }

  Names sort() const {
    std::map<std::string, int> in_degree;
    std::map<std::string, Names> dependents;
    for (const auto& manifest : plugins) {
      for (const auto& [dependency, constraint] : manifest.dependencies) {
        if (find(dependency) == nullptr) continue;
        dependents[dependency].push_back(manifest.name);
        ++in_degree[manifest.name];
      }
    }
    std::deque<std::string> queue;
    for (const auto& manifest : plugins) {
      if (in_degree[manifest.name] == 0) queue.push_back(manifest.name);
    }
    Names order;
    while (!queue.empty()) {
      std::stable_sort(queue.begin(), queue.end(), [&](const auto& a, const auto& b) {
        return find(a)->priority < find(b)->priority;
      });
      const std::string next = queue.front();
      queue.pop_front();
      order.push_back(next);
      for (const auto& dependent : dependents[next]) {
        if (--in_degree[dependent] == 0) queue.push_back(dependent);
      }
    }
    return order;
  }
};

TEST(DependencyGraphProperty, AgreesWithTheReferenceOnRandomGraphs) {
  constexpr PluginPriority priorities[] = {PluginPriority::CRITICAL, PluginPriority::HIGH,
                                           PluginPriority::NORMAL, PluginPriority::LOW,
                                           PluginPriority::DECORATIVE};
  const char* constraints[] = {"*", ">=1.0.0", "^2", "~1.1", "<1.5.0"};
  const char* versions[] = {"1.0.0", "1.1.3", "2.0.0", "0.9.0"};
  std::mt19937 random(20261219);
  for (int round = 0; round < 120; ++round) {
    const std::size_t size = round < 100 ? random() % 40 : random() % 500 + 1;
    // Few edges keep most graphs acyclic, so ordering is exercised as much as the cycle search.
    const bool dense = round % 3 == 0;
    Reference reference;
    DependencyGraph graph;
    for (std::size_t i = 0; i < size; ++i) {
      PluginManifest manifest;
      manifest.name = "p" + std::to_string(random() % (size + size / 4 + 1));
      manifest.version = versions[random() % 4];
      manifest.priority = priorities[random() % 5];
      const std::size_t edges = random() % 4;
      for (std::size_t e = 0; e < edges; ++e) {
        if (!dense && random() % 3 != 0) continue;
        // Mostly earlier names (acyclic); some later or unregistered ones.
        const std::size_t target = random() % 5 == 0 ? random() % (size + 3) : random() % (i + 1);
        manifest.dependencies.insert_or_assign("p" + std::to_string(target),
                                               constraints[random() % 5]);
      }
      graph.add_plugin(manifest);
      if (const auto it = reference.index.find(manifest.name); it != reference.index.end()) {
        reference.plugins[it->second] = manifest;
      } else {
        reference.index.emplace(manifest.name, reference.plugins.size());
        reference.plugins.push_back(manifest);
      }
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(size) + " plugins");
    Names requirers;
    const Names texts = reference.validate(&requirers);
    const DependencyValidationResult result = graph.validate();
    EXPECT_EQ(result.errors, texts);
    EXPECT_EQ(result.requirers, requirers);
    const auto cycle = reference.detect_cycles();
    ASSERT_EQ(graph.detect_cycles(), cycle);
    if (cycle) {
      EXPECT_THROW(graph.topological_sort(), CircularDependencyError);
    } else {
      EXPECT_EQ(graph.topological_sort(), reference.sort());
    }
  }
}

}  // namespace
}  // namespace korvel::plugins
