#include "korvel/core/container/service_registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "korvel/errors/base.hpp"

namespace korvel::core {
namespace {

// Keeps `name` on the stack for the duration of one construction, whether it returns or raises,
// so a later sibling that needs the same service tries again instead of meeting a false cycle.
class StackEntry {
 public:
  StackEntry(ResolutionStack& stack, const std::string& name) : stack_(stack) {
    if (std::find(stack.begin(), stack.end(), name) != stack.end()) {
      std::vector<std::string> chain(stack.begin(), stack.end());
      chain.push_back(name);
      throw CircularDependencyError(chain);
    }
    stack.push_back(name);
  }
  ~StackEntry() { stack_.pop_back(); }
  StackEntry(const StackEntry&) = delete;
  StackEntry& operator=(const StackEntry&) = delete;

 private:
  ResolutionStack& stack_;
};

// The scope cache is keyed by implementation class: its mangled name is unique where two classes
// share a bare name.
std::string scope_key(host::TypeRef implementation) { return implementation.info().name(); }

bool is_null(const std::any& value) {
  if (!value.has_value()) return true;
  if (const auto* pointer = std::any_cast<std::shared_ptr<void>>(&value)) return !*pointer;
  return false;
}

}  // namespace

std::any Resolver::resolve(const std::string& name) {
  return registry_.resolve_text(name, scope_, stack_);
}

ServiceRegistry::ServiceRegistry() : root_scope_(Scope::create("app")) {}

void ServiceRegistry::register_(host::TypeRef service_type, host::TypeRef implementation,
                                std::string lifetime) {
  std::optional<ServiceConstructor> constructor = find_constructor(service_type, implementation);
  if (!constructor) {
    throw host::TypeError(fmt::format(
        "{} has no constructor registered as {}: register it with "
        "register_constructor<{}, {}>() where the class is defined",
        implementation.name(), service_type.name(), service_type.name(), implementation.name()));
  }
  store(std::string(service_type.name()), service_type, implementation, std::move(lifetime),
        std::move(*constructor));
}

void ServiceRegistry::refuse_duplicate(const std::string& key) {
  before_register(key);
  if (services_.contains(key) || factories_.contains(key)) throw DuplicateServiceError(key);
}

void ServiceRegistry::store(std::string key, host::TypeRef service_type,
                            host::TypeRef implementation, std::string lifetime,
                            ServiceConstructor constructor) {
  refuse_duplicate(key);
  services_.insert_or_assign(std::move(key),
                             ServiceRegistration{.service_type = service_type,
                                                 .implementation = implementation,
                                                 .lifetime = std::move(lifetime),
                                                 .instance = {},
                                                 .constructor = std::move(constructor)});
}

void ServiceRegistry::store_factory(std::string key, std::function<std::any()> factory,
                                    std::string lifetime) {
  refuse_duplicate(key);
  factories_.insert_or_assign(std::move(key), FactoryRegistration{.factory = std::move(factory),
                                                                  .lifetime = std::move(lifetime),
                                                                  .cache = {}});
}

void ServiceRegistry::unregister(const std::string& name) {
  services_.erase(name);
  factories_.erase(name);
}

std::any ServiceRegistry::resolve(const std::string& name, std::shared_ptr<Scope> scope) {
  ResolutionStack stack;
  return resolve_text(name, scope, stack);
}

std::shared_ptr<Scope> ServiceRegistry::create_scope(std::string name) {
  return root_scope_->create_child_scope(std::move(name));
}

bool ServiceRegistry::has_registered_service(const std::string& name) const {
  return services_.contains(name) || factories_.contains(name);
}

bool ServiceRegistry::names_a_service(const std::string& name) const {
  return aliases_.contains(name) || has_registered_service(name);
}

std::any ServiceRegistry::optional_service(const std::string& name) {
  // Asked first, so an absent name costs no exception and a missing dependency of a registered
  // service still raises.
  if (!names_a_service(name)) return {};
  return resolve(name);
}

std::any ServiceRegistry::resolve_type(host::TypeRef /*type*/, const std::string& key,
                                       const std::shared_ptr<Scope>& scope,
                                       ResolutionStack& stack) {
  return resolve_by_name(key, scope, stack);
}

std::any ServiceRegistry::resolve_text(const std::string& text, const std::shared_ptr<Scope>& scope,
                                       ResolutionStack& stack) {
  auto alias = aliases_.find(text);
  return resolve_by_name(alias != aliases_.end() ? alias->second : text, scope, stack);
}

std::any ServiceRegistry::resolve_by_name(const std::string& name,
                                          const std::shared_ptr<Scope>& scope,
                                          ResolutionStack& stack) {
  if (auto factory = factories_.find(name); factory != factories_.end()) {
    if (factory->second.lifetime == "singleton" && factory->second.cache.has_value()) {
      return factory->second.cache;
    }
    // Copied: the factory may register or unregister services while it runs.
    std::function<std::any()> call = factory->second.factory;
    std::string lifetime = factory->second.lifetime;
    std::any result = call();
    if (lifetime == "singleton" && result.has_value()) {
      // A null result is not kept, so the next resolution asks the factory again.
      if (auto again = factories_.find(name); again != factories_.end()) {
        again.value().cache = result;
      }
    }
    return result;
  }
  auto found = services_.find(name);
  if (found == services_.end()) throw ServiceNotFoundError(name);
  const ServiceRegistration entry = found->second;  // the map may change during construction
  if (entry.lifetime == "singleton") {
    if (entry.instance.has_value()) return entry.instance;
    std::any built = construct(name, entry, scope, stack);
    if (auto again = services_.find(name); again != services_.end()) {
      again.value().instance = built;
    }
    return built;
  }
  if (entry.lifetime == "scoped") {
    if (!scope) {
      throw ScopeError(fmt::format("Cannot resolve scoped service '{}' without scope", name));
    }
    std::any cached = scope->resolve(scope_key(entry.implementation));
    if (!is_null(cached)) {
      return entry.constructor.as_service(std::any_cast<std::shared_ptr<void>>(cached));
    }
    std::shared_ptr<void> instance;
    {
      StackEntry guard(stack, name);
      Resolver resolver(*this, scope, stack);
      instance = entry.constructor.construct(resolver);
    }
    scope->cache(scope_key(entry.implementation), instance);
    return entry.constructor.as_service(instance);
  }
  return construct(name, entry, scope, stack);
}

std::any ServiceRegistry::construct(const std::string& name, const ServiceRegistration& entry,
                                    const std::shared_ptr<Scope>& scope, ResolutionStack& stack) {
  StackEntry guard(stack, name);
  Resolver resolver(*this, scope, stack);
  return entry.constructor.as_service(entry.constructor.construct(resolver));
}

std::string ServiceRegistry::mismatch_message(const std::string& name) {
  return fmt::format("The service registered as {} is not of the requested type",
                     errors::quoted(name));
}

}  // namespace korvel::core
