#include "korvel/runtime/prediction/runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvel/host/regex.hpp"
#include "korvel/runtime/prediction/in_memory.hpp"
#include "runtime/prediction/fixtures.hpp"

namespace korvel::runtime::prediction {
namespace {

using testing::at;
using testing::refusal;
using ::testing::StartsWith;
using testing::sync;

// A settable clock; every reading is one microsecond apart unless frozen.
struct Clock {
  Timestamp now = at(9);
  std::function<Timestamp()> reader() {
    return [this] { return now; };
  }
};

PredictionPlan plan(Timestamp horizon = at(12)) {
  return {.question = "Will it pass?",
          .hypothesis = "It passes",
          .falsifier = Falsifier(testing::falsifier_fields()),
          .horizon_at = horizon,
          .created_by = "planner",
          .stated_confidence = 0.6,
          .opens_at = at(10),
          .basis = {BasisRef({.source_type = "doc", .source_id = "d-1"})}};
}

class Runtime : public ::testing::Test {
 protected:
  Clock clock;
  std::shared_ptr<InMemoryPredictionStore> store = std::make_shared<InMemoryPredictionStore>();
  PredictionRuntime runtime{{.store = store, .clock = clock.reader()}};

  std::string make(PredictionPlan p = plan(), std::optional<std::string> tenant = std::nullopt) {
    return sync(runtime.predict(std::move(p), {.tenant = tenant})).prediction().id();
  }
};

TEST_F(Runtime, PredictRefusesInOrderAndFilesANewPrediction) {
  PredictionPlan semantic = plan(at(9).plus_ms(48 * 3600e3));
  semantic.falsifier = Falsifier(testing::falsifier_fields("semantic"));
  PredictionPlan unregistered = plan();
  unregistered.falsifier = Falsifier(testing::falsifier_fields("fuzzy"));
  PredictionPlan naive = plan(Timestamp::naive(2026, 3, 1, 12));
  PredictionPlan far = plan(at(9).plus_ms(24 * 3600e3 + 0.001));
  far.opens_at.reset();
  PredictionPlan no_basis = plan();
  no_basis.basis.clear();
  const std::pair<PredictionPlan, std::string> refused[] = {
      {semantic,
       "the falsifier rule refuses comparator 'semantic' as a prediction's only "
       "settlement route"},
      {unregistered,
       "no comparator named 'fuzzy'; registered: ['exact', 'numeric', "
       "'set_overlap']"},
      {naive,
       "timezone-aware and naive datetimes cannot be compared, so no time rule can be "
       "applied to this mix: clock() is aware, plan.horizon_at is naive, plan.opens_at is "
       "aware"},
      {far,
       "store is not durable: a horizon beyond 1 day, 0:00:00 would be lost on restart, "
       "which is indistinguishable from 'nothing is due'"},
      {no_basis, "prediction.basis is empty"},
  };
  for (const auto& [p, message] : refused) {
    SCOPED_TRACE(message);
    EXPECT_THAT(refusal([&] { make(p); }), StartsWith(message));
  }
  EXPECT_THROW(make(plan(), "__default__"), ValueError);
  EXPECT_TRUE(sync(store->namespaces()).empty());

  PredictionPlan day = plan(at(9).plus_ms(24 * 3600e3));
  day.opens_at.reset();
  const PredictionView view = sync(runtime.predict(day));
  EXPECT_TRUE(host::Regex("pr_[0-9a-f]{12}").fullmatch(view.prediction().id()).has_value());
  EXPECT_EQ(view.prediction().tenant(), "__default__");
  EXPECT_EQ(view.prediction().opens_at(), view.prediction().created_at());
  EXPECT_EQ(view.status(), PredictionStatus::PENDING);
  EXPECT_EQ(view.calibration_basis(), CalibrationBasis::NO_MAP);
  EXPECT_EQ(view.evidence_count(), 0);
}

// A store in which the first id asked about already belongs to someone else.
class ClashingStore : public InMemoryPredictionStore {
 public:
  std::optional<std::string> squatted;

