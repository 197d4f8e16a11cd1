// What a plugin contributes to the engine, kept as records until the plugin manager applies them.
//
// A plugin never touches the container, the event emitter or the middleware pipeline itself: its
// `Registrar` appends records (services, event handlers, middleware, commands, scheduled jobs),
// each tagged with the plugin's name, to a `RegistrationStore`. The store is bookkeeping only: it
// checks nothing, keeps duplicates, orders nothing and applies nothing. Handlers, middleware,
// commands and jobs are shared objects, so records compare by identity and a withdrawal finds the
// very object that was applied; a service's interface and class compare by type.
//
//   auto store = std::make_shared<korvel::plugins::RegistrationStore>();
//   korvel::plugins::Registrar registrar("weather_tools", store);
//   registrar.service<Forecaster, OpenMeteoForecaster>();
//   registrar.event_handler("agent.started", handler);
//   store->get_services("weather_tools").size();  // 1
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/describe/enum.hpp>

#include "korvel/async/task.hpp"
#include "korvel/core/container/service_key.hpp"
#include "korvel/core/container/service_registry.hpp"
#include "korvel/events/base.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/backend/contract.hpp"
#include "korvel/middleware/base.hpp"

namespace korvel::plugins {

// How the container holds a registered service; values "singleton", "scoped", "transient".
enum class Lifetime { SINGLETON, SCOPED, TRANSIENT };
BOOST_DESCRIBE_ENUM(Lifetime, SINGLETON, SCOPED, TRANSIENT)

// Where a middleware belongs; values "request", "response", "error", "stream". Carried only.
enum class MiddlewarePhase { REQUEST, RESPONSE, ERROR, STREAM };
BOOST_DESCRIBE_ENUM(MiddlewarePhase, REQUEST, RESPONSE, ERROR, STREAM)

// The interface a service is offered under: its type and the container key it is registered at.
struct ServiceInterface {
  host::TypeRef type;
  std::string key;

  template <class I>
  static ServiceInterface of() {
    return {host::type_ref<I>(), core::service_key<I>()};
  }
  bool operator==(const ServiceInterface& other) const { return type == other.type; }
};

// A class the container constructs for the interface. `apply` registers the pair in a registry
// with a lifetime's text; records compare by the class alone.
struct ServiceClass {
  host::TypeRef type;
  void (*apply)(core::ServiceRegistry& registry, const std::string& lifetime) = nullptr;

  bool operator==(const ServiceClass& other) const { return type == other.type; }
};

// A factory the container calls for the interface; shared, so records compare by identity.
class ServiceFactory {
 public:
  virtual ~ServiceFactory() = default;
  // Registers this factory in `registry` under the interface's key with the lifetime's text.
  virtual void apply(core::ServiceRegistry& registry, const std::string& lifetime) const = 0;
};
using ServiceFactoryPtr = std::shared_ptr<const ServiceFactory>;

using ServiceImplementation = std::variant<ServiceClass, ServiceFactoryPtr>;

// A named command for the host: takes its arguments, completes with its result.
using CommandHandler = std::shared_ptr<const std::function<async::Task<Value>(Value)>>;
// A job for the host's scheduler.
using JobHandler = std::shared_ptr<const std::function<async::Task<void>()>>;

struct ServiceRegistration {
  std::string plugin_name;
  ServiceInterface interface;
  ServiceImplementation implementation;
  Lifetime lifetime = Lifetime::SINGLETON;
  std::optional<std::string> name{};

  bool operator==(const ServiceRegistration&) const = default;
};

struct EventHandlerRegistration {
  std::string plugin_name;
  std::string event_name;
  events::EventHandlerPtr handler;
  std::int64_t priority = 0;  // carried, never read

  bool operator==(const EventHandlerRegistration&) const = default;
};

struct MiddlewareRegistration {
  std::string plugin_name;
  std::string name;
  std::shared_ptr<middleware::Middleware> middleware;
  MiddlewarePhase phase = MiddlewarePhase::REQUEST;  // carried, never read
  std::int64_t order = 50;                           // carried, never read

  bool operator==(const MiddlewareRegistration&) const = default;
};

struct CommandRegistration {
  std::string plugin_name;
  std::string name;
  CommandHandler handler;
  std::string description{};

  bool operator==(const CommandRegistration&) const = default;
};

struct SchedulerJobRegistration {
  std::string plugin_name;
  std::string name;
  JobHandler handler;
  std::string schedule;  // opaque to the plugin machinery
  bool enabled = true;

  bool operator==(const SchedulerJobRegistration&) const = default;
};

// The records of every plugin, one list per kind in the order added. Reads return new lists of
// shared records: changing a returned list leaves the store as it is, changing a record changes
// the stored one. Nothing here checks, sorts or raises.
class RegistrationStore {
 public:
  void add_service(std::string plugin, ServiceInterface interface,
                   ServiceImplementation implementation, Lifetime lifetime = Lifetime::SINGLETON,
                   std::optional<std::string> name = std::nullopt);
  void add_event_handler(std::string plugin, std::string event_name,
                         events::EventHandlerPtr handler, std::int64_t priority = 0);
  void add_middleware(std::string plugin, std::string name,
                      std::shared_ptr<middleware::Middleware> middleware,
                      MiddlewarePhase phase = MiddlewarePhase::REQUEST, std::int64_t order = 50);
  void add_command(std::string plugin, std::string name, CommandHandler handler,
                   std::string description = "");
  void add_scheduler_job(std::string plugin, std::string name, JobHandler handler,
                         std::string schedule, bool enabled = true);

