// The operations the five evaluation registries share, over one typed name-to-item store.
#pragma once

#include <string>
#include <vector>

#include "korvel/host/internal/named_items.hpp"

namespace korvel::runtime::evaluation::registry::internal {

// Items of type `T` (a `std::shared_ptr`) by exact name, in the order names were first
// registered; a null item is stored like any other. Never raises; not thread-safe.
template <class T>
class NamedRegistry {
 public:
  // Stores `item` under `name`; a present name keeps its place with the new item.
  void register_(std::string name, T item) { items_.put(std::move(name), std::move(item)); }
  // The item under `name`, the very one registered; null when absent.
  T get(const std::string& name) const { return items_.get(name); }
  // Every name, in order; a new list.
  std::vector<std::string> list_names() const { return items_.names(); }
  // Whether `name` is present, also when its item is null.
  bool has(const std::string& name) const { return items_.has(name); }
  // Every item, in the order of `list_names`; a new list.
  std::vector<T> all() const { return items_.items(); }

 protected:
  host::internal::NamedItems<T> items_;
};

}  // namespace korvel::runtime::evaluation::registry::internal
