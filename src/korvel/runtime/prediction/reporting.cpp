#include "korvel/runtime/prediction/reporting.hpp"

#include <fmt/format.h>

#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "korvel/host/exact_sum.hpp"
#include "korvel/host/hash_tables.hpp"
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

std::int64_t count_of(const VerdictCounts& counts, Verdict verdict) {
  return counts[static_cast<std::size_t>(verdict)];
}

constexpr std::uint32_t NO_ID = static_cast<std::uint32_t>(-1);

// Dense ids for texts in order of first appearance, absent being one more value of its own. The
// map keeps its own copy of each text, so a look-up compares within the map instead of reaching
// back to the view that first held the text.
class Interner {
 public:
  std::uint32_t id(const std::optional<std::string>& text) {
    if (!text) {
      if (absent_ == NO_ID) absent_ = count_++;
      return absent_;
    }
    if (const std::uint32_t* found = find(*text)) return *found;
    ids_.emplace(*text, count_);
    return count_++;
  }
  // The id `text` was given, or null.
  const std::uint32_t* find(std::string_view text) const {
    const auto found = ids_.find(text);
    return found == ids_.end() ? nullptr : &found->second;
  }
  std::size_t size() const noexcept { return count_; }

 private:
  host::FlatHashMap<std::string, std::uint32_t> ids_;
  std::uint32_t absent_ = NO_ID;
  std::uint32_t count_ = 0;
};

// The counts of one stratum, kept as the rows pass.
struct Tally {
  VerdictCounts verdicts{};
  std::int64_t n = 0;
  std::int64_t settled = 0;
  std::int64_t abandoned = 0;
  std::int64_t classes = 0;  // distinct reference classes among its decided predictions
  std::vector<double> errors;
};

// What decides a hypothesis set's standing: a set scores once every member is final and one
// decided, and an unreadable member blocks it.
struct SetGroup {
  bool blocked = false;
  bool all_final = true;
  bool any_decided = false;
  bool any_correct = false;
  bool all_incorrect = true;
};

// Everything the report reads of the rows, gathered in one pass so each view (scattered over the
// heap) is visited once.
struct Gathered {
  std::vector<Tally> strata;  // the bands, then UNSTATED
  std::vector<SetGroup> sets;
  std::size_t classes = 0;
  std::int64_t readable = 0;
  std::int64_t unreadable = 0;
};

// Counts one readable view into its stratum and its set; `decided_classes` holds the
// (class, stratum) pairs already counted.
void count_view(const PredictionView& view, std::int64_t bands, Interner& classes, Interner& sets,
                host::FlatHashSet<std::uint64_t>& decided_classes, Gathered& out) {
  const Prediction& p = view.prediction();
  const auto& stated = p.stated_confidence();
  const auto stratum = static_cast<std::size_t>(stated ? stratum_index(*stated, bands) : bands);
  const std::uint32_t class_id = classes.id(p.reference_class());
  const PredictionStatus status = view.status();
  const Verdict verdict = view.verdict();
  Tally& tally = out.strata[stratum];
  ++tally.n;
  if (status == PredictionStatus::SETTLED) {
    ++tally.settled;
    ++count_of(tally.verdicts, verdict);
    // A stratum fits in 32 bits: the tallies of 2^32 strata could never have been allocated.
    if (is_decided(verdict) &&
        decided_classes.insert(std::uint64_t{class_id} << 32 | stratum).second) {
      ++tally.classes;
    }
  }
  if (status == PredictionStatus::ABANDONED) ++tally.abandoned;
  if (const auto& error = view.error()) tally.errors.push_back(*error);
  if (!p.hypothesis_set()) return;
  const std::uint32_t set_id = sets.id(p.hypothesis_set());
  if (set_id == out.sets.size()) out.sets.emplace_back();
  SetGroup& group = out.sets[set_id];
  group.all_final = group.all_final &&
                    (status == PredictionStatus::SETTLED || status == PredictionStatus::ABANDONED);
  if (status != PredictionStatus::SETTLED) return;
  group.any_decided = true;
  group.any_correct = group.any_correct || verdict == Verdict::CORRECT;
  group.all_incorrect = group.all_incorrect && verdict == Verdict::INCORRECT;
}

Gathered gather(std::span<const ViewRow> rows, std::int64_t bands) {
  Gathered out;
  out.strata.resize(static_cast<std::size_t>(bands) + 1);
  Interner classes;
  Interner sets;
  host::FlatHashSet<std::uint64_t> decided_classes;
  std::vector<const std::string*> unreadable_sets;
  // Each view and its prediction lie apart on the heap, so the pass waits on memory more than it
  // computes: ask for the records a few views ahead of the one being read.
  constexpr std::size_t AHEAD = 12;
  const std::size_t count = rows.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 2 * AHEAD < count) {
      if (const auto* later = std::get_if<PredictionView>(&rows[i + 2 * AHEAD])) {
        __builtin_prefetch(&later->fields());
      }
    }
    if (i + AHEAD < count) {
      if (const auto* next = std::get_if<PredictionView>(&rows[i + AHEAD])) {
        const PredictionFields& ahead = next->prediction().fields();
        // Only the lines read below: the stated confidence, the class and the set, whose engaged
        // flag may sit on the line after its text.
        __builtin_prefetch(&ahead.stated_confidence);
        __builtin_prefetch(&ahead.reference_class);
        __builtin_prefetch(&ahead.hypothesis_set);
        __builtin_prefetch(reinterpret_cast<const char*>(&ahead.hypothesis_set + 1) - 1);
      }
    }
    if (const auto* view = std::get_if<PredictionView>(&rows[i])) {
      ++out.readable;
      count_view(*view, bands, classes, sets, decided_classes, out);
    } else {
      ++out.unreadable;
      if (const auto& label = std::get<UnreadablePrediction>(rows[i]).prediction.hypothesis_set()) {
        unreadable_sets.push_back(&*label);
      }
    }
  }
  for (const std::string* label : unreadable_sets) {
    if (const std::uint32_t* id = sets.find(*label)) out.sets[*id].blocked = true;
  }
  out.classes = classes.size();
  return out;
}

