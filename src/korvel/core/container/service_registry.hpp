// The container's registry of named services: registration with three lifetimes, factories,
// aliases, scopes and resolution with constructor injection.
//
// A service is keyed by a name: the service type's `service_key` (its bare class name unless it
// declares one) or a text. An implementation takes its dependencies from the `Resolver` its
// constructor receives (`resolve<T>()` when it needs one, `try_resolve<T>()` when it can do
// without: null stands for a service that is not registered).
//
//   struct Clock { virtual ~Clock() = default; };
//   struct Greeter {
//     explicit Greeter(korvel::core::Resolver& r) : clock(r.try_resolve<Clock>()) {}
//     std::shared_ptr<Clock> clock;
//   };
//   korvel::core::ServiceRegistry services;
//   services.singleton<Greeter>();
//   services.register_factory<Clock>([] { return std::make_shared<Clock>(); }, "transient");
//   auto greeter = services.resolve<Greeter>();              // built once, with a Clock
//   auto request = services.create_scope();                  // child of the root scope "app"
//   std::any same = services.resolve("Greeter", request);    // by name, aliases followed
//
// Failures: DuplicateServiceError for a name registered twice, ServiceNotFoundError for a name
// nothing answers, ScopeError for a scoped service without a scope, CircularDependencyError for a
// service needed again while it is being built. Nothing of a failed resolution is kept.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/core/container/constructors.hpp"
#include "korvel/core/container/service_key.hpp"
#include "korvel/core/errors.hpp"
#include "korvel/core/scope.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/type_ref.hpp"

namespace korvel::core {

class ServiceRegistry;

// The names under construction within one top-level resolution, in construction order.
using ResolutionStack = std::vector<std::string>;

// A registered class: what `register_` stored under its name.
struct ServiceRegistration {
  host::TypeRef service_type;
  host::TypeRef implementation;
  std::string lifetime;
  std::any instance;  // the singleton once built (std::shared_ptr<Service>); empty until then
  ServiceConstructor constructor;
};

// A registered factory: a callable without arguments and its lifetime.
struct FactoryRegistration {
  std::function<std::any()> factory;  // yields std::shared_ptr<Service>, or empty for null
  std::string lifetime;
  std::any cache;  // the singleton result once produced and not null
};

// What an implementation's constructor (or a factory built on it) asks its dependencies from.
// Lives only during one construction: keep the services, not the resolver.
class Resolver {
 public:
  Resolver(ServiceRegistry& registry, std::shared_ptr<Scope> scope, ResolutionStack& stack)
      : registry_(registry), scope_(std::move(scope)), stack_(stack) {}

  // The service registered for `T`; raises what resolution raises.
  template <class T>
  std::shared_ptr<T> resolve();
  // As `resolve`, but null when `T` (or a service it needs, at any depth) is not registered.
  // Scope errors and cycles still propagate.
  template <class T>
  std::shared_ptr<T> try_resolve();
  // The service registered under the text `name` (aliases followed), as its `std::any`.
  std::any resolve(const std::string& name);

  const std::shared_ptr<Scope>& scope() const noexcept { return scope_; }

 private:
  ServiceRegistry& registry_;
  std::shared_ptr<Scope> scope_;
  ResolutionStack& stack_;
};

class ServiceRegistry {
 public:
  ServiceRegistry();
  virtual ~ServiceRegistry() = default;
  ServiceRegistry(const ServiceRegistry&) = delete;
  ServiceRegistry& operator=(const ServiceRegistry&) = delete;

  // --- Registration ------------------------------------------------------------------------

  // Registers `Impl` as the service `Service` under `service_key<Service>()`. The lifetime is
  // "singleton" (one per registry), "scoped" (one per scope chain) or anything else, which builds
  // anew on every resolution. Raises DuplicateServiceError when the name is taken by a service or
  // a factory.
  template <class Service, class Impl = Service>
  void register_(std::string lifetime = "singleton") {
    register_constructor<Service, Impl>();
    store(service_key<Service>(), host::type_ref<Service>(), host::type_ref<Impl>(),
          std::move(lifetime), constructor_of<Service, Impl>());
  }
  template <class Service, class Impl = Service>
  void singleton() {
    register_<Service, Impl>("singleton");
  }
  template <class Service, class Impl = Service>
  void scoped() {
    register_<Service, Impl>("scoped");
  }
  template <class Service, class Impl = Service>
  void transient() {
    register_<Service, Impl>("transient");
  }

  // Registers a class known by refs (a marked service), keyed by the service type's bare name.
  // Raises TypeError when no constructor was registered for the pair (register_constructor).
  void register_(host::TypeRef service_type, host::TypeRef implementation,
                 std::string lifetime = "singleton");

