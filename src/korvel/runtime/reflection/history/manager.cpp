#include "korvel/runtime/reflection/history/manager.hpp"

#include <algorithm>
#include <array>
#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cstddef>
#include <utility>

#include "korvel/host/enum.hpp"
#include "korvel/host/internal/take_prefix.hpp"
#include "korvel/host/not_null.hpp"

namespace korvel::runtime::reflection::history {

namespace {

using types::ReflectionResultPtr;
using types::ReflectionType;

// The first `limit` results (as a list slice cuts) among `results` that have `reflection_type`
// when it is given. `result_of` turns an element of `results` into its result.
template <class Items, class ResultOf>
std::vector<ReflectionResultPtr> matching_prefix(const Items& results,
                                                 std::optional<ReflectionType> reflection_type,
                                                 std::int64_t limit, ResultOf result_of) {
  std::vector<ReflectionResultPtr> kept;
  for (const auto& item : results) {
    // A non-negative limit is known before the end: stop there.
    if (limit >= 0 && kept.size() == static_cast<std::size_t>(limit)) break;
    const ReflectionResultPtr& result = result_of(item);
    if (!reflection_type || result->reflection_type == *reflection_type) kept.push_back(result);
  }
  return host::internal::take_prefix(std::move(kept), limit);
}

}  // namespace

void InMemoryReflectionHistoryManager::store(ReflectionResultPtr result) {
  host::not_null(result, "result");
  const std::string& execution_id = result->execution_id;
  auto& slots = by_execution_[execution_id];
  auto [entry, inserted] = history_.try_emplace(result->reflection_id);
  entry.value() = std::move(result);
  slots.push_back(&entry.value());
}

ReflectionResultPtr InMemoryReflectionHistoryManager::get(const std::string& reflection_id) const {
  const ReflectionResultPtr* result = history_.get(reflection_id);
  return result == nullptr ? nullptr : *result;
}

const InMemoryReflectionHistoryManager::Slots* InMemoryReflectionHistoryManager::slots_of(
    const std::string& execution_id) const {
  const auto found = by_execution_.find(execution_id);
  return found == by_execution_.end() ? nullptr : &found->second;
}

std::vector<ReflectionResultPtr> InMemoryReflectionHistoryManager::do_list_by_execution(
    const std::string& execution_id, std::optional<ReflectionType> reflection_type,
    std::int64_t limit) const {
  const Slots* slots = slots_of(execution_id);
  if (slots == nullptr) return {};
  return matching_prefix(
      *slots, reflection_type, limit,
      [](const ReflectionResultPtr* slot) -> const ReflectionResultPtr& { return *slot; });
}

std::vector<ReflectionResultPtr> InMemoryReflectionHistoryManager::all(
    std::optional<ReflectionType> reflection_type, std::int64_t limit) const {
  return matching_prefix(
      history_, reflection_type, limit,
      [](const auto& entry) -> const ReflectionResultPtr& { return entry.second; });
}

host::Value InMemoryReflectionHistoryManager::analyze_trends(
    const std::string& execution_id) const {
  // The summary covers what the default listing returns: no type filter, the first 100.
  constexpr std::size_t kCovered = 100;
  const Slots* slots = slots_of(execution_id);
  const std::size_t total = slots == nullptr ? 0 : std::min(slots->size(), kCovered);
  if (total == 0) return host::Value{{"total_reflections", 0}, {"avg_confidence", 0.0}};

  // Counts by type, and the types in order of first appearance.
  constexpr std::size_t kTypes =
      boost::mp11::mp_size<boost::describe::describe_enumerators<ReflectionType>>::value;
  std::array<std::int64_t, kTypes> counts{};
  std::array<ReflectionType, kTypes> first_seen{};
  std::size_t distinct = 0;
  double sum = 0.0;
  for (std::size_t i = 0; i < total; ++i) {
    const types::ReflectionResult& result = **(*slots)[i];
    sum += result.confidence_adjustment;
    const auto index = static_cast<std::size_t>(result.reflection_type);
    // A value outside the enumeration has no text: ValueError, as writing its key would give.
    if (index >= kTypes) (void)host::to_string(result.reflection_type);
    if (counts[index]++ == 0) first_seen[distinct++] = result.reflection_type;
  }

  // Entries are appended to the maps' storage directly: the keys are distinct, and the
  // initializer-list form would build and convert a temporary list per entry.
  host::Value distribution = host::Value::object();
  auto& counted = distribution.get_ref<host::Value::object_t&>();
  counted.reserve(distinct);
  for (std::size_t i = 0; i < distinct; ++i) {
    counted.emplace_back(host::to_string(first_seen[i]),
                         counts[static_cast<std::size_t>(first_seen[i])]);
  }
  host::Value summary = host::Value::object();
  auto& entries = summary.get_ref<host::Value::object_t&>();
  entries.reserve(3);
  entries.emplace_back("total_reflections", static_cast<std::int64_t>(total));
  entries.emplace_back("avg_confidence", sum / static_cast<double>(total));
  entries.emplace_back("type_distribution", std::move(distribution));
  return summary;
}

void InMemoryReflectionHistoryManager::clear() {
  by_execution_.clear();
  history_.clear();
}

}  // namespace korvel::runtime::reflection::history
