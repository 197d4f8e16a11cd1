// The operations every in-memory name-keyed registry offers, over one typed name-to-item store:
// register, look up, list the names, ask for a name. Each public registry derives from it with
// its own item type and adds what its contract names beyond these.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "korvel/host/internal/named_items.hpp"

namespace korvel::host::internal {

// Items of type `T` (usually a `std::shared_ptr`) by exact name, in the order each name was
// first registered; the empty text is a name like any other and a null item is stored like any
// other. Never raises for a missing name; not thread-safe.
template <class T>
class NamedRegistry {
 public:
  using Item = T;

  // Stores `item` under `name`; a present name keeps its place with the new item.
  void register_(std::string name, T item) { items_.put(std::move(name), std::move(item)); }
  // The item under exactly `name`, the very one registered; null when absent.
  T get(const std::string& name) const { return items_.get(name); }
  // Every name in registration order, as a new list.
  std::vector<std::string> list_names() const { return items_.names(); }
  // Whether exactly `name` is registered, also when its item is null.
  bool has(const std::string& name) const { return items_.has(name); }

 protected:
  NamedItems<T> items_;
};

}  // namespace korvel::host::internal
