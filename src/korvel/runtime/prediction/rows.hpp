// Whole-namespace reads: the due partition, row limits, and the record of a prediction nobody
// could read.
//
// A read over a namespace never fails as a whole because one row is bad and never drops a bad
// row: it travels as an `UnreadablePrediction` with its error, comes first, and counts against
// the limit.
//
//   auto [due, unreadable] = partition_due(rows, now);
//   std::vector<PredictionRow> page = truncate_rows(rows, 10);  // unreadable rows first
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "korvel/runtime/prediction/records.hpp"

namespace korvel::runtime::prediction {

// A prediction that could not be read, compared or derived, with the family error that made it
// so (for a stored row that could not be rebuilt, a skeleton of what the row still holds).
struct UnreadablePrediction {
  Prediction prediction;
  std::exception_ptr error;  // always a PredictionError

  // The error's message and class name.
  std::string message() const;
  std::string error_class() const;
  // Raises the error.
  [[noreturn]] void rethrow() const { std::rethrow_exception(error); }
  bool operator==(const UnreadablePrediction& other) const {
    return prediction == other.prediction && error == other.error;
  }
};

// A row of a namespace read: a record, or one that could not be read.
template <class T>
using RowOf = std::variant<T, UnreadablePrediction>;
using PredictionRow = RowOf<Prediction>;

// The sort key that keeps aware and naive times apart: every naive time first, each kind in
// time order.
inline std::pair<bool, Timestamp> chronological_key(const Timestamp& value) {
  return {value.is_aware(), value};
}

// The predictions whose horizon is at or before `before`, sorted by horizon (stable), and the
// unreadable ones in input order: rows given as unreadable, and rows whose horizon is absent or
// of the other kind than `before`.
std::pair<std::vector<Prediction>, std::vector<UnreadablePrediction>> partition_due(
    std::span<const PredictionRow> rows, const Timestamp& before);

// A limit is absent (every row) or at least 0 (0: none). Raises PredictionValidationError
// "<name>=-1 is not a maximum: <why>. Pass None for every row, 0 for none".
void require_row_limit(std::string_view name, std::optional<std::int64_t> limit,
                       std::string_view why);

// The unreadable rows, then the others, each in input order, cut to `limit`.
template <class T>
std::vector<RowOf<T>> truncate_rows(std::span<const RowOf<T>> rows,
                                    std::optional<std::int64_t> limit) {
  require_row_limit("limit", limit,
                    "a negative bound slices from the END, which drops exactly the unreadable "
                    "rows this function orders first");
  std::vector<RowOf<T>> ordered;
  for (const auto& row : rows) {
    if (std::holds_alternative<UnreadablePrediction>(row)) ordered.push_back(row);
  }
  for (const auto& row : rows) {
    if (!std::holds_alternative<UnreadablePrediction>(row)) ordered.push_back(row);
  }
  if (limit && static_cast<std::size_t>(*limit) < ordered.size()) {
    ordered.erase(ordered.begin() + *limit, ordered.end());
  }
  return ordered;
}

template <class T>
std::vector<RowOf<T>> truncate_rows(const std::vector<RowOf<T>>& rows,
                                    std::optional<std::int64_t> limit) {
  return truncate_rows<T>(std::span<const RowOf<T>>(rows), limit);
}

}  // namespace korvel::runtime::prediction
