#include "korvel/plugins/orchestrator.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/plugins/dependency.hpp"
#include "korvel/plugins/internal/blocking_graph.hpp"
#include "korvel/plugins/validator.hpp"

namespace korvel::plugins {

PluginOrchestrator::PluginOrchestrator(std::string version, std::optional<PermissionPolicy> policy)
    : version_(std::move(version)),
      policy_(policy ? std::move(*policy) : PermissionPolicy{}),
      store_(std::make_shared<RegistrationStore>()) {}

void PluginOrchestrator::register_manifest(PluginManifest manifest) {
  std::string name = manifest.name;
  manifests_.insert_or_assign(name, std::make_shared<const PluginManifest>(std::move(manifest)));
  state_machines_.insert_or_assign(name, PluginStateMachine(name));
}

std::vector<std::string> PluginOrchestrator::list_manifests() const { return manifests_.keys(); }

void PluginOrchestrator::fall_out(const std::string& name, PluginState state, std::string reason) {
  state_machines_.at(name).transition(state);
  blocked_.insert_or_assign(name, std::move(reason));
  manifests_.erase(name);
}

void PluginOrchestrator::check_engine_versions() {
  // The engine's own version is not a plugin's fault: when it does not read, nothing is judged.
  internal::parse_engine_semver(version_);
  for (const std::string& name : manifests_.keys()) {
    PluginStateMachine& machine = state_machines_.at(name);
    if (machine.state() != PluginState::DISCOVERED) continue;
    ManifestValidationResult result;
    try {
      result = validate_manifest(*manifests_.at(name), version_);
    } catch (const host::ValueError& error) {
      result.errors = {error.what()};
    } catch (const host::IndexError& error) {
      result.errors = {error.what()};
    }
    if (result.is_valid) {
      machine.transition(PluginState::VALIDATED);
    } else {
      fall_out(name, PluginState::REJECTED, fmt::format("{}", fmt::join(result.errors, "; ")));
    }
  }
}

namespace {

DependencyGraph graph_of(
    const host::OrderedMap<std::string, std::shared_ptr<const PluginManifest>>& manifests) {
  DependencyGraph graph;
  for (const auto& [name, manifest] : manifests) graph.add_plugin(manifest);
  return graph;
}

}  // namespace

std::vector<std::string> PluginOrchestrator::sort_breaking_cycles() {
  // The usual set, where nothing falls, is sorted straight away.
  const DependencyGraph whole = graph_of(manifests_);
  const DependencyValidationResult result = whole.validate();
  const bool blocks_any = std::any_of(
      result.requirers.begin(), result.requirers.end(), [&](const std::string& requirer) {
        return state_machines_.at(requirer).state() == PluginState::VALIDATED;
      });
  if (!blocks_any) {
    try {
      return whole.topological_sort();
    } catch (const CircularDependencyError&) {
    }
  }
  internal::BlockingGraph graph(manifests_);
  // Plugins ordered by an earlier call cannot be blocked and are passed over.
  const auto can_block = [&](std::uint32_t plugin) {
    return state_machines_.at(graph.name(plugin)).state() == PluginState::VALIDATED;
  };
  const auto block = [&](std::uint32_t plugin, std::uint32_t dependency) {
    const std::string& name = graph.name(plugin);
    fall_out(name, PluginState::BLOCKED,
             internal::missing_dependency_text(name, graph.name(dependency)));
  };
  // The plugins whose own declarations are unmet fall first, each for its first text; then what
  // requires them, one level after the other.
  std::vector<std::uint32_t> fallen;
  for (std::size_t i = 0; i < result.errors.size(); ++i) {
    const std::string& requirer = result.requirers[i];
    if (!manifests_.contains(requirer)) continue;  // blocked for an earlier text
    if (state_machines_.at(requirer).state() != PluginState::VALIDATED) continue;
    fall_out(requirer, PluginState::BLOCKED, result.errors[i]);
    const std::uint32_t plugin = *graph.position(requirer);
    graph.remove(plugin);
    fallen.push_back(plugin);
  }
  graph.spread(std::move(fallen), can_block, block);
  // Each cycle met falls whole, and takes what requires it along.
  while (const std::optional<std::vector<std::uint32_t>> cycle = graph.next_cycle()) {
    fallen.clear();
    for (const std::uint32_t plugin : *cycle) {
      const std::string& name = graph.name(plugin);
      if (!state_machines_.at(name).is_terminal()) {
        fall_out(name, PluginState::BLOCKED, "circular dependency");
      } else {
        manifests_.erase(name);
      }
      if (!graph.removed(plugin)) {
        graph.remove(plugin);
        fallen.push_back(plugin);
      }
    }
    graph.spread(std::move(fallen), can_block, block);
  }
  return graph_of(manifests_).topological_sort();
}

std::vector<std::string>& PluginOrchestrator::compute_load_order() {
  check_engine_versions();
  std::vector<std::string> order = sort_breaking_cycles();
  for (const std::string& name : order) {
    PluginStateMachine& machine = state_machines_.at(name);
    if (machine.state() == PluginState::VALIDATED) machine.transition(PluginState::DEPS_CHECKED);
  }
  load_order_ = std::move(order);
  return load_order_;
}

std::optional<PluginStatus> PluginOrchestrator::get_status(const std::string& name) const {
  const PluginStateMachine* machine = state_machines_.get(name);
  if (machine == nullptr) return std::nullopt;
  const auto* manifest = manifests_.get(name);
  const std::string* reason = blocked_.get(name);
  return PluginStatus{.name = name,
                      .state = machine->state(),
                      .version = manifest ? (*manifest)->version : std::string(),
                      .error = reason ? std::optional<std::string>(*reason) : std::nullopt};
}

std::vector<PluginStatus> PluginOrchestrator::all_status() const {
  std::vector<PluginStatus> out;
  out.reserve(state_machines_.size());
  for (const auto& [name, machine] : state_machines_) out.push_back(*get_status(name));
  return out;
}

}  // namespace korvel::plugins
