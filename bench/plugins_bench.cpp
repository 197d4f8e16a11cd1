// Ordering plugins: the dependency graph's sort (cycle search included) on 10,000 plugins with
// up to three dependencies each over five priorities, and the orchestrator's whole load-order
// computation (engine-version test, dependency validation, sort, states) on 1,000. The floor is
// the same heap-ordered sort over plain position lists, without names, manifests or the cycle
// search.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "korvel/plugins/dependency.hpp"
#include "korvel/plugins/orchestrator.hpp"

namespace {

using korvel::plugins::PluginManifest;
using korvel::plugins::PluginPriority;

// Plugin i depends on up to three earlier plugins, so the graph has no cycle and every plugin is
// sorted.
std::vector<PluginManifest> manifests(std::int64_t n) {
  constexpr PluginPriority priorities[] = {PluginPriority::CRITICAL, PluginPriority::HIGH,
                                           PluginPriority::NORMAL, PluginPriority::LOW,
                                           PluginPriority::DECORATIVE};
  const char* constraints[] = {"*", ">=1.0.0", "^1", "~1.2"};
  std::mt19937 random(7);
  std::vector<PluginManifest> out;
  out.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    PluginManifest manifest;
    manifest.name = "plugin_" + std::to_string(i);
    manifest.version = "1.2.3";
    manifest.min_version = "1.0.0";
    manifest.priority = priorities[random() % 5];
    const std::uint32_t dependencies = i == 0 ? 0 : random() % 4;
    for (std::uint32_t d = 0; d < dependencies; ++d) {
      manifest.dependencies.insert_or_assign(
          "plugin_" + std::to_string(random() % static_cast<std::uint32_t>(i)),
          constraints[random() % 4]);
    }
    out.push_back(std::move(manifest));
  }
  return out;
}

void BM_TopologicalSort(benchmark::State& state) {
  korvel::plugins::DependencyGraph graph;
  for (const auto& manifest : manifests(state.range(0))) graph.add_plugin(manifest);
  for (auto _ : state) benchmark::DoNotOptimize(graph.topological_sort());
}
BENCHMARK(BM_TopologicalSort)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_TopologicalSortFloor(benchmark::State& state) {
  const auto plugins = manifests(state.range(0));
  std::vector<std::vector<std::size_t>> dependents(plugins.size());
  std::vector<std::size_t> degree(plugins.size(), 0);
  std::vector<std::int64_t> priority;
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    priority.push_back(static_cast<std::int64_t>(plugins[i].priority));
    for (const auto& [dependency, constraint] : plugins[i].dependencies) {
      dependents[std::stoul(dependency.substr(7))].push_back(i);
      ++degree[i];
    }
  }
  using Entry = std::tuple<std::int64_t, std::size_t, std::size_t>;
  for (auto _ : state) {
    std::vector<std::size_t> in_degree = degree;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> ready;
    std::size_t entered = 0;
    for (std::size_t i = 0; i < in_degree.size(); ++i) {
      if (in_degree[i] == 0) ready.emplace(priority[i], entered++, i);
    }
    std::vector<std::size_t> order;
    order.reserve(in_degree.size());
    while (!ready.empty()) {
      const std::size_t next = std::get<2>(ready.top());
      ready.pop();
      order.push_back(next);
      for (const std::size_t d : dependents[next]) {
        if (--in_degree[d] == 0) ready.emplace(priority[d], entered++, d);
      }
    }
    benchmark::DoNotOptimize(order);
  }
}
BENCHMARK(BM_TopologicalSortFloor)->Arg(10000)->Unit(benchmark::kMillisecond);

// A computation moves the plugins' states, so each round registers the manifests with a new
// orchestrator first, untimed.
void BM_ComputeLoadOrder(benchmark::State& state) {
  const auto plugins = manifests(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto orchestrator = std::make_unique<korvel::plugins::PluginOrchestrator>("1.4.0");
    for (const auto& manifest : plugins) orchestrator->register_manifest(manifest);
    state.ResumeTiming();
    benchmark::DoNotOptimize(orchestrator->compute_load_order());
    state.PauseTiming();
    orchestrator.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ComputeLoadOrder)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
