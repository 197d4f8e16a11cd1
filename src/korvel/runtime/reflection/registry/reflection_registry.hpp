// The in-memory registry of finished reflection results, keyed by each result's `reflection_id`
// as it reads when registered, in the order each id was first registered.
//
// Results are held shared: the registry hands back the very objects it was given, so a change
// made through another holder shows here. Registering a present id replaces its result in place;
// an id removed and registered again goes last. Nothing expires.
//
//   namespace rt = korvel::runtime::reflection::types;
//   InMemoryReflectionRegistry results;
//   results.register_(std::make_shared<rt::ReflectionResult>(
//       rt::ReflectionResult{.reflection_id = "r-1"}));
//   results.get("r-1");       // that result
//   results.all(10);          // the ten registered first
//   results.remove("r-1");    // true
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvel/host/internal/named_items.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::registry {

class InMemoryReflectionRegistry {
 public:
  // Stores `result` under its `reflection_id`; a present id keeps its place with the new result.
  // TypeError "result must not be null" for a null result.
  void register_(types::ReflectionResultPtr result);

  // The result under exactly `reflection_id`, or null.
  types::ReflectionResultPtr get(const std::string& reflection_id) const {
    return items_.get(reflection_id);
  }

  // The leading `limit` results in registration order, cut as a list slice `[:limit]` is: 0
  // gives none, -n all but the last n.
  std::vector<types::ReflectionResultPtr> all(std::int64_t limit = 100) const;

  // Removes the result under `reflection_id`; false (and nothing changes) when absent.
  bool remove(const std::string& reflection_id) { return items_.erase(reflection_id); }

  // The number of stored results.
  std::size_t count() const noexcept { return items_.size(); }

 private:
  host::internal::NamedItems<types::ReflectionResultPtr> items_;
};

}  // namespace korvel::runtime::reflection::registry