  // The records of `plugin_name`, in the order added.
  std::vector<std::shared_ptr<ServiceRegistration>> get_services(
      const std::string& plugin_name) const;
  std::vector<std::shared_ptr<EventHandlerRegistration>> get_event_handlers(
      const std::string& plugin_name) const;
  std::vector<std::shared_ptr<MiddlewareRegistration>> get_middleware(
      const std::string& plugin_name) const;
  // With no name, the records of every plugin.
  std::vector<std::shared_ptr<CommandRegistration>> get_commands(
      const std::optional<std::string>& plugin_name = std::nullopt) const;
  std::vector<std::shared_ptr<SchedulerJobRegistration>> get_scheduler_jobs(
      const std::optional<std::string>& plugin_name = std::nullopt) const;

  // Every plugin with at least one record, each once; the order is not defined.
  std::vector<std::string> get_all_plugin_names() const;

  // Drops every record of `plugin_name` from the five lists; others keep their order.
  void remove_all(const std::string& plugin_name);

 private:
  std::vector<std::shared_ptr<ServiceRegistration>> services_;
  std::vector<std::shared_ptr<EventHandlerRegistration>> event_handlers_;
  std::vector<std::shared_ptr<MiddlewareRegistration>> middleware_;
  std::vector<std::shared_ptr<CommandRegistration>> commands_;
  std::vector<std::shared_ptr<SchedulerJobRegistration>> scheduler_jobs_;
};

namespace internal {

template <class I>
class TypedServiceFactory final : public ServiceFactory {
 public:
  explicit TypedServiceFactory(std::function<std::shared_ptr<I>()> make) : make_(std::move(make)) {}
  void apply(core::ServiceRegistry& registry, const std::string& lifetime) const override {
    registry.register_factory<I>(make_, lifetime);
  }

 private:
  std::function<std::shared_ptr<I>()> make_;
};

template <class I, class Impl>
ServiceClass service_class() {
  return {host::type_ref<Impl>(), [](core::ServiceRegistry& registry, const std::string& lifetime) {
            registry.register_<I, Impl>(lifetime);
          }};
}

}  // namespace internal

// What one plugin records, under its own name only, into a shared store.
class Registrar {
 public:
  Registrar(std::string plugin_name, std::shared_ptr<RegistrationStore> store)
      : plugin_name_(std::move(plugin_name)), store_(std::move(store)) {}

  // `Impl` as the service `I`, which the container constructs.
  template <class I, class Impl = I>
  void service(Lifetime lifetime = Lifetime::SINGLETON,
               std::optional<std::string> name = std::nullopt) {
    static_assert(std::is_base_of_v<I, Impl>, "the implementation must derive from the interface");
    store_->add_service(plugin_name_, ServiceInterface::of<I>(), internal::service_class<I, Impl>(),
                        lifetime, std::move(name));
  }

  // `factory_fn` as the maker of the service `I`.
  template <class I>
  void factory(std::function<std::shared_ptr<I>()> factory_fn,
               Lifetime lifetime = Lifetime::SINGLETON,
               std::optional<std::string> name = std::nullopt) {
    store_->add_service(
        plugin_name_, ServiceInterface::of<I>(),
        std::make_shared<const internal::TypedServiceFactory<I>>(std::move(factory_fn)), lifetime,
        std::move(name));
  }

  // Records what `service<I, Impl>()` records; nothing marks it as an override.
  template <class I, class Impl = I>
  void override() {
    service<I, Impl>();
  }

  // `Impl`, a storage backend class, as the engine's memory backend.
  template <class Impl>
  void memory_backend(Lifetime lifetime = Lifetime::SINGLETON) {
    static_assert(std::is_base_of_v<memory::backend::MemoryBackend, Impl>,
                  "Registrar::memory_backend expects a class that derives from "
                  "korvel::memory::backend::MemoryBackend. Note: "
                  "korvel::interfaces::ai::MemoryBackend is a different, unrelated interface (an "
                  "agent/conversation memory extension point): it is not the storage interface "
                  "and must not be confused with it.");
    service<memory::backend::MemoryBackend, Impl>(lifetime);
  }
  // A factory of the engine's memory backend; what it yields is checked when resolved.
  void memory_backend(std::function<std::shared_ptr<memory::backend::MemoryBackend>()> factory_fn,
                      Lifetime lifetime = Lifetime::SINGLETON) {
    factory<memory::backend::MemoryBackend>(std::move(factory_fn), lifetime);
  }

  void event_handler(std::string event_name, events::EventHandlerPtr handler,
                     std::int64_t priority = 0) {
    store_->add_event_handler(plugin_name_, std::move(event_name), std::move(handler), priority);
  }
  void middleware(std::string name, std::shared_ptr<middleware::Middleware> middleware,
                  MiddlewarePhase phase = MiddlewarePhase::REQUEST, std::int64_t order = 50) {
    store_->add_middleware(plugin_name_, std::move(name), std::move(middleware), phase, order);
  }
  void command(std::string name, CommandHandler handler, std::string description = "") {
    store_->add_command(plugin_name_, std::move(name), std::move(handler), std::move(description));
  }
  void scheduler_job(std::string name, JobHandler handler, std::string schedule,
                     bool enabled = true) {
    store_->add_scheduler_job(plugin_name_, std::move(name), std::move(handler),
                              std::move(schedule), enabled);
  }

 private:
  std::string plugin_name_;
  std::shared_ptr<RegistrationStore> store_;
};

}  // namespace korvel::plugins
