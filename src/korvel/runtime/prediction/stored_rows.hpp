// Rebuilding prediction and evidence records from stored rows.
//
// A stored row does not go through the records' construction checks again: a row construction
// would refuse (an empty basis, an origin no member names) must still come back so it can be
// listed, reported and withdrawn. Every field is either GATED (some rule computes with it, so a
// value it cannot compute with makes the row unreadable) or CARRIED (taken as stored). Gated
// columns arrive as the value the column held (`Value`, or the parsed `Timestamp`, `Falsifier` or
// member); each gate refuses with PredictionValidationError. Then the record's times must all be
// aware or all naive, and the record is hydrated without checks.
//
//   StoredEvidenceRow row{.seq = 3, .grade = require_stored_member<EvidenceGrade>(text, "grade"),
//                         .observer = "ops", .source_type = "ci", .observed_at = now,
//                         .event_at = now, .confidence = 0.9, .operation_id = "op-1",
//                         .error_kind = PredictionErrorKind::UNKNOWN};
//   Evidence rebuilt = rebuild_evidence(std::move(row));
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "korvel/host/text.hpp"
#include "korvel/runtime/prediction/records.hpp"
#include "korvel/runtime/prediction/validation.hpp"

namespace korvel::runtime::prediction {

// A gated column: the parsed value, or what the column held when it did not parse.
template <class T>
using Stored = std::variant<T, Value>;

// A prediction row as read back, one member per field of `Prediction`.
struct StoredPredictionRow {
  std::string id{};
  std::string tenant{};
  std::string question{};
  std::string hypothesis{};
  Stored<Falsifier> falsifier{Value()};
  std::vector<std::string> assumptions{};
  std::vector<BasisRef> basis{};
  Value stated_confidence{};
  Stored<Timestamp> opens_at{Value()};
  Stored<Timestamp> horizon_at{Value()};
  Stored<Timestamp> created_at{Value()};
  std::string created_by{};
  MemberOrText<PredictionOrigin> origin{PredictionOrigin::REASONING};
  Value reference_class{};
  Value hypothesis_set{};
  std::optional<CalibratedPrior> prior_at_creation{};
  Value abandoned_reason{};
};

// An evidence row as read back, one member per field of `Evidence`.
struct StoredEvidenceRow {
  Value seq{};
  Stored<EvidenceGrade> grade{Value()};
  std::string observer{};
  std::string source_type{};
  std::string source_id{};
  std::string content{};
  Stored<Timestamp> observed_at{Value()};
  Stored<Timestamp> event_at{Value()};
  Value confidence{};
  std::string operation_id{};
  Stored<PredictionErrorKind> error_kind{Value()};
};

// The read path's classification of a record's fields: gated field name → why it is gated, and
// carried field name → why nothing checks it, each in gate order. `Record` is `Prediction` or
// `Evidence`.
struct FieldPartition {
  std::vector<std::pair<std::string, std::string>> gated;
  std::vector<std::pair<std::string, std::string>> carried;
};
template <class Record>
FieldPartition stored_field_partition();
template <>
FieldPartition stored_field_partition<Prediction>();
template <>
FieldPartition stored_field_partition<Evidence>();

// The member a stored enumeration text names, for a gated column. Refuses a text no member has
// (and any other value) with "stored <column> is <value>, which is not a <E>; this build knows
// [...]. ...".
template <host::DescribedEnum E>
E require_stored_member(const Value& value, std::string_view column);

// The member a stored text names, for a carried column; a text no member has stays text.
template <host::DescribedEnum E>
MemberOrText<E> hydrate_member(std::string_view text) {
  if (auto member = host::try_parse<E>(text)) return *member;
  return std::string(text);
}

// Gates every gated field in order, then the times' comparability, then hydrates.
Prediction rebuild_prediction(StoredPredictionRow row);
Evidence rebuild_evidence(StoredEvidenceRow row);

// Records made as given, without checks: the read path and an unreadable row's skeleton.
Prediction hydrate_prediction(PredictionFields fields);
Evidence hydrate_evidence(EvidenceFields fields);
CalibratedPrior hydrate_prior(CalibratedPriorFields fields);

namespace internal {
[[noreturn]] void refuse_stored_member(const Value& value, std::string_view column,
                                       std::string_view type_name, const std::string& known);
}  // namespace internal

template <host::DescribedEnum E>
E require_stored_member(const Value& value, std::string_view column) {
  if (value.is_string()) {
    if (auto member = host::try_parse<E>(value.get_ref<const std::string&>())) return *member;
  }
  internal::refuse_stored_member(value, column, host::type_ref<E>().name(), value_list<E>());
}

}  // namespace korvel::runtime::prediction
