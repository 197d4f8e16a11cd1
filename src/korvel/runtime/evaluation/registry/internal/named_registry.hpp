// The operations the five evaluation registries share: the common name-keyed ones plus a listing
// of every item.
#pragma once

#include <vector>

#include "korvel/host/internal/named_registry.hpp"

namespace korvel::runtime::evaluation::registry::internal {

// Items of type `T` (a `std::shared_ptr`) by exact name, in the order names were first
// registered; a null item is stored like any other. Never raises; not thread-safe.
template <class T>
class NamedRegistry : public host::internal::NamedRegistry<T> {
 public:
  // Every item, in the order of `list_names`; a new list.
  std::vector<T> all() const { return this->items_.items(); }
};

}  // namespace korvel::runtime::evaluation::registry::internal