 protected:
  async::Task<std::optional<Prediction>> do_get(std::string id,
                                                std::optional<std::string> tenant) override {
    if (!squatted) {
      squatted = id;
      PredictionFields f = testing::prediction_fields();
      f.id = id;
      f.question = "someone else's";
      co_await do_put(Prediction(f), tenant);
    }
    co_return co_await InMemoryPredictionStore::do_get(std::move(id), std::move(tenant));
  }
};

TEST_F(Runtime, PredictDrawsAgainRatherThanReplaceAnotherPrediction) {
  auto clashing = std::make_shared<ClashingStore>();
  PredictionRuntime over({.store = clashing, .clock = clock.reader()});
  const std::string id = sync(over.predict(plan())).prediction().id();
  ASSERT_TRUE(clashing->squatted);
  EXPECT_NE(id, *clashing->squatted);
  EXPECT_EQ(sync(clashing->get(*clashing->squatted))->question(), "someone else's");
  EXPECT_EQ(sync(clashing->get(id))->question(), "Will it pass?");
}

TEST(RuntimeDefaults, ClockIsNaiveUtcAndDueLimitMustBePositive) {
  PredictionRuntime runtime;
  PredictionPlan aware = plan(now_utc().plus_ms(3600e3));
  aware.opens_at.reset();
  EXPECT_THAT(refusal([&] { sync(runtime.predict(aware)); }),
              ::testing::EndsWith("this mix: clock() is naive, plan.horizon_at is aware"));
  const Timestamp before = now_utc().as_naive();
  PredictionPlan naive = aware;
  naive.horizon_at = aware.horizon_at.as_naive();
  const PredictionView view = sync(runtime.predict(naive));
  EXPECT_FALSE(view.prediction().created_at().is_aware());
  EXPECT_GE(view.prediction().created_at(), before);
  EXPECT_LE(view.prediction().created_at(), now_utc().as_naive());
  for (std::int64_t bad : {0, -3}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(refusal([&] { PredictionRuntime({.due_default_limit = bad}); }),
              fmt::format("due_default_limit is {}: a queue bounded at fewer than one row can "
                          "never be cleared. Pass None for unbounded",
                          bad));
  }
  EXPECT_EQ(refusal([] { PredictionRuntime({.due_default_limit = 1}); }), "");
}

TEST_F(Runtime, AppendsStampTheirDefaultsAndOneGradePerOperation) {
  const std::string id = make();
  clock.now = at(11);
  PredictionView view =
      sync(runtime.settle(id, {.actual = "yes", .observer = "ops", .operation_id = "op-1"}));
  // "application" is not a source this falsifier requires: stored, counted, unusable.
  EXPECT_EQ(view.status(), PredictionStatus::PENDING);
  EXPECT_EQ(view.settled_at(), std::nullopt);
  EXPECT_EQ(view.evidence_count(), 1);
  EXPECT_EQ(view.unusable_evidence_count(), 1);
  EXPECT_EQ(view.verdict(), Verdict::UNKNOWN);
  const Evidence settled = sync(runtime.evidence(id)).at(0);
  EXPECT_EQ(settled.grade(), EvidenceGrade::CONFIRMED);
  EXPECT_EQ(settled.confidence(), 1.0);
  EXPECT_EQ(settled.source_type(), "application");
  EXPECT_EQ(settled.source_id(), "");
  EXPECT_EQ(settled.event_at(), settled.observed_at());
  EXPECT_EQ(settled.error_kind(), PredictionErrorKind::UNKNOWN);

  const std::string other = make();
  view = sync(runtime.infer(other, {.actual = "no",
                                    .observer = "model",
                                    .operation_id = "op-9",
                                    .error_kind = PredictionErrorKind::WRONG_EVIDENCE}));
  EXPECT_EQ(view.highest_grade(), EvidenceGrade::UNKNOWN);  // "model" is not required either
  const Evidence inferred = sync(runtime.evidence(other)).at(0);
  EXPECT_EQ(inferred.confidence(), 0.5);
  EXPECT_EQ(inferred.source_type(), "model");
  EXPECT_EQ(inferred.error_kind(), PredictionErrorKind::UNKNOWN);
  EXPECT_EQ(
      refusal([&] {
        sync(runtime.settle(other, {.actual = "no", .observer = "ops", .operation_id = "op-9"}));
      }),
      fmt::format("operation_id 'op-9' on prediction '{}' already carries grade "
                  "'inferred'; this call stamps 'confirmed'. One operation_id is one event, "
                  "and two evidence routes are not one event — give the second "
                  "observation its own operation_id.",
                  other));
  EXPECT_EQ(sync(runtime.evidence(other)).size(), 1u);
  view = sync(
      runtime.infer(other, {.actual = "changed", .observer = "model", .operation_id = "op-9"}));
  EXPECT_EQ(view.evidence_count(), 1);
  EXPECT_EQ(sync(runtime.evidence(other)).at(0).content(), "no");
  EXPECT_THAT(
      refusal([&] {
        sync(runtime.observe(
            other,
            {.actual = "x", .observer = "ops", .operation_id = "late", .event_at = at(11, 0, 1)}));
      }),
      StartsWith("evidence.event_at ("));
}

TEST_F(Runtime, ObservedEvidenceSettlesAndBlocksAbandonment) {
  const std::string id = make();
  clock.now = at(11);
  const PredictionView view =
      sync(runtime.observe(id, {.actual = "yes", .observer = "planner", .operation_id = "op-1"}));
  EXPECT_EQ(view.status(), PredictionStatus::SETTLED);
  EXPECT_EQ(view.verdict(), Verdict::CORRECT);
  EXPECT_TRUE(view.self_observed());
  EXPECT_EQ(view.highest_grade(), EvidenceGrade::OBSERVED);
  EXPECT_EQ(refusal([&] { sync(runtime.abandon(id, "moot")); }),
            "cannot abandon a prediction that has already settled: once the world has spoken the "
            "question may not be un-asked");
  EXPECT_EQ(sync(runtime.get(id)).status(), PredictionStatus::SETTLED);

  const std::string open = make();
  EXPECT_THAT(refusal([&] { sync(runtime.abandon(open, "")); }), StartsWith("abandon() reason"));
  const ViewRow withdrawn = sync(runtime.abandon(open, "moot"));
  EXPECT_EQ(std::get<PredictionView>(withdrawn).status(), PredictionStatus::ABANDONED);
  EXPECT_EQ(std::get<PredictionView>(sync(runtime.abandon(open, "again")))
                .prediction()
                .abandoned_reason(),
            "again");
  EXPECT_EQ(refusal([&] {
              sync(runtime.observe(open, {.actual = "x", .observer = "o", .operation_id = "op"}));
            }),
            "prediction was abandoned; evidence cannot be appended");
  EXPECT_THROW(sync(runtime.get("pr_missing")), PredictionNotFoundError);
  EXPECT_THROW(sync(runtime.evidence("pr_missing")), PredictionNotFoundError);
}

// A store that acknowledges a row its point lookup then cannot show.
class ForgetfulStore : public InMemoryPredictionStore {
 protected:
  async::Task<std::vector<Evidence>> do_list_evidence(std::string id,
                                                      EvidenceListOptions options) override {
    if (options.limit == 1) co_return std::vector<Evidence>{};
    co_return co_await InMemoryPredictionStore::do_list_evidence(std::move(id), options);
  }
};

TEST_F(Runtime, AStoreThatCannotShowTheRowItAcknowledgedIsRefused) {
  auto forgetful = std::make_shared<ForgetfulStore>();
  PredictionRuntime over({.store = forgetful, .clock = clock.reader()});
  const std::string id = sync(over.predict(plan())).prediction().id();
  clock.now = at(11);
  try {
    sync(over.observe(id, {.actual = "yes", .observer = "ops", .operation_id = "op"}));
    FAIL();
  } catch (const PredictionStoreError& e) {
    EXPECT_THAT(e.what(), StartsWith(fmt::format(
                              "store ForgetfulStore returned seq 1 for evidence on prediction "
                              "'{}', then answered list_evidence(after_seq=0, limit=1) with []. "
                              "Both answers came from the same store",
                              id)));
  }
}

TEST_F(Runtime, ListsFilterByDerivedStatusAndPutUnreadableRowsFirst) {
  const std::string pending = make();
  const std::string settled = make();
  const std::string abandoned = make();
  clock.now = at(11);
  sync(runtime.observe(settled, {.actual = "yes", .observer = "ops", .operation_id = "op"}));
  sync(runtime.abandon(abandoned, "moot"));
  // A reader whose registry lacks the comparator cannot derive any view.
  auto registry = std::make_shared<ComparatorRegistry>();
  registry->register_(std::make_shared<NumericComparator>());
  PredictionRuntime reader({.store = store, .comparators = registry, .clock = clock.reader()});

  const auto ids = [](const std::vector<ViewRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
      out.push_back(std::holds_alternative<PredictionView>(row)
                        ? std::get<PredictionView>(row).prediction().id()
                        : "!" + std::get<UnreadablePrediction>(row).prediction.id());
    }
    return out;
  };
  EXPECT_EQ(ids(sync(runtime.list())), (std::vector<std::string>{pending, settled, abandoned}));
  EXPECT_EQ(ids(sync(runtime.list(PredictionStatus::SETTLED))),
            (std::vector<std::string>{settled}));
  EXPECT_EQ(ids(sync(runtime.list(PredictionStatus::ABANDONED))),
            (std::vector<std::string>{abandoned}));
  EXPECT_EQ(ids(sync(reader.list(PredictionStatus::PENDING, {.limit = 1}))),
            (std::vector<std::string>{"!" + pending}));
  EXPECT_THAT(refusal([&] { sync(reader.get(pending)); }),
              StartsWith("no comparator named 'exact'"));
  EXPECT_TRUE(std::holds_alternative<UnreadablePrediction>(sync(reader.abandon(pending, "moot"))));
  EXPECT_THROW(sync(runtime.list(std::nullopt, {.limit = -1})), PredictionValidationError);
}

TEST_F(Runtime, DueSkipsSettledViewsAndAppliesTheDefaultCap) {
  PredictionRuntime capped({.store = store, .clock = clock.reader(), .due_default_limit = 2});
  std::vector<std::string> made;
  for (int i = 0; i < 4; ++i) made.push_back(make());
  clock.now = at(11);
  sync(runtime.observe(made[0], {.actual = "yes", .observer = "ops", .operation_id = "op"}));
  EXPECT_EQ(sync(runtime.due(at(12))).size(), 3u);
  EXPECT_EQ(sync(capped.due(at(12))).size(), 2u);
  EXPECT_EQ(sync(capped.due(at(12), {.limit = 10})).size(), 3u);
  EXPECT_TRUE(sync(capped.due(at(12), {.limit = 0})).empty());
  clock.now = at(13);
  EXPECT_EQ(std::get<PredictionView>(sync(runtime.due(at(12))).at(0)).status(),
            PredictionStatus::OVERDUE);
  // An aware horizon read with a naive clock cannot be derived.
  PredictionRuntime naive(
      {.store = store, .clock = [] { return Timestamp::naive(2026, 3, 1, 13); }});
  try {
    sync(naive.get(made[1]));
    FAIL();
  } catch (const PredictionDerivationError& e) {
    EXPECT_EQ(std::string(e.what()),
              fmt::format("prediction '{}' cannot be derived: TypeError: can't compare "
                          "offset-naive and offset-aware datetimes",
                          made[1]));
  }
}

}  // namespace
}  // namespace korvel::runtime::prediction
