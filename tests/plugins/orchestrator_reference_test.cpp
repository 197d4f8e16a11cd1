// The orchestrator against a literal reference on random sets: blocking pass by pass, each pass
// validating again what is left, and each cycle found by a search from the start, one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/plugins/dependency.hpp"
#include "korvel/plugins/orchestrator.hpp"
#include "korvel/plugins/validator.hpp"
#include "plugins/manifest_builder.hpp"

namespace korvel::plugins {
namespace {

using Names = std::vector<std::string>;
using S = PluginState;

// A move the state machine refuses (a cycle member ordered by an earlier call).
struct Refused {};

struct Reference {
  std::string version = "1.4.0";
  Names running;  // names in the running, in map order
  std::map<std::string, PluginManifest> manifests;
  std::map<std::string, S> states;
  std::map<std::string, std::string> reasons;
  Names first_registered;
  Names load_order;

  void register_manifest(const PluginManifest& manifest) {
    if (std::find(running.begin(), running.end(), manifest.name) == running.end()) {
      running.push_back(manifest.name);
    }
    if (!states.contains(manifest.name)) first_registered.push_back(manifest.name);
    manifests[manifest.name] = manifest;
    states[manifest.name] = S::DISCOVERED;
  }

  void remove(const std::string& name) {
    running.erase(std::remove(running.begin(), running.end(), name), running.end());
  }

  void fall_out(const std::string& name, S state, const std::string& reason) {
    if (states[name] != S::VALIDATED && !(state == S::REJECTED && states[name] == S::DISCOVERED)) {
      throw Refused{};
    }
    states[name] = state;
    reasons[name] = reason;
    remove(name);
  }

  DependencyGraph graph() const {
    DependencyGraph graph;
    for (const auto& name : running) graph.add_plugin(manifests.at(name));
    return graph;
  }

  Names compute() {
    for (const std::string& name : Names(running)) {
      if (states[name] != S::DISCOVERED) continue;
      const ManifestValidationResult result = validate_manifest(manifests[name], version);
      if (result.is_valid) {
        states[name] = S::VALIDATED;
      } else {
        std::string joined;
        for (const auto& error : result.errors) joined += (joined.empty() ? "" : "; ") + error;
        fall_out(name, S::REJECTED, joined);
      }
    }
    while (true) {
      bool blocked_any = true;
      while (blocked_any) {
        blocked_any = false;
        const DependencyValidationResult result = graph().validate();
        for (std::size_t i = 0; i < result.errors.size(); ++i) {
          const std::string& requirer = result.requirers[i];
          if (std::find(running.begin(), running.end(), requirer) == running.end()) continue;
          if (states[requirer] != S::VALIDATED) continue;
          fall_out(requirer, S::BLOCKED, result.errors[i]);
          blocked_any = true;
        }
      }
      const DependencyGraph left = graph();
      if (const auto cycle = left.detect_cycles()) {
        for (const std::string& name : *cycle) {
          if (states[name] == S::BLOCKED) {
            remove(name);
          } else {
            fall_out(name, S::BLOCKED, "circular dependency");
          }
        }
        continue;
      }
      load_order = left.topological_sort();
      for (const auto& name : load_order) {
        if (states[name] == S::VALIDATED) states[name] = S::DEPS_CHECKED;
      }
      return load_order;
    }
  }
};

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  std::size_t below(std::size_t bound) { return bound == 0 ? 0 : random_() % bound; }

