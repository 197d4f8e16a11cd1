// The contract of a reflection history: finished results kept by reflection id and, per
// execution, in store order.
//
//   namespace rt = korvel::runtime::reflection::types;
//   void keep(ReflectionHistoryStorage& history, rt::ReflectionResultPtr result) {
//     history.store(result);
//     auto tools = history.list_by_execution(result->execution_id, rt::ReflectionType::TOOL, 10);
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::history {

class ReflectionHistoryStorage {
 public:
  virtual ~ReflectionHistoryStorage() = default;

  // Keeps `result` under its reflection id and appends it to its execution's list.
  virtual void store(types::ReflectionResultPtr result) = 0;

  // The result last stored under `reflection_id`, or null.
  virtual types::ReflectionResultPtr get(const std::string& reflection_id) const = 0;

  // The results stored for `execution_id`, oldest first, of `reflection_type` when given, cut to
  // `limit` as a list slice `[:limit]` is (the type filter comes first).
  std::vector<types::ReflectionResultPtr> list_by_execution(
      const std::string& execution_id,
      std::optional<types::ReflectionType> reflection_type = std::nullopt,
      std::int64_t limit = 100) const {
    return do_list_by_execution(execution_id, reflection_type, limit);
  }

  // Forgets every result.
  virtual void clear() = 0;

 protected:
  virtual std::vector<types::ReflectionResultPtr> do_list_by_execution(
      const std::string& execution_id, std::optional<types::ReflectionType> reflection_type,
      std::int64_t limit) const = 0;
};

}  // namespace korvel::runtime::reflection::history
