#include "korvel/runtime/prediction/reporting.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/prediction/fixtures.hpp"

namespace korvel::runtime::prediction {
namespace {

using testing::refusal;

struct ViewSpec {
  PredictionStatus status = PredictionStatus::SETTLED;
  Verdict verdict = Verdict::CORRECT;
  std::optional<double> stated = 0.7;
  std::optional<std::string> reference_class{};
  std::optional<std::string> hypothesis_set{};
  std::optional<double> error{};
  std::string id = "pr_1";
};

ViewRow view(ViewSpec spec) {
  PredictionFields f = testing::prediction_fields();
  f.id = spec.id;
  f.stated_confidence = spec.stated;
  f.reference_class = spec.reference_class;
  f.hypothesis_set = spec.hypothesis_set;
  return PredictionView({.prediction = Prediction(f),
                         .status = spec.status,
                         .verdict = spec.verdict,
                         .error = spec.error,
                         .settled_at = spec.status == PredictionStatus::SETTLED
                                           ? std::optional<Timestamp>(testing::at(11))
                                           : std::nullopt});
}

ViewRow unreadable(std::optional<std::string> hypothesis_set = std::nullopt) {
  return UnreadablePrediction{
      hydrate_prediction({.id = "bad", .hypothesis_set = hypothesis_set}),
      std::make_exception_ptr(PredictionValidationError("cannot be rebuilt"))};
}

const CalibrationBucket& band_of(const CalibrationReport& report, std::size_t band) {
  return report.buckets.at(band);
}

TEST(CalibrationReport, EmptyInputWithholdsEveryRate) {
  const CalibrationReport report = build_calibration({}, {.min_n = 1});
  ASSERT_EQ(report.buckets.size(), 11u);
  EXPECT_EQ(report.buckets.back().stratum, ConfidenceStratum::UNSTATED);
  for (const auto& bucket : report.buckets) EXPECT_EQ(bucket.rate, Rate(INSUFFICIENT_DATA));
  EXPECT_EQ(report.strata_below_floor, 11);
  EXPECT_EQ(report.settlement_rate, 0.0);
  EXPECT_EQ(report.majority_class_rate, 0.0);
  EXPECT_EQ(report.set_level_rate, Rate(INSUFFICIENT_DATA));
  EXPECT_EQ(refusal([] { build_calibration({}, {.min_n = 0}); }),
            "min_n is 0: a floor below one admits a rate computed over nothing at all");
  EXPECT_EQ(refusal([] { build_calibration({}, {.min_n = 1, .bucket_count = 0}); }),
            "bucket_count is 0: there is no curve to draw with fewer than one band");
}

TEST(CalibrationReport, BandsUseTheStoredEdgesAndTheFloorCountsReferenceClasses) {
  EXPECT_EQ(stratum_index(0.29, 100), 29);
  EXPECT_EQ(stratum_index(0.57, 100), 57);
  EXPECT_EQ(stratum_index(0.0, 10), 0);
  EXPECT_EQ(stratum_index(0.1, 10), 1);
  EXPECT_EQ(stratum_index(0.95, 10), 9);
  EXPECT_EQ(stratum_index(1.0, 10), 9);
  EXPECT_EQ(stratum_index(0.5, 1), 0);
  const std::vector<ViewRow> rows = {
      view({.stated = 0.29, .reference_class = "A"}),
      view({.stated = 0.29, .reference_class = "A"}),
      view({.verdict = Verdict::INCORRECT, .stated = 0.29, .reference_class = "B"}),
      view({.verdict = Verdict::PARTIAL, .stated = 0.29, .reference_class = "C"}),
      view({.status = PredictionStatus::PENDING, .stated = std::nullopt, .error = 0.4}),
      view({.stated = std::nullopt, .error = 0.2}),
      unreadable(),
  };
  const CalibrationReport report = build_calibration(rows, {.min_n = 2, .bucket_count = 100});
  const CalibrationBucket& band = band_of(report, 29);
  EXPECT_EQ(band.lower, 0.29);
  EXPECT_EQ(band.n, 4);
  EXPECT_EQ(band.rate, Rate(2.0 / 3.0));
  EXPECT_EQ(std::get<double>(band.rate), 0.6666666666666666);
  EXPECT_EQ(band.distinct_reference_classes, 2);
  EXPECT_EQ(band.partial, 1);
  const CalibrationBucket& unstated = report.buckets.back();
  EXPECT_EQ(unstated.error_n, 2);
  EXPECT_EQ(unstated.error_mean, 0.30000000000000004);
  EXPECT_EQ(unstated.rate, Rate(INSUFFICIENT_DATA));  // one class only
  EXPECT_EQ(report.n, 6);
  EXPECT_EQ(report.unreadable, 1);
  EXPECT_EQ(report.partial_excluded, 1);
  EXPECT_EQ(report.majority_class_rate, 0.75);
  EXPECT_EQ(report.strata_below_floor, 100);
  EXPECT_EQ(report.settled_mass_below_floor, 1);
}

TEST(CalibrationReport, MeansAreExactSums) {
  EXPECT_EQ(exact_mean(std::vector<double>(3, 0.7)), 0.7);
  EXPECT_EQ(exact_mean(std::vector<double>(7, 0.9)), 0.9000000000000001);
  EXPECT_EQ(exact_mean(std::vector<double>{}), std::nullopt);
}

TEST(CalibrationReport, MeansStayExactWhereTermsCancel) {
  EXPECT_EQ(exact_mean(std::vector<double>{1e16, 1.0, -1e16}), 0.3333333333333333);
  EXPECT_EQ(exact_mean(std::vector<double>{1e100, 1.0, -1e100, 1e-100}), 0.25);
}

TEST(CalibrationReport, SetLevelRateScoresFinishedUnblockedSets) {
  using S = PredictionStatus;
  using V = Verdict;
  const std::vector<ViewRow> rows = {
      view({.verdict = V::CORRECT, .hypothesis_set = "A"}),
      view({.verdict = V::INCORRECT, .hypothesis_set = "A"}),
      view({.verdict = V::INCORRECT, .hypothesis_set = "B"}),
      view({.verdict = V::INCORRECT, .hypothesis_set = "B"}),
      view({.verdict = V::INCORRECT, .hypothesis_set = "C"}),
      view({.verdict = V::PARTIAL, .hypothesis_set = "C"}),
      view({.verdict = V::CORRECT, .hypothesis_set = "D"}),
      view({.status = S::PENDING, .hypothesis_set = "D"}),
      view({.status = S::ABANDONED, .hypothesis_set = "E"}),
      view({.verdict = V::CORRECT, .hypothesis_set = "F"}),
      unreadable("F"),
      unreadable("G"),
  };
  const CalibrationReport two = build_calibration(rows, {.min_n = 2});
  EXPECT_EQ(two.set_level_rate, Rate(0.5));
  EXPECT_EQ(two.distinct_hypothesis_sets, 6);
  EXPECT_EQ(two.scored_hypothesis_sets, 2);
  EXPECT_EQ(build_calibration(rows, {.min_n = 3}).set_level_rate, Rate(INSUFFICIENT_DATA));
}

TEST(CalibrationBucket, RefusesRatesAndBandsThatCannotBeRead) {
  const auto check = [](CalibrationBucket bucket) { return [=] { bucket.validate(); }; };
  using C = ConfidenceStratum;
  EXPECT_EQ(refusal(check({.stratum = C::DECILE, .lower = 0.0, .upper = 0.1, .rate = 0.75})), "");
  EXPECT_THAT(refusal(check({.stratum = C::DECILE, .rate = std::nan("")})),
              ::testing::StartsWith("calibration_bucket.rate nan is not finite"));
  EXPECT_EQ(refusal(check({.stratum = C::DECILE, .lower = 0.5, .upper = 0.5})),
            "calibration_bucket bounds [0.5, 0.5) are empty or inverted: no stated confidence "
            "can fall inside them, so the stratum can never hold anything");
  EXPECT_THAT(refusal(check({.stratum = C::DECILE, .lower = 0.5})),
              ::testing::StartsWith("a DECILE stratum has no bounds"));
  EXPECT_THAT(refusal(check({.stratum = C::UNSTATED, .lower = 0.0})),
              ::testing::StartsWith("an UNSTATED stratum carries decile bounds (0.0, None)"));
  const auto audit = [](PredictionAuditReport report) { return [=] { report.validate(); }; };
  EXPECT_THAT(refusal(audit({.opposition_flagged = ContradictionVerdict::OPPOSED})),
              ::testing::StartsWith("opposition_flagged is 'opposed': the only verdict"));
  EXPECT_EQ(refusal(audit({.opposition_flagged = std::vector<std::string>{}})), "");
}

TEST(AuditReport, ListsWhatDeservesASecondLook) {
  PredictionFields f = testing::prediction_fields();
  const Prediction p(f);
  const std::vector<ViewRow> rows = {
      unreadable(),
      PredictionView({.prediction = p,
                      .status = PredictionStatus::OVERDUE,
                      .evidence_count = 3,
                      .self_observed = true,
                      .unusable_evidence_count = 3}),
      PredictionView({.prediction = p, .evidence_count = 3, .unusable_evidence_count = 2}),
      PredictionView({.prediction = p}),
  };
  const PredictionAuditReport report = build_audit(rows, {.trust_gate_armed = true});
  EXPECT_TRUE(report.trust_gate_armed);
  EXPECT_EQ(report.overdue, (std::vector<std::string>{"pr_1"}));
  EXPECT_EQ(report.self_observed, (std::vector<std::string>{"pr_1"}));
  EXPECT_EQ(report.only_unusable_evidence, (std::vector<std::string>{"pr_1"}));
  EXPECT_EQ(report.unreadable, (std::vector<std::string>{"bad"}));
  EXPECT_EQ(report.opposition_flagged,
            (std::variant<std::vector<std::string>, ContradictionVerdict>(
                ContradictionVerdict::NOT_EVALUATED)));
}

}  // namespace
}  // namespace korvel::runtime::prediction
