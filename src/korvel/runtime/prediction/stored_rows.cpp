#include "korvel/runtime/prediction/stored_rows.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

namespace korvel::runtime::prediction {
namespace {

struct Classified {
  std::string_view field;
  std::string_view reason;
};

constexpr std::array<Classified, 8> PREDICTION_GATED{{
    {"stated_confidence",
     "the calibration report buckets every calibration band on it, and None is the UNSTATED "
     "stratum rather than a missing value"},
    {"opens_at", "the left edge of the window"},
    {"horizon_at", "compared with the clock by `derive_status` and with `before` by due()"},
    {"created_at", "the sort key of every namespace read"},
    {"reference_class",
     "the quorum rule counts DISTINCT values of it, so `None` must be the only spelling of 'not "
     "declared'"},
    {"hypothesis_set", "`_hypothesis_set_rate` groups by it across the whole tenant's report"},
    {"abandoned_reason", "`derive_status` decides ABANDONED on `is not None`"},
    {"falsifier", "`usable_evidence` matches against `required_source_types`"},
}};

constexpr std::array<Classified, 9> PREDICTION_CARRIED{{
    {"id",
     "an opaque handle; printed, keyed and compared for equality only. It is a map key in "
     "`InMemoryPredictionStore`, which is what made the WRITE gate necessary"},
    {"tenant",
     "compared for equality with the namespace by LessonGate, never parsed. The write gate is "
     "what keeps that comparison from depending on which store answered"},
    {"question",
     "displayed verbatim, never parsed; the write gate is about its TYPE and never about what it "
     "says"},
    {"hypothesis", "displayed verbatim, never parsed"},
    {"created_by",
     "compared for equality with `evidence.observer` by the self-observation report, so a value "
     "nothing matches simply reports self_observed=False"},
    {"origin",
     "carried and never compared -- see `hydrate_member`, and the measured cost of gating it on "
     "the way out"},
    {"assumptions",
     "nothing in this package reads an assumption; the write gate is what keeps the two stores "
     "agreeing about its shape"},
    {"basis",
     "rebuilt through `BasisRef`, and the CONTAINER is deliberately not re-checked: hydration "
     "keeps the empty-basis row that would otherwise become unwithdrawable"},
    {"prior_at_creation",
     "copied onto the view unchanged; `calibration_basis` is stamped independently, so nothing "
     "decides on `prior.basis`"},
}};

constexpr std::array<Classified, 6> EVIDENCE_GATED{{
    {"seq", "the row identity `after_seq` addresses"},
    {"grade", "`_GRADE_RANK` is a lookup that settles predictions"},
    {"error_kind",
     "`UNCLASSIFIED_KINDS` is a membership test, so an unrecognised value counts as CLASSIFIED in "
     "LessonGate's quorum"},
    {"observed_at",
     "`settlement_time` is a `min` over it, and the quarantine exit dates a settlement by it"},
    {"event_at", "the window test compares it"},
    {"confidence",
     "`evidence_order` calls `float()` on it to make 'latest' total, and the column is REAL NOT "
     "NULL -- there is no ABSENT reading"},
}};

constexpr std::array<Classified, 5> EVIDENCE_CARRIED{{
    {"observer", "compared for equality with `created_by` by the self-observation report only"},
    {"source_type",
     "matched by equality against `required_source_types`; a value that matches nothing is "
     "reported through `unusable_evidence_count` rather than silently settling anything"},
    {"source_id", "provenance, displayed and never parsed"},
    {"content",
     "the observation verbatim; handed to a comparator, which is injected and owns its own "
     "parsing"},
    {"operation_id",
     "the evidence dedup key, compared for equality and used as a tie-break discriminator"},
}};

template <std::size_t N>
constexpr int count_named(const std::array<Classified, N>& table, std::string_view name) {
  int hits = 0;
  for (const Classified& entry : table) hits += entry.field == name ? 1 : 0;
  return hits;
}

// Every declared field is classified exactly once and nothing else is: enumerating one side is
// what would make the other fail open.
template <class Fields, std::size_t G, std::size_t C>
constexpr bool partition_is_total(const std::array<Classified, G>& gated,
                                  const std::array<Classified, C>& carried) {
  std::size_t declared = 0;
  bool once_each = true;
  boost::mp11::mp_for_each<boost::describe::describe_members<Fields, boost::describe::mod_public>>(
      [&](auto member) {
        ++declared;
        const std::string_view name = member.name;
        if (count_named(gated, name) + count_named(carried, name) != 1) once_each = false;
      });
  return once_each && declared == G + C;
}

static_assert(partition_is_total<PredictionFields>(PREDICTION_GATED, PREDICTION_CARRIED),
              "Prediction fields are not classified for the read path");
static_assert(partition_is_total<EvidenceFields>(EVIDENCE_GATED, EVIDENCE_CARRIED),
              "Evidence fields are not classified for the read path");

template <std::size_t N>
std::vector<std::pair<std::string, std::string>> copied(const std::array<Classified, N>& table) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Classified& entry : table) out.emplace_back(entry.field, entry.reason);
  return out;
}

