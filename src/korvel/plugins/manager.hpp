// Keeps the plugins a host hands to the engine and applies what they register.
//
// `load` keeps a plugin under its name with a copy of its configuration and calls nothing else.
// `register_all` awaits, for every loaded plugin not yet applied, its `register_` with a new
// `Registrar` bound to its name and the manager's one store, then applies the records: services
// into the container (a class through `register_`, a factory through `register_factory`, with the
// lifetime's text), event handlers onto the container's event emitter, middleware at the end of
// its middleware pipeline. Commands and scheduled jobs are only handed out. `unload` awaits the
// plugin's `on_unload` and withdraws all of it. No manifest, order, state or policy is consulted:
// plugins apply in the order their names were first loaded.
//
//   korvel::plugins::PluginManager plugins;
//   plugins.load(std::make_shared<WeatherPlugin>(), Value{{"units", "metric"}});
//   co_await plugins.register_all(container);  // the engine's start does this
//   auto forecaster = container.resolve<Forecaster>();
//   co_await plugins.unload("weather_tools");  // gone from the container again
//
// A plugin that fails while it is applied leaves nothing behind: what it applied in that attempt
// is withdrawn and its records are dropped before the error reaches the caller, so a corrected
// plugin can be applied by a later call. A plugin loaded again under a name already applied is
// not applied again: the registrations of the first object stay until the name is unloaded.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/core/container/container.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/value.hpp"
#include "korvel/plugins/base.hpp"
#include "korvel/plugins/registration.hpp"

namespace korvel::plugins {

namespace internal {
struct UnloadRun;
}  // namespace internal

class PluginManager {
 public:
  // Shares `store` when given, else keeps a new one.
  explicit PluginManager(std::shared_ptr<RegistrationStore> store = nullptr);
  PluginManager(const PluginManager&) = delete;
  PluginManager& operator=(const PluginManager&) = delete;

  const std::shared_ptr<RegistrationStore>& store() const noexcept { return store_; }

  // Keeps `plugin` under its `name()` (a loaded name is replaced in place, keeping its position,
  // its applied state and its records) and a copy of `config`, a map, or an empty map for null.
  // Raises TypeError for a null plugin or a configuration that is neither a map nor null.
  void load(std::shared_ptr<Plugin> plugin, const Value& config = nullptr);
  // `load` of each plugin with an empty configuration, in order.
  void startup(const std::vector<std::shared_ptr<Plugin>>& plugins);

  // The plugin loaded under `name`, or null.
  std::shared_ptr<Plugin> get(const std::string& name) const;
  // The loaded names in load order.
  std::vector<std::string> all() const;
  // The stored configuration itself, so changes show in later calls; for a name that is not
  // loaded, a new empty map that is not kept.
  std::shared_ptr<Value> config(const std::string& name) const;

  // What the store holds; with no name, of every plugin.
  std::vector<std::shared_ptr<CommandRegistration>> commands(
      const std::optional<std::string>& name = std::nullopt) const;
  std::vector<std::shared_ptr<SchedulerJobRegistration>> scheduler_jobs(
      const std::optional<std::string>& name = std::nullopt) const;

  // Remembers `container` (it must outlive the manager's later `unload` calls) and applies every
  // plugin not yet applied, walking the names loaded when the call began; a name unloaded before
  // it is reached is passed over. The first error ends the call after the failing plugin's
  // withdrawal (see above); plugins applied before it stay applied, later ones are left for the
  // next call. An overlapping call raises RuntimeError.
  async::Task<void> register_all(core::Container& container);

  // Awaits the plugin's `on_unload` (its error ends the unload with nothing withdrawn), then
  // withdraws its services from the remembered container, its handlers and middleware from that
  // container's emitter and pipeline, drops its records and configuration and forgets it. A name
  // that is not loaded, also one unloaded while `on_unload` ran, returns without effect. An unload
  // of a name whose unload is running waits for that one to end and does nothing itself, so
  // `on_unload` runs once: it returns when the hook returned and raises the hook's error when it
  // raised (a CancelledError the hook ends with while that unload's task has no cancel request on
  // it, as when the hook stops a worker and awaits it, fails it with a PluginError that says so,
  // never as a cancel); when that unload was cancelled before its hook ended, it runs the hook
  // itself. A plugin loaded under the name meanwhile has its own hook run. An unload that would
  // wait for one that waits for it returns at once, leaving the withdrawal to the running unload:
  // one asked for from inside the running `on_unload` (or from work that hook awaits or spawns,
  // also through the hook of an unload it ran, for as long as that work runs, after the inner
  // hook ended too), or from the hook of an unload that one waits for, directly or through
  // others (one its hook started, or whose outcome its hook awaits), as when two plugins whose
  // hooks unload each other are unloaded at once. Once the hook has begun, an unload whose hook
  // fails or is cancelled touches nothing of the manager, nor does one that resumes after the
  // manager was destroyed.
  async::Task<void> unload(std::string name);

 private:
  struct Applied;
  void apply(const std::string& name, core::Container& container, Applied& applied);
  static void withdraw(const Applied& applied, core::Container& container);
  // Drops the entry of `name` when it is `run`'s (a later unload may have replaced it).
  void drop_unloading(const std::string& name, const internal::UnloadRun& run);
  // Withdraws and forgets the plugin loaded under `name`, whose `on_unload` returned.
  void forget(const std::string& name);
  // The unload of `name` whose hook is running for `plugin`, or null.
  std::shared_ptr<internal::UnloadRun> running_unload(const std::string& name,
                                                      const std::shared_ptr<Plugin>& plugin) const;

  std::shared_ptr<RegistrationStore> store_;
  host::OrderedMap<std::string, std::shared_ptr<Plugin>> plugins_;
  host::OrderedMap<std::string, std::shared_ptr<Value>> configs_;
  // The container key of each service an applied plugin registered, in registration order.
  host::OrderedMap<std::string, std::vector<std::string>> applied_;
  core::Container* container_ = nullptr;
  bool registering_ = false;
  // The unload whose hook is running for a name. An unload whose hook returned drops its entry;
  // one that failed or was cancelled (which touches nothing of the manager) leaves it, expired or
  // ended, for the next unload of the name to replace: at most one per name.
  host::OrderedMap<std::string, std::weak_ptr<internal::UnloadRun>> unloading_;
  // Expires with the manager, for an unload to see it is gone.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace korvel::plugins
