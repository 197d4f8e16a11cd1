// The behaviour every prediction store keeps, run over each store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "korvel/async/handle.hpp"
#include "korvel/runtime/prediction/in_memory.hpp"
#include "korvel/runtime/prediction/tenancy.hpp"
#include "runtime/prediction/store_factories.hpp"

namespace korvel::runtime::prediction {
namespace {

using testing::at;
using testing::sync;

class StoreConformance : public ::testing::TestWithParam<testing::StoreFactory> {
 protected:
  void SetUp() override { store = GetParam().make(); }

  Prediction put(std::string id, std::optional<std::string> tenant = std::nullopt,
                 std::function<void(PredictionFields&)> change = {}) {
    PredictionFields f = testing::prediction_fields();
    f.id = std::move(id);
    f.tenant = tenant.value_or(std::string(DEFAULT_TENANT));
    if (change) change(f);
    Prediction p(f);
    sync(store->put(p, {.tenant = tenant}));
    return p;
  }
  std::int64_t append(const std::string& id, std::string op,
                      std::optional<std::string> tenant = std::nullopt,
                      EvidenceGrade grade = EvidenceGrade::OBSERVED) {
    EvidenceFields f = testing::evidence_fields(0, "yes", grade);
    f.operation_id = std::move(op);
    return sync(store->append_evidence(id, Evidence(f), {.tenant = tenant}));
  }
  static std::vector<std::string> ids(const std::vector<PredictionRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
      out.push_back(std::holds_alternative<Prediction>(row)
                        ? std::get<Prediction>(row).id()
                        : "!" + std::get<UnreadablePrediction>(row).prediction.id());
    }
    return out;
  }

