// The validated records of a falsifiable prediction: its window, basis, falsifier, prior, the
// evidence appended to it, and the prediction itself.
//
// Each record is built from a described `...Fields` struct by its checking constructor, which
// raises `PredictionValidationError` at the first broken rule (normalising an enumeration text to
// its member on the way), or by the read path's hydration (stored_rows.hpp), which runs no check.
// A built record never changes: it is a handle to shared immutable fields, so copies are cheap
// and share the same values. `==` compares every field; the text form is `Type(field=value, ...)`.
//
//   Falsifier falsifier({.comparator = "numeric", .expected_outcome = "42", .tolerance = 0.5,
//                        .required_source_types = {"monitoring"}});
//   Evidence seen({.seq = 1, .grade = EvidenceGrade::OBSERVED, .observer = "ops",
//                  .source_type = "monitoring", .content = "42.3", .observed_at = now,
//                  .event_at = now, .confidence = 0.9, .operation_id = "op-1"});
//   Prediction withdrawn = stamp_abandoned(prediction, "superseded");
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/runtime/prediction/vocabulary.hpp"

namespace korvel::runtime::prediction {

class Prediction;
class Evidence;
class CalibratedPrior;
struct PredictionFields;
struct EvidenceFields;
struct CalibratedPriorFields;
Prediction hydrate_prediction(PredictionFields fields);
Evidence hydrate_evidence(EvidenceFields fields);
CalibratedPrior hydrate_prior(CalibratedPriorFields fields);
Prediction stamp_abandoned(const Prediction& prediction, std::string reason);

namespace internal {

// Opens the unchecked constructors to the read path alone.
class HydrateTag {
  HydrateTag() = default;
  friend Prediction prediction::hydrate_prediction(PredictionFields);
  friend Evidence prediction::hydrate_evidence(EvidenceFields);
  friend CalibratedPrior prediction::hydrate_prior(CalibratedPriorFields);
  friend Prediction prediction::stamp_abandoned(const Prediction&, std::string);
};

// Shared immutable fields behind a record handle.
template <class Fields>
class RecordHandle {
 public:
  const Fields& fields() const noexcept { return *fields_; }
  friend bool operator==(const RecordHandle& a, const RecordHandle& b) {
    return a.fields_ == b.fields_ || *a.fields_ == *b.fields_;
  }

 protected:
  explicit RecordHandle(Fields fields)
      : fields_(std::make_shared<const Fields>(std::move(fields))) {}

