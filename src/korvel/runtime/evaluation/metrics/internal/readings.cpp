#include "korvel/runtime/evaluation/metrics/internal/readings.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "korvel/host/errors.hpp"

namespace korvel::runtime::evaluation::metrics::internal {

double number_at(const Value& map, std::string_view key) {
  const Value* value = host::find_key(map, key);
  if (value == nullptr) return 0.0;
  if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
  if (!value->is_number()) {
    throw TypeError(fmt::format("'{}' must be a number, got {}", key, value->type_name()));
  }
  return value->get<double>();
}

double limit_score(double use, double limit) {
  if (use <= 0.0) return 1.0;
  if (limit == 0.0) throw ValueError("float division by zero");
  return std::max(0.0, 1.0 - use / limit);
}

std::vector<double> relevances(const std::vector<Value>& results) {
  std::vector<double> values;
  values.reserve(results.size());
  for (const Value& result : results) values.push_back(number_at(result, "relevance"));
  return values;
}

}  // namespace korvel::runtime::evaluation::metrics::internal
