#include "korvel/memory/experience.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/regex.hpp"

namespace korvel::memory {
namespace {

// Records what the log asks of the runtime and answers as scripted.
class RecordingRuntime : public ExperienceRuntime {
 public:
  std::vector<std::pair<MemoryRecord, TenantContext>> stored;
  std::vector<std::pair<MemorySearchQuery, TenantContext>> searches;
  std::optional<std::string> store_failure;
  std::optional<std::vector<MemoryRecord>> found = std::vector<MemoryRecord>{};

  async::Task<std::optional<std::string>> store(MemoryRecord record,
                                                TenantContext context) override {
    stored.emplace_back(std::move(record), std::move(context));
    co_return store_failure;
  }
  async::Task<std::optional<std::vector<MemoryRecord>>> search(MemorySearchQuery query,
                                                               TenantContext context) override {
    searches.emplace_back(std::move(query), std::move(context));
    co_return found;
  }
};

TEST(ExperienceLog, RecordsALessonAsAReflection) {
  auto runtime = std::make_shared<RecordingRuntime>();
  ExperienceLog log(runtime);
  const std::string id =
      async::run(log.record("Check units first", ExperienceCategory::TOOL_ERROR, "acme",
                            {.query = "convert 5 ft",
                             .outcome = "failed",
                             .user_id = "u1",
                             .derived_from = std::vector<std::string>{},
                             .source_reliability = 1.0}));
  EXPECT_TRUE(Regex("exp_[0-9a-f]{12}").fullmatch(id));
  ASSERT_EQ(runtime->stored.size(), 1u);
  const auto& [record, context] = runtime->stored[0];
  EXPECT_EQ(record.id, id);
  EXPECT_EQ(record.content, "Check units first");
  EXPECT_EQ(record.memory_type, MemoryType::REFLECTION);
  EXPECT_EQ(record.tenant, "acme");
  EXPECT_EQ(record.metadata, (Value{{"query", "convert 5 ft"}, {"outcome", "failed"}}));
  EXPECT_EQ(record.category, "tool_error");
  EXPECT_EQ(record.tags, (std::vector<std::string>{"tool_error", "failed"}));
  EXPECT_EQ(record.source_type, "experience");
  EXPECT_EQ(record.source_reliability, 1.0);
  EXPECT_EQ(record.created_at, record.updated_at);
  EXPECT_EQ(context, (TenantContext{.tenant_id = "acme", .user_id = "u1"}));

  // The lesson gate passes the category's text.
  async::run(log.record("Plan smaller steps", std::string("planning_error"), "acme"));
  const MemoryRecord& plain = runtime->stored[1].first;
  EXPECT_EQ(plain.tags, std::vector<std::string>{"planning_error"});
  EXPECT_EQ(plain.metadata, (Value{{"query", ""}, {"outcome", ""}}));
  EXPECT_EQ(plain.source_reliability, 0.5);
  EXPECT_THROW(async::run(log.record("x", std::string("nope"), "acme")), ValueError);
}

TEST(ExperienceLog, RefusalsAndFailedStores) {
  auto runtime = std::make_shared<RecordingRuntime>();
  ExperienceLog log(runtime);
  for (const double bad : {1.5, -0.1, std::nan("")}) {
    SCOPED_TRACE(bad);
    try {
      async::run(log.record("x", ExperienceCategory::OTHER, "t", {.source_reliability = bad}));
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& error) {
      EXPECT_TRUE(std::string(error.what())
                      .ends_with(" is outside [0.0, 1.0]: score_confidence reads it at both ends "
                                 "(>0.8 adds 0.3, <0.2 "
                                 "subtracts it), so a value past either end is stored as a trust "
                                 "claim nobody can act "
                                 "on"));
    }
  }
  EXPECT_TRUE(runtime->stored.empty());
  EXPECT_NO_THROW(
      async::run(log.record("x", ExperienceCategory::OTHER, "t", {.source_reliability = 0.0})));

  runtime->store_failure = "Pipeline not registered";
  try {
    async::run(log.record("x", ExperienceCategory::SUCCESS, "t"));
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(), "experience record failed: Pipeline not registered");
  }
}

TEST(ExperienceLog, RecallKeepsLessonsOnly) {
  auto runtime = std::make_shared<RecordingRuntime>();
  const auto lesson = [](std::string id, std::string category) {
    return MemoryRecord{.id = std::move(id),
                        .memory_type = MemoryType::REFLECTION,
                        .category = std::move(category),
                        .source_type = "experience"};
  };
  runtime->found = std::vector{
      MemoryRecord{.id = "musing", .memory_type = MemoryType::REFLECTION},
      lesson("l1", "tool_error"), lesson("l2", "success"),
      MemoryRecord{.id = "fact", .memory_type = MemoryType::FACT, .source_type = "experience"},
      lesson("l3", "tool_error")};
  ExperienceLog log(runtime);
  auto ids = [](const std::vector<MemoryRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
  };
  // Without a category the search is still over-asked, so other reflections cost no lessons.
  EXPECT_EQ(ids(async::run(log.recall("units", "acme", 2))),
            (std::vector<std::string>{"l1", "l2"}));
  EXPECT_EQ(
      runtime->searches[0].first,
      (MemorySearchQuery{.text = "units", .memory_type = MemoryType::REFLECTION, .limit = 10}));
  EXPECT_EQ(runtime->searches[0].second, TenantContext{.tenant_id = "acme"});
  EXPECT_EQ(ids(async::run(log.recall("units", "acme", 3, ExperienceCategory::TOOL_ERROR))),
            (std::vector<std::string>{"l1", "l3"}));
  EXPECT_EQ(runtime->searches[1].first.limit, 15);
  EXPECT_TRUE(async::run(log.recall("units", "acme", 0)).empty());
  EXPECT_THROW(async::run(log.recall("units", "acme", -1)), ValueError);
  runtime->found.reset();
  EXPECT_TRUE(async::run(log.recall("units", "acme")).empty());
}

}  // namespace
}  // namespace korvel::memory