 private:
  std::shared_ptr<const Fields> fields_;
};

// "Name(field=value, ...)" from the display form of the described fields struct.
template <class Fields>
std::string named_repr(std::string_view name, const Fields& fields) {
  const std::string shown = host::record_repr(fields);
  return std::string(name) + shown.substr(shown.find('('));
}

}  // namespace internal

// The interval in which evidence counts; both edges inclusive. Not validated: a prediction
// builds it from its own checked timestamps.
struct Window {
  Timestamp opens_at{};
  Timestamp horizon_at{};
  bool operator==(const Window&) const = default;
};
BOOST_DESCRIBE_STRUCT(Window, (), (opens_at, horizon_at))

struct BasisRefFields {
  std::string source_type{};
  std::string source_id{};
  bool operator==(const BasisRefFields&) const = default;
};
BOOST_DESCRIBE_STRUCT(BasisRefFields, (), (source_type, source_id))

// One record a prediction declares it stands on: two non-empty storable texts.
class BasisRef : public internal::RecordHandle<BasisRefFields> {
 public:
  explicit BasisRef(BasisRefFields fields);
  const std::string& source_type() const noexcept { return fields().source_type; }
  const std::string& source_id() const noexcept { return fields().source_id; }
  std::string repr() const;
};

struct FalsifierFields {
  std::string comparator{};
  std::string expected_outcome{};
  std::optional<double> tolerance{};
  std::vector<std::string> required_source_types{};
  bool operator==(const FalsifierFields&) const = default;
};
BOOST_DESCRIBE_STRUCT(FalsifierFields, (),
                      (comparator, expected_outcome, tolerance, required_source_types))

// What may settle a prediction and how its verdict is decided: a named comparator, a non-empty
// expected outcome, a finite non-negative tolerance (required by the numeric comparator) and at
// least one non-empty required source type, kept in the caller's order.
class Falsifier : public internal::RecordHandle<FalsifierFields> {
 public:
  explicit Falsifier(FalsifierFields fields);
  const std::string& comparator() const noexcept { return fields().comparator; }
  const std::string& expected_outcome() const noexcept { return fields().expected_outcome; }
  const std::optional<double>& tolerance() const noexcept { return fields().tolerance; }
  const std::vector<std::string>& required_source_types() const noexcept {
    return fields().required_source_types;
  }
  std::string repr() const;
};

struct CalibratedPriorFields {
  std::optional<double> stated{};
  std::optional<double> calibrated{};
  MemberOrText<CalibrationBasis> basis{CalibrationBasis::UNSTATED};
  std::int64_t n_settled = 0;
  bool operator==(const CalibratedPriorFields&) const = default;
};
BOOST_DESCRIBE_STRUCT(CalibratedPriorFields, (), (stated, calibrated, basis, n_settled))

// The probability a prediction was stated with, the measured rate replacing it, why, and over
// how many settled predictions. Built: the basis is a member, both probabilities in [0, 1], the
// count not negative. Hydrated from a row: as stored.
class CalibratedPrior : public internal::RecordHandle<CalibratedPriorFields> {
 public:
  explicit CalibratedPrior(CalibratedPriorFields fields);
  CalibratedPrior(internal::HydrateTag, CalibratedPriorFields fields)
      : RecordHandle(std::move(fields)) {}
  const std::optional<double>& stated() const noexcept { return fields().stated; }
  const std::optional<double>& calibrated() const noexcept { return fields().calibrated; }
  const MemberOrText<CalibrationBasis>& basis() const noexcept { return fields().basis; }
  std::int64_t n_settled() const noexcept { return fields().n_settled; }
  std::string repr() const;
};

struct EvidenceFields {
  std::int64_t seq = 0;
  EvidenceGrade grade = EvidenceGrade::UNKNOWN;
  std::string observer{};
  std::string source_type{};
  std::string source_id{};
  std::string content{};
  Timestamp observed_at{};
  Timestamp event_at{};
  double confidence = 0.0;
  std::string operation_id{};
  PredictionErrorKind error_kind = PredictionErrorKind::UNKNOWN;
  bool operator==(const EvidenceFields&) const = default;
};
BOOST_DESCRIBE_STRUCT(EvidenceFields, (),
                      (seq, grade, observer, source_type, source_id, content, observed_at, event_at,
                       confidence, operation_id, error_kind))

// One graded observation in a prediction's ledger. Built: observer, source type and operation id
// non-empty, all texts storable, confidence in [0, 1], both times of one kind and the event not
// after the observation.
class Evidence : public internal::RecordHandle<EvidenceFields> {
 public:
  explicit Evidence(EvidenceFields fields);
  Evidence(internal::HydrateTag, EvidenceFields fields) : RecordHandle(std::move(fields)) {}

  std::int64_t seq() const noexcept { return fields().seq; }
  EvidenceGrade grade() const noexcept { return fields().grade; }
  const std::string& observer() const noexcept { return fields().observer; }
  const std::string& source_type() const noexcept { return fields().source_type; }
  const std::string& source_id() const noexcept { return fields().source_id; }
  const std::string& content() const noexcept { return fields().content; }
  const Timestamp& observed_at() const noexcept { return fields().observed_at; }
  const Timestamp& event_at() const noexcept { return fields().event_at; }
  double confidence() const noexcept { return fields().confidence; }
  const std::string& operation_id() const noexcept { return fields().operation_id; }
  PredictionErrorKind error_kind() const noexcept { return fields().error_kind; }

  // The same evidence filed under `seq`, checked again as a new record.
  Evidence with_seq(std::int64_t seq) const;
  std::string repr() const;
};

struct PredictionFields {
  std::string id{};
  std::string tenant{};
  std::string question{};
  std::string hypothesis{};
  std::optional<Falsifier> falsifier{};
  std::vector<std::string> assumptions{};
  std::vector<BasisRef> basis{};
  std::optional<double> stated_confidence{};
  std::optional<Timestamp> opens_at{};
  std::optional<Timestamp> horizon_at{};
  std::optional<Timestamp> created_at{};
  std::string created_by{};
  MemberOrText<PredictionOrigin> origin{PredictionOrigin::REASONING};
  std::optional<std::string> reference_class{};
  std::optional<std::string> hypothesis_set{};
  std::optional<CalibratedPrior> prior_at_creation{};
  std::optional<std::string> abandoned_reason{};
  bool operator==(const PredictionFields&) const = default;
};
BOOST_DESCRIBE_STRUCT(PredictionFields, (),
                      (id, tenant, question, hypothesis, falsifier, assumptions, basis,
                       stated_confidence, opens_at, horizon_at, created_at, created_by, origin,
                       reference_class, hypothesis_set, prior_at_creation, abandoned_reason))

// One falsifiable prediction. Built: every text storable, `created_by` non-empty, the stated
// confidence in [0, 1], labels absent or non-empty, the origin a member, the three times of one
// kind with opens_at <= horizon_at and created_at < horizon_at, a falsifier, a withdrawal reason
// that says something, and at least one basis entry. The falsifier, the times and the prior are
// absent only in the skeleton of a stored row that could not be read.
class Prediction : public internal::RecordHandle<PredictionFields> {
 public:
  explicit Prediction(PredictionFields fields);
  Prediction(internal::HydrateTag, PredictionFields fields) : RecordHandle(std::move(fields)) {}