[[noreturn]] void refuse(std::string message) {
  throw PredictionValidationError(std::move(message));
}

std::string shown(const Value& value) {
  return fmt::format("{} ({})", host::type_name(value), host::repr(value));
}

void stored_confidence(std::string_view label, const Value& value, bool optional) {
  if (value.is_null()) {
    if (optional) return;
    refuse(fmt::format(
        "stored {} is None, and this field has no ABSENT reading: `evidence_order` calls "
        "`float()` on it to make 'latest' a total order and the calibration report averages it, "
        "so a NULL column rebuilds into a fully-formed row that every reader then fails on with "
        "an untyped error -- below the per-row isolation, and outside PredictionError",
        label));
  }
  const Value number = require_real_finite_number(
      label, value,
      "the calibration report cuts every calibration band on it: a non-number fails inside "
      "`_stratum_index`, below the per-row isolation, and one nan makes every mean computed over "
      "the band nan");
  const double exact = number.get<double>();
  if (exact < 0.0 || exact > 1.0) {
    refuse(fmt::format(
        "stored {} is {}, outside [0.0, 1.0]: `_stratum_index` has no band for it and silently "
        "files it in the nearest one, so the row lands in a stratum nobody's confidence put it "
        "in and both bands then report a rate over the wrong rows",
        label, host::repr(value)));
  }
}

void stored_datetime(std::string_view label, const Stored<Timestamp>& value) {
  if (const Value* held = std::get_if<Value>(&value)) {
    refuse(
        fmt::format("stored {} is a {}, not a datetime: every time rule is a comparison against it",
                    label, shown(*held)));
  }
}

void stored_falsifier(std::string_view label, const Stored<Falsifier>& value) {
  if (const Value* held = std::get_if<Value>(&value)) {
    refuse(fmt::format(
        "stored {} is a {}, not a Falsifier: it decides settlement, and membership against "
        "anything that is not its validated tuple is substring containment",
        label, shown(*held)));
  }
}

void stored_label(std::string_view label, const Value& value) {
  require_optional_label(label.substr(label.rfind('.') + 1), value);
}

void stored_reason(std::string_view label, const Value& value) {
  if (value.is_null()) return;
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
    refuse(fmt::format(
        "stored {} is {}: `derive_status` decides ABANDONED on `is not None`, so an empty or "
        "non-string reason is a terminal row that never says why it was withdrawn and still "
        "counts toward `abandonment_rate`",
        label, host::repr(value)));
  }
}

template <class E>
void stored_member(std::string_view label, const Stored<E>& value) {
  if (const Value* held = std::get_if<Value>(&value)) {
    refuse(fmt::format(
        "stored {} is a {}, not a {}: it is looked up by IDENTITY, and a bare string compares "
        "EQUAL to a member while being IDENTICAL to nothing",
        label, shown(*held), host::type_ref<E>().name()));
  }
}

