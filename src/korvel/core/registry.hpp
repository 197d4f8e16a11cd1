// The generic name-to-item registry and its not-registered error.
//
// Tool, agent, provider, speech, memory-backend and plugin registries derive from `Registry<T>`;
// they reach the ordered item map `items_` directly and turn `RegistryError` into their own
// not-found errors.
//
//   korvel::core::Registry<std::shared_ptr<Tool>> tools;
//   tools.register_("search", search_tool);
//   tools.get("search");      // the tool
//   tools.get("missing");     // throws RegistryError "'missing' is not registered"
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "korvel/errors/base.hpp"
#include "korvel/host/ordered_map.hpp"

namespace korvel::core {

// A registry operation failed. Code "REGISTRY_ERROR", details {"message": message}.
class RegistryError : public KorvelError {
 public:
  explicit RegistryError(const std::string& message = "Registry operation failed")
      : KorvelError(message, "REGISTRY_ERROR", {{"message", message}}) {}
  std::string_view class_name() const noexcept override { return "RegistryError"; }
};

// Items of type `T` under unique text names, in the order each name was first registered.
// Names are compared exactly; any item is accepted, a null one included. Registering, looking
// up and unregistering take constant time on average; the reference `get` returns stays valid,
// and keeps naming the same item, until that name is unregistered (or its item replaced). Not
// thread-safe.
template <typename T>
class Registry {
 public:
  Registry() = default;
  virtual ~Registry() = default;

  // Stores `item` under `name`. A name already present receives the new item and keeps its
  // place; a name registered again after `unregister` goes last.
  virtual void register_(std::string name, T item) {
    items_.insert_or_assign(std::move(name), std::move(item));
  }

  // Removes `name` and its item; a name that is not registered is ignored.
  virtual void unregister(const std::string& name) { items_.erase(name); }

  // The item under `name`; raises RegistryError "'{name}' is not registered" (the name as it is,
  // between single quotes) when absent.
  virtual const T& get(const std::string& name) const {
    if (const T* item = items_.get(name)) return *item;
    throw RegistryError(fmt::format("{} is not registered", errors::single_quoted(name)));
  }

  // A copy of the registered names, in registration order.
  virtual std::vector<std::string> list() const { return items_.keys(); }

  // True when `name` is registered (whatever its item is).
  virtual bool contains(const std::string& name) const { return items_.contains(name); }

 protected:
  // Derived registries read and write the items directly.
  host::OrderedMap<std::string, T> items_;
};

}  // namespace korvel::core
