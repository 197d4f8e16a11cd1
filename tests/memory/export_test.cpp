#include "korvel/memory/export.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/memory/backend/in_memory.hpp"

namespace korvel::memory {
namespace {

using async::run;

class Export : public ::testing::Test {
 protected:
  std::shared_ptr<backend::InMemoryBackend> store = std::make_shared<backend::InMemoryBackend>();
  std::shared_ptr<MemoryReadRepository> reads = std::make_shared<MemoryReadRepository>(store);

  void put(MemoryRecord r) {
    r.tenant = "acme";
    run(store->put(std::move(r)));
  }
  void judge(const std::string& id, FeedbackType type) {
    static int n = 0;
    run(store->put_feedback({.id = "f" + std::to_string(++n), .result_id = id, .type = type},
                            "acme"));
  }
  std::vector<std::string> ids(MemoryExporter& exporter, ExportCriteria criteria) {
    criteria.tenant = "acme";
    std::vector<std::string> out;
    for (const auto& row : run(exporter.export_(criteria))) out.push_back(row.record->id);
    return out;
  }
};

TEST_F(Export, SelectionRules) {
  put({.id = "plain", .confidence_score = 0.5});
  put({.id = "inferred", .source_type = "inferred"});
  put({.id = "Inferred", .source_type = "Inferred"});
  put({.id = "confirmed", .is_confirmed = true});
  put({.id = "review", .needs_review = true});
  put({.id = "review-deleted", .needs_review = true, .is_deleted = true});
  put({.id = "quarantined", .lifecycle = LifecycleState::QUARANTINED});
  put({.id = "event", .memory_type = MemoryType::EVENT});
  put({.id = "judged-bad"});
  put({.id = "judged-good"});
  judge("judged-bad", FeedbackType::RELEVANT);
  judge("judged-bad", FeedbackType::INCORRECT);
  judge("judged-good", FeedbackType::RELEVANT);
  MemoryExporter exporter(reads, store);

  const std::vector<std::string> everything = {"plain", "Inferred", "confirmed", "event",
                                               "judged-good"};
  struct Case {
    const char* name;
    ExportCriteria criteria;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"defaults", {}, everything},
      {"verified only", {.verified_only = true}, {"confirmed"}},
      {"types", {.memory_types = std::vector{MemoryType::EVENT}}, {"event"}},
      {"empty types", {.memory_types = std::vector<MemoryType>{}}, {}},
      {"min equal passes", {.min_confidence = 0.5}, {"plain"}},
      {"feedback wanted", {.feedback_types = std::vector{FeedbackType::RELEVANT}}, {"judged-good"}},
      {"no exclusions",
       {.feedback_types = std::vector{FeedbackType::RELEVANT}, .exclude_feedback_types = {}},
       {"judged-bad", "judged-good"}},
      {"limit", {.limit = 2}, {"plain", "Inferred"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(exporter, c.criteria), c.expected);
  }
  ids(exporter, {});
  EXPECT_EQ(exporter.skipped_needs_review(), 1);
  EXPECT_FALSE(exporter.feedback_truncated());
  EXPECT_THROW(ids(exporter, {.limit = 0}), ValueError);

  MemoryExporter without_source(reads);
  EXPECT_TRUE(ids(without_source, {.feedback_types = std::vector<FeedbackType>{}}).empty());
  auto rows = run(without_source.export_({.tenant = "acme"}));
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) EXPECT_TRUE(row.feedback.empty());
}

}  // namespace
}  // namespace korvel::memory
