#include "korvel/runtime/prediction/vocabulary.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvel/runtime/prediction/validation.hpp"
#include "runtime/prediction/fixtures.hpp"

namespace korvel::runtime::prediction {
namespace {

using testing::refusal;

TEST(PredictionVocabulary, GradesRankAndSettle) {
  using G = EvidenceGrade;
  EXPECT_TRUE(settles(G::OBSERVED));
  EXPECT_TRUE(settles(G::CONFIRMED));
  EXPECT_FALSE(settles(G::INFERRED));
  EXPECT_FALSE(settles(G::UNKNOWN));
  EXPECT_FALSE(outranks(G::CONFIRMED, G::OBSERVED));
  EXPECT_FALSE(outranks(G::OBSERVED, G::CONFIRMED));
  EXPECT_TRUE(outranks(G::OBSERVED, G::INFERRED));
  EXPECT_TRUE(outranks(G::CONFIRMED, G::UNKNOWN));
  EXPECT_TRUE(outranks(G::INFERRED, G::UNKNOWN));
  for (G grade : host::members<G>()) EXPECT_FALSE(outranks(grade, grade));
}

TEST(PredictionVocabulary, CoerceStatusTakesExactValuesOnly) {
  EXPECT_EQ(coerce_status(std::nullopt), std::nullopt);
  EXPECT_EQ(coerce_status("settled"), PredictionStatus::SETTLED);
  for (std::string_view bad : {"SETTLED", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(refusal([&] { coerce_status(bad); }),
                ::testing::StartsWith(host::repr_string(bad) +
                                      " is not a prediction status; expected one of ['pending', "
                                      "'settled', 'overdue', 'abandoned'] or None for the union."));
  }
}

TEST(PredictionVocabulary, LessonStrengthIsTotalAndNeverNone) {
  using L = LessonStatus;
  const std::pair<L, EvidenceStrength> table[] = {
      {L::QUARANTINED, EvidenceStrength::WEAK}, {L::NEEDS_REVIEW, EvidenceStrength::WEAK},
      {L::UNKNOWN, EvidenceStrength::WEAK},     {L::VALIDATED, EvidenceStrength::STRONG},
      {L::CONFIRMED, EvidenceStrength::STRONG},
  };
  for (const auto& [status, strength] : table) {
    SCOPED_TRACE(host::to_string(status));
    EXPECT_EQ(lesson_evidence_strength(status), strength);
  }
  EXPECT_TRUE(is_unclassified(PredictionErrorKind::OTHER));
  EXPECT_TRUE(is_unclassified(PredictionErrorKind::UNKNOWN));
  EXPECT_FALSE(is_unclassified(PredictionErrorKind::WRONG_EVIDENCE));
  EXPECT_TRUE(is_numeric_comparator(Comparators::NUMERIC));
  EXPECT_EQ(value_list<EvidenceGrade>(), "['unknown', 'inferred', 'observed', 'confirmed']");
}

TEST(PredictionValidation, ChecksWithTheirMessages) {
  EXPECT_THAT(refusal([] { require_real_finite_number("f", Value(true), "why"); }),
              ::testing::Eq("f is a bool (True), not a number: why"));
  EXPECT_EQ(require_real_finite_number("f", Value(1), "why"), Value(1));
  EXPECT_THAT(refusal([] { require_row_sequence("evidence.seq", Value(3.0)); }),
              ::testing::StartsWith("evidence.seq is a float (3.0), not an int: `seq` is the row "
                                    "identity"));
  EXPECT_EQ(refusal([] { require_row_sequence("s", Value(-5)); }), "");
  EXPECT_EQ(refusal([] { require_row_id("id", ""); }), "");
  EXPECT_THAT(refusal([] { require_abandon_reason("r", "\u3000\n"); }),
              ::testing::HasSubstr(", which carries no reason"));
  EXPECT_EQ(refusal([] { require_abandon_reason("r", " x "); }), "");
  EXPECT_THAT(
      refusal([] { require_optional_label("hypothesis_set", Value(5)); }),
      ::testing::StartsWith("prediction.hypothesis_set is a int (5), not a string or None"));
  EXPECT_THAT(refusal([] {
                require_comparable_datetimes({{"b", Timestamp::utc(2026, 1, 1)},
                                              {"a", Timestamp::naive(2026, 1, 1)},
                                              {"c", Timestamp::utc(2026, 1, 1)}});
              }),
              ::testing::EndsWith("this mix: a is naive, b is aware, c is aware"));
  EXPECT_EQ(refusal([] { require_comparable_datetimes({}); }), "");
}

}  // namespace
}  // namespace korvel::runtime::prediction
