#include "korvel/memory/pipeline/feedback.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
#include "memory/pipeline/search_support.hpp"
#include "support/log_records.hpp"

namespace korvel::memory::pipeline {
namespace {

using testing::record_of;

constexpr const char* LOGGER = "korvel.memory.pipeline.feedback";

// A faulty backend that answers a record of tenant "other" whatever tenant it is asked for.
class TenantBlindBackend : public backend::InMemoryBackend {
 protected:
  async::Task<backend::RecordRef> do_get(std::string id, std::string) override {
    co_return co_await InMemoryBackend::do_get(std::move(id), "other");
  }
};

struct Judge {
  std::shared_ptr<backend::MemoryBackend> backend;
  std::shared_ptr<FeedbackStore> store;
  FeedbackPipeline pipeline;

  explicit Judge(
      std::shared_ptr<backend::MemoryBackend> b = std::make_shared<backend::InMemoryBackend>(),
      std::shared_ptr<FeedbackStore> s = nullptr)
      : backend(b),
        store(s ? s : std::make_shared<BackendFeedbackStore>(b)),
        pipeline(store, std::make_shared<MemoryReadRepository>(b),
                 std::make_shared<MemoryWriteRepository>(b)) {}

  void put(MemoryRecord record) { async::run(backend->put(std::move(record))); }
  MemoryRecord stored(const std::string& id, const std::string& tenant = "acme") {
    return *async::run(backend->get(id, tenant));
  }
  PipelineResult judge(std::string type, std::optional<TenantContext> context,
                       std::string id = "m1") {
    return async::run(pipeline.execute(
        FeedbackRequest{.result_id = id, .feedback_type = type, .context = context}));
  }
};

MemoryRecord owned(double importance, std::string user = "u1") {
  MemoryRecord record = record_of("m1");
  record.user_id = std::move(user);
  record.importance_score = importance;
  return record;
}

TEST(FeedbackPipeline, AnUnknownFeedbackTypeFailsBeforeAnythingIsStored) {
  for (const char* type : {"RELEVANT", "", "great"}) {
    SCOPED_TRACE(type);
    auto store = std::make_shared<InProcessFeedbackStore>();
    Judge judge(std::make_shared<backend::InMemoryBackend>(), store);
    const PipelineResult result = judge.judge(type, TenantContext{.tenant_id = "acme"});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error_code, "ValueError");
    EXPECT_EQ(store->size(), 0u);
  }
}

TEST(FeedbackPipeline, MovesThePermittedRecordsImportanceWithinZeroAndOne) {
  struct Case {
    const char* type;
    double before;
    double after;
    bool needs_review;
    TenantContext caller;
  };
  const TenantContext owner{.tenant_id = "acme", .user_id = "u1"};
  const std::vector<Case> cases = {
      {"relevant", 0.98, 1.0, false, owner},
      {"outdated", 0.05, 0.0, true, owner},
      {"partially_relevant", 0.5, 0.52, false, owner},
      {"not_relevant", 0.03, 0.0, false, owner},
      {"incorrect",
       0.5,
       0.4,
       false,
       {.tenant_id = "acme", .user_id = "u2", .permissions = {"memory:feedback"}}},
      {"relevant",
       0.5,
       0.55,
       false,
       {.tenant_id = "acme", .user_id = "u3", .permissions = {"memory:admin"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " by " + c.caller.user_id.value_or(""));
    Judge judge;
    judge.put(owned(c.before));
    const PipelineResult result = judge.judge(c.type, c.caller);
    ASSERT_TRUE(result.success) << result.error.value_or("");
    EXPECT_EQ(result.metadata["importance_adjusted"], true);
    const MemoryRecord after = judge.stored("m1");
    EXPECT_DOUBLE_EQ(after.importance_score, c.after);
    EXPECT_EQ(after.needs_review, c.needs_review);
    EXPECT_EQ(after.version, 2);
    const Feedback& feedback = *result.feedback();
    EXPECT_EQ(result.metadata["feedback_id"], feedback.id);
    EXPECT_EQ(feedback.id.substr(0, 6), "fb_m1_");
    EXPECT_EQ(feedback.id.size(), 14u);
    EXPECT_EQ(feedback.user_id, c.caller.user_id.value_or(""));
    EXPECT_EQ(async::run(judge.backend->list_feedback("acme")).size(), 1u);
  }
}

TEST(FeedbackPipeline, EveryRefusalIsExplainedInOneWarningAndTheJudgementIsKept) {
  struct Case {
    const char* name;
    std::shared_ptr<backend::MemoryBackend> backend;
    bool in_process;
    std::optional<MemoryRecord> record;
    TenantContext caller;
    std::string cause;
    std::string remedy;
  };
  auto deleted = owned(0.5);
  deleted.is_deleted = true;
  auto elsewhere = owned(0.5);
  elsewhere.tenant = "other";
  const std::vector<Case> cases = {
      {"no such record",
       std::make_shared<backend::InMemoryBackend>(),
       false,
       std::nullopt,
       {.tenant_id = "acme", .user_id = "u1"},
       "tenant 'acme' holds no record with that key",
       "Check the key, or the scope the feedback was submitted through (the context's "
       "tenant_id)."},
      {"a deleted record, even for its owner",
       std::make_shared<backend::InMemoryBackend>(),
       true,
       deleted,
       {.tenant_id = "acme", .user_id = "u1"},
       "the record is deleted",
       "A tombstoned record is surfaced by no read, so adjusting it would be work nobody can "
       "observe."},
      {"another user without the permission",
       std::make_shared<backend::InMemoryBackend>(),
       false,
       owned(0.5),
       {.tenant_id = "acme", .user_id = "u2", .permissions = {"memory:read:shared"}},
       "the caller 'u2' does not own that record and holds neither memory:feedback nor "
       "memory:admin",
       "The judgement itself IS recorded under the caller's own user_id and still trains their "
       "ranker; only the owner's importance score is left alone. Gating the recording instead "
       "would delete the feature \u2014 relevance feedback is normally given by someone who is "
       "not the author."},
      {"a backend answering another tenant's record, even to an admin",
       std::make_shared<TenantBlindBackend>(),
       false,
       elsewhere,
       {.tenant_id = "acme", .user_id = "u1", .permissions = {"memory:admin"}},
       "the backend returned a record belonging to tenant 'other' despite being asked for 'acme', "
       "so it is ignoring the tenant filter",
       "That is a backend defect. The adjustment was refused rather than applied, because "
       "applying it would have been a cross-tenant write."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in_process = std::make_shared<InProcessFeedbackStore>();
    Judge judge(c.backend, c.in_process ? std::shared_ptr<FeedbackStore>(in_process) : nullptr);
    if (c.record) judge.put(*c.record);
    logging::LogCapture capture(logging::Level::WARNING);
    const PipelineResult result = judge.judge("relevant", c.caller);
    ASSERT_TRUE(result.success) << result.error.value_or("");
    EXPECT_EQ(result.metadata["importance_adjusted"], false);
    const std::string kept = c.in_process ? "the judgement was kept only in this process, because "
                                            "this backend cannot persist feedback"
                                          : "the judgement is stored";
    EXPECT_EQ(test_support::messages_from(capture, LOGGER),
              std::vector<std::string>{"feedback 'relevant' recorded for key 'm1', but " + c.cause +
                                       " \u2014 " + kept +
                                       " and the importance adjustment it promises did NOT "
                                       "happen. " +
                                       c.remedy});
    if (c.record) EXPECT_EQ(judge.stored("m1", c.record->tenant).importance_score, 0.5);
    const std::size_t stored =
        c.in_process ? in_process->size() : async::run(c.backend->list_feedback("acme")).size();
    EXPECT_EQ(stored, 1u);
  }
}

TEST(FeedbackPipeline, WithoutAContextOrRepositoriesItOnlyRecords) {
  auto backend = std::make_shared<backend::SQLiteBackend>();
  auto store = std::make_shared<BackendFeedbackStore>(backend);
  async::run(backend->put(owned(0.5)));
  logging::LogCapture capture(logging::Level::WARNING);

  FeedbackPipeline full(store, std::make_shared<MemoryReadRepository>(backend),
                        std::make_shared<MemoryWriteRepository>(backend));
  const PipelineResult anonymous = async::run(full.execute(FeedbackRequest{.result_id = "m1"}));
  FeedbackPipeline record_only(store);
  const PipelineResult unread = async::run(record_only.execute(
      FeedbackRequest{.result_id = "m1", .context = TenantContext{.tenant_id = "acme"}}));

  for (const auto* result : {&anonymous, &unread}) {
    ASSERT_TRUE(result->success) << result->error.value_or("");
    EXPECT_EQ(result->metadata["importance_adjusted"], false);
  }
  const auto judgements = async::run(backend->list_feedback("default"));
  ASSERT_EQ(judgements.size(), 1u);
  EXPECT_EQ(judgements[0].user_id, "");
  EXPECT_EQ(async::run(backend->list_feedback("acme")).size(), 1u);
  EXPECT_TRUE(test_support::messages_from(capture, LOGGER).empty());
}

TEST(InProcessFeedbackStore, KeepsTheNewestJudgementsUpToItsCap) {
  InProcessFeedbackStore store(2);
  for (const char* id : {"f1", "f2", "f1", "f3"}) {
    async::run(store.put(Feedback{.id = id, .comment = std::string("c") + id}, "acme"));
  }
  EXPECT_EQ(store.size(), 2u);
  EXPECT_FALSE(store.get("f1"));  // replaced in its place, then the oldest
  EXPECT_TRUE(store.get("f2"));
  EXPECT_TRUE(store.get("f3"));
  EXPECT_THROW(InProcessFeedbackStore(0), ValueError);
}

}  // namespace
}  // namespace korvel::memory::pipeline
