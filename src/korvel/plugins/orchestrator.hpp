// Turns a set of plugin manifests into a load order before anything is loaded.
//
// `compute_load_order` tests each newly registered manifest against the engine version, blocks
// every plugin whose dependencies are missing or of the wrong version, blocks the members of
// every dependency cycle, and sorts the rest so that each plugin comes after what it requires,
// the lower priority value first among plugins ready together. Each plugin ends in a state of its
// own `PluginStateMachine` (validated, rejected, blocked or deps_checked) and every plugin that
// fell out has its reason recorded. Blocking is transitive: a plugin that requires a blocked or
// rejected plugin is blocked too, so nothing in the order lacks a dependency it declared. The
// orchestrator loads, builds and starts nothing and writes no log.
//
//   korvel::plugins::PluginOrchestrator orchestrator("1.4.0");
//   for (const auto& manifest : discovered) orchestrator.register_manifest(manifest);
//   for (const auto& name : orchestrator.compute_load_order()) load(name);
//   for (const auto& status : orchestrator.all_status()) {
//     if (status.error) report(status.name, *status.error);  // "circular dependency", ...
//   }
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/record.hpp"
#include "korvel/plugins/dependency.hpp"
#include "korvel/plugins/lifecycle.hpp"
#include "korvel/plugins/manifest.hpp"
#include "korvel/plugins/permission.hpp"
#include "korvel/plugins/registration.hpp"

namespace korvel::plugins {

// One plugin's state when the record was made, the version of the manifest still held for it
// (empty when none is) and the reason it was rejected or blocked, if it was.
struct PluginStatus {
  std::string name;
  PluginState state = PluginState::DISCOVERED;
  std::string version{};
  std::optional<std::string> error{};

  bool operator==(const PluginStatus&) const = default;
};
BOOST_DESCRIBE_STRUCT(PluginStatus, (), (name, state, version, error))

class PluginOrchestrator {
 public:
  // `version` is the engine version every manifest is tested against; a null policy is the
  // default policy. The policy is kept for the host; ordering does not consult it.
  explicit PluginOrchestrator(std::string version,
                              std::optional<PermissionPolicy> policy = std::nullopt);

  // Kept for the host; the orchestrator itself writes to neither.
  const std::shared_ptr<RegistrationStore>& store() const noexcept { return store_; }
  PluginHealthTracker& health() noexcept { return health_; }
  const PermissionPolicy& policy() const noexcept { return policy_; }

  // Keeps `manifest` under its name with a new machine in DISCOVERED. A name registered again
  // takes the new manifest in its old place (or at the end, when it had fallen out) and a fresh
  // machine; its recorded reason stays.
  void register_manifest(PluginManifest manifest);

  // The names still in the running, in registration order.
  std::vector<std::string> list_manifests() const;

  // Advances every plugin registered since the last call and every one still VALIDATED, and
  // returns the load order of all plugins still in the running. Rejected and blocked plugins
  // leave the running with their reason. An engine version that does not read raises what the
  // version reader raises; a manifest bound that does not read rejects that plugin with the
  // reader's message, and a dependency constraint that does not read blocks the plugin declaring
  // it, with the graph's text naming the constraint and the reader's message. A cycle member
  // already past VALIDATED (ordered by an earlier call) cannot be blocked:
  // InvalidStateTransitionError, with the changes made so far kept. The result is the list the
  // orchestrator keeps, which the next call replaces.
  std::vector<std::string>& compute_load_order();

  // Null for a name never registered.
  std::optional<PluginStatus> get_status(const std::string& name) const;
  // Every name ever registered, in the order of its first registration.
  std::vector<PluginStatus> all_status() const;

 private:
  void check_engine_versions();
  std::vector<std::string> sort_breaking_cycles();
  void fall_out(const std::string& name, PluginState state, std::string reason);

  std::string version_;
  PermissionPolicy policy_;
  std::shared_ptr<RegistrationStore> store_;
  PluginHealthTracker health_;
  // Shared with the dependency graphs each computation builds.
  host::OrderedMap<std::string, std::shared_ptr<const PluginManifest>> manifests_;
  host::OrderedMap<std::string, PluginStateMachine> state_machines_;
  std::vector<std::string> load_order_;
  host::OrderedMap<std::string, std::string> blocked_;
};

}  // namespace korvel::plugins
