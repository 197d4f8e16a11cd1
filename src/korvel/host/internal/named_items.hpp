// The store behind the in-memory name-to-item registries: items under exact text names in the
// order each name was first stored, handed out as they were given (a null one included). The
// registries on top expose only the operations their contracts name, with typed items.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/host/ordered_map.hpp"

namespace korvel::host::internal {

// Items of type `T` (usually a `std::shared_ptr`) by name. Names are compared whole and exactly;
// the empty text is a name like any other. Constant-time `put`, `get`, `has` and `erase` on
// average; listings are new vectors. Never raises for a missing name; not thread-safe.
template <class T>
class NamedItems {
 public:
  // Stores `item` under `name`: a present name keeps its place with the new item, a new (or
  // removed and stored again) name goes last.
  void put(std::string name, T item) { items_.insert_or_assign(std::move(name), std::move(item)); }

  // The item under `name`, or a value-initialised `T` (null) when absent.
  T get(const std::string& name) const {
    const T* item = items_.get(name);
    return item == nullptr ? T{} : *item;
  }

  // Whether `name` is present, also when its item is null.
  bool has(const std::string& name) const { return items_.contains(name); }

  // Every name, in order.
  std::vector<std::string> names() const { return items_.keys(); }

  // Every item, in the order of `names`.
  std::vector<T> items() const {
    std::vector<T> result;
    result.reserve(items_.size());
    for (const auto& entry : items_) result.push_back(entry.second);
    return result;
  }

  // Removes `name` and answers its item, or nullopt when absent (nothing changes then).
  std::optional<T> pop(const std::string& name) { return items_.pop(name); }

  // Removes `name`; answers whether it was present.
  bool erase(const std::string& name) { return items_.erase(name); }

  std::size_t size() const noexcept { return items_.size(); }

  void clear() noexcept { items_.clear(); }

 private:
  OrderedMap<std::string, T> items_;
};

}  // namespace korvel::host::internal
