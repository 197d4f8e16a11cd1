// The in-memory registry of reflection strategies, by name, in the order each name was first
// registered.
//
// Names are compared whole and exactly (the empty text included); registering a present name
// replaces its item in place. Items are held shared, never copied or inspected (a null one is
// stored like any other); a missing name answers null. Nothing is removed or evicted.
//
//   InMemoryStrategyRegistry registry;
//   registry.register_("mine", nullptr);  // any strategy, a null one included
//   registry.has("mine");                 // true
//   registry.get("other");                // null
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvel/host/internal/named_items.hpp"
#include "korvel/runtime/reflection/interfaces/strategy.hpp"

namespace korvel::runtime::reflection::registry {

class InMemoryStrategyRegistry {
 public:
  using Item = std::shared_ptr<interfaces::ReflectionStrategyInterface>;

  // Stores `strategy` under `name`; a present name keeps its place with the new item.
  void register_(std::string name, Item strategy) {
    items_.put(std::move(name), std::move(strategy));
  }

  // The strategy under exactly `name`, or null.
  Item get(const std::string& name) const { return items_.get(name); }

  // Every name in registration order, as a new list.
  std::vector<std::string> list_names() const { return items_.names(); }

  // Whether exactly `name` is registered (also with a null item).
  bool has(const std::string& name) const { return items_.has(name); }

 private:
  host::internal::NamedItems<Item> items_;
};

}  // namespace korvel::runtime::reflection::registry
