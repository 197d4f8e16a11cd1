#include "korvel/runtime/prediction/reporting.hpp"

#include <fmt/format.h>

#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <array>
#include <cmath>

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

// Counts indexed by verdict; the enumerators are 0..n-1.
using VerdictCounts =
    std::array<std::int64_t,
               boost::mp11::mp_size<boost::describe::describe_enumerators<Verdict>>::value>;

std::int64_t& count_of(VerdictCounts& counts, Verdict verdict) {
  return counts[static_cast<std::size_t>(verdict)];
}

constexpr std::uint32_t NO_ID = static_cast<std::uint32_t>(-1);

// Dense ids for texts in order of first appearance, absent being one more value of its own. The
// texts belong to the views, which outlive one report.
class Interner {
 public:
  std::uint32_t id(const std::optional<std::string>& text) {
    if (!text) {
      if (absent_ == NO_ID) absent_ = count_++;
      return absent_;
    }
    const auto [found, added] = ids_.try_emplace(*text, count_);
    if (added) ++count_;
    return found->second;
  }
  // The id `text` was given, or null.
  const std::uint32_t* find(std::string_view text) const {
    const auto found = ids_.find(text);
    return found == ids_.end() ? nullptr : &found->second;
  }
  std::size_t size() const noexcept { return count_; }

 private:
  boost::unordered_flat_map<std::string_view, std::uint32_t> ids_;
  std::uint32_t absent_ = NO_ID;
  std::uint32_t count_ = 0;
};

// What the report reads of one readable view, gathered in one pass so the views (scattered
// over the heap) are visited once.
struct Facts {
  PredictionStatus status;
  Verdict verdict;
  std::optional<double> error;
  std::size_t stratum;     // a band, or the band count for UNSTATED
  std::uint32_t class_id;  // absent is a class of its own, with its own id
  std::uint32_t set_id;    // NO_ID without a hypothesis set
};

struct Gathered {
  std::vector<Facts> facts;
  std::size_t classes = 0;
  Interner sets;
};

Gathered gather(const Split& split, std::int64_t bands) {
  Gathered out;
  out.facts.reserve(split.readable.size());
  Interner classes;
  // Each view and its prediction lie apart on the heap, so the pass waits on memory more than it
  // computes: ask for the records a few views ahead of the one being read.
  constexpr std::size_t AHEAD = 12;
  const std::size_t count = split.readable.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 2 * AHEAD < count) __builtin_prefetch(&split.readable[i + 2 * AHEAD]->fields());
    if (i + AHEAD < count) {
      const PredictionFields& ahead = split.readable[i + AHEAD]->prediction().fields();
      // Only the lines read below: the stated confidence, the class and the set, whose engaged
      // flag may sit on the line after its text.
      __builtin_prefetch(&ahead.stated_confidence);
      __builtin_prefetch(&ahead.reference_class);
      __builtin_prefetch(&ahead.hypothesis_set);
      __builtin_prefetch(reinterpret_cast<const char*>(&ahead.hypothesis_set + 1) - 1);
    }
    const PredictionView* view = split.readable[i];
    const Prediction& p = view->prediction();
    const auto& stated = p.stated_confidence();
    out.facts.push_back(Facts{
        .status = view->status(),
        .verdict = view->verdict(),
        .error = view->error(),
        .stratum = static_cast<std::size_t>(stated ? stratum_index(*stated, bands) : bands),
        .class_id = classes.id(p.reference_class()),
        .set_id = p.hypothesis_set() ? out.sets.id(p.hypothesis_set()) : NO_ID,
    });
  }
  out.classes = classes.size();
  return out;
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