  const std::string& id() const noexcept { return fields().id; }
  const std::string& tenant() const noexcept { return fields().tenant; }
  const std::string& question() const noexcept { return fields().question; }
  const std::string& hypothesis() const noexcept { return fields().hypothesis; }
  // The falsifier; raises std::bad_optional_access on an unreadable row's skeleton.
  const Falsifier& falsifier() const { return fields().falsifier.value(); }
  const std::vector<std::string>& assumptions() const noexcept { return fields().assumptions; }
  const std::vector<BasisRef>& basis() const noexcept { return fields().basis; }
  const std::optional<double>& stated_confidence() const noexcept {
    return fields().stated_confidence;
  }
  // The three times; raise std::bad_optional_access on an unreadable row's skeleton.
  const Timestamp& opens_at() const { return fields().opens_at.value(); }
  const Timestamp& horizon_at() const { return fields().horizon_at.value(); }
  const Timestamp& created_at() const { return fields().created_at.value(); }
  const std::string& created_by() const noexcept { return fields().created_by; }
  const MemberOrText<PredictionOrigin>& origin() const noexcept { return fields().origin; }
  const std::optional<std::string>& reference_class() const noexcept {
    return fields().reference_class;
  }
  const std::optional<std::string>& hypothesis_set() const noexcept {
    return fields().hypothesis_set;
  }
  const std::optional<CalibratedPrior>& prior_at_creation() const noexcept {
    return fields().prior_at_creation;
  }
  const std::optional<std::string>& abandoned_reason() const noexcept {
    return fields().abandoned_reason;
  }

  // A new window of this prediction's opens_at and horizon_at.
  Window window() const { return Window{opens_at(), horizon_at()}; }
  std::string repr() const;
};

// A copy of `prediction` withdrawn for `reason` (kept exactly as passed), every other field
// shared and nothing checked again. Raises PredictionValidationError, naming "abandon() reason",
// for a reason that is empty, blank or not storable.
Prediction stamp_abandoned(const Prediction& prediction, std::string reason);

}  // namespace korvel::runtime::prediction

// The records take part in other records' display and value forms (they are built through
// their checking constructors, never decoded from a `Value`).
#define KORVEL_PREDICTION_RECORD_CODEC(Type)                                                 \
  template <>                                                                                \
  struct korvel::host::ValueCodec<korvel::runtime::prediction::Type> {                       \
    static Value to_value(const korvel::runtime::prediction::Type& r) {                      \
      return korvel::host::to_value(r.fields());                                             \
    }                                                                                        \
    static std::string repr(const korvel::runtime::prediction::Type& r) { return r.repr(); } \
  };

template <korvel::host::DescribedEnum E>
struct korvel::host::ValueCodec<korvel::runtime::prediction::MemberOrText<E>> {
  static Value to_value(const korvel::runtime::prediction::MemberOrText<E>& v) {
    if (const E* member = std::get_if<E>(&v)) return korvel::host::to_string(*member);
    return std::get<std::string>(v);
  }
  static korvel::runtime::prediction::MemberOrText<E> from_value(const Value& v) {
    const auto& text = v.get_ref<const std::string&>();
    if (auto member = korvel::host::try_parse<E>(text)) return *member;
    return text;
  }
  static std::string repr(const korvel::runtime::prediction::MemberOrText<E>& v) {
    return korvel::runtime::prediction::member_or_text_repr(v);
  }
};

KORVEL_PREDICTION_RECORD_CODEC(BasisRef)
KORVEL_PREDICTION_RECORD_CODEC(Falsifier)
KORVEL_PREDICTION_RECORD_CODEC(CalibratedPrior)
KORVEL_PREDICTION_RECORD_CODEC(Evidence)
KORVEL_PREDICTION_RECORD_CODEC(Prediction)

namespace korvel::runtime::prediction {
// Stream output (the text form), so test frameworks print records readably.
template <class T>
requires requires(const T& r) { r.repr(); }
std::ostream& operator<<(std::ostream& out, const T& record) { return out << record.repr(); }
}  // namespace korvel::runtime::prediction