  std::shared_ptr<PredictionStore> store;
};

const AbandonGuard let_through = [](const Prediction&, std::span<const Evidence>) {};

TEST_P(StoreConformance, NamespacesAppearWithTheirFirstPredictionOnly) {
  EXPECT_TRUE(sync(store->namespaces()).empty());
  EXPECT_EQ(sync(store->get("nope")), std::nullopt);
  EXPECT_TRUE(sync(store->list_evidence("nope", {.tenant = "x"})).empty());
  EXPECT_TRUE(sync(store->namespaces()).empty());
  put("p1");
  EXPECT_EQ(sync(store->namespaces()), (std::vector<std::string>{"__default__"}));
  put("p1", "b");
  put("p1", "a");
  EXPECT_EQ(sync(store->namespaces()), (std::vector<std::string>{"__default__", "a", "b"}));
  EXPECT_THROW(sync(store->get("p1", {.tenant = "__default__"})), ValueError);
  EXPECT_EQ(sync(store->get("p1", {.tenant = "a"}))->tenant(), "a");
  EXPECT_EQ(sync(store->get("p1", {.tenant = "c"})), std::nullopt);
}

TEST_P(StoreConformance, SequenceRunsPerNamespaceAndRepeatedOperationsWriteOnce) {
  put("A");
  put("B");
  put("A", "other");
  EXPECT_EQ(append("A", "op-1"), 1);
  EXPECT_EQ(append("B", "op-1"), 2);
  EXPECT_EQ(append("A", "op-2"), 3);
  EXPECT_EQ(append("A", "op-1", std::nullopt, EvidenceGrade::INFERRED), 1);
  EXPECT_EQ(append("A", "op-1", "other"), 1);
  const auto ledger = sync(store->list_evidence("A"));
  ASSERT_EQ(ledger.size(), 2u);
  EXPECT_EQ(ledger[0].seq(), 1);
  EXPECT_EQ(ledger[0].grade(), EvidenceGrade::OBSERVED);
  EXPECT_EQ(ledger[1].seq(), 3);

  const auto seqs = [&](EvidenceListOptions options) {
    std::vector<std::int64_t> out;
    for (const auto& e : sync(store->list_evidence("A", options))) out.push_back(e.seq());
    return out;
  };
  EXPECT_EQ(seqs({.after_seq = 1, .limit = 1}), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(seqs({.limit = 1}), (std::vector<std::int64_t>{1}));
  EXPECT_TRUE(seqs({.limit = 0}).empty());
  EXPECT_EQ(seqs({.after_seq = -5}), (std::vector<std::int64_t>{1, 3}));
  EXPECT_THAT(testing::refusal([&] { sync(store->list_evidence("A", {.limit = -1})); }),
              ::testing::StartsWith("limit=-1 is not a maximum: a negative bound slices a ledger "
                                    "from the END"));
  EXPECT_THROW(sync(store->append_evidence("ghost", testing::make_evidence())),
               PredictionNotFoundError);
}

TEST_P(StoreConformance, AbandonRunsTheGuardAndAppendsStopAfterwards) {
  put("A");
  append("A", "op-1");
  try {
    sync(store->abandon("ghost", "why", let_through));
    FAIL();
  } catch (const PredictionNotFoundError& e) {
    EXPECT_STREQ(e.what(), "no prediction 'ghost' in this namespace");
  }
  std::size_t seen = 0;
  const AbandonGuard refusing = [&](const Prediction&, std::span<const Evidence> ledger) {
    seen = ledger.size();
    throw PredictionValidationError("not now");
  };
  EXPECT_EQ(testing::refusal([&] { sync(store->abandon("A", "why", refusing)); }), "not now");
  EXPECT_EQ(seen, 1u);
  EXPECT_FALSE(sync(store->get("A"))->abandoned_reason());
  EXPECT_EQ(append("A", "op-2"), 2);
  EXPECT_THAT(testing::refusal([&] { sync(store->abandon("A", " ", let_through)); }),
              ::testing::StartsWith("abandon() reason is ' ', which carries no reason"));
  const PredictionRow first = sync(store->abandon("A", "moot", let_through));
  EXPECT_EQ(std::get<Prediction>(first).abandoned_reason(), "moot");
  const PredictionRow second = sync(store->abandon("A", "again", let_through));
  EXPECT_EQ(std::get<Prediction>(second).abandoned_reason(), "again");
  EXPECT_EQ(testing::refusal([&] { append("A", "op-1"); }),
            "prediction was abandoned; evidence cannot be appended");
  EXPECT_EQ(sync(store->list_evidence("A")).size(), 2u);
}

TEST_P(StoreConformance, StatusListsAreByCreationTimeAndLimitsPutUnreadableFirst) {
  put("late", std::nullopt, [](auto& f) { f.created_at = at(9, 30); });
  put("early", std::nullopt, [](auto& f) { f.created_at = at(8); });
  put("tie", std::nullopt, [](auto& f) { f.created_at = at(9, 30); });
  put("naive", std::nullopt, [](auto& f) {
    f.created_at = Timestamp::naive(2026, 3, 1, 11);
    f.opens_at = Timestamp::naive(2026, 3, 1, 11);
    f.horizon_at = Timestamp::naive(2026, 3, 1, 12);
  });
  sync(store->abandon("early", "moot", let_through));
  EXPECT_EQ(ids(sync(store->list_by_status(std::nullopt))),
            (std::vector<std::string>{"naive", "early", "late", "tie"}));
  EXPECT_EQ(ids(sync(store->list_by_status(PredictionStatus::SETTLED))),
            (std::vector<std::string>{"naive", "late", "tie"}));
  EXPECT_EQ(ids(sync(store->list_by_status(PredictionStatus::ABANDONED))),
            (std::vector<std::string>{"early"}));
  EXPECT_EQ(ids(sync(store->list_by_status(std::nullopt, {.limit = 2}))),
            (std::vector<std::string>{"naive", "early"}));
  EXPECT_THROW(sync(store->list_by_status(std::nullopt, {.limit = -1, .tenant = "empty"})),
               PredictionValidationError);

  // Due: at or before `before`, by horizon, never withdrawn; an incomparable horizon first.
  const auto due = sync(store->list_due(at(12)));
  EXPECT_EQ(ids(due), (std::vector<std::string>{"!naive", "late", "tie"}));
  EXPECT_EQ(ids(sync(store->list_due(at(12), {.limit = 1}))), (std::vector<std::string>{"!naive"}));
  EXPECT_EQ(ids(sync(store->list_due(at(11, 59, 59, 999999)))),
            (std::vector<std::string>{"!naive"}));
}

TEST_P(StoreConformance, PutReplacesTheRecordAndKeepsItsLedgerAndPlace) {
  put("first");
  put("second");
  append("first", "op-1");
  put("first", std::nullopt, [](auto& f) { f.question = "changed"; });
  EXPECT_EQ(sync(store->get("first"))->question(), "changed");
  EXPECT_EQ(sync(store->list_evidence("first")).size(), 1u);
  EXPECT_EQ(ids(sync(store->list_by_status(std::nullopt))),
            (std::vector<std::string>{"first", "second"}));
}

async::Task<std::int64_t> append_one(std::shared_ptr<PredictionStore> store, std::string id,
                                     std::string op) {
  EvidenceFields f = testing::evidence_fields(0, "maybe", EvidenceGrade::INFERRED);
  f.operation_id = std::move(op);
  co_return co_await store->append_evidence(std::move(id), Evidence(f));
}

async::Task<std::vector<std::int64_t>> append_concurrently(std::shared_ptr<PredictionStore> store,
                                                           int count) {
  std::vector<async::TaskHandle<std::int64_t>> handles;
  for (int i = 0; i < count; ++i) {
    handles.push_back(async::spawn(append_one(store, i % 2 ? "A" : "B", fmt::format("op-{}", i))));
  }
  std::vector<std::int64_t> taken;
  for (auto& handle : handles) taken.push_back(co_await handle);
  co_return taken;
}

TEST_P(StoreConformance, ConcurrentAppendsTakeEverySequenceNumberOnce) {
  put("A");
  put("B");
  const std::vector<std::int64_t> taken = sync(append_concurrently(store, 1000));
  const std::set<std::int64_t> all(taken.begin(), taken.end());
  EXPECT_EQ(all.size(), 1000u);
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), 1000);
}

