// Read-only reports over prediction views: calibration (how often predictions made at a stated
// confidence came out correct) and an audit (which predictions deserve a second look).
//
// A rate over too small a sample is the marker INSUFFICIENT_DATA, never a number: a stratum
// needs decided predictions from at least `min_n` distinct reference classes.
//
//   CalibrationReport report = build_calibration(view_rows, {.min_n = 3});
//   const auto& band = report.buckets.front();  // [0.0, 0.1)
//   bool withheld = std::holds_alternative<InsufficientData>(band.rate);
//   PredictionAuditReport audit = build_audit(view_rows, {.trust_gate_armed = false});
#pragma once

#include <boost/describe/enum.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "korvel/runtime/prediction/rows.hpp"
#include "korvel/runtime/prediction/view.hpp"

namespace korvel::runtime::prediction {

// The one value a withheld rate holds; its text is "insufficient_data".
struct InsufficientData {
  bool operator==(const InsufficientData&) const = default;
};
inline constexpr InsufficientData INSUFFICIENT_DATA{};

// A finite rate, or the marker where the sample is below the floor.
using Rate = std::variant<double, InsufficientData>;

enum class ConfidenceStratum { DECILE, UNSTATED };
BOOST_DESCRIBE_ENUM(ConfidenceStratum, DECILE, UNSTATED)

// One stratum of the calibration report. Raises PredictionValidationError for a rate that is
// not finite, an UNSTATED stratum with edges, and a DECILE stratum without edges or with
// lower >= upper.
struct CalibrationBucket {
  ConfidenceStratum stratum = ConfidenceStratum::UNSTATED;
  std::optional<double> lower{};
  std::optional<double> upper{};
  std::int64_t n = 0;
  std::int64_t settled = 0;
  std::int64_t abandoned = 0;
  std::int64_t correct = 0;
  std::int64_t partial = 0;
  std::int64_t incorrect = 0;
  std::int64_t unknown = 0;
  Rate rate = INSUFFICIENT_DATA;
  std::optional<double> error_mean{};
  std::int64_t error_n = 0;
  std::int64_t distinct_reference_classes = 0;
  bool operator==(const CalibrationBucket&) const = default;

  // Checks the rules above; the report builders call it on every bucket they make.
  void validate() const;
};

// The whole calibration report.
struct CalibrationReport {
  std::vector<CalibrationBucket> buckets{};  // the bands in ascending order, then UNSTATED
  std::int64_t n = 0;
  std::int64_t unreadable = 0;
  std::int64_t settled = 0;
  std::int64_t abandoned = 0;
  std::int64_t correct = 0;
  std::int64_t partial_excluded = 0;
  std::int64_t incorrect = 0;
  std::int64_t unknown = 0;
  double settlement_rate = 0.0;
  double abandonment_rate = 0.0;
  std::int64_t distinct_reference_classes = 0;
  std::int64_t strata_below_floor = 0;
  std::int64_t settled_mass_below_floor = 0;
  double majority_class_rate = 0.0;
  Rate set_level_rate = INSUFFICIENT_DATA;
  std::int64_t distinct_hypothesis_sets = 0;
  std::int64_t scored_hypothesis_sets = 0;
  std::int64_t min_n = 1;
  bool operator==(const CalibrationReport&) const = default;
};

// The audit lists, each of prediction ids in row order. `opposition_flagged` is NOT_EVALUATED
// when no contradiction check ran; it may hold no other verdict.
struct PredictionAuditReport {
  bool trust_gate_armed = false;
  std::vector<std::string> overdue{};
  std::vector<std::string> self_observed{};
  std::vector<std::string> only_unusable_evidence{};
  std::variant<std::vector<std::string>, ContradictionVerdict> opposition_flagged{
      ContradictionVerdict::NOT_EVALUATED};
  std::vector<std::string> unreadable{};
  bool operator==(const PredictionAuditReport&) const = default;

  void validate() const;
};

struct CalibrationOptions {
  // The floor: at least 1.
  std::int64_t min_n = 1;
  // The number of equal bands of stated confidence: at least 1.
  std::int64_t bucket_count = 10;
};

// The calibration report of `rows`. PredictionValidationError for a floor or a band count below
// one.
CalibrationReport build_calibration(std::span<const ViewRow> rows, CalibrationOptions options);

struct AuditOptions {
  bool trust_gate_armed = false;
};

PredictionAuditReport build_audit(std::span<const ViewRow> rows, AuditOptions options);

// `part / whole`, or 0.0 when `whole` is zero.
double share(std::int64_t part, std::int64_t whole);
// The band of `confidence` among `bucket_count` equal bands: the first whose upper edge i/n
// exceeds it, else the last.
std::int64_t stratum_index(double confidence, std::int64_t bucket_count);
// The mean of `values` with each divided by the count first and the quotients summed exactly,
// or absent for none.
std::optional<double> exact_mean(std::span<const double> values);

}  // namespace korvel::runtime::prediction
