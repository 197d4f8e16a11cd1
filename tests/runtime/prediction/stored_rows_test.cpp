// Rebuilding stored rows, and whole-namespace row rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvel/runtime/prediction/rows.hpp"
#include "korvel/runtime/prediction/stored_rows.hpp"
#include "runtime/prediction/fixtures.hpp"

namespace korvel::runtime::prediction {
namespace {

using testing::at;
using testing::refusal;
using ::testing::StartsWith;

StoredPredictionRow good_prediction_row() {
  const Prediction p = testing::make_prediction();
  return {.id = p.id(),
          .tenant = p.tenant(),
          .question = p.question(),
          .hypothesis = p.hypothesis(),
          .falsifier = p.falsifier(),
          .assumptions = p.assumptions(),
          .basis = p.basis(),
          .stated_confidence = 0.7,
          .opens_at = p.opens_at(),
          .horizon_at = p.horizon_at(),
          .created_at = p.created_at(),
          .created_by = p.created_by(),
          .origin = hydrate_member<PredictionOrigin>("reasoning")};
}

StoredEvidenceRow good_evidence_row() {
  return {.seq = 3,
          .grade = require_stored_member<EvidenceGrade>("observed", "grade"),
          .observer = "ops",
          .source_type = "monitoring",
          .observed_at = at(11),
          .event_at = at(11),
          .confidence = 1,
          .operation_id = "op",
          .error_kind = require_stored_member<PredictionErrorKind>("unknown", "error_kind")};
}

TEST(StoredRows, GatesRefuseWhatNoRuleCanComputeWithInGateOrder) {
  const auto prediction = [](std::function<void(StoredPredictionRow&)> change) {
    return [=] {
      StoredPredictionRow row = good_prediction_row();
      change(row);
      rebuild_prediction(row);
    };
  };
  const auto evidence = [](std::function<void(StoredEvidenceRow&)> change) {
    return [=] {
      StoredEvidenceRow row = good_evidence_row();
      change(row);
      rebuild_evidence(row);
    };
  };
  const std::pair<std::function<void()>, std::string> table[] = {
      {prediction([](auto& r) {
         r.stated_confidence = 1.5;
         r.falsifier = Value("x");
       }),
       "stored prediction.stated_confidence is 1.5, outside [0.0, 1.0]: "},
      {prediction([](auto& r) { r.stated_confidence = "x"; }),
       "prediction.stated_confidence is a str ('x'), not a number: the calibration report cuts"},
      {prediction([](auto& r) { r.opens_at = Value("2026-13-01"); }),
       "stored prediction.opens_at is a str ('2026-13-01'), not a datetime: every time rule is a "
       "comparison against it"},
      {prediction([](auto& r) { r.reference_class = ""; }),
       "prediction.reference_class is the empty string"},
      {prediction([](auto& r) { r.abandoned_reason = ""; }),
       "stored prediction.abandoned_reason is '': `derive_status` decides ABANDONED"},
      {prediction([](auto& r) { r.abandoned_reason = 5; }),
       "stored prediction.abandoned_reason is 5: "},
      {prediction([](auto& r) { r.falsifier = Value(nullptr); }),
       "stored prediction.falsifier is a NoneType (None), not a Falsifier: it decides settlement"},
      {prediction([](auto& r) { r.created_at = Timestamp::naive(2026, 3, 1, 9); }),
       "timezone-aware and naive datetimes cannot be compared"},
      {evidence([](auto& r) { r.seq = true; }), "evidence.seq is a bool (True), not an int"},
      {evidence([](auto& r) { r.grade = Value("observed"); }),
       "stored evidence.grade is a str ('observed'), not a EvidenceGrade: it is looked up by "
       "IDENTITY"},
      {evidence([](auto& r) { r.confidence = nullptr; }),
       "stored evidence.confidence is None, and this field has no ABSENT reading"},
      {evidence([](auto& r) { r.confidence = true; }),
       "evidence.confidence is a bool (True), not a number"},
      {evidence([](auto& r) { r.confidence = 1.5; }),
       "stored evidence.confidence is 1.5, outside [0.0, 1.0]"},
  };
  for (const auto& [build, message] : table) {
    SCOPED_TRACE(message);
    EXPECT_THAT(refusal(build), StartsWith(message));
  }
}

TEST(StoredRows, RebuildKeepsWhatConstructionWouldRefuse) {
  StoredPredictionRow row = good_prediction_row();
  row.basis.clear();
  row.origin = hydrate_member<PredictionOrigin>("oracle");
  row.stated_confidence = nullptr;
  row.abandoned_reason = "  ";
  row.prior_at_creation = hydrate_prior({.stated = 7.0, .basis = std::string("guess")});
  const Prediction rebuilt = rebuild_prediction(row);
  EXPECT_TRUE(rebuilt.basis().empty());
  EXPECT_EQ(rebuilt.origin(), (MemberOrText<PredictionOrigin>(std::string("oracle"))));
  EXPECT_EQ(rebuilt.stated_confidence(), std::nullopt);
  EXPECT_EQ(rebuilt.abandoned_reason(), "  ");
  EXPECT_EQ(rebuilt.prior_at_creation()->stated(), 7.0);

  StoredEvidenceRow later = good_evidence_row();
  later.event_at = at(12);
  EXPECT_EQ(rebuild_evidence(later).event_at(), at(12));
  EXPECT_EQ(rebuild_evidence(good_evidence_row()).confidence(), 1.0);
}

TEST(StoredRows, StoredMembersAndPartition) {
  EXPECT_EQ(require_stored_member<EvidenceGrade>("observed", "grade"), EvidenceGrade::OBSERVED);
  for (const Value& bad : {Value("settled"), Value(1), Value()}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(refusal([&] { require_stored_member<EvidenceGrade>(bad, "grade"); }),
              "stored grade is " + host::repr(bad) +
                  ", which is not a EvidenceGrade; this build knows ['unknown', 'inferred', "
                  "'observed', 'confirmed']. The row cannot be reconstructed and nothing derived "
                  "from it can be trusted, so it is refused rather than answered with a default "
                  "-- a value nothing recognises still passes a membership test, which would make "
                  "an unreadable row count as a classified one");
  }
  const FieldPartition prediction = stored_field_partition<Prediction>();
  EXPECT_EQ(prediction.gated.size(), 8u);
  EXPECT_EQ(prediction.carried.size(), 9u);
  EXPECT_EQ(prediction.gated.front().first, "stated_confidence");
  EXPECT_EQ(prediction.gated.back().first, "falsifier");
  const FieldPartition evidence = stored_field_partition<Evidence>();
  EXPECT_EQ(evidence.gated.size(), 6u);
  EXPECT_EQ(evidence.carried.size(), 5u);
}

PredictionRow row_with_horizon(std::string id, Timestamp horizon) {
  PredictionFields f = testing::prediction_fields();
  f.id = std::move(id);
  f.horizon_at = horizon;
  f.opens_at = horizon;
  f.created_at = horizon.minus_ms(1000);
  return Prediction(f);
}

UnreadablePrediction unreadable(std::string id) {
  PredictionFields skeleton{.id = std::move(id)};
  return {hydrate_prediction(skeleton),
          std::make_exception_ptr(PredictionValidationError("bad row"))};
}

std::vector<std::string> ids(const std::vector<Prediction>& rows) {
  std::vector<std::string> out;
  for (const auto& p : rows) out.push_back(p.id());
  return out;
}

TEST(DuePartition, SortsDueRowsAndSetsApartTheUnreadable) {
  const UnreadablePrediction given = unreadable("u");
  const std::vector<PredictionRow> rows = {
      row_with_horizon("late", at(12, 0, 0, 1)),
      row_with_horizon("b", at(11)),
      given,
      row_with_horizon("a", at(12)),
      row_with_horizon("naive", Timestamp::naive(2026, 3, 1, 10)),
      row_with_horizon("c", at(11)),
  };
  auto [due, bad] = partition_due(rows, at(12));
  EXPECT_EQ(ids(due), (std::vector<std::string>{"b", "c", "a"}));
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(bad[0], given);
  EXPECT_EQ(bad[1].prediction.id(), "naive");
  EXPECT_THAT(bad[1].message(),
              ::testing::EndsWith("this mix: prediction 'naive' horizon_at is naive, the "
                                  "`before` this read was asked about is aware"));
  EXPECT_EQ(bad[1].error_class(), "PredictionValidationError");
}

TEST(RowLimits, TruncateOrdersUnreadableFirstAndRefusesNegativeLimits) {
  const PredictionRow a = row_with_horizon("a", at(12));
  const PredictionRow b = row_with_horizon("b", at(12));
  const PredictionRow u = unreadable("u");
  const std::vector<PredictionRow> rows = {a, u, b};
  EXPECT_EQ(truncate_rows(rows, 2), (std::vector<PredictionRow>{u, a}));
  EXPECT_TRUE(truncate_rows(rows, 0).empty());
  EXPECT_EQ(truncate_rows(rows, std::nullopt), (std::vector<PredictionRow>{u, a, b}));
  EXPECT_EQ(refusal([&] { truncate_rows(rows, -1); }),
            "limit=-1 is not a maximum: a negative bound slices from the END, which drops "
            "exactly the unreadable rows this function orders first. Pass None for every row, 0 "
            "for none");
  const std::vector<Timestamp> mixed = {at(12), Timestamp::naive(2026, 3, 1, 13), at(11),
                                        Timestamp::naive(2026, 3, 1, 9)};
  std::vector<Timestamp> sorted = mixed;
  std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) {
    return chronological_key(x) < chronological_key(y);
  });
  EXPECT_EQ(sorted, (std::vector<Timestamp>{Timestamp::naive(2026, 3, 1, 9),
                                            Timestamp::naive(2026, 3, 1, 13), at(11), at(12)}));
}

}  // namespace
}  // namespace korvel::runtime::prediction
