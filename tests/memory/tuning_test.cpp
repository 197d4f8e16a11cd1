#include "korvel/memory/tuning.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
#include "korvel/memory/clock.hpp"
#include "korvel/memory/internal/rounding.hpp"

namespace korvel::memory {
namespace {

// A SQLite store as both feedback source and policy store, with judged records.
struct JudgedStore {
  std::shared_ptr<backend::SQLiteBackend> store = std::make_shared<backend::SQLiteBackend>();
  int judgements = 0;

  void put(const std::string& id, const std::string& content, double importance) {
    async::run(store->put({.id = id,
                           .content = content,
                           .memory_type = MemoryType::EVENT,
                           .tenant = "t1",
                           .created_at = memory_now(),
                           .updated_at = memory_now(),
                           .importance_score = importance}));
  }
  void judge(const std::string& id, FeedbackType type, Value metadata) {
    async::run(store->put_feedback({.id = "f" + std::to_string(++judgements),
                                    .result_id = id,
                                    .type = type,
                                    .metadata = std::move(metadata)},
                                   "t1"));
  }
  ScoringPolicyTuner tuner(TunerOptions options = {}) const {
    return ScoringPolicyTuner(std::make_shared<MemoryReadRepository>(store), store, store, options);
  }
};

TEST(ScoringPolicyTuner, TooFewPairsChangeNothing) {
  JudgedStore judged;
  judged.put("p", "green tea", 0.0);
  judged.put("n", "coffee", 1.0);
  judged.judge("p", FeedbackType::RELEVANT, {{"query", "green tea"}});
  judged.judge("n", FeedbackType::OUTDATED, {{"query", "green tea"}});
  judged.judge("n", FeedbackType::NOT_RELEVANT, Value::object());  // no query: no evidence
  const TuningReport report = async::run(judged.tuner().tune("t1"));
  EXPECT_EQ(report,
            (TuningReport{.tenant = "t1",
                          .evaluated_pairs = 1,
                          .baseline_accuracy = 0.0,
                          .best_accuracy = 0.0,
                          .reason = "insufficient evidence: 1 labeled pairs < min_pairs 10"}));
  EXPECT_EQ(async::run(judged.tuner().tune("nobody")).reason,
            "insufficient evidence: 0 labeled pairs < min_pairs 10");
  EXPECT_FALSE(async::run(judged.store->get_scoring_policy("t1")));
}

TEST(ScoringPolicyTuner, AdoptsBetterWeightsWhichThenHold) {
  // The default weights rank important but off-topic records above on-topic ones.
  JudgedStore judged;
  for (const char* q : {"green tea", "black coffee"}) {
    for (int i = 0; i < 3; ++i) {
      const std::string suffix = std::string(q).substr(0, 1) + std::to_string(i);
      judged.put("on" + suffix, std::string(q) + " notes", 0.0);
      judged.put("off" + suffix, "unrelated matter", 1.0);
      judged.judge("on" + suffix, FeedbackType::RELEVANT, {{"query", q}});
      judged.judge("off" + suffix, FeedbackType::INCORRECT, {{"query", q}});
    }
  }
  const TuningReport adopted = async::run(judged.tuner().tune("t1"));
  EXPECT_EQ(adopted.evaluated_pairs, 18);
  EXPECT_EQ(adopted.baseline_accuracy, 0.0);
  EXPECT_EQ(adopted.best_accuracy, 1.0);
  EXPECT_TRUE(adopted.adopted);
  EXPECT_EQ(adopted.reason, "adopted");
  ASSERT_TRUE(adopted.weights);
  EXPECT_EQ(async::run(judged.store->get_scoring_policy("t1")), adopted.weights);
  EXPECT_EQ(adopted.to_dict()["weights"], *adopted.weights);

  // The stored weights are the next run's incumbent: nothing beats them by the margin.
  const TuningReport held = async::run(judged.tuner().tune("t1"));
  EXPECT_FALSE(held.adopted);
  EXPECT_EQ(held.to_dict()["weights"], Value());
  EXPECT_EQ(held.reason, "incumbent holds: best 1.000 < baseline 1.000 + margin 0.02");
}

TEST(ScoringPolicyTuner, CandidatesDependOnlyOnTheSeed) {
  JudgedStore judged;
  const auto first = judged.tuner({.samples = 20, .seed = 7}).candidates();
  EXPECT_EQ(first, judged.tuner({.samples = 20, .seed = 7}).candidates());
  EXPECT_NE(first, judged.tuner({.samples = 20, .seed = 8}).candidates());
  ASSERT_EQ(first.size(), 20u);
  for (const Value& candidate : first) {
    ASSERT_EQ(candidate.size(), 5u);
    EXPECT_EQ(candidate.begin().key(), "entity_weight");
    double sum = 0.0;
    for (const auto& [key, weight] : candidate.items()) {
      sum += weight.get<double>();
      EXPECT_EQ(internal::round_digits(weight.get<double>(), 6), weight.get<double>()) << key;
    }
    EXPECT_NEAR(sum, 1.0, 3e-6);
  }
}

}  // namespace
}  // namespace korvel::memory