  // Registers `factory` for `Service`. Only "singleton" keeps its (non-null) result; every other
  // lifetime, "scoped" included, calls it on every resolution. Same key and duplicate rule.
  template <class Service>
  void register_factory(std::function<std::shared_ptr<Service>()> factory,
                        std::string lifetime = "singleton") {
    store_factory(
        service_key<Service>(),
        [f = std::move(factory)]() -> std::any {
          std::shared_ptr<Service> made = f();
          if (!made) return {};  // null travels as an empty any
          return made;
        },
        std::move(lifetime));
  }

  // Makes the text `name` resolve to `Service`'s name (replacing an earlier alias of that name).
  template <class Service>
  void alias(std::string name) {
    aliases_.insert_or_assign(std::move(name), service_key<Service>());
  }

  // Removes the service or factory of that name, with its kept instance; absent is no error.
  template <class Service>
  void unregister() {
    unregister(service_key<Service>());
  }
  void unregister(const std::string& name);

  // --- Resolution --------------------------------------------------------------------------

  // The service registered for `T` (never through an alias). Raises TypeError when what is
  // registered under `T`'s name is of another type.
  template <class T>
  std::shared_ptr<T> resolve(std::shared_ptr<Scope> scope = nullptr) {
    ResolutionStack stack;
    return cast<T>(resolve_type(host::type_ref<T>(), service_key<T>(), scope, stack),
                   service_key<T>());
  }
  // The service under the text `name`, its alias followed one step, as its `std::any`
  // (std::shared_ptr<Service>).
  std::any resolve(const std::string& name, std::shared_ptr<Scope> scope = nullptr);

  // A callable that resolves `T` (without a scope) on its first call and keeps a non-null result;
  // nothing is resolved before it is called, and a failed call tries again next time.
  template <class T>
  std::function<std::shared_ptr<T>()> resolve_lazy() {
    return [this, slot = std::shared_ptr<T>()]() mutable {
      if (!slot) slot = resolve<T>();
      return slot;
    };
  }

  // A new scope named `name` under the root scope "app"; each call makes a new one.
  std::shared_ptr<Scope> create_scope(std::string name = "request");
  const std::shared_ptr<Scope>& root_scope() const noexcept { return root_scope_; }

  // True when a service or a factory is registered under `name` (aliases not consulted).
  bool has_registered_service(const std::string& name) const;
  // True when `optional_service(name)` resolves something: a service, a factory or an alias
  // holds `name`.
  bool names_a_service(const std::string& name) const;
  // `resolve(name)`, or an empty `std::any` when no service, factory or alias holds `name`;
  // errors of resolving a registered one propagate.
  std::any optional_service(const std::string& name);

  // The registered classes, by name in registration order (read by the package scanner and the
  // test container).
  const host::OrderedMap<std::string, ServiceRegistration>& custom_services() const noexcept {
    return services_;
  }
  const host::OrderedMap<std::string, FactoryRegistration>& factories() const noexcept {
    return factories_;
  }

 protected:
  friend class Resolver;

  // Resolution of a service type (its ref and its key); the test container answers overridden
  // types here. Every lookup of a type, constructor injection included, passes through it.
  virtual std::any resolve_type(host::TypeRef type, const std::string& key,
                                const std::shared_ptr<Scope>& scope, ResolutionStack& stack);
  // Resolution of a text: alias, then name.
  virtual std::any resolve_text(const std::string& text, const std::shared_ptr<Scope>& scope,
                                ResolutionStack& stack);
  // The lookup by name shared by both.
  std::any resolve_by_name(const std::string& name, const std::shared_ptr<Scope>& scope,
                           ResolutionStack& stack);
  // Called with the name about to be registered, before the duplicate check.
  virtual void before_register(const std::string& /*name*/) {}

  template <class T>
  static std::shared_ptr<T> cast(const std::any& service, const std::string& name) {
    if (!service.has_value()) return nullptr;
    if (const auto* typed = std::any_cast<std::shared_ptr<T>>(&service)) return *typed;
    throw host::TypeError(mismatch_message(name));
  }

 private:
  void store(std::string key, host::TypeRef service_type, host::TypeRef implementation,
             std::string lifetime, ServiceConstructor constructor);
  void store_factory(std::string key, std::function<std::any()> factory, std::string lifetime);
  void refuse_duplicate(const std::string& key);
  std::any construct(const std::string& name, const ServiceRegistration& entry,
                     const std::shared_ptr<Scope>& scope, ResolutionStack& stack);
  static std::string mismatch_message(const std::string& name);

  host::OrderedMap<std::string, ServiceRegistration> services_;
  host::OrderedMap<std::string, std::string> aliases_;
  host::OrderedMap<std::string, FactoryRegistration> factories_;
  std::shared_ptr<Scope> root_scope_;
};

template <class T>
std::shared_ptr<T> Resolver::resolve() {
  return ServiceRegistry::cast<T>(
      registry_.resolve_type(host::type_ref<T>(), service_key<T>(), scope_, stack_),
      service_key<T>());
}

template <class T>
std::shared_ptr<T> Resolver::try_resolve() {
  try {
    return resolve<T>();
  } catch (const ServiceNotFoundError&) {
    return nullptr;
  }
}

}  // namespace korvel::core