CalibrationBucket make_bucket(std::span<const Facts* const> members, ConfidenceStratum stratum,
                              std::optional<double> lower, std::optional<double> upper,
                              std::int64_t floor, std::vector<std::size_t>& class_seen,
                              std::size_t stamp) {
  VerdictCounts counts{};
  std::int64_t settled = 0;
  std::int64_t abandoned = 0;
  std::int64_t classes = 0;
  std::vector<double> errors;
  for (const Facts* f : members) {
    if (f->status == PredictionStatus::SETTLED) {
      ++settled;
      ++count_of(counts, f->verdict);
      if (is_decided(f->verdict) && class_seen[f->class_id] != stamp) {
        class_seen[f->class_id] = stamp;
        ++classes;
      }
    }
    if (f->status == PredictionStatus::ABANDONED) ++abandoned;
    if (f->error) errors.push_back(*f->error);
  }
  const std::int64_t correct = count_of(counts, Verdict::CORRECT);
  const std::int64_t decided = correct + count_of(counts, Verdict::INCORRECT);
  CalibrationBucket bucket{
      .stratum = stratum,
      .lower = lower,
      .upper = upper,
      .n = static_cast<std::int64_t>(members.size()),
      .settled = settled,
      .abandoned = abandoned,
      .correct = correct,
      .partial = count_of(counts, Verdict::PARTIAL),
      .incorrect = count_of(counts, Verdict::INCORRECT),
      .unknown = count_of(counts, Verdict::UNKNOWN),
      .rate = classes < floor ? Rate(INSUFFICIENT_DATA) : Rate(share(correct, decided)),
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

SetLevel set_level(const Split& split, const Gathered& gathered, std::int64_t floor) {
  struct Group {
    bool blocked = false;
    bool all_final = true;
    bool any_decided = false;
    bool any_correct = false;
    bool all_incorrect = true;
  };
  std::vector<Group> groups(gathered.sets.size());
  for (const UnreadablePrediction* row : split.unreadable) {
    if (const auto& label = row->prediction.hypothesis_set()) {
      if (const std::uint32_t* id = gathered.sets.find(*label)) groups[*id].blocked = true;
    }
  }
  for (const Facts& f : gathered.facts) {
    if (f.set_id == NO_ID) continue;
    Group& group = groups[f.set_id];
    group.all_final = group.all_final && (f.status == PredictionStatus::SETTLED ||
                                          f.status == PredictionStatus::ABANDONED);
    if (f.status != PredictionStatus::SETTLED) continue;
    group.any_decided = true;
    group.any_correct = group.any_correct || f.verdict == Verdict::CORRECT;
    group.all_incorrect = group.all_incorrect && f.verdict == Verdict::INCORRECT;
  }
  std::int64_t scored = 0;
  std::int64_t hits = 0;
  for (const Group& group : groups) {
    if (group.blocked || !group.all_final || !group.any_decided) continue;
    if (group.any_correct) {
      ++scored;
      ++hits;
    } else if (group.all_incorrect) {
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
  const Gathered gathered = gather(split, bands);
  const auto band_count = static_cast<std::size_t>(bands);
  std::vector<std::vector<const Facts*>> strata(band_count + 1);  // the bands, then UNSTATED
  VerdictCounts counts{};
  std::int64_t settled = 0;
  std::int64_t abandoned = 0;
  for (const Facts& f : gathered.facts) {
    strata[f.stratum].push_back(&f);
    if (f.status == PredictionStatus::SETTLED) {
      ++settled;
      ++count_of(counts, f.verdict);
    }
    if (f.status == PredictionStatus::ABANDONED) ++abandoned;
  }
  CalibrationReport report;
  // The last bucket that counted each class.
  std::vector<std::size_t> class_seen(gathered.classes, band_count + 1);
  for (std::size_t i = 0; i < band_count; ++i) {
    report.buckets.push_back(make_bucket(
        strata[i], ConfidenceStratum::DECILE, static_cast<double>(i) / static_cast<double>(bands),
        static_cast<double>(i + 1) / static_cast<double>(bands), floor, class_seen, i));
  }
  report.buckets.push_back(make_bucket(strata[band_count], ConfidenceStratum::UNSTATED,
                                       std::nullopt, std::nullopt, floor, class_seen, band_count));
  const std::int64_t decided =
      count_of(counts, Verdict::CORRECT) + count_of(counts, Verdict::INCORRECT);
  for (const CalibrationBucket& bucket : report.buckets) {
    if (std::holds_alternative<InsufficientData>(bucket.rate)) {
      ++report.strata_below_floor;
      report.settled_mass_below_floor += bucket.settled;
    }
  }
  const SetLevel sets = set_level(split, gathered, floor);
  report.n = static_cast<std::int64_t>(split.readable.size());
  report.unreadable = static_cast<std::int64_t>(split.unreadable.size());
  report.settled = settled;
  report.abandoned = abandoned;
  report.correct = count_of(counts, Verdict::CORRECT);
  report.partial_excluded = count_of(counts, Verdict::PARTIAL);
  report.incorrect = count_of(counts, Verdict::INCORRECT);
  report.unknown = count_of(counts, Verdict::UNKNOWN);
  report.settlement_rate = share(report.settled, report.n);
  report.abandonment_rate = share(abandoned, report.n);
  report.distinct_reference_classes = static_cast<std::int64_t>(gathered.classes);
  report.majority_class_rate = share(std::max(report.correct, report.incorrect), decided);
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