CalibrationBucket make_bucket(const Tally& tally, ConfidenceStratum stratum,
                              std::optional<double> lower, std::optional<double> upper,
                              std::int64_t floor) {
  const std::int64_t correct = count_of(tally.verdicts, Verdict::CORRECT);
  const std::int64_t incorrect = count_of(tally.verdicts, Verdict::INCORRECT);
  CalibrationBucket bucket{
      .stratum = stratum,
      .lower = lower,
      .upper = upper,
      .n = tally.n,
      .settled = tally.settled,
      .abandoned = tally.abandoned,
      .correct = correct,
      .partial = count_of(tally.verdicts, Verdict::PARTIAL),
      .incorrect = incorrect,
      .unknown = count_of(tally.verdicts, Verdict::UNKNOWN),
      .rate = tally.classes < floor ? Rate(INSUFFICIENT_DATA)
                                    : Rate(share(correct, correct + incorrect)),
      .error_mean = exact_mean(tally.errors),
      .error_n = static_cast<std::int64_t>(tally.errors.size()),
      .distinct_reference_classes = tally.classes,
  };
  bucket.validate();
  return bucket;
}

struct SetLevel {
  Rate rate = INSUFFICIENT_DATA;
  std::int64_t distinct = 0;
  std::int64_t scored = 0;
};

SetLevel set_level(std::span<const SetGroup> groups, std::int64_t floor) {
  std::int64_t scored = 0;
  std::int64_t hits = 0;
  for (const SetGroup& group : groups) {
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
  const auto below_edge = [&](std::int64_t band) {
    return confidence < static_cast<double>(band + 1) / static_cast<double>(bucket_count);
  };
  // Below no edge at all: the last band.
  if (std::isnan(confidence)) return bucket_count - 1;
  // The edges rise with the band, so start from the band the scaled confidence names (rounding
  // puts it at most a band away) and walk to the first edge above the confidence.
  const double scaled = confidence * static_cast<double>(bucket_count);
  std::int64_t band = 0;
  if (scaled >= static_cast<double>(bucket_count - 1)) {
    band = bucket_count - 1;
  } else if (scaled > 0.0) {
    band = static_cast<std::int64_t>(scaled);
  }
  while (band > 0 && below_edge(band - 1)) --band;
  while (band < bucket_count - 1 && !below_edge(band)) ++band;
  return band;
}

std::optional<double> exact_mean(std::span<const double> values) {
  if (values.empty()) return std::nullopt;
  std::vector<double> quotients;
  quotients.reserve(values.size());
  for (double value : values) quotients.push_back(value / static_cast<double>(values.size()));
  return host::exact_sum(quotients);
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
  const Gathered gathered = gather(rows, bands);
  const auto band_count = static_cast<std::size_t>(bands);
  CalibrationReport report;
  for (std::size_t i = 0; i < band_count; ++i) {
    report.buckets.push_back(make_bucket(gathered.strata[i], ConfidenceStratum::DECILE,
                                         static_cast<double>(i) / static_cast<double>(bands),
                                         static_cast<double>(i + 1) / static_cast<double>(bands),
                                         floor));
  }
  report.buckets.push_back(make_bucket(gathered.strata[band_count], ConfidenceStratum::UNSTATED,
                                       std::nullopt, std::nullopt, floor));
  for (const CalibrationBucket& bucket : report.buckets) {
    report.settled += bucket.settled;
    report.abandoned += bucket.abandoned;
    report.correct += bucket.correct;
    report.partial_excluded += bucket.partial;
    report.incorrect += bucket.incorrect;
    report.unknown += bucket.unknown;
    if (std::holds_alternative<InsufficientData>(bucket.rate)) {
      ++report.strata_below_floor;
      report.settled_mass_below_floor += bucket.settled;
    }
  }
  const SetLevel sets = set_level(gathered.sets, floor);
  report.n = gathered.readable;
  report.unreadable = gathered.unreadable;
  report.settlement_rate = share(report.settled, report.n);
  report.abandonment_rate = share(report.abandoned, report.n);
  report.distinct_reference_classes = static_cast<std::int64_t>(gathered.classes);
  report.majority_class_rate =
      share(std::max(report.correct, report.incorrect), report.correct + report.incorrect);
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
