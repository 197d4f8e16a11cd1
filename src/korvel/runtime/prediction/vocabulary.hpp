// The fixed vocabulary of prediction tracking: nine enumerations, the comparator names, the grade
// ranks and the rules over them.
//
// Every enumeration member's text is its name in lower case ("not_evaluated"); stores write
// that text and read it back through `require_stored_member` or `hydrate_member`. Text becomes a
// member only where text enters: `coerce_status`, `coerce_member` and those two read gates.
//
//   settles(EvidenceGrade::OBSERVED);                         // true
//   outranks(EvidenceGrade::CONFIRMED, EvidenceGrade::OBSERVED);  // false: same rank
//   coerce_status("settled");                                 // PredictionStatus::SETTLED
//   lesson_evidence_strength(LessonStatus::VALIDATED);        // EvidenceStrength::STRONG
#pragma once

#include <boost/describe/enum.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "korvel/host/enum.hpp"
#include "korvel/runtime/prediction/errors.hpp"

namespace korvel::runtime::prediction {

// How firmly one piece of evidence establishes the outcome; OBSERVED and CONFIRMED settle.
enum class EvidenceGrade { UNKNOWN, INFERRED, OBSERVED, CONFIRMED };
BOOST_DESCRIBE_ENUM(EvidenceGrade, UNKNOWN, INFERRED, OBSERVED, CONFIRMED)

// Whether the prediction came true; only the set-overlap comparator decides PARTIAL.
enum class Verdict { UNKNOWN, CORRECT, PARTIAL, INCORRECT };
BOOST_DESCRIBE_ENUM(Verdict, UNKNOWN, CORRECT, PARTIAL, INCORRECT)

// Where a prediction stands; derived on every read, never stored.
enum class PredictionStatus { PENDING, SETTLED, OVERDUE, ABANDONED };
BOOST_DESCRIBE_ENUM(PredictionStatus, PENDING, SETTLED, OVERDUE, ABANDONED)

// Where a prediction came from; carried and never compared.
enum class PredictionOrigin { REASONING, SIMULATION, USER };
BOOST_DESCRIBE_ENUM(PredictionOrigin, REASONING, SIMULATION, USER)

// The kind of error an outcome shows; UNKNOWN and OTHER are the unclassified catch-alls.
enum class PredictionErrorKind {
  UNKNOWN,
  WRONG_HYPOTHESIS,
  WRONG_ASSUMPTION,
  WRONG_EVIDENCE,
  RIGHT_FOR_WRONG_REASON,
  HORIZON_TOO_SHORT,
  OTHER
};
BOOST_DESCRIBE_ENUM(PredictionErrorKind, UNKNOWN, WRONG_HYPOTHESIS, WRONG_ASSUMPTION,
                    WRONG_EVIDENCE, RIGHT_FOR_WRONG_REASON, HORIZON_TOO_SHORT, OTHER)

// The outcome of checking a lesson candidate against the lessons already written.
enum class ContradictionVerdict { PASSED, OPPOSED, NOT_EVALUATED };
BOOST_DESCRIBE_ENUM(ContradictionVerdict, PASSED, OPPOSED, NOT_EVALUATED)

// The standing of a written lesson; VALIDATED and CONFIRMED are strong, the rest weak.
enum class LessonStatus { QUARANTINED, NEEDS_REVIEW, UNKNOWN, VALIDATED, CONFIRMED };
BOOST_DESCRIBE_ENUM(LessonStatus, QUARANTINED, NEEDS_REVIEW, UNKNOWN, VALIDATED, CONFIRMED)

// How much authority a contradiction carries.
enum class EvidenceStrength { NONE, WEAK, STRONG };
BOOST_DESCRIBE_ENUM(EvidenceStrength, NONE, WEAK, STRONG)

// Why a calibrated confidence is, or is not, a measured rate; no rule branches on it.
enum class CalibrationBasis {
  NO_RUNTIME,
  NO_STORE,
  NO_MAP,
  INSUFFICIENT_DATA,
  UNSTATED,
  CALIBRATED,
  OTHER
};
BOOST_DESCRIBE_ENUM(CalibrationBasis, NO_RUNTIME, NO_STORE, NO_MAP, INSUFFICIENT_DATA, UNSTATED,
                    CALIBRATED, OTHER)

// The names of the built-in settlement routes: plain texts, matched by equality.
struct Comparators {
  static constexpr std::string_view EXACT = "exact";
  static constexpr std::string_view NUMERIC = "numeric";
  static constexpr std::string_view SET_OVERLAP = "set_overlap";
  static constexpr std::string_view SEMANTIC = "semantic";
};

// The rank of a grade: UNKNOWN 0, INFERRED 1, OBSERVED and CONFIRMED 2.
int grade_rank(EvidenceGrade grade);
// The rank from which evidence settles: that of OBSERVED.
inline const int SETTLING_RANK = 2;

// Whether `a` ranks strictly above `b`.
bool outranks(EvidenceGrade a, EvidenceGrade b);
// Whether evidence of `grade` settles a prediction (OBSERVED, CONFIRMED).
bool settles(EvidenceGrade grade);

// The status filter of the list reads: absent means every status; a text must be a status
// value exactly (PredictionValidationError otherwise, listing the values).
std::optional<PredictionStatus> coerce_status(std::optional<std::string_view> value);

// Whether `kind` is one of the catch-all kinds on which no lesson is written (UNKNOWN, OTHER).
bool is_unclassified(PredictionErrorKind kind);

// WEAK for QUARANTINED, NEEDS_REVIEW and UNKNOWN; STRONG for VALIDATED and CONFIRMED; never
// NONE. A value outside the enumeration is refused with PredictionValidationError.
EvidenceStrength lesson_evidence_strength(LessonStatus status);

// Whether `comparator` names a route that compares numbers and so needs a tolerance.
bool is_numeric_comparator(std::string_view comparator);

// The values of `E` as a message prints them: "['pending', 'settled', 'overdue', 'abandoned']".
template <host::DescribedEnum E>
std::string value_list() {
  std::string out = "[";
  bool first = true;
  for (E member : host::members<E>()) {
    if (!first) out += ", ";
    first = false;
    out += host::repr_string(host::to_string(member));
  }
  return out + "]";
}

// A member of `E`, or the text a caller or a stored row gave for one.
template <class E>
using MemberOrText = std::variant<E, std::string>;

// The member `value` names: a member as it is, a text as the member with that value. A text no
// member has is refused with PredictionValidationError
// "<field> is '<text>', which is not a <E>; expected one of [...]. <why>".
template <host::DescribedEnum E>
E coerce_member(const MemberOrText<E>& value, std::string_view field, std::string_view why) {
  if (const E* member = std::get_if<E>(&value)) return *member;
  const auto& text = std::get<std::string>(value);
  if (auto member = host::try_parse<E>(text)) return *member;
  throw PredictionValidationError(fmt::format("{} is {}, which is not a {}; expected one of {}. {}",
                                              field, host::repr_string(text),
                                              host::type_ref<E>().name(), value_list<E>(), why));
}

// The display form of a member-or-text field: the member's display form or the quoted text.
template <host::DescribedEnum E>
std::string member_or_text_repr(const MemberOrText<E>& value) {
  if (const E* member = std::get_if<E>(&value)) return host::enum_repr(*member);
  return host::repr_string(std::get<std::string>(value));
}

using host::operators::operator<<;

}  // namespace korvel::runtime::prediction
