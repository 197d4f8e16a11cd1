#include "korvel/plugins/manager.hpp"

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "korvel/events/emitter.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/middleware/pipeline.hpp"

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
  if (const Unloading* running = unloading_.get(name); running && running->plugin == plugin) {
    // One hook call per unload: a second request waits for the running one to end. A plugin
    // loaded under the name meanwhile is another plugin, with a hook of its own to run.
    const std::shared_ptr<async::Event> ended = running->ended;
    co_await ended->wait();
    co_return;
  }
  const auto ended = std::make_shared<async::Event>();
  unloading_.insert_or_assign(name, Unloading{plugin, ended});
  struct EndUnloading {
    PluginManager& manager;
    const std::string& name;
    async::Event& ended;
    ~EndUnloading() {
      const Unloading* entry = manager.unloading_.get(name);
      if (entry != nullptr && entry->ended.get() == &ended) manager.unloading_.erase(name);
      ended.set();
    }
  } end_unloading{*this, name, *ended};
  co_await plugin->on_unload();
  if (!plugins_.contains(name)) co_return;  // another unload finished meanwhile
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
