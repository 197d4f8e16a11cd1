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
#include <vector>

#include "korvel/host/internal/named_registry.hpp"
#include "korvel/runtime/reflection/interfaces/analyzer.hpp"

namespace korvel::runtime::reflection::registry {

class InMemoryAnalyzerRegistry : public host::internal::NamedRegistry<
                                     std::shared_ptr<interfaces::ReflectionAnalyzerInterface>> {
 public:
  // Every analyzer, in the order of `list_names`, as a new list.
  std::vector<Item> all() const { return items_.items(); }
};

}  // namespace korvel::runtime::reflection::registry
