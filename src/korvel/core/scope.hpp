// Named caches of service instances with a parent chain.
//
// A lookup starts in the scope itself and climbs the parents; caching and clearing touch only the
// scope itself. A scope keeps instances that somebody else created: it knows nothing of
// registrations, lifetimes or factories. Scopes are always shared: a child keeps its parent
// alive, a parent does not know its children.
//
//   auto root = korvel::core::Scope::create("root");
//   root->cache("Database", std::make_shared<Database>());
//   auto request = root->create_child_scope("request");
//   std::shared_ptr<Database> db = request->resolve<Database>("Database");  // the root's
//   request->resolve("Cache", /*required=*/true);  // throws ServiceNotFoundError
#pragma once

#include <any>
#include <memory>
#include <string>

#include "korvel/core/errors.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text_hash.hpp"

namespace korvel::core {

class Scope : public std::enable_shared_from_this<Scope> {
  // Keeps construction to `create`, so every scope is shared.
  struct Key {
    explicit Key() = default;
  };

 public:
  // A new, empty scope under `parent` (null for a root scope).
  static std::shared_ptr<Scope> create(std::string name, std::shared_ptr<Scope> parent = nullptr) {
    return std::make_shared<Scope>(Key{}, std::move(name), std::move(parent));
  }
  Scope(Key, std::string name, std::shared_ptr<Scope> parent)
      : name_(std::move(name)), parent_(std::move(parent)) {}

  // The name given at construction; informative only, not required to be unique.
  const std::string& name() const noexcept { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }

  // Stores `instance` under `service_type` in this scope, replacing what was there. An empty
  // `std::any` (or a null pointer) is a null instance: it is found, and it shadows the parents.
  void cache(const std::string& service_type, std::any instance);

  // The instance under `service_type` in this scope or the nearest ancestor holding it (a null
  // instance included: it ends the search). When no scope of the chain holds it, returns an
  // empty `std::any`, or, when `required`, the root raises ServiceNotFoundError naming it.
  std::any resolve(const std::string& service_type, bool required = false) const;

  // As the untyped `resolve`, for an instance cached as `std::shared_ptr<T>`: nullptr for a null
  // or (not required) missing instance. Raises TypeError when the instance is of another type.
  template <typename T>
  std::shared_ptr<T> resolve(const std::string& service_type, bool required = false) const {
    std::any instance = resolve(service_type, required);
    if (!instance.has_value() || instance.type() == typeid(std::nullptr_t)) return nullptr;
    if (auto* typed = std::any_cast<std::shared_ptr<T>>(&instance)) return *typed;
    throw host::TypeError(mismatch_message(service_type));
  }

  // A new, empty scope named `name` whose parent is this scope; each call makes a new one.
  std::shared_ptr<Scope> create_child_scope(std::string name);

  // Empties this scope's own cache; parents and children keep theirs. Nothing is disposed of.
  void clear() noexcept { cache_.clear(); }

  // True when `service_type` is cached in this scope or an ancestor (a null instance counts).
  bool contains(const std::string& service_type) const;

 private:
  static std::string mismatch_message(const std::string& service_type);

  std::string name_;
  std::shared_ptr<Scope> parent_;
  host::TextHashMap<std::any> cache_;
};

}  // namespace korvel::core