struct RaceOutcome {
  std::size_t appended = 0;
  std::size_t seen_by_guard = 0;
};

async::Task<RaceOutcome> abandon_amid_appends(std::shared_ptr<PredictionStore> store) {
  RaceOutcome outcome;
  std::vector<async::TaskHandle<std::int64_t>> appends;
  for (int i = 0; i < 60; ++i)
    appends.push_back(async::spawn(append_one(store, "A", fmt::format("op-{}", i))));
  auto abandon = async::spawn(
      store->abandon("A", "moot", [&outcome](const Prediction&, std::span<const Evidence> ledger) {
        outcome.seen_by_guard = ledger.size();
      }));
  for (int i = 60; i < 120; ++i)
    appends.push_back(async::spawn(append_one(store, "A", fmt::format("op-{}", i))));
  co_await abandon;
  for (auto& handle : appends) {
    try {
      co_await handle;
      ++outcome.appended;
    } catch (const PredictionValidationError&) {
      // refused: the prediction was abandoned first
    }
  }
  co_return outcome;
}

TEST_P(StoreConformance, AbandonRacingAppendsSeesTheWholeLedger) {
  put("A");
  const RaceOutcome outcome = sync(abandon_amid_appends(store));
  EXPECT_EQ(sync(store->list_evidence("A")).size(), outcome.seen_by_guard);
  EXPECT_EQ(outcome.appended, outcome.seen_by_guard);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreConformance, ::testing::ValuesIn(testing::store_factories()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace korvel::runtime::prediction
