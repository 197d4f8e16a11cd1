// The in-process reflection history: every stored result by reflection id (first-store order,
// newest content) and, per execution, one entry per store call, with a per-execution summary.
//
// Results are shared with the caller, never copied: a later change to a stored result shows in
// what the history returns. Storing again under a present id replaces the result everywhere it
// is listed, and lists it once more for its execution. Nothing is evicted until `clear`.
//
//   namespace rt = korvel::runtime::reflection::types;
//   InMemoryReflectionHistoryManager history;
//   history.store(std::make_shared<rt::ReflectionResult>(rt::ReflectionResult{
//       .reflection_id = "r-1", .execution_id = "run-7", .confidence_adjustment = -0.25}));
//   history.list_by_execution("run-7");   // [r-1]
//   history.analyze_trends("run-7");
//   // {"total_reflections": 1, "avg_confidence": -0.25, "type_distribution": {"self": 1}}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/reflection/history/storage.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::history {

class InMemoryReflectionHistoryManager : public ReflectionHistoryStorage {
 public:
  // TypeError "result must not be null" for a null result.
  void store(types::ReflectionResultPtr result) override;

  types::ReflectionResultPtr get(const std::string& reflection_id) const override;

  // Every result once, in the order each id was first stored, of `reflection_type` when given,
  // cut to `limit` as `list_by_execution` is.
  std::vector<types::ReflectionResultPtr> all(
      std::optional<types::ReflectionType> reflection_type = std::nullopt,
      std::int64_t limit = 100) const;

  // A summary of the first 100 results stored for `execution_id` (a result stored twice counts
  // twice): {"total_reflections": n, "avg_confidence": mean of their confidence adjustments
  // summed left to right, "type_distribution": {type text: count} in order of first appearance};
  // {"total_reflections": 0, "avg_confidence": 0.0} when there are none.
  host::Value analyze_trends(const std::string& execution_id) const;

  void clear() override;

 protected:
  std::vector<types::ReflectionResultPtr> do_list_by_execution(
      const std::string& execution_id, std::optional<types::ReflectionType> reflection_type,
      std::int64_t limit) const override;

 private:
  // Slots of `history_` in store-call order. Entries never move and nothing erases one before
  // `clear`, so a slot always shows the newest result stored under its id.
  using Slots = std::vector<const types::ReflectionResultPtr*>;

  const Slots* slots_of(const std::string& execution_id) const;

  host::OrderedMap<std::string, types::ReflectionResultPtr> history_;
  host::TextHashMap<Slots> by_execution_;
};

}  // namespace korvel::runtime::reflection::history
