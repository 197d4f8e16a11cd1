// `Engine`: what a host application creates to use the library. It settles the configuration,
// owns the service container (and through it the logger, the event bus and every runtime), the
// application modules, the lifecycle and the capability registry, and sends requests through the
// request pipeline.
//
//   korvel::core::Engine engine({.config_path = "korvel.yaml"});
//   engine.register_module(std::make_shared<BillingModule>());
//   engine.load_plugin(std::make_shared<WeatherPlugin>(), Value{{"units", "metric"}});
//   co_await engine.scoped([](korvel::core::Engine& e) -> korvel::async::Task<void> {
//     korvel::core::Response r = co_await e.run("hello");          // capability "chat"
//     korvel::core::Response s = co_await e.run(data, "summarize");
//   });
//
// Construction builds only the logger and the event emitter. `start` lets modules (then the
// loaded plugins) register into the container, takes the observability collector and moves the
// lifecycle to RUNNING; every transition is logged ("lifecycle_transition") and emitted as
// "lifecycle.<state>" with {"old_state", "new_state"}. `stop` moves it to STOPPED and shuts the
// collector down. `run` does not look at the lifecycle.
#pragma once

#include <concepts>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/capabilities/registry.hpp"
#include "korvel/config/base.hpp"
#include "korvel/core/container/container.hpp"
#include "korvel/core/lifecycle.hpp"
#include "korvel/core/module.hpp"
#include "korvel/core/types.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/observability/collector.hpp"
#include "korvel/plugins/manager.hpp"
#include "korvel/runtime/pipeline.hpp"

namespace korvel::core {

struct EngineOptions {
  // Used as given (not validated again); when set, `config_path` is ignored.
  std::shared_ptr<config::Config> config{};
  // A YAML or JSON file read (with the KORVEL_ environment) when `config` is null.
  std::optional<std::string> config_path{};
  // The memory backend to use instead of the one the configuration would choose.
  std::shared_ptr<memory::backend::MemoryBackend> memory{};
};

class Engine {
 public:
  // Raises the loader's ConfigValidationError for a configuration that does not validate, and
  // whatever the container's logger raises for a logging section it refuses.
  explicit Engine(EngineOptions options = {});
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The configuration object itself: later changes show here, not in the container, which took
  // a copy at construction.
  config::Config& config() noexcept { return *config_; }
  Container& container() noexcept { return *container_; }
  ModuleManager& modules() noexcept { return modules_; }
  LifecycleManager& lifecycle() noexcept { return lifecycle_; }
  const std::shared_ptr<logging::Logger>& logger() const noexcept { return logger_; }
  const std::shared_ptr<events::EventEmitter>& events() const noexcept { return events_; }
  bool is_running() const noexcept { return lifecycle_.is_running(); }
  const std::shared_ptr<capabilities::CapabilityRegistry>& capabilities() const noexcept {
    return capabilities_;
  }
  // The request pipeline over `capabilities()`, built on first use and kept.
  const std::shared_ptr<runtime::PipelineExecutor>& pipeline();
  // The observability collector taken by the last start; null before any start.
  const std::shared_ptr<observability::ObservabilityCollector>& collector() const noexcept {
    return collector_;
  }
  // The plugin manager whose `register_all` every start awaits; the host unloads through it.
  plugins::PluginManager& plugins() noexcept { return plugins_; }
  // Hands `plugin` and its configuration (a map, or null) to the plugin manager; it registers
  // at the next start.
  void load_plugin(std::shared_ptr<plugins::Plugin> plugin, const Value& config = nullptr) {
    plugins_.load(std::move(plugin), config);
  }

  // Keeps `module` (replacing a module of the same name); it registers at the next start.
  void register_module(std::shared_ptr<Module> module) { modules_.register_(std::move(module)); }

  // Registers modules and plugins, refuses settings that cannot work (Container::check_settings),
  // takes the collector, then INITIALIZING, READY, RUNNING. A
  // start while running leaves the modules alone (they registered already) and applies only the
  // plugins loaded since. Any error ends the start where it happened; only a failing plugin's own
  // registrations of that attempt are taken back (see PluginManager), so a later start can apply
  // it once corrected. A hook or lifecycle event handler that raises leaves the state it was
  // entering (READY for a handler of "lifecycle.ready"); one that ends with a CancelledError of
  // its own, while nobody cancelled the caller, raises RuntimeError saying so.
  async::Task<void> start();
  // SHUTTING_DOWN, STOPPED, then the collector's shutdown; a raising hook or handler ends it in
  // the state it was entering, before the collector's shutdown. A hook or handler that ends with a
  // CancelledError of its own, while nobody cancelled the caller, ends it there too, but the
  // collector is still shut down; stop then raises RuntimeError saying so. A cancel of the caller
  // ends it at once.
  async::Task<void> stop();

  // Starts, awaits `body(*this)`, and always stops; the body's error (after the stop) or the
  // stop's error reaches the caller. When start raises, neither the body nor stop runs.
  template <class Body>
  requires std::invocable<Body&, Engine&> async::Task<void> scoped(Body body) {
    co_await start();
    std::exception_ptr failure;
    try {
      co_await body(*this);
    } catch (...) {
      // No co_await in a handler: keep the error, stop, then rethrow it.
      failure = std::current_exception();
    }
    co_await stop();
    if (failure) std::rethrow_exception(failure);
  }

  // Sends `data` to `capability` through the pipeline. Failures inside the run come back as an
  // error response (code "CAPABILITY_NOT_FOUND" for an unknown capability); errors that escape
  // the pipeline propagate.
  async::Task<Response> run(Value data, std::string capability = "chat");

 private:
  static async::Task<void> transition_hook(Engine* engine, LifecycleState old_state,
                                           LifecycleState new_state);
  void setup_lifecycle_hooks();

  std::shared_ptr<config::Config> config_;
  std::unique_ptr<Container> container_;
  ModuleManager modules_;
  // Declared after the container: it keeps a reference to it.
  plugins::PluginManager plugins_;
  std::shared_ptr<logging::Logger> logger_;
  std::shared_ptr<events::EventEmitter> events_;
  // A raising hook or lifecycle handler ends start or stop in the state it was entering.
  LifecycleManager lifecycle_{LifecycleOptions{.propagate_hook_errors = true}};
  std::shared_ptr<capabilities::CapabilityRegistry> capabilities_;
  std::shared_ptr<runtime::PipelineExecutor> pipeline_;
  std::shared_ptr<observability::ObservabilityCollector> collector_;
};

}  // namespace korvel::core
