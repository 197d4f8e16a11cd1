// The derived view and the contradiction report records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvel/runtime/prediction/contradiction.hpp"
#include "korvel/runtime/prediction/view.hpp"
#include "runtime/prediction/fixtures.hpp"

namespace korvel::runtime::prediction {
namespace {

using testing::at;
using testing::refusal;

TEST(PredictionView, ASettledViewCarriesItsMomentAndNoOtherDoes) {
  const Prediction p = testing::make_prediction();
  EXPECT_THAT(
      refusal([&] { PredictionView({.prediction = p, .status = PredictionStatus::SETTLED}); }),
      ::testing::StartsWith("status is SETTLED and settled_at is None: a settlement "
                            "nobody can date"));
  EXPECT_THAT(
      refusal([&] {
        PredictionView(
            {.prediction = p, .status = PredictionStatus::PENDING, .settled_at = at(11)});
      }),
      ::testing::StartsWith("status is <PredictionStatus.PENDING: 'pending'> and settled_at is "
                            "datetime.datetime(2026, 3, 1, 11, 0, tzinfo=datetime.timezone.utc): a "
                            "prediction that did not settle"));
  const PredictionView settled(
      {.prediction = p, .status = PredictionStatus::SETTLED, .settled_at = at(11)});
  EXPECT_EQ(settled.settled_at(), at(11));
  EXPECT_EQ(refusal([&] {
              PredictionView({.prediction = p,
                              .status = PredictionStatus::SETTLED,
                              .settled_at = Timestamp::naive(2026, 3, 1)});
            }),
            "");
  PredictionViewFields a{.prediction = p};
  PredictionViewFields b{.prediction = p};
  a.metadata["k"] = 1;
  EXPECT_TRUE(b.metadata.empty());
  EXPECT_NE(PredictionView(a), PredictionView(b));
  EXPECT_EQ(PredictionView(b), PredictionView(b));
}

ContradictionSource source(LessonStatus status, std::string id = "l-1") {
  return ContradictionSource({.lesson_id = std::move(id), .status = status});
}

TEST(ContradictionRecords, RefuseReportsThatDisagreeWithThemselves) {
  using V = ContradictionVerdict;
  const UnevaluatedLesson unread({.lesson_id = "u-1", .status = LessonStatus::VALIDATED});
  const std::pair<std::function<void()>, std::string> refused[] = {
      {[] { source(LessonStatus::VALIDATED, ""); },
       "lesson_id is '': the id is the only handle a reviewer has on the lesson that opposed "
       "this candidate"},
      {[] { UnevaluatedLesson({.lesson_id = ""}); },
       "lesson_id is '': an unread lesson that cannot be named is a warning nobody can act on"},
      {[] { ContradictionEvidence({.verdict = V::OPPOSED}); },
       "verdict is OPPOSED with no source: the whole point of the veto rule is that a policy can "
       "tell weak evidence from strong, and an opposition naming nothing carries neither "
       "provenance nor strength"},
      {[] {
         ContradictionEvidence({.verdict = V::PASSED, .sources = {source(LessonStatus::UNKNOWN)}});
       },
       "verdict is 'passed' while naming 1 opposing lesson(s): a source is what OPPOSED means, so "
       "this report disagrees with itself"},
      {[] {
         ContradictionEvidence(
             {.verdict = V::NOT_EVALUATED, .sources = {source(LessonStatus::UNKNOWN)}});
       },
       "verdict is 'not_evaluated' while naming 1 opposing lesson(s): a source is what OPPOSED "
       "means, so this report disagrees with itself"},
      {[&] {
         ContradictionEvidence({.verdict = V::PASSED, .unevaluated = {unread, unread}});
       },
       "verdict is PASSED while naming 2 lesson(s) nothing could read: PASSED is the claim that "
       "the whole corpus was compared, and a partly-read corpus is NOT_EVALUATED"},
  };
  for (const auto& [build, message] : refused) {
    SCOPED_TRACE(message);
    EXPECT_EQ(refusal(build), message);
  }
  EXPECT_EQ(refusal([] { source(LessonStatus::VALIDATED, " "); }), "");
  EXPECT_EQ(refusal([&] {
              ContradictionEvidence({.verdict = V::NOT_EVALUATED, .unevaluated = {unread, unread}});
            }),
            "");
}

TEST(ContradictionRecords, StrengthComesFromTheOpposingLessonsOnly) {
  using V = ContradictionVerdict;
  const UnevaluatedLesson unread({.lesson_id = "u-1", .status = LessonStatus::VALIDATED});
  EXPECT_EQ(ContradictionEvidence(
                {.verdict = V::OPPOSED,
                 .sources = {source(LessonStatus::QUARANTINED), source(LessonStatus::VALIDATED)}})
                .strength(),
            EvidenceStrength::STRONG);
  EXPECT_EQ(
      ContradictionEvidence({.verdict = V::OPPOSED, .sources = {source(LessonStatus::QUARANTINED)}})
          .strength(),
      EvidenceStrength::WEAK);
  EXPECT_EQ(
      ContradictionEvidence({.verdict = V::NOT_EVALUATED, .unevaluated = {unread}}).strength(),
      EvidenceStrength::NONE);
  EXPECT_EQ(ContradictionEvidence({.verdict = V::PASSED}).strength(), EvidenceStrength::NONE);
  EXPECT_EQ(unread.strength(), EvidenceStrength::STRONG);
  EXPECT_EQ(ContradictionEvidence({.verdict = V::PASSED}),
            ContradictionEvidence({.verdict = V::PASSED}));
}

}  // namespace
}  // namespace korvel::runtime::prediction