  // Plugin `index` of a set of `size`: dependencies on earlier plugins (a DAG), later ones and
  // itself (cycles), names not registered, with constraints that hold, fail or do not read.
  PluginManifest plugin(std::size_t index, std::size_t size) {
    constexpr PluginPriority priorities[] = {PluginPriority::CRITICAL, PluginPriority::HIGH,
                                             PluginPriority::NORMAL, PluginPriority::LOW,
                                             PluginPriority::DECORATIVE};
    const char* versions[] = {"1.0.0", "1.1.3", "2.0.0", "0.9.0"};
    const char* constraints[] = {"*", "*", ">=1.0.0", "^2", "~1.1", "<1.5.0", ">=x.1"};
    const char* minimums[] = {"1.0.0", "1.0.0", "1.0.0", "1.0.0", "1.0.0", "2.0.0"};
    PluginManifest manifest =
        testing::plugin(name(index), {}, priorities[below(5)], versions[below(4)]);
    manifest.min_version = minimums[below(6)];
    const std::size_t edges = below(5);
    for (std::size_t e = 0; e < edges; ++e) {
      const std::size_t kind = below(12);
      std::string target;
      if (kind == 0) {
        target = "ghost_" + std::to_string(below(3));
      } else if (kind == 1) {
        target = name(index);
      } else if (kind <= 3) {
        target = name(below(size + 1));
      } else {
        target = name(below(index + 1));
      }
      manifest.dependencies.insert_or_assign(target, constraints[below(7)]);
    }
    if (below(4) == 0) manifest.optional_dependencies.push_back(name(below(size + 2)));
    return manifest;
  }

  static std::string name(std::size_t index) { return "p" + std::to_string(index); }

 private:
  std::mt19937 random_;
};

// What an orchestrator shows after a call: the order, or that the call was refused, and every
// status and the names in the running.
struct Shown {
  std::optional<Names> order;
  std::vector<PluginStatus> statuses;
  Names running;
};

Shown shown(PluginOrchestrator& orchestrator) {
  Shown out;
  try {
    out.order = orchestrator.compute_load_order();
  } catch (const InvalidStateTransitionError&) {
  }
  out.statuses = orchestrator.all_status();
  out.running = orchestrator.list_manifests();
  return out;
}

Shown shown(Reference& reference) {
  Shown out;
  try {
    out.order = reference.compute();
  } catch (const Refused&) {
  }
  for (const auto& name : reference.first_registered) {
    const bool held = std::find(reference.running.begin(), reference.running.end(), name) !=
                      reference.running.end();
    const auto reason = reference.reasons.find(name);
    out.statuses.push_back(PluginStatus{
        .name = name,
        .state = reference.states[name],
        .version = held ? reference.manifests[name].version : std::string(),
        .error = reason == reference.reasons.end() ? std::nullopt
                                                   : std::optional<std::string>(reason->second)});
  }
  out.running = reference.running;
  return out;
}

// Up to three calls per set; between them some plugins are registered again with new
// declarations (cycles through plugins already ordered among them) and new ones are added.
TEST(PluginOrchestratorReference, SameOrderStatesAndReasonsOnRandomSets) {
  Generator generator(20261230);
  for (int round = 0; round < 1500; ++round) {
    const std::size_t size = round % 100 == 99 ? generator.below(120) + 1 : generator.below(25);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(size) + " plugins");
    PluginOrchestrator orchestrator("1.4.0");
    Reference reference;
    std::size_t registered = 0;
    const std::size_t calls = 1 + generator.below(3);
    for (std::size_t call = 0; call < calls; ++call) {
      const std::size_t adding = call == 0 ? size : generator.below(size / 2 + 2);
      const std::size_t again = call == 0 ? 0 : generator.below(size / 3 + 2);
      for (std::size_t i = 0; i < again && registered > 0; ++i) {
        const PluginManifest manifest =
            generator.plugin(generator.below(registered), registered + adding);
        orchestrator.register_manifest(manifest);
        reference.register_manifest(manifest);
      }
      for (std::size_t i = 0; i < adding; ++i, ++registered) {
        const PluginManifest manifest = generator.plugin(registered, registered + adding - i);
        orchestrator.register_manifest(manifest);
        reference.register_manifest(manifest);
      }
      SCOPED_TRACE("call " + std::to_string(call));
      const Shown expected = shown(reference);
      const Shown got = shown(orchestrator);
      ASSERT_EQ(got.order, expected.order);
      ASSERT_EQ(got.statuses, expected.statuses);
      ASSERT_EQ(got.running, expected.running);
    }
  }
}

}  // namespace
}  // namespace korvel::plugins
