// The archive, restore and delete pipelines: their exits, the restore trust gate, and graph
// pruning.
#include <gtest/gtest.h>

#include "korvel/logging/capture.hpp"
#include "korvel/memory/pipeline/archive.hpp"
#include "korvel/memory/pipeline/delete.hpp"
#include "korvel/memory/pipeline/restore.hpp"
#include "memory/support/pipeline_fixture.hpp"
#include "support/log_records.hpp"

namespace korvel::memory::pipeline {
namespace {

using testing::record;

template <class Maker>
class LifecycleTest : public testing::PipelineFixture<Maker> {
 protected:
  void SetUp() override {
    auto live = record("live");
    live->user_id = "owner";
    auto tomb = record("tomb");
    tomb->is_deleted = true;
    tomb->is_archived = true;
    auto shelved = record("shelved");
    shelved->is_archived = true;
    shelved->lifecycle = LifecycleState::ARCHIVED;
    for (const auto& r : {live, tomb, shelved}) this->put(r);
  }
};
TYPED_TEST_SUITE(LifecycleTest, testing::BothBackends);

TYPED_TEST(LifecycleTest, ExitsInTheirOrder) {
  ArchivePipeline archive(this->writes, this->reads);
  RestorePipeline restore(this->writes, this->reads);
  DeletePipeline remove(this->writes, this->reads);
  const TenantContext stranger{.tenant_id = "default", .user_id = "stranger"};
  struct Case {
    const char* name;
    MemoryPipeline& pipeline;
    std::string id;
    std::optional<TenantContext> context;
    const char* error;
    const char* code;
  };
  const Case cases[] = {
      {"archive: no id", archive, "", std::nullopt, "memory_id is required", "ValueError"},
      {"archive: missing", archive, "nope", std::nullopt, "Memory 'nope' not found",
       "MemoryNotFoundError"},
      {"archive: refused before the tombstone test", archive, "tomb", stranger,
       "Permission denied for memory 'tomb'", "MemoryPermissionError"},
      {"archive: tombstone", archive, "tomb", std::nullopt,
       "memory 'tomb' is deleted; archiving a tombstone retires a record no read can surface "
       "anyway",
       "ValueError"},
      {"restore: no id", restore, "", std::nullopt, "memory_id is required", "ValueError"},
      {"restore: missing", restore, "nope", std::nullopt, "Memory 'nope' not found",
       "MemoryNotFoundError"},
      {"restore: refused", restore, "live", stranger, "Permission denied for memory 'live'",
       "MemoryPermissionError"},
      {"restore: tombstone", restore, "tomb", std::nullopt,
       "memory 'tomb' is deleted; restoring a tombstone reported success, resurfaced nothing, and "
       "cleared `is_archived` on the way \u2014 leaving no public route to the content at all",
       "ValueError"},
      {"restore: not archived", restore, "live", std::nullopt,
       "memory 'live' is not archived, so there is nothing to restore (lifecycle=created, "
       "is_deleted=False)",
       "ValueError"},
      {"delete: no id", remove, "", std::nullopt, "memory_id is required", "ValueError"},
      {"delete: missing", remove, "nope", std::nullopt, "Memory 'nope' not found",
       "MemoryNotFoundError"},
      {"delete: refused", remove, "live", stranger, "Permission denied for memory 'live'",
       "MemoryPermissionError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineResult result;
    if (c.pipeline.name() == MemoryOperation::ARCHIVE) {
      result = this->run(c.pipeline, ArchiveRequest{.memory_id = c.id, .context = c.context});
    } else if (c.pipeline.name() == MemoryOperation::RESTORE) {
      result = this->run(c.pipeline, RestoreRequest{.memory_id = c.id, .context = c.context});
    } else {
      result = this->run(c.pipeline, DeleteRequest{.memory_id = c.id, .context = c.context});
    }
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.error_code, c.code);
    EXPECT_EQ(result.metadata, Value::object());
  }
  EXPECT_EQ(this->stored("live")->lifecycle, LifecycleState::CREATED);
  EXPECT_FALSE(this->stored("live")->is_deleted);
}

TYPED_TEST(LifecycleTest, ArchiveThenRestoreRoundTrip) {
  ArchivePipeline archive(this->writes, this->reads);
  RestorePipeline restore(this->writes, this->reads);
  auto archived = this->run(archive, ArchiveRequest{.memory_id = "live"});
  ASSERT_TRUE(archived.success) << *archived.error;
  EXPECT_EQ(archived.metadata, (Value{{"version", 1}}));
  EXPECT_TRUE(this->stored("live")->is_archived);
  EXPECT_EQ(this->stored("live")->lifecycle, LifecycleState::ARCHIVED);

  auto restored = this->run(restore, RestoreRequest{.memory_id = "live"});
  ASSERT_TRUE(restored.success) << *restored.error;
  auto back = this->stored("live");
  EXPECT_EQ(*back, *restored.record());
  EXPECT_EQ(back->lifecycle, LifecycleState::UPDATED);
  EXPECT_FALSE(back->is_archived);
  EXPECT_FALSE(back->archived_at);
  EXPECT_FALSE(back->metadata.contains("trust_gate_armed"));
  auto twice = this->run(restore, RestoreRequest{.memory_id = "live"});
  EXPECT_EQ(twice.error,
            "memory 'live' is not archived, so there is nothing to restore (lifecycle=updated, "
            "is_deleted=False)");
}

TYPED_TEST(LifecycleTest, RestorePassesTheTrustGateAgainstItsPreviousLifecycle) {
  struct Case {
    const char* name;
    Value thresholds;
    double confidence;
    LifecycleState before;
    bool review_before;
    LifecycleState lifecycle;
    bool needs_review;
  };
  const Case cases[] = {
      {"below quarantine",
       {{"quarantine", 0.5}},
       0.4,
       LifecycleState::ARCHIVED,
       false,
       LifecycleState::QUARANTINED,
       true},
      {"at quarantine",
       {{"quarantine", 0.5}},
       0.5,
       LifecycleState::ARCHIVED,
       false,
       LifecycleState::UPDATED,
       false},
      {"below flag",
       {{"flag", 0.5}},
       0.4,
       LifecycleState::ARCHIVED,
       false,
       LifecycleState::UPDATED,
       true},
      {"released from quarantine",
       {{"flag", 0.5}},
       0.9,
       LifecycleState::QUARANTINED,
       true,
       LifecycleState::UPDATED,
       false},
      {"archived after quarantine keeps its review",
       {{"flag", 0.5}},
       0.9,
       LifecycleState::ARCHIVED,
       true,
       LifecycleState::UPDATED,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shelved = record("s");
    shelved->is_archived = true;
    shelved->lifecycle = c.before;
    shelved->confidence_score = c.confidence;
    shelved->needs_review = c.review_before;
    this->put(shelved);
    RestorePipeline restore(this->writes, this->reads, {.trust_thresholds = c.thresholds});
    auto result = this->run(restore, RestoreRequest{.memory_id = "s"});
    ASSERT_TRUE(result.success) << *result.error;
    auto back = this->stored("s");
    EXPECT_EQ(back->lifecycle, c.lifecycle);
    EXPECT_EQ(back->needs_review, c.needs_review);
    EXPECT_EQ(back->metadata, (Value{{"trust_gate_armed", true}}));
  }
}

TYPED_TEST(LifecycleTest, DeleteLeavesATombstoneAndNoEdgeOfTheRecord) {
  auto graph = std::make_shared<MemoryGraph>();
  graph->create("live", "b", "related_to", {}, "default");
  graph->create("c", "live", "supports", {}, "default");
  graph->create("live", "live", "related_to", {}, "default");
  graph->create("b", "c", "related_to", {}, "default");
  DeletePipeline remove(this->writes, this->reads, {.graph = graph});
  auto result = this->run(remove, DeleteRequest{.memory_id = "live"});
  ASSERT_TRUE(result.success) << *result.error;
  EXPECT_FALSE(result.has_data());
  EXPECT_EQ(result.metadata, Value::object());
  auto tomb = this->stored("live");
  EXPECT_TRUE(tomb->is_deleted);
  EXPECT_EQ(tomb->lifecycle, LifecycleState::DELETED);
  EXPECT_EQ(tomb->version, 1);
  EXPECT_TRUE(tomb->deleted_at && !tomb->deleted_at->is_aware());
  EXPECT_EQ(graph->edge_count(), 1);                                           // b -> c only
  EXPECT_TRUE(this->run(remove, DeleteRequest{.memory_id = "live"}).success);  // a tombstone again
}

TEST(DeletePipelineGraph, AGraphFailureAfterTheTombstoneIsLoggedNotReported) {
  logging::LogCapture capture;
  auto backend = std::make_shared<backend::InMemoryBackend>();
  auto writes = std::make_shared<MemoryWriteRepository>(backend);
  auto reads = std::make_shared<MemoryReadRepository>(backend);
  async::run(writes->store(*record("r", "__default__")));  // a tenant name the graph refuses
  DeletePipeline remove(writes, reads, {.graph = std::make_shared<MemoryGraph>()});
  auto result = async::run(remove.execute(DeleteRequest{
      .memory_id = "r",
      .context = TenantContext{.tenant_id = "__default__", .permissions = {"memory:admin"}}}));
  EXPECT_TRUE(result.success);
  EXPECT_TRUE(async::run(backend->get("r", "__default__"))->is_deleted);
  EXPECT_EQ(korvel::test_support::messages_from(capture, "korvel.memory.pipeline.delete").size(),
            1u);
}

}  // namespace
}  // namespace korvel::memory::pipeline
