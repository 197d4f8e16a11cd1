#include "korvel/runtime/prediction/records.hpp"

#include <fmt/format.h>

#include "korvel/host/text.hpp"
#include "korvel/runtime/prediction/validation.hpp"

namespace korvel::runtime::prediction {
namespace {

[[noreturn]] void refuse(std::string message) {
  throw PredictionValidationError(std::move(message));
}

// A probability field: finite and inside the unit interval.
void require_probability(std::string_view name, double value, std::string_view why,
                         std::string_view reading) {
  require_real_finite_number(name, value, why);
  if (value < 0.0 || value > 1.0) {
    refuse(fmt::format("{} {} outside [0.0, 1.0]: {}", name, host::repr_float(value), reading));
  }
}

BasisRefFields checked(BasisRefFields f) {
  require_text("basis_ref.source_type", f.source_type,
               "a caller-declared basis that is not even a string is not a declaration this "
               "package can trust");
  if (f.source_type.empty()) {
    refuse(
        "basis_ref.source_type must be non-empty: an empty string declares nothing, and the basis "
        "rule requires the caller to state SOMETHING this prediction stands on");
  }
  require_text("basis_ref.source_id", f.source_id,
               "it identifies which record the prediction stands on");
  if (f.source_id.empty()) {
    refuse(
        "basis_ref.source_id must be non-empty: a source_type with no source_id does not identify "
        "which record the prediction stands on");
  }
  return f;
}

FalsifierFields checked(FalsifierFields f) {
  require_text("falsifier.comparator", f.comparator,
               "`self.comparator in _NUMERIC_COMPARATORS` is a set membership test and "
               "`resolve()` looks it up by name in a registry, so the name must be text both can "
               "hold");
  if (f.comparator.empty()) refuse("falsifier.comparator must be named");
  require_text("falsifier.expected_outcome", f.expected_outcome,
               "every built-in comparator either compares it as an opaque string or parses it "
               "with `_parse_finite_number`, and the falsifier rule makes it the statement that "
               "decides what would falsify this");
  if (f.expected_outcome.empty()) refuse("falsifier.expected_outcome must be non-empty");
  if (f.required_source_types.empty()) {
    refuse(
        "falsifier.required_source_types is empty: the caller has not said what kind of "
        "observation would settle this");
  }
  for (const std::string& member : f.required_source_types) {
    if (member.empty()) {
      refuse(
          "falsifier.required_source_types contains an empty member: an empty string equals no "
          "source_type this package will accept, and reintroduces the settles-against-anything "
          "hole one level down");
    }
  }
  if (f.tolerance) {
    require_real_finite_number(
        "falsifier.tolerance", *f.tolerance,
        "it is compared with `abs(error) <= tolerance`. A non-number fails inside a read rather "
        "than at the construction that introduced it; an infinite tolerance calls EVERY "
        "observation correct and can never be falsified; a nan one calls every observation "
        "incorrect, including an exact match");
    if (*f.tolerance < 0.0) {
      refuse(fmt::format(
          "falsifier.tolerance {} is negative: `abs(error) <= tolerance` can then never hold, so "
          "the falsifier answers INCORRECT on an exact match. Zero is the tolerance that means "
          "'exactly this number'",
          host::repr_float(*f.tolerance)));
    }
  }
  if (is_numeric_comparator(f.comparator) && !f.tolerance) {
    refuse(fmt::format("comparator {} requires a tolerance", host::repr_string(f.comparator)));
  }
  return f;
}

CalibratedPriorFields checked(CalibratedPriorFields f) {
  f.basis = coerce_member(
      f.basis, "calibrated_prior.basis",
      "it is written to the durable store as a bare string and rebuilt on the way back, so a "
      "value that is not a member is a row that can be written and never read -- and the read "
      "that fails is a namespace-wide one, which takes list(), due() and the abandon() that would "
      "have cleared it down with it, for every sibling row too");
  if (f.stated) {
    require_probability(
        "calibrated_prior.stated", *f.stated,
        "it is a probability the calibration report compares against a measured base rate, and a "
        "non-number fails inside a report rather than at the construction that introduced it",
        "it is a probability, and a prior outside the unit interval makes every calibration error "
        "computed from it a number with no reading");
  }
  if (f.calibrated) {
    require_probability("calibrated_prior.calibrated", *f.calibrated,
                        "it is the measured base rate the calibration report replaces the stated "
                        "prior with, and one nan makes every mean computed over its band nan",
                        "it is a probability measured from settled predictions, and a rate "
                        "outside the unit interval is one no count of settlements could have "
                        "produced");
  }
  if (f.n_settled < 0) {
    refuse(fmt::format(
        "calibrated_prior.n_settled {} is negative: a count of settled predictions below zero is "
        "under every floor it is compared against, so it reports insufficient_data for a reason "
        "that cannot be true",
        f.n_settled));
  }
  return f;
}

EvidenceFields checked(EvidenceFields f) {
  require_text("evidence.observer", f.observer,
               "the self-observation report is the equality `prediction.created_by == "
               "evidence.observer`, and the column is TEXT, so a value one store cannot hold makes "
               "that comparison depend on WHICH STORE answered");
  if (f.observer.empty()) refuse("evidence.observer must be non-empty");
  require_text("evidence.source_type", f.source_type,
               "it is matched by EQUALITY against falsifier.required_source_types, and the column "
               "is TEXT -- so a value one store cannot hold settles the prediction in one store "
               "and is unusable in the other");
  if (f.source_type.empty()) {
    refuse(
        "evidence.source_type must be non-empty: it is matched against "
        "falsifier.required_source_types to decide whether this evidence may settle anything, and "
        "an empty string is the other end of the substring hole that guard closes");
  }
  require_text("evidence.source_id", f.source_id,
               "provenance the engine never parses, carried into a TEXT column -- so the two "
               "stores must be able to hand back the same provenance for one write");
  require_text("evidence.content", f.content,
               "the evidence record stores the observation VERBATIM and a comparator parses it, "
               "so a value the durable store cannot hold is one verdict on disk and another in "
               "memory -- the engine still holds no opinion about what it SAYS");
  require_text("evidence.operation_id", f.operation_id,
               "the evidence dedup key. `InMemoryPredictionStore` uses it as a map key while the "
               "column is TEXT, so both stores must hold it unchanged");
  if (f.operation_id.empty()) {
    refuse(
        "evidence.operation_id must be non-empty: only the caller knows whether two observations "
        "are one event");
  }
  require_real_finite_number("evidence.confidence", f.confidence,
                             "`evidence_order` calls `float()` on it to make 'latest' a total "
                             "order, and the calibration report averages it");
  if (f.confidence < 0.0 || f.confidence > 1.0) {
    refuse(
        fmt::format("evidence.confidence {} outside [0.0, 1.0]", host::repr_float(f.confidence)));
  }
  require_comparable_datetimes(
      {{"evidence.observed_at", f.observed_at}, {"evidence.event_at", f.event_at}});
  if (f.event_at > f.observed_at) {
    refuse(fmt::format(
        "evidence.event_at ({}) is later than evidence.observed_at ({}): observed_at is stamped "
        "from the runtime's clock, so this claims an observer saw a state nobody has reached yet. "
        "Evidence about a moment inside the window is recorded when that moment arrives, not "
        "before it",
        host::repr_of(f.event_at), host::repr_of(f.observed_at)));
  }
  return f;
}

PredictionFields checked(PredictionFields f) {
  require_text("prediction.id", f.id,
               "it is the store's KEY -- `InMemoryPredictionStore` files rows in a map and the "
               "column is TEXT, so both must be able to hold it unchanged");
  require_text("prediction.tenant", f.tenant,
               "it is the isolation axis `LessonGate` compares against the namespace, and the "
               "column is TEXT NOT NULL, so both stores must hold it unchanged");
  require_text("prediction.question", f.question,
               "carried into a TEXT column, so the two stores must hand back the same prose for "
               "one write. Nothing here forms an opinion about what it SAYS -- `''` is still a "
               "legal question");
  require_text("prediction.hypothesis", f.hypothesis,
               "the same TEXT column, the same limit, as `question`");
  require_text("prediction.created_by", f.created_by,
               "the self-observation report is the equality `prediction.created_by == "
               "evidence.observer`, and the column is TEXT, so both stores must hold it unchanged");
  if (f.created_by.empty()) {
    refuse(
        "prediction.created_by must be non-empty: the self-observation report is only as strong "
        "as the string");
  }
  if (f.stated_confidence) {
    require_real_finite_number("prediction.stated_confidence", *f.stated_confidence,
                               "the calibration report cuts every calibration band on it, and one "
                               "nan makes every mean computed over the band nan");
    if (*f.stated_confidence < 0.0 || *f.stated_confidence > 1.0) {
      refuse(fmt::format("stated_confidence {} outside [0.0, 1.0]",
                         host::repr_float(*f.stated_confidence)));
    }
  }
  require_optional_label("reference_class", f.reference_class);
  require_optional_label("hypothesis_set", f.hypothesis_set);
  f.origin = coerce_member(
      f.origin, "prediction.origin",
      "it is written to the durable store as a bare string and rebuilt through PredictionOrigin() "
      "on the way back, so a value that is not a member is a row that can be written and never "
      "read -- and the read that fails is a namespace-wide one, which takes list(), due(), get() "
      "and the abandon() that would have cleared it down with it");
  require_comparable_datetimes({{"prediction.opens_at", f.opens_at},
                                {"prediction.horizon_at", f.horizon_at},
                                {"prediction.created_at", f.created_at}});
  if (*f.horizon_at < *f.opens_at) refuse("horizon_at precedes opens_at: the window is empty");
  if (!(*f.horizon_at > *f.created_at)) {
    refuse(fmt::format(
        "horizon_at ({}) is not after created_at ({}): a prediction whose horizon has already "
        "arrived when it is made was never at risk, and its outcome is a retrodiction rather than "
        "a prediction. It would settle from an already-known outcome and be counted in accuracy "
        "as if it had been at risk",
        host::repr_of(*f.horizon_at), host::repr_of(*f.created_at)));
  }
  if (!f.falsifier) {
    refuse(
        "prediction.falsifier is a NoneType (None), not a Falsifier: Falsifier is where the "
        "comparator is required to be named, expected_outcome non-empty, required_source_types a "
        "real tuple of non-empty strings and tolerance real and finite, so an object that never "
        "passes through it leaves the falsifier rule enforced nowhere");
  }
  if (f.abandoned_reason)
    require_abandon_reason("prediction.abandoned_reason", *f.abandoned_reason);
  if (f.basis.empty()) {
    refuse(
        "prediction.basis is empty: a prediction with no declared basis is a guess, not a "
        "hypothesis -- give it at least one BasisRef naming what it stands on");
  }
  return f;
}

}  // namespace

BasisRef::BasisRef(BasisRefFields fields) : RecordHandle(checked(std::move(fields))) {}
std::string BasisRef::repr() const { return internal::named_repr("BasisRef", fields()); }

Falsifier::Falsifier(FalsifierFields fields) : RecordHandle(checked(std::move(fields))) {}
std::string Falsifier::repr() const { return internal::named_repr("Falsifier", fields()); }

CalibratedPrior::CalibratedPrior(CalibratedPriorFields fields)
    : RecordHandle(checked(std::move(fields))) {}
std::string CalibratedPrior::repr() const {
  return internal::named_repr("CalibratedPrior", fields());
}

Evidence::Evidence(EvidenceFields fields) : RecordHandle(checked(std::move(fields))) {}
std::string Evidence::repr() const { return internal::named_repr("Evidence", fields()); }

Evidence Evidence::with_seq(std::int64_t seq) const {
  EvidenceFields copy = fields();
  copy.seq = seq;
  return Evidence(std::move(copy));
}

Prediction::Prediction(PredictionFields fields) : RecordHandle(checked(std::move(fields))) {}
std::string Prediction::repr() const { return internal::named_repr("Prediction", fields()); }

Prediction stamp_abandoned(const Prediction& prediction, std::string reason) {
  require_abandon_reason("abandon() reason", reason);
  PredictionFields copy = prediction.fields();
  copy.abandoned_reason = std::move(reason);
  return Prediction(internal::HydrateTag(), std::move(copy));
}

}  // namespace korvel::runtime::prediction
