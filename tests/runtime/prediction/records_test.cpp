#include "korvel/runtime/prediction/records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "korvel/errors/base.hpp"
#include "runtime/prediction/fixtures.hpp"

namespace korvel::runtime::prediction {
namespace {

using testing::at;
using testing::evidence_fields;
using testing::falsifier_fields;
using ::testing::HasSubstr;
using testing::prediction_fields;
using testing::refusal;
using ::testing::StartsWith;

struct RefusalCase {
  std::string name;
  std::function<void()> build;
  std::string expected_start;
};

void expect_refusals(const std::vector<RefusalCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(refusal(c.build), StartsWith(c.expected_start));
  }
}

TEST(PredictionErrors, FamilyIsOutsideKorvelErrorAndSiblingsStayApart) {
  const PredictionStoreError store("store broke");
  EXPECT_STREQ(store.what(), "store broke");
  EXPECT_EQ(store.class_name(), "PredictionStoreError");
  EXPECT_EQ(store.cause(), nullptr);
  EXPECT_NE(dynamic_cast<const PredictionError*>(&store), nullptr);
  EXPECT_EQ(
      dynamic_cast<const PredictionValidationError*>(static_cast<const PredictionError*>(&store)),
      nullptr);
  EXPECT_EQ(dynamic_cast<const KorvelError*>(static_cast<const std::exception*>(&store)), nullptr);
}

TEST(PredictionErrors, WrappingPassesTheFamilyAndWrapsOrdinaryErrorsWithCause) {
  const auto describe = [](const std::string& cls, const std::string& msg) {
    return cls + ": " + msg;
  };
  try {
    wrap_foreign_errors<PredictionDerivationError>(
        []() -> int { throw PredictionValidationError("kept"); }, describe);
  } catch (const PredictionValidationError& e) {
    EXPECT_STREQ(e.what(), "kept");
    EXPECT_EQ(e.cause(), nullptr);
  }
  try {
    wrap_foreign_errors<PredictionDerivationError>([]() -> int { throw ValueError("bad"); },
                                                   describe);
    FAIL();
  } catch (const PredictionDerivationError& e) {
    EXPECT_STREQ(e.what(), "ValueError: bad");
    EXPECT_THROW(std::rethrow_exception(e.cause()), ValueError);
  }
}

TEST(BasisRefAndFalsifier, RefuseEachBrokenRuleInOrder) {
  const auto basis = [](std::string type, std::string id) {
    return [=] { BasisRef({.source_type = type, .source_id = id}); };
  };
  const auto falsifier = [](FalsifierFields f) { return [=] { Falsifier{f}; }; };
  auto no_types = falsifier_fields();
  no_types.required_source_types.clear();
  auto empty_member = falsifier_fields();
  empty_member.required_source_types = {"monitoring", ""};
  auto numeric = falsifier_fields("numeric", "42");
  auto negative = numeric;
  negative.tolerance = -0.5;
  auto infinite = numeric;
  infinite.tolerance = std::numeric_limits<double>::infinity();
  auto empty_comparator = falsifier_fields("", "");
  auto empty_outcome = falsifier_fields("exact", "");
  expect_refusals({
      {"empty source type", basis("", "x"),
       "basis_ref.source_type must be non-empty: an empty string declares nothing"},
      {"empty source id", basis("doc", ""),
       "basis_ref.source_id must be non-empty: a source_type with no source_id"},
      {"lone surrogate", basis("doc", "\xed\xa0\x80"),
       "basis_ref.source_id is a str the durable store cannot hold ('\\ud800'): "},
      {"unnamed comparator", falsifier(empty_comparator), "falsifier.comparator must be named"},
      {"empty outcome", falsifier(empty_outcome), "falsifier.expected_outcome must be non-empty"},
      {"no source types", falsifier(no_types),
       "falsifier.required_source_types is empty: the caller has not said what kind of "
       "observation would settle this"},
      {"empty member", falsifier(empty_member),
       "falsifier.required_source_types contains an empty member"},
      {"numeric without tolerance", falsifier(numeric),
       "comparator 'numeric' requires a tolerance"},
      {"negative tolerance", falsifier(negative), "falsifier.tolerance -0.5 is negative"},
      {"infinite tolerance", falsifier(infinite),
       "falsifier.tolerance inf is not finite: it is compared with `abs(error) <= tolerance`"},
  });
  EXPECT_EQ(refusal(basis(" ", " ")), "");
  auto zero = numeric;
  zero.tolerance = 0.0;
  EXPECT_EQ(Falsifier(zero).tolerance(), 0.0);
  auto exact_with_tolerance = falsifier_fields();
  exact_with_tolerance.tolerance = 0.1;
  EXPECT_EQ(refusal(falsifier(exact_with_tolerance)), "");
  auto twice = falsifier_fields();
  twice.required_source_types = {"monitoring", "monitoring"};
  EXPECT_EQ(Falsifier(twice).required_source_types().size(), 2u);
}

TEST(CalibratedPrior, CoercesTheBasisAndRefusesOutOfRangeValues) {
  const CalibratedPrior prior(
      {.stated = 1.0, .calibrated = 0.0, .basis = std::string("unstated"), .n_settled = 0});
  EXPECT_EQ(prior.basis(), (MemberOrText<CalibrationBasis>(CalibrationBasis::UNSTATED)));
  const auto build = [](CalibratedPriorFields f) { return [=] { CalibratedPrior{f}; }; };
  expect_refusals({
      {"unknown basis", build({.stated = 2.0, .basis = std::string("guess")}),
       "calibrated_prior.basis is 'guess', which is not a CalibrationBasis; expected one of "
       "['no_runtime', 'no_store', 'no_map', 'insufficient_data', 'unstated', 'calibrated', "
       "'other']. it is written"},
      {"stated above one", build({.stated = 1.0000001}),
       "calibrated_prior.stated 1.0000001 outside [0.0, 1.0]: it is a probability, and a prior"},
      {"calibrated nan", build({.calibrated = std::nan("")}),
       "calibrated_prior.calibrated nan is not finite: it is the measured base rate"},
      {"negative count", build({.n_settled = -1}), "calibrated_prior.n_settled -1 is negative"},
  });
}

TEST(Evidence, RefusesEachBrokenRuleFirstFailureWinning) {
  const auto build = [](std::function<void(EvidenceFields&)> change) {
    return [=] {
      EvidenceFields f = evidence_fields();
      change(f);
      Evidence{f};
    };
  };
  expect_refusals({
      {"empty observer, bad confidence", build([](auto& f) {
         f.observer = "";
         f.confidence = 1.5;
       }),
       "evidence.observer must be non-empty"},
      {"empty source type", build([](auto& f) { f.source_type = ""; }),
       "evidence.source_type must be non-empty: it is matched against"},
      {"empty operation id", build([](auto& f) { f.operation_id = ""; }),
       "evidence.operation_id must be non-empty: only the caller knows"},
      {"confidence above one", build([](auto& f) { f.confidence = 1.5; }),
       "evidence.confidence 1.5 outside [0.0, 1.0]"},
      {"confidence nan", build([](auto& f) { f.confidence = std::nan(""); }),
       "evidence.confidence nan is not finite: "},
      {"aware and naive", build([](auto& f) {
         f.event_at = Timestamp::naive(2026, 3, 1, 11);
         f.confidence = 1.0;
       }),
       "timezone-aware and naive datetimes cannot be compared, so no time rule can be applied to "
       "this mix: evidence.event_at is naive, evidence.observed_at is aware"},
      {"event after observation", build([](auto& f) { f.event_at = at(11, 0, 0, 1); }),
       "evidence.event_at (datetime.datetime(2026, 3, 1, 11, 0, 0, 1, "
       "tzinfo=datetime.timezone.utc)) is later than evidence.observed_at "
       "(datetime.datetime(2026, 3, 1, 11, 0, tzinfo=datetime.timezone.utc)): observed_at is "
       "stamped"},
  });
  EvidenceFields open = evidence_fields();
  open.source_id = "";
  open.content = "";
  open.source_type = " ";
  open.seq = -1;
  const Evidence accepted(open);
  EXPECT_EQ(accepted.error_kind(), PredictionErrorKind::UNKNOWN);
  EXPECT_EQ(accepted.with_seq(7).seq(), 7);
  EXPECT_EQ(accepted.with_seq(7).confidence(), accepted.confidence());
}

TEST(Prediction, RefusesEachBrokenRuleFirstFailureWinning) {
  const auto build = [](std::function<void(PredictionFields&)> change) {
    return [=] {
      PredictionFields f = prediction_fields();
      change(f);
      Prediction{f};
    };
  };
  expect_refusals({
      {"bad tenant before empty basis", build([](auto& f) {
         f.tenant = "\xff";
         f.basis.clear();
       }),
       "prediction.tenant is a str the durable store cannot hold ('\\xff')"},
      {"empty creator", build([](auto& f) { f.created_by = ""; }),
       "prediction.created_by must be non-empty: the self-observation report is only as strong "
       "as the string"},
      {"confidence above one", build([](auto& f) { f.stated_confidence = 1.01; }),
       "stated_confidence 1.01 outside [0.0, 1.0]"},
      {"empty label", build([](auto& f) { f.reference_class = ""; }),
       "prediction.reference_class is the empty string: None already means 'not declared'"},
      {"unknown origin", build([](auto& f) { f.origin = std::string("oracle"); }),
       "prediction.origin is 'oracle', which is not a PredictionOrigin; expected one of "
       "['reasoning', 'simulation', 'user']. "},
      {"absent time", build([](auto& f) { f.opens_at.reset(); }),
       "prediction.opens_at is a NoneType (None), not a datetime"},
      {"naive creation", build([](auto& f) { f.created_at = Timestamp::naive(2026, 3, 1, 9); }),
       "timezone-aware and naive datetimes cannot be compared, so no time rule can be applied to "
       "this mix: prediction.created_at is naive, prediction.horizon_at is aware, "
       "prediction.opens_at is aware"},
      {"horizon before opening, also before creation", build([](auto& f) { f.horizon_at = at(8); }),
       "horizon_at precedes opens_at: the window is empty"},
      {"horizon at creation", build([](auto& f) {
         f.opens_at = at(9);
         f.horizon_at = at(9);
       }),
       "horizon_at (datetime.datetime(2026, 3, 1, 9, 0, tzinfo=datetime.timezone.utc)) is not "
       "after created_at"},
      {"no falsifier", build([](auto& f) { f.falsifier.reset(); }),
       "prediction.falsifier is a NoneType (None), not a Falsifier"},
      {"blank reason", build([](auto& f) { f.abandoned_reason = " \t\n"; }),
       "prediction.abandoned_reason is ' \\t\\n', which carries no reason"},
      {"empty basis", build([](auto& f) { f.basis.clear(); }),
       "prediction.basis is empty: a prediction with no declared basis is a guess"},
  });
  PredictionFields accepted = prediction_fields();
  accepted.id = "";
  accepted.question = "";
  accepted.opens_at = at(12);
  accepted.created_at = Timestamp::utc(2026, 2, 28, 10);
  accepted.origin = std::string("user");
  accepted.stated_confidence = std::nullopt;
  accepted.reference_class = " ";
  const Prediction prediction(accepted);
  EXPECT_EQ(prediction.origin(), (MemberOrText<PredictionOrigin>(PredictionOrigin::USER)));
  EXPECT_EQ(prediction.window(), (Window{at(12), at(12)}));
}

TEST(Prediction, StampAbandonedCopiesWithTheReasonAndLeavesTheOriginal) {
  const Prediction live = testing::make_prediction();
  EXPECT_THAT(refusal([&] { stamp_abandoned(live, "  "); }),
              StartsWith("abandon() reason is '  ', which carries no reason"));
  const Prediction withdrawn = stamp_abandoned(live, " superseded ");
  EXPECT_EQ(withdrawn.abandoned_reason(), " superseded ");
  EXPECT_FALSE(live.abandoned_reason());
  EXPECT_EQ(&withdrawn.falsifier(), &withdrawn.falsifier());
  EXPECT_EQ(stamp_abandoned(withdrawn, "again").abandoned_reason(), "again");
  PredictionFields expected = live.fields();
  expected.abandoned_reason = " superseded ";
  EXPECT_EQ(withdrawn.fields(), expected);
  EXPECT_NE(withdrawn, live);
}

TEST(Prediction, TextFormNamesTheClassAndEveryField) {
  const std::string shown = testing::make_prediction().repr();
  EXPECT_THAT(shown, StartsWith("Prediction(id='pr_1', tenant='', question='Will it pass?'"));
  EXPECT_THAT(shown, HasSubstr("falsifier=Falsifier(comparator='exact', expected_outcome='yes', "
                               "tolerance=None, required_source_types=['monitoring'])"));
  EXPECT_THAT(shown, HasSubstr("basis=[BasisRef(source_type='doc', source_id='d-1')]"));
  EXPECT_THAT(shown, HasSubstr("origin=<PredictionOrigin.REASONING: 'reasoning'>"));
}

}  // namespace
}  // namespace korvel::runtime::prediction
