#include "korvel/plugins/manager.hpp"

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/context_var.hpp"
#include "korvel/async/event.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/middleware/pipeline.hpp"
#include "korvel/plugins/errors.hpp"

namespace korvel::plugins {

// What one application attempt has put into the container so far, so that a failed attempt can
// take back exactly that.
struct PluginManager::Applied {
  std::vector<std::string> services;
  std::shared_ptr<events::EventEmitter> emitter;
  std::vector<std::shared_ptr<EventHandlerRegistration>> handlers;
  std::shared_ptr<middleware::MiddlewarePipeline> pipeline;
  std::vector<std::shared_ptr<middleware::Middleware>> middleware;
};

namespace internal {

struct UnloadRun;

// One unload whose hook was running around another, and the ones around it, innermost first.
// Links are shared by the unloads started inside, so a nested unload adds one link instead of
// copying the chain; each holds its unload weakly: an unload started from work a hook spawned
// keeps no ended unload (nor its plugin) alive.
struct EnclosingUnload {
  std::weak_ptr<UnloadRun> run;
  std::shared_ptr<const EnclosingUnload> outer;
};

// One unload's hook call, shared by the unloads that wait for its outcome.
struct UnloadRun {
  std::shared_ptr<Plugin> plugin;
  async::Event ended;  // set when the call is over, however it ended
  bool over = false;
  bool unloaded = false;  // the hook returned and the plugin was withdrawn
  // What the hook or the withdrawal raised, a CancelledError of the hook's own included; not a
  // cancel of the unload's task.
  std::exception_ptr failure;
  // The unloads whose hook was running in the task that started this one, the innermost of them
  // running then; any of them may have ended since.
  std::shared_ptr<const EnclosingUnload> enclosing;
};

}  // namespace internal

namespace {

void register_service(const ServiceRegistration& record, core::ServiceRegistry& registry) {
  const std::string& lifetime = host::to_string(record.lifetime);
  std::visit(
      [&](const auto& implementation) {
        using Kind = std::decay_t<decltype(implementation)>;
        if constexpr (std::is_same_v<Kind, ServiceClass>) {
          if (implementation.apply == nullptr) {
            throw host::TypeError("the service class of '" + record.interface.key +
                                  "' cannot be registered");
          }
          implementation.apply(registry, lifetime);
        } else {
          if (!implementation) {
            throw host::TypeError("the service factory of '" + record.interface.key + "' is null");
          }
          implementation->apply(registry, lifetime);
        }
      },
      record.implementation);
}

// The innermost unload whose hook is running in the current task (the others through its
// `enclosing`): a spawned task starts with its spawner's, so work a hook spawns counts as the
// hook's too.
async::ContextVar<std::shared_ptr<internal::UnloadRun>>& current_unload() {
  static async::ContextVar<std::shared_ptr<internal::UnloadRun>> variable(
      "korvel.plugins.current_unload", nullptr);
  return variable;
}

// Whether the current task runs inside `run`'s hook (directly, through unloads that hook awaits,
// or in a task it spawned).
bool asked_for_by_its_hook(const internal::UnloadRun& run) {
  const std::shared_ptr<internal::UnloadRun> current = current_unload().get();
  if (current == nullptr) return false;
  if (current.get() == &run) return true;
  for (const internal::EnclosingUnload* link = current->enclosing.get(); link != nullptr;
       link = link->outer.get()) {
    if (link->run.lock().get() == &run) return true;
  }
  return false;
}

// `link` and the links outside it, from the first whose unload is still running: the unloads
// that ended are left out where they lead the chain.
std::shared_ptr<const internal::EnclosingUnload> from_first_running(
    std::shared_ptr<const internal::EnclosingUnload> link) {
  while (link != nullptr) {
    const std::shared_ptr<internal::UnloadRun> enclosing = link->run.lock();
    if (enclosing != nullptr && !enclosing->over) break;
    link = link->outer;
  }
  return link;
}

// The unloads whose hook is running in the current task: a chain that starts at the innermost
// one still running (links further out may have ended). Ended ones that lead the chain it
// extends are dropped, so a hook that keeps restarting its plugin from work it spawned holds no
// growing chain of unloads that ended.
std::shared_ptr<const internal::EnclosingUnload> running_enclosing_unloads() {
  const std::shared_ptr<internal::UnloadRun> current = current_unload().get();
  if (current == nullptr) return nullptr;
  // Work a hook spawned, going on after that hook ended: its chain starts further out.
  if (current->over) return from_first_running(current->enclosing);
  return std::make_shared<const internal::EnclosingUnload>(
      internal::EnclosingUnload{.run = current, .outer = from_first_running(current->enclosing)});
}

// An `on_unload` that ended with a CancelledError while its unload's task had no cancel request.
PluginError hook_cancelled_itself(const std::string& name, const async::CancelledError& error) {
  std::string message = "the on_unload hook of plugin " + errors::single_quoted(name) +
                        " ended with a CancelledError of its own";
  if (!error.message().empty()) message += ": " + error.message();
  return PluginError(std::move(message));
}

// Clears the flag however the walk ends.
struct RegisteringFlag {
  bool& flag;
  explicit RegisteringFlag(bool& f) : flag(f) { flag = true; }
  ~RegisteringFlag() { flag = false; }
};

}  // namespace

PluginManager::PluginManager(std::shared_ptr<RegistrationStore> store)
    : store_(store ? std::move(store) : std::make_shared<RegistrationStore>()) {}

void PluginManager::load(std::shared_ptr<Plugin> plugin, const Value& config) {
  if (!plugin) throw host::TypeError("PluginManager::load needs a plugin, got null");
  if (!config.is_null() && !config.is_object()) {
    throw host::TypeError("a plugin configuration must be a map or null");
  }
  std::string name = plugin->name();
  auto copy = std::make_shared<Value>(config.is_null() ? Value::object() : config);
  plugins_.insert_or_assign(name, std::move(plugin));
  configs_.insert_or_assign(std::move(name), std::move(copy));
}

void PluginManager::startup(const std::vector<std::shared_ptr<Plugin>>& plugins) {
  for (const auto& plugin : plugins) load(plugin);
}

std::shared_ptr<Plugin> PluginManager::get(const std::string& name) const {
  const auto* plugin = plugins_.get(name);
  return plugin ? *plugin : nullptr;
}

std::shared_ptr<internal::UnloadRun> PluginManager::running_unload(
    const std::string& name, const std::shared_ptr<Plugin>& plugin) const {
  const auto* entry = unloading_.get(name);
  if (entry == nullptr) return nullptr;
  std::shared_ptr<internal::UnloadRun> run = entry->lock();
  return run != nullptr && !run->over && run->plugin == plugin ? run : nullptr;
}

std::vector<std::string> PluginManager::all() const { return plugins_.keys(); }

std::shared_ptr<Value> PluginManager::config(const std::string& name) const {
  const auto* config = configs_.get(name);
  return config ? *config : std::make_shared<Value>(Value::object());
}

std::vector<std::shared_ptr<CommandRegistration>> PluginManager::commands(
    const std::optional<std::string>& name) const {
  return store_->get_commands(name);
}

std::vector<std::shared_ptr<SchedulerJobRegistration>> PluginManager::scheduler_jobs(
    const std::optional<std::string>& name) const {
  return store_->get_scheduler_jobs(name);
}

void PluginManager::apply(const std::string& name, core::Container& container, Applied& applied) {
  for (const auto& record : store_->get_services(name)) {
    register_service(*record, container);
    applied.services.push_back(record->interface.key);
  }
  applied.emitter = (*container.providers().event_emitter)();
  for (const auto& record : store_->get_event_handlers(name)) {
    applied.emitter->on(record->event_name, record->handler);
    applied.handlers.push_back(record);
  }
  applied.pipeline = (*container.providers().middleware_pipeline)();
  for (const auto& record : store_->get_middleware(name)) {
    applied.pipeline->add(record->middleware);
    applied.middleware.push_back(record->middleware);
  }
}

void PluginManager::withdraw(const Applied& applied, core::Container& container) {
  for (const auto& key : applied.services) container.unregister(key);
  for (const auto& record : applied.handlers) {
    applied.emitter->off(record->event_name, record->handler);
  }
  for (const auto& middleware : applied.middleware) applied.pipeline->remove(middleware);
}

async::Task<void> PluginManager::register_all(core::Container& container) {
  if (registering_) throw host::RuntimeError("PluginManager::register_all is already running");
  RegisteringFlag registering(registering_);
  container_ = &container;
  for (const std::string& name : plugins_.keys()) {
    if (applied_.contains(name)) continue;
    std::shared_ptr<Plugin> plugin = get(name);
    if (!plugin) continue;  // unloaded before it was reached
    Applied applied;
    std::exception_ptr failure;
    try {
      co_await plugin->register_(std::make_shared<Registrar>(name, store_));
      if (!plugins_.contains(name)) {
        store_->remove_all(name);  // unloaded while it registered: nothing of it is applied
        continue;
      }
      apply(name, container, applied);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      withdraw(applied, container);
      store_->remove_all(name);
      std::rethrow_exception(failure);
    }
    applied_.insert_or_assign(name, std::move(applied.services));
  }
}

async::Task<void> PluginManager::unload(std::string name) {
  std::shared_ptr<Plugin> plugin = get(name);
  if (!plugin) co_return;
  // An unload may resume after its host destroyed the manager (pending when the loop ends, woken
  // in the turn the manager went): from then on it has nothing left to touch.
  const std::weak_ptr<const bool> manager_alive = alive_;
  while (const std::shared_ptr<internal::UnloadRun> running = running_unload(name, plugin)) {
    // Asked for by the running hook itself, or by an unload that hook awaits: the enclosing
    // unload withdraws the plugin when the hook ends, and waiting for it here would wait for
    // itself.
    if (asked_for_by_its_hook(*running)) co_return;
    // One hook call per unload: a second request shares the running one's outcome.
    co_await running->ended.wait();
    if (running->failure) std::rethrow_exception(running->failure);
    if (running->unloaded || manager_alive.expired()) co_return;
    // That unload's caller gave up before the hook ended: this request runs the hook itself.
    plugin = get(name);
    if (!plugin) co_return;
  }
  auto run = std::make_shared<internal::UnloadRun>();
  run->plugin = plugin;
  run->enclosing = running_enclosing_unloads();
  unloading_.insert_or_assign(name, run);
  // Touches only the run it holds, never the manager, and so does every way out by an error: a
  // cancelled unload may end after its host destroyed the manager (an unload still pending when
  // the loop shuts down), and a hook may turn that cancellation into an error of its own.
  struct EndUnloading {
    std::shared_ptr<internal::UnloadRun> run;
    ~EndUnloading() {
      run->over = true;
      run->ended.set();
    }
  } end_unloading{run};
  const auto marked = current_unload().set(run);
  async::CancelMark mark;
  try {
    co_await plugin->on_unload();
  } catch (const async::CancelledError& error) {
    current_unload().reset(marked);
    // This unload's caller gave up: an unload waiting for it runs the hook itself. Any other
    // CancelledError (a worker the hook stopped and awaited) is how the hook ended: a failure of
    // the hook, which no caller may read as a cancel of its own.
    if (mark.caller_cancelled()) throw;
    run->failure = std::make_exception_ptr(hook_cancelled_itself(name, error));
    std::rethrow_exception(run->failure);
  } catch (...) {
    current_unload().reset(marked);
    run->failure = std::current_exception();
    throw;
  }
  current_unload().reset(marked);
  if (manager_alive.expired()) co_return;  // a hook that returned once cut
  drop_unloading(name, *run);
  try {
    forget(name);
  } catch (...) {
    run->failure = std::current_exception();
    throw;
  }
  run->unloaded = true;
}

void PluginManager::drop_unloading(const std::string& name, const internal::UnloadRun& run) {
  const auto* entry = unloading_.get(name);
  if (entry != nullptr && entry->lock().get() == &run) unloading_.erase(name);
}

void PluginManager::forget(const std::string& name) {
  if (!plugins_.contains(name)) return;  // another unload finished meanwhile
  if (container_ != nullptr) {
    if (const auto* services = applied_.get(name)) {
      for (const auto& key : *services) container_->unregister(key);
    }
    auto emitter = (*container_->providers().event_emitter)();
    for (const auto& record : store_->get_event_handlers(name)) {
      emitter->off(record->event_name, record->handler);
    }
    auto pipeline = (*container_->providers().middleware_pipeline)();
    for (const auto& record : store_->get_middleware(name)) pipeline->remove(record->middleware);
  }
  applied_.erase(name);
  store_->remove_all(name);
  configs_.erase(name);
  plugins_.erase(name);
}

}  // namespace korvel::plugins
