#include "korvel/runtime/prediction/rows.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "korvel/runtime/prediction/validation.hpp"

namespace korvel::runtime::prediction {

std::string UnreadablePrediction::message() const {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string UnreadablePrediction::error_class() const { return host::class_name_of(error); }

std::pair<std::vector<Prediction>, std::vector<UnreadablePrediction>> partition_due(
    std::span<const PredictionRow> rows, const Timestamp& before) {
  std::vector<Prediction> found;
  std::vector<UnreadablePrediction> unreadable;
  for (const PredictionRow& row : rows) {
    if (const auto* bad = std::get_if<UnreadablePrediction>(&row)) {
      unreadable.push_back(*bad);
      continue;
    }
    const Prediction& prediction = std::get<Prediction>(row);
    const std::string label =
        fmt::format("prediction {} horizon_at", host::repr_string(prediction.id()));
    try {
      require_comparable_datetimes({{label, prediction.fields().horizon_at},
                                    {"the `before` this read was asked about", before}});
    } catch (const PredictionError&) {
      unreadable.push_back({prediction, std::current_exception()});
      continue;
    }
    if (prediction.horizon_at() <= before) found.push_back(prediction);
  }
  std::stable_sort(found.begin(), found.end(), [](const Prediction& a, const Prediction& b) {
    return chronological_key(a.horizon_at()) < chronological_key(b.horizon_at());
  });
  return {std::move(found), std::move(unreadable)};
}

void require_row_limit(std::string_view name, std::optional<std::int64_t> limit,
                       std::string_view why) {
  if (limit && *limit < 0) {
    throw PredictionValidationError(fmt::format(
        "{}={} is not a maximum: {}. Pass None for every row, 0 for none", name, *limit, why));
  }
}

}  // namespace korvel::runtime::prediction
