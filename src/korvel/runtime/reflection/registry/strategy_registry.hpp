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

#include "korvel/host/internal/named_registry.hpp"
#include "korvel/runtime/reflection/interfaces/strategy.hpp"

namespace korvel::runtime::reflection::registry {

class InMemoryStrategyRegistry : public host::internal::NamedRegistry<
                                     std::shared_ptr<interfaces::ReflectionStrategyInterface>> {};

}  // namespace korvel::runtime::reflection::registry
