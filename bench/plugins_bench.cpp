// Costs of the plugin machinery's reading paths.
//
// BM_CheckVersionConstraint decides eight mixed constraints (any, each operator, caret, tilde, a
// range and an exact text) against one version per iteration (goal under 200 ns).
// BM_ParseManifestDict builds the weather manifest from its map (goal under 2 us).
// BM_ParsePyprojectManifest reads the project file holding it, parses the TOML and validates the
// section (goal under 30 us); BM_ReadPyprojectRawFloor only reads that file. BM_DiscoverFolders
// scans 1,000 plugin folders, reading, parsing and validating each manifest (goal under 30 ms);
// BM_ReadFoldersRawFloor lists the same folders and reads the same files, no more, and
// BM_YamlLoadsManifestsFloor/1000 hands the same 1,000 texts, already in memory, to the YAML
// reader alone. The files are written once into a temporary folder, removed at exit.
//
// Ordering plugins: the dependency graph's sort (cycle search included) on 10,000 plugins with
// up to three dependencies each over five priorities, and the orchestrator's whole load-order
// computation (engine-version test, dependency validation, sort, states) on 1,000. The floor is
// the same heap-ordered sort over plain position lists, without names, manifests or the cycle
// search.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "korvel/config/yaml.hpp"
#include "korvel/host/value.hpp"
#include "korvel/plugins/dependency.hpp"
#include "korvel/plugins/discovery.hpp"
#include "korvel/plugins/orchestrator.hpp"
#include "korvel/plugins/parser.hpp"

namespace {

namespace fs = std::filesystem;
namespace plugins = korvel::plugins;
using korvel::host::Value;

constexpr std::string_view kConstraints[] = {
    "*", ">=1.0.0", "<2.0.0", "==1.4.2", "^1.2.0", "~1.4.0", ">=1.0.0, <2.0.0", "1.4.2",
};

void BM_CheckVersionConstraint(benchmark::State& state) {
  for (auto _ : state) {
    int satisfied = 0;
    for (const std::string_view constraint : kConstraints) {
      satisfied += plugins::check_version_constraint("1.4.2", constraint) ? 1 : 0;
    }
    benchmark::DoNotOptimize(satisfied);
  }
  state.SetItemsProcessed(state.iterations() * std::size(kConstraints));
}
BENCHMARK(BM_CheckVersionConstraint);

Value weather_manifest(const std::string& name = "weather_tools") {
  return Value{{"name", name},
               {"version", "1.4.0"},
               {"entry_point", "weather_tools.plugin:WeatherToolsPlugin"},
               {"author", "Plugin Team"},
               {"description", "Weather lookup tools for agents"},
               {"tags", {"weather", "tools"}},
               {"min_version", "1.0.0"},
               {"max_version", "2.0.0"},
               {"capabilities", {"tool"}},
               {"dependencies", {{"geo_lookup", ">=1.2.0"}}},
               {"permissions", {{"network", true}, {"secrets", {"weather_account"}}}},
               {"priority", 90}};
}

void BM_ParseManifestDict(benchmark::State& state) {
  const Value document = weather_manifest();
  for (auto _ : state) benchmark::DoNotOptimize(plugins::parse_manifest_dict(document));
}
BENCHMARK(BM_ParseManifestDict);

std::string weather_yaml(const std::string& name) {
  return "name: " + name +
         "\nversion: 1.4.0\nentry_point: \"weather_tools.plugin:WeatherToolsPlugin\"\n"
         "author: Plugin Team\ndescription: Weather lookup tools for agents\n"
         "tags: [weather, tools]\nmin_version: 1.0.0\nmax_version: 2.0.0\ncapabilities: [tool]\n"
         "dependencies:\n  geo_lookup: \">=1.2.0\"\n"
         "permissions:\n  network: true\n  secrets: [weather_account]\npriority: 90\n";
}

constexpr const char* kWeatherPyproject = R"([project]
name = "weather-tools"
version = "1.4.0"

[tool.korvel.plugin]
name = "weather_tools"
version = "1.4.0"
entry_point = "weather_tools.plugin:WeatherToolsPlugin"
author = "Plugin Team"
description = "Weather lookup tools for agents"
tags = ["weather", "tools"]
min_version = "1.0.0"
max_version = "2.0.0"
capabilities = ["tool"]
priority = 90

[tool.korvel.plugin.dependencies]
geo_lookup = ">=1.2.0"

[tool.korvel.plugin.permissions]
network = true
secrets = ["weather_account"]
)";