std::optional<std::string> optional_text(const Value& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

template <>
FieldPartition stored_field_partition<Prediction>() {
  return {copied(PREDICTION_GATED), copied(PREDICTION_CARRIED)};
}

template <>
FieldPartition stored_field_partition<Evidence>() {
  return {copied(EVIDENCE_GATED), copied(EVIDENCE_CARRIED)};
}

namespace internal {
void refuse_stored_member(const Value& value, std::string_view column, std::string_view type_name,
                          const std::string& known) {
  refuse(fmt::format(
      "stored {} is {}, which is not a {}; this build knows {}. The row cannot be reconstructed "
      "and nothing derived from it can be trusted, so it is refused rather than answered with a "
      "default -- a value nothing recognises still passes a membership test, which would make an "
      "unreadable row count as a classified one",
      column, host::repr(value), type_name, known));
}
}  // namespace internal

Prediction rebuild_prediction(StoredPredictionRow row) {
  stored_confidence("prediction.stated_confidence", row.stated_confidence, true);
  stored_datetime("prediction.opens_at", row.opens_at);
  stored_datetime("prediction.horizon_at", row.horizon_at);
  stored_datetime("prediction.created_at", row.created_at);
  stored_label("prediction.reference_class", row.reference_class);
  stored_label("prediction.hypothesis_set", row.hypothesis_set);
  stored_reason("prediction.abandoned_reason", row.abandoned_reason);
  stored_falsifier("prediction.falsifier", row.falsifier);
  const Timestamp opens_at = std::get<Timestamp>(row.opens_at);
  const Timestamp horizon_at = std::get<Timestamp>(row.horizon_at);
  const Timestamp created_at = std::get<Timestamp>(row.created_at);
  require_comparable_datetimes({{"prediction.opens_at", opens_at},
                                {"prediction.horizon_at", horizon_at},
                                {"prediction.created_at", created_at}});
  std::optional<double> stated_confidence;
  if (!row.stated_confidence.is_null()) stated_confidence = row.stated_confidence.get<double>();
  return hydrate_prediction({
      .id = std::move(row.id),
      .tenant = std::move(row.tenant),
      .question = std::move(row.question),
      .hypothesis = std::move(row.hypothesis),
      .falsifier = std::get<Falsifier>(row.falsifier),
      .assumptions = std::move(row.assumptions),
      .basis = std::move(row.basis),
      .stated_confidence = stated_confidence,
      .opens_at = opens_at,
      .horizon_at = horizon_at,
      .created_at = created_at,
      .created_by = std::move(row.created_by),
      .origin = std::move(row.origin),
      .reference_class = optional_text(row.reference_class),
      .hypothesis_set = optional_text(row.hypothesis_set),
      .prior_at_creation = std::move(row.prior_at_creation),
      .abandoned_reason = optional_text(row.abandoned_reason),
  });
}

Evidence rebuild_evidence(StoredEvidenceRow row) {
  require_row_sequence("evidence.seq", row.seq);
  stored_member("evidence.grade", row.grade);
  stored_member("evidence.error_kind", row.error_kind);
  stored_datetime("evidence.observed_at", row.observed_at);
  stored_datetime("evidence.event_at", row.event_at);
  stored_confidence("evidence.confidence", row.confidence, false);
  const Timestamp observed_at = std::get<Timestamp>(row.observed_at);
  const Timestamp event_at = std::get<Timestamp>(row.event_at);
  require_comparable_datetimes(
      {{"evidence.observed_at", observed_at}, {"evidence.event_at", event_at}});
  return hydrate_evidence({
      .seq = row.seq.get<std::int64_t>(),
      .grade = std::get<EvidenceGrade>(row.grade),
      .observer = std::move(row.observer),
      .source_type = std::move(row.source_type),
      .source_id = std::move(row.source_id),
      .content = std::move(row.content),
      .observed_at = observed_at,
      .event_at = event_at,
      .confidence = row.confidence.get<double>(),
      .operation_id = std::move(row.operation_id),
      .error_kind = std::get<PredictionErrorKind>(row.error_kind),
  });
}

Prediction hydrate_prediction(PredictionFields fields) {
  return Prediction(internal::HydrateTag(), std::move(fields));
}

Evidence hydrate_evidence(EvidenceFields fields) {
  return Evidence(internal::HydrateTag(), std::move(fields));
}

CalibratedPrior hydrate_prior(CalibratedPriorFields fields) {
  return CalibratedPrior(internal::HydrateTag(), std::move(fields));
}

}  // namespace korvel::runtime::prediction
