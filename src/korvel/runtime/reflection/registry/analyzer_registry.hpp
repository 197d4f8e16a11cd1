// The in-memory registry of analyzers, by name, in the order each name was first registered.
//
// Names are compared whole and exactly (the empty text included); registering a present name
// replaces its item in place. Items are held shared, never copied or inspected (a null one is
// stored like any other); a missing name answers null. Nothing is removed or evicted.
//
//   InMemoryAnalyzerRegistry registry;
//   registry.register_("mine", nullptr);  // any analyzer, a null one included
//   registry.has("mine");                 // true
//   registry.get("other");                // null
//   registry.all();                       // every analyzer, in registration order
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvel/host/internal/named_items.hpp"
#include "korvel/runtime/reflection/interfaces/analyzer.hpp"

namespace korvel::runtime::reflection::registry {

class InMemoryAnalyzerRegistry {
 public:
  using Item = std::shared_ptr<interfaces::ReflectionAnalyzerInterface>;

  // Stores `analyzer` under `name`; a present name keeps its place with the new item.
  void register_(std::string name, Item analyzer) {
    items_.put(std::move(name), std::move(analyzer));
  }

  // The analyzer under exactly `name`, or null.
  Item get(const std::string& name) const { return items_.get(name); }

  // Every name in registration order, as a new list.
  std::vector<std::string> list_names() const { return items_.names(); }

  // Whether exactly `name` is registered (also with a null item).
  bool has(const std::string& name) const { return items_.has(name); }

  // Every analyzer, in the order of `list_names`, as a new list.
  std::vector<Item> all() const { return items_.items(); }

 private:
  host::internal::NamedItems<Item> items_;
};

}  // namespace korvel::runtime::reflection::registry
