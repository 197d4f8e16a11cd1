#include "korvel/runtime/prediction/reporting.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "korvel/host/text.hpp"
#include "korvel/runtime/prediction/internal/support.hpp"
#include "korvel/runtime/prediction/validation.hpp"

namespace korvel::runtime::prediction {
namespace {

[[noreturn]] void refuse(std::string message) {
  throw PredictionValidationError(std::move(message));
}

std::string bound(const std::optional<double>& value) {
  return value ? host::repr_float(*value) : std::string("None");
}

using Split = internal::ViewSplit;
using internal::partition_views;

bool is_decided(Verdict verdict) {
  return verdict == Verdict::CORRECT || verdict == Verdict::INCORRECT;
}

std::map<Verdict, std::int64_t> verdict_counts(const std::vector<const PredictionView*>& settled) {
  std::map<Verdict, std::int64_t> counts;
  for (Verdict member : host::members<Verdict>()) counts[member] = 0;
  for (const PredictionView* view : settled) ++counts[view->verdict()];
  return counts;
}

// Absent is one class of its own beside the named ones.
std::int64_t distinct_classes(const std::vector<const PredictionView*>& views) {
  std::set<std::optional<std::string>> classes;
  for (const PredictionView* view : views) classes.insert(view->prediction().reference_class());
  return static_cast<std::int64_t>(classes.size());
}

// The float nearest the exact sum of `values` (Shewchuk's partials, rounded once).
double exact_sum(std::span<const double> values) {
  std::vector<double> partials;
  for (double x : values) {
    std::size_t i = 0;
    for (double y : partials) {
      if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
      const double hi = x + y;
      const double lo = y - (hi - x);
      if (lo != 0.0) partials[i++] = lo;
      x = hi;
    }
    partials.resize(i);
    partials.push_back(x);
  }
  if (partials.empty()) return 0.0;
  std::size_t n = partials.size();
  double hi = partials[--n];
  double lo = 0.0;
  while (n > 0) {
    const double x = hi;
    const double y = partials[--n];
    hi = x + y;
    const double yr = hi - x;
    lo = y - yr;
    if (lo != 0.0) break;
  }
  // Round half to even across the remaining partials, as a single rounding of the exact sum.
  if (n > 0 && ((lo < 0.0 && partials[n - 1] < 0.0) || (lo > 0.0 && partials[n - 1] > 0.0))) {
    const double y = lo * 2.0;
    const double x = hi + y;
    if (y == x - hi) hi = x;
  }
  return hi;
}

CalibrationBucket make_bucket(const std::vector<const PredictionView*>& members,
                              ConfidenceStratum stratum, std::optional<double> lower,
                              std::optional<double> upper, std::int64_t floor) {
  std::vector<const PredictionView*> settled;
  std::int64_t abandoned = 0;
  std::vector<double> errors;
  for (const PredictionView* view : members) {
    if (view->status() == PredictionStatus::SETTLED) settled.push_back(view);
    if (view->status() == PredictionStatus::ABANDONED) ++abandoned;
    if (view->error()) errors.push_back(*view->error());
  }
  auto counts = verdict_counts(settled);
  std::vector<const PredictionView*> decided_views;
  for (const PredictionView* view : settled) {
    if (is_decided(view->verdict())) decided_views.push_back(view);
  }
  const std::int64_t classes = distinct_classes(decided_views);
  const std::int64_t decided = counts[Verdict::CORRECT] + counts[Verdict::INCORRECT];
  CalibrationBucket bucket{
      .stratum = stratum,
      .lower = lower,
      .upper = upper,
      .n = static_cast<std::int64_t>(members.size()),
      .settled = static_cast<std::int64_t>(settled.size()),
      .abandoned = abandoned,
      .correct = counts[Verdict::CORRECT],
      .partial = counts[Verdict::PARTIAL],
      .incorrect = counts[Verdict::INCORRECT],
      .unknown = counts[Verdict::UNKNOWN],
      .rate = classes < floor ? Rate(INSUFFICIENT_DATA)
                              : Rate(share(counts[Verdict::CORRECT], decided)),
      .error_mean = exact_mean(errors),
      .error_n = static_cast<std::int64_t>(errors.size()),
      .distinct_reference_classes = classes,
  };
  bucket.validate();
  return bucket;
}

struct SetLevel {
  Rate rate = INSUFFICIENT_DATA;
  std::int64_t distinct = 0;
  std::int64_t scored = 0;
};

SetLevel set_level(const Split& split, std::int64_t floor) {
  std::map<std::string, std::vector<const PredictionView*>> groups;
  for (const PredictionView* view : split.readable) {
    if (const auto& label = view->prediction().hypothesis_set()) groups[*label].push_back(view);
  }
  std::set<std::optional<std::string>> blocked;
  for (const UnreadablePrediction* row : split.unreadable) {
    blocked.insert(row->prediction.hypothesis_set());
  }
  std::int64_t scored = 0;
  std::int64_t hits = 0;
  for (const auto& [label, members] : groups) {
    if (blocked.contains(label)) continue;
    const bool all_final = std::all_of(members.begin(), members.end(), [](const auto* v) {
      return v->status() == PredictionStatus::SETTLED || v->status() == PredictionStatus::ABANDONED;
    });
    if (!all_final) continue;
    bool any_decided = false;
    bool any_correct = false;
    bool all_incorrect = true;
    for (const PredictionView* view : members) {
      if (view->status() != PredictionStatus::SETTLED) continue;
      any_decided = true;
      any_correct = any_correct || view->verdict() == Verdict::CORRECT;
      all_incorrect = all_incorrect && view->verdict() == Verdict::INCORRECT;
    }
    if (!any_decided) continue;
    if (any_correct) {
      ++scored;
      ++hits;
    } else if (all_incorrect) {
      ++scored;
    }
  }
  return {.rate = scored < floor ? Rate(INSUFFICIENT_DATA) : Rate(share(hits, scored)),
          .distinct = static_cast<std::int64_t>(groups.size()),
          .scored = scored};
}

}  // namespace

void CalibrationBucket::validate() const {
  if (const double* value = std::get_if<double>(&rate)) {
    require_real_finite_number(
        "calibration_bucket.rate", *value,
        "it is the accuracy a caller reads off this stratum. The only other value it may hold is "
        "the literal 'insufficient_data', which is how the floor becomes structural instead of a "
        "promise");
  }
  if (stratum == ConfidenceStratum::UNSTATED) {
    if (lower || upper) {
      refuse(fmt::format(
          "an UNSTATED stratum carries decile bounds ({}, {}): it holds the predictions whose "
          "caller stated no confidence at all, so a band would be a claim nobody made",
          bound(lower), bound(upper)));
    }
    return;
  }
  if (!lower || !upper) {
    refuse(
        "a DECILE stratum has no bounds: without them the caller cannot tell which band a rate "
        "belongs to, and two buckets become indistinguishable");
  }
  require_real_finite_number("calibration_bucket.lower", *lower, "it is a band edge");
  require_real_finite_number("calibration_bucket.upper", *upper, "it is a band edge");
  if (*upper <= *lower) {
    refuse(fmt::format(
        "calibration_bucket bounds [{}, {}) are empty or inverted: no stated confidence can fall "
        "inside them, so the stratum can never hold anything",
        bound(lower), bound(upper)));
  }
}

void PredictionAuditReport::validate() const {
  if (const auto* verdict = std::get_if<ContradictionVerdict>(&opposition_flagged)) {
    if (*verdict != ContradictionVerdict::NOT_EVALUATED) {
      refuse(fmt::format(
          "opposition_flagged is {}: the only verdict that may replace the list of ids is "
          "'not_evaluated'. A contradiction check that ran reports its ids -- an empty tuple for "
          "'looked, found none'",
          host::repr_string(host::to_string(*verdict))));
    }
  }
}

double share(std::int64_t part, std::int64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

std::int64_t stratum_index(double confidence, std::int64_t bucket_count) {
  // The first band whose upper edge (i + 1) / n exceeds the confidence; the edges rise with i.
  std::int64_t low = 0;
  std::int64_t high = bucket_count - 1;
  while (low < high) {
    const std::int64_t mid = low + (high - low) / 2;
    if (confidence < static_cast<double>(mid + 1) / static_cast<double>(bucket_count)) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return low;
}

std::optional<double> exact_mean(std::span<const double> values) {
  if (values.empty()) return std::nullopt;
  std::vector<double> quotients;
  quotients.reserve(values.size());
  for (double value : values) quotients.push_back(value / static_cast<double>(values.size()));
  return exact_sum(quotients);
}

CalibrationReport build_calibration(std::span<const ViewRow> rows, CalibrationOptions options) {
  if (options.min_n < 1) {
    refuse(fmt::format("min_n is {}: a floor below one admits a rate computed over nothing at all",
                       options.min_n));
  }
  if (options.bucket_count < 1) {
    refuse(fmt::format("bucket_count is {}: there is no curve to draw with fewer than one band",
                       options.bucket_count));
  }
  const std::int64_t floor = options.min_n;
  const std::int64_t bands = options.bucket_count;
  const Split split = partition_views(rows);
  std::vector<std::vector<const PredictionView*>> strata(static_cast<std::size_t>(bands));
  std::vector<const PredictionView*> unstated;
  std::vector<const PredictionView*> settled;
  std::int64_t abandoned = 0;
  for (const PredictionView* view : split.readable) {
    if (const auto& stated = view->prediction().stated_confidence()) {
      strata[static_cast<std::size_t>(stratum_index(*stated, bands))].push_back(view);
    } else {
      unstated.push_back(view);
    }
    if (view->status() == PredictionStatus::SETTLED) settled.push_back(view);
    if (view->status() == PredictionStatus::ABANDONED) ++abandoned;
  }
  CalibrationReport report;
  for (std::int64_t i = 0; i < bands; ++i) {
    report.buckets.push_back(
        make_bucket(strata[static_cast<std::size_t>(i)], ConfidenceStratum::DECILE,
                    static_cast<double>(i) / static_cast<double>(bands),
                    static_cast<double>(i + 1) / static_cast<double>(bands), floor));
  }
  report.buckets.push_back(
      make_bucket(unstated, ConfidenceStratum::UNSTATED, std::nullopt, std::nullopt, floor));
  auto counts = verdict_counts(settled);
  const std::int64_t decided = counts[Verdict::CORRECT] + counts[Verdict::INCORRECT];
  for (const CalibrationBucket& bucket : report.buckets) {
    if (std::holds_alternative<InsufficientData>(bucket.rate)) {
      ++report.strata_below_floor;
      report.settled_mass_below_floor += bucket.settled;
    }
  }
  const SetLevel sets = set_level(split, floor);
  report.n = static_cast<std::int64_t>(split.readable.size());
  report.unreadable = static_cast<std::int64_t>(split.unreadable.size());
  report.settled = static_cast<std::int64_t>(settled.size());
  report.abandoned = abandoned;
  report.correct = counts[Verdict::CORRECT];
  report.partial_excluded = counts[Verdict::PARTIAL];
  report.incorrect = counts[Verdict::INCORRECT];
  report.unknown = counts[Verdict::UNKNOWN];
  report.settlement_rate = share(report.settled, report.n);
  report.abandonment_rate = share(abandoned, report.n);
  report.distinct_reference_classes = distinct_classes(split.readable);
  report.majority_class_rate =
      share(std::max(counts[Verdict::CORRECT], counts[Verdict::INCORRECT]), decided);
  report.set_level_rate = sets.rate;
  report.distinct_hypothesis_sets = sets.distinct;
  report.scored_hypothesis_sets = sets.scored;
  report.min_n = floor;
  return report;
}

PredictionAuditReport build_audit(std::span<const ViewRow> rows, AuditOptions options) {
  const Split split = partition_views(rows);
  PredictionAuditReport report{.trust_gate_armed = options.trust_gate_armed};
  for (const PredictionView* view : split.readable) {
    const std::string& id = view->prediction().id();
    if (view->status() == PredictionStatus::OVERDUE) report.overdue.push_back(id);
    if (view->self_observed()) report.self_observed.push_back(id);
    if (view->evidence_count() > 0 && view->unusable_evidence_count() == view->evidence_count()) {
      report.only_unusable_evidence.push_back(id);
    }
  }
  for (const UnreadablePrediction* row : split.unreadable) {
    report.unreadable.push_back(row->prediction.id());
  }
  report.validate();
  return report;
}

}  // namespace korvel::runtime::prediction