// The benchmark files, written on first use into a folder that goes at exit.
class Files {
 public:
  static const Files& get() {
    static const Files files;
    return files;
  }

  std::string pyproject() const { return (root_ / "pyproject.toml").string(); }
  std::string plugin_folders() const { return (root_ / "plugins").string(); }

 private:
  Files() {
    std::string pattern = (fs::temp_directory_path() / "korvel-plugins-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    std::ofstream(root_ / "pyproject.toml", std::ios::binary) << kWeatherPyproject;
    for (int i = 0; i < 1000; ++i) {
      const std::string name = "weather_tools_" + std::to_string(i);
      const fs::path folder = root_ / "plugins" / name;
      fs::create_directories(folder);
      std::ofstream(folder / "plugin.yaml", std::ios::binary) << weather_yaml(name);
    }
  }
  ~Files() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
};

void BM_ParsePyprojectManifest(benchmark::State& state) {
  const std::string path = Files::get().pyproject();
  for (auto _ : state) benchmark::DoNotOptimize(plugins::parse_pyproject_manifest(path));
}
BENCHMARK(BM_ParsePyprojectManifest)->Unit(benchmark::kMicrosecond);

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_ReadPyprojectRawFloor(benchmark::State& state) {
  const std::string path = Files::get().pyproject();
  for (auto _ : state) benchmark::DoNotOptimize(read_whole(path));
}
BENCHMARK(BM_ReadPyprojectRawFloor)->Unit(benchmark::kMicrosecond);

void BM_DiscoverFolders(benchmark::State& state) {
  const std::string root = Files::get().plugin_folders();
  for (auto _ : state) {
    plugins::DiscoveryManager discovery({root}, false);
    const auto found = discovery.discover();
    if (found.size() != static_cast<std::size_t>(state.range(0))) std::abort();
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_DiscoverFolders)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ReadFoldersRawFloor(benchmark::State& state) {
  const std::string root = Files::get().plugin_folders();
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
      if (!entry.is_directory()) continue;
      const fs::path manifest = entry.path() / "plugin.yaml";
      if (fs::exists(manifest)) bytes += read_whole(manifest).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ReadFoldersRawFloor)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_YamlLoadsManifestsFloor(benchmark::State& state) {
  std::vector<std::string> texts;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    texts.push_back(weather_yaml("weather_tools_" + std::to_string(i)));
  }
  for (auto _ : state) {
    for (const std::string& text : texts)
      benchmark::DoNotOptimize(korvel::config::yaml_loads(text));
  }
}
BENCHMARK(BM_YamlLoadsManifestsFloor)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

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
void time_load_order(benchmark::State& state, const std::vector<PluginManifest>& plugins) {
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

void BM_ComputeLoadOrder(benchmark::State& state) {
  time_load_order(state, manifests(state.range(0)));
}
BENCHMARK(BM_ComputeLoadOrder)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Sets where every plugin is blocked: a chain whose last plugin requires a plugin that is not
// there (each requiring the next), the same chain the other way round (its first plugin requiring
// the missing one, each later one the one before), or n/2 pairs requiring each other. Blocking
// should grow linearly with n.
enum class BlockedSet { CHAIN_TO_MISSING, CHAIN_FROM_MISSING, CYCLE_PAIRS };

std::vector<PluginManifest> blocked_set(std::int64_t n, BlockedSet shape) {
  const auto name = [](std::int64_t i) { return "plugin_" + std::to_string(i); };
  std::vector<PluginManifest> out;
  out.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    PluginManifest manifest;
    manifest.name = name(i);
    manifest.version = "1.0.0";
    manifest.min_version = "1.0.0";
    std::string dependency = "missing_tools";
    if (shape == BlockedSet::CYCLE_PAIRS) {
      dependency = name(i ^ 1);
    } else if (shape == BlockedSet::CHAIN_TO_MISSING && i + 1 < n) {
      dependency = name(i + 1);
    } else if (shape == BlockedSet::CHAIN_FROM_MISSING && i > 0) {
      dependency = name(i - 1);
    }
    manifest.dependencies.insert_or_assign(dependency, ">=1.0.0");
    out.push_back(std::move(manifest));
  }
  return out;
}

void BM_ComputeBlockedLoadOrder(benchmark::State& state) {
  time_load_order(state, blocked_set(state.range(0), static_cast<BlockedSet>(state.range(1))));
}
// Second argument: 0 a chain to a missing plugin, 1 a chain from one, 2 pairs of cycles.
BENCHMARK(BM_ComputeBlockedLoadOrder)
    ->ArgsProduct({{1000, 4000}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
