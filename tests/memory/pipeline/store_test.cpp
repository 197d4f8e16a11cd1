// The store pipeline: its exits in order, the enrichment steps, and contradiction archiving.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "korvel/async/async.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/pipeline/delete.hpp"
#include "korvel/memory/pipeline/store.hpp"
#include "memory/support/gated_backend.hpp"
#include "memory/support/pipeline_fixture.hpp"
#include "support/log_records.hpp"

namespace korvel::memory::pipeline {
namespace {

using testing::record;

class UnfittedEmbedder : public testing::ScriptedEmbedder {};
class ZeroEmbedder : public testing::ScriptedEmbedder {};

template <class Maker>
class StorePipelineTest : public testing::PipelineFixture<Maker> {
 protected:
  StorePipeline make(StorePipelineOptions options = {}) {
    if (!options.read_repo) options.read_repo = this->reads;
    return StorePipeline(this->writes, this->scorer, std::move(options));
  }
};
TYPED_TEST_SUITE(StorePipelineTest, testing::BothBackends);

TYPED_TEST(StorePipelineTest, ExitsInTheirOrder) {
  auto owned = record("m1");
  owned->user_id = "owner";
  this->put(owned);
  const TenantContext stranger{.tenant_id = "default", .user_id = "stranger"};
  auto quota = std::make_shared<QuotaEnforcer>(this->reads);

  struct Case {
    const char* name;
    std::shared_ptr<MemoryRecord> record;
    std::optional<TenantContext> context;
    std::optional<std::int64_t> max_records;
    const char* error;
    const char* code;
  };
  auto empty_content = record("new");
  empty_content->content = "";
  auto empty_id = record("");
  auto elsewhere = record("m2", "b");
  const Case cases[] = {
      {"quota before validation", empty_content, std::nullopt, 1,
       "Memory quota exceeded for 'default': 1 > 1", "MemoryQuotaError"},
      {"empty id", empty_id, std::nullopt, std::nullopt, "record.id is required", "ValueError"},
      {"empty content", empty_content, std::nullopt, std::nullopt, "record.content is required",
       "ValueError"},
      {"tenant mismatch", elsewhere, TenantContext{.tenant_id = "a"}, std::nullopt,
       "record.tenant 'b' does not match the context's tenant 'a' \u2014 a scoped store cannot "
       "write into another tenant",
       "ValueError"},
      {"replacing another user's record", record("m1"), stranger, std::nullopt,
       "Permission denied for memory 'm1'", "MemoryPermissionError"},
      {"no record", nullptr, std::nullopt, std::nullopt, "StoreRequest.record is required",
       "ValueError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pipeline = this->make({.quota_enforcer = quota, .default_max_records = c.max_records});
    auto result = this->run(pipeline, StoreRequest{.record = c.record, .context = c.context});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.error_code, c.code);
    EXPECT_FALSE(result.has_data());
  }
  EXPECT_EQ(this->stored("m1")->user_id, "owner");
  EXPECT_EQ(async::run(this->reads->count("b")), 0);
}

TYPED_TEST(StorePipelineTest, StoresIssuedTogetherNeverPassTheQuota) {
  auto pipeline = this->make(
      {.quota_enforcer = std::make_shared<QuotaEnforcer>(this->reads), .default_max_records = 2});
  // The tasks hold their requests by reference: the requests outlive them.
  std::vector<StoreRequest> requests;
  for (int i = 0; i < 8; ++i) {
    requests.emplace_back(StoreRequest{.record = record(fmt::format("r{}", i))});
  }
  std::vector<async::Task<PipelineResult>> stores;
  for (const auto& request : requests) stores.push_back(pipeline.execute(request));
  const auto results = async::run(async::gather(std::move(stores)));
  int stored = 0;
  for (const auto& result : results) {
    if (result.success) {
      ++stored;
    } else {
      EXPECT_EQ(result.error_code, "MemoryQuotaError") << *result.error;
    }
  }
  EXPECT_EQ(stored, 2);
  EXPECT_EQ(async::run(this->reads->count("default")), 2);
}

TYPED_TEST(StorePipelineTest, StoresTheCallersObjectScoredGatedAndEmbedded) {
  this->scorer->importance = 0.1;  // below the preference floor 0.7
  this->scorer->confidence = 0.4;
  auto embedder = std::make_shared<testing::ScriptedEmbedder>();
  auto owned = record("m1");
  owned->user_id = "u1";
  this->put(owned);

  auto incoming = record("m1");
  incoming->user_id = "u1";
  incoming->memory_type = MemoryType::PREFERENCE;
  incoming->version = 7;
  incoming->lifecycle = LifecycleState::ARCHIVED;
  auto pipeline = this->make({.trust_thresholds = {{"flag", 0.6}}, .embedder = embedder});
  EXPECT_TRUE(pipeline.trust_gate_armed());
  EXPECT_FALSE(this->make({.trust_thresholds = Value::object()}).trust_gate_armed());
  auto result = this->run(
      pipeline, StoreRequest{.record = incoming,
                             .context = TenantContext{.tenant_id = "default", .user_id = "u1"}});
  ASSERT_TRUE(result.success) << *result.error;
  EXPECT_EQ(result.record(), incoming);
  EXPECT_EQ(result.metadata, (Value{{"version", 7}}));
  EXPECT_EQ(incoming->lifecycle, LifecycleState::CREATED);
  EXPECT_DOUBLE_EQ(incoming->importance_score, 0.7);
  EXPECT_TRUE(incoming->needs_review);
  EXPECT_EQ(incoming->metadata, (Value{{"trust_gate_armed", true}}));
  EXPECT_EQ(incoming->embedding, (std::vector<double>{0.6, 0.8}));
  EXPECT_EQ(*this->stored("m1"), *incoming);
}

TYPED_TEST(StorePipelineTest, ArchivesOnlyContradictedLiveRecordsTheCallerMayArchive) {
  auto old1 = record("old1");
  old1->metadata = Value{{"keep", 1}};
  old1->user_id = "u1";
  auto gone = record("gone");
  gone->is_archived = true;
  auto foreign = record("foreign");
  foreign->user_id = "someone else";
  auto other_tenant = record("far", "b");
  for (const auto& r : {old1, gone, foreign, other_tenant}) this->put(r);
  this->scorer->contradictions = {
      {.memory_id = "new", .contradicts = {"old1", "gone", "far"}, .reason = "first"},
      {.memory_id = "new", .contradicts = {"old1", "foreign"}, .reason = "negation detected"}};

  auto incoming = record("new");
  incoming->user_id = "u1";
  auto pipeline = this->make({.contradiction_detection = true});
  auto result = this->run(
      pipeline, StoreRequest{.record = incoming,
                             .context = TenantContext{.tenant_id = "default", .user_id = "u1"}});
  ASSERT_TRUE(result.success) << *result.error;
  EXPECT_EQ(this->scorer->seen_candidates, 2u);  // old1 and foreign: live, same tenant
  EXPECT_EQ(incoming->contradicts, std::vector<std::string>{"old1"});
  auto archived = this->stored("old1");
  EXPECT_TRUE(archived->is_archived);
  EXPECT_TRUE(archived->is_disputed);
  EXPECT_EQ(archived->lifecycle, LifecycleState::ARCHIVED);
  EXPECT_TRUE(archived->archived_at.has_value());
  EXPECT_EQ(
      archived->metadata,
      (Value{{"keep", 1}, {"superseded_by", "new"}, {"dispute_reason", "negation detected"}}));
  EXPECT_FALSE(this->stored("foreign")->is_archived);  // the caller may not archive it
  EXPECT_FALSE(this->stored("far", "b")->is_archived);
  EXPECT_TRUE(this->stored("new"));
}

TYPED_TEST(StorePipelineTest, NoCandidateNoDetectionAndNoReadRepositoryNoPass) {
  this->put(record("m1"));
  auto pipeline = this->make({.contradiction_detection = true});
  EXPECT_TRUE(this->run(pipeline, StoreRequest{.record = record("m1")}).success);
  EXPECT_EQ(this->scorer->detect_calls, 0);  // only its own earlier version is stored

  StorePipeline blind(this->writes, this->scorer, {.contradiction_detection = true});
  this->put(record("other"));
  EXPECT_TRUE(this->run(blind, StoreRequest{.record = record("m2")}).success);
  EXPECT_EQ(this->scorer->detect_calls, 0);
}

// A store of "new", which contradicts "old", parked where the backend is gated, a delete of "old"
// started meanwhile, then the store let go; whether both succeeded. Either order leaves "old"
// deleted; it is archived as superseded only when the archive came first.
async::Task<bool> delete_during_store(StorePipeline& store, DeletePipeline& remove,
                                      testing::GatedBackend& backend) {
  const StoreRequest storing{.record = record("new")};
  auto stored = async::spawn(store.execute(storing));
  // Where the gate is never reached the store ends first and the delete follows it.
  while (!backend.parked.is_set() && !stored.done()) co_await async::yield_now();
  const DeleteRequest deleting{.memory_id = "old"};
  auto deleted = async::spawn(remove.execute(deleting));
  for (int turn = 0; turn < 10 && !deleted.done(); ++turn) co_await async::yield_now();
  backend.opened.set();
  const bool stored_ok = (co_await stored).success;
  const bool deleted_ok = (co_await deleted).success;
  co_return stored_ok&& deleted_ok;
}

TEST(StorePipelineContradictions, ADeleteOfAContradictedRecordMeanwhileStays) {
  struct Case {
    const char* name;
    bool after_reading_old;  // else: while the new record is written, before "old" is read again
  };
  for (const Case& c : {Case{"while the new record is written", false},
                        Case{"while the archive holds what it read again", true}}) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<testing::GatedBackend>();
    auto reads = std::make_shared<MemoryReadRepository>(backend);
    auto writes = std::make_shared<MemoryWriteRepository>(backend);
    async::run(writes->store(*record("old")));
    auto scorer = std::make_shared<testing::ScriptedIntelligence>();
    scorer->contradictions = {{.memory_id = "new", .contradicts = {"old"}, .reason = "negation"}};
    auto locks = std::make_shared<RecordLocks>();
    StorePipeline store(
        writes, scorer,
        {.read_repo = reads, .contradiction_detection = true, .record_locks = locks});
    DeletePipeline remove(writes, reads, {.record_locks = locks});
    if (c.after_reading_old) {
      backend->park_after_get = "old";
    } else {
      backend->park_before_put = "new";
    }
    EXPECT_TRUE(async::run(delete_during_store(store, remove, *backend)));
    const backend::RecordRef old = async::run(reads->get("old", "default"));
    EXPECT_TRUE(old->is_deleted) << "the archive of the contradicted record undid its delete";
    EXPECT_EQ(old->lifecycle, LifecycleState::DELETED);
    // Archived and superseded whichever came first, the delete or the archive.
    EXPECT_TRUE(old->is_archived);
    EXPECT_EQ(old->metadata.value("superseded_by", Value()), "new");
    EXPECT_TRUE(async::run(reads->get("new", "default")));
  }
}

TEST(StorePipelineWarnings, OncePerProcessPerNameAndTheWriteGoesOn) {
  logging::LogCapture capture;
  auto backend = std::make_shared<backend::InMemoryBackend>();
  auto writes = std::make_shared<MemoryWriteRepository>(backend);
  auto scorer = std::make_shared<testing::ScriptedIntelligence>();
  auto unfitted = std::make_shared<UnfittedEmbedder>();
  unfitted->needs_fit = true;
  unfitted->fitted = false;
  auto zero = std::make_shared<ZeroEmbedder>();
  zero->vector = {0.0, 0.0, 0.0};

  for (int i = 0; i < 2; ++i) {
    auto context = record("c" + std::to_string(i));
    context->memory_type = MemoryType::CONTEXT;
    StorePipeline first(writes, scorer, {.embedder = unfitted});
    StorePipeline second(writes, scorer, {.embedder = zero});
    auto fitted_result = async::run(first.execute(StoreRequest{.record = context}));
    EXPECT_EQ(context->ttl, 86400);
    EXPECT_FALSE(context->embedding);
    auto zeroed = record("m" + std::to_string(i));
    zeroed->ttl = 0;
    auto zero_result = async::run(second.execute(StoreRequest{.record = zeroed}));
    EXPECT_TRUE(fitted_result.success && zero_result.success);
    EXPECT_FALSE(zeroed->embedding);
  }
  EXPECT_EQ(unfitted->calls, 0);
  const auto messages =
      korvel::test_support::messages_from(capture, "korvel.memory.pipeline.store");
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[0].starts_with(
      "memory_type='context' carries a default expiry of 86400 seconds and no `ttl` was passed, "
      "so this record \u2014 and every 'context' record stored the same way"));
  EXPECT_TRUE(messages[1].starts_with("embedder UnfittedEmbedder needs to be fitted"));
  EXPECT_TRUE(messages[2].starts_with(
      "embedder ZeroEmbedder returned a zero-norm vector (first seen on record 'm0')"));
}

TEST(StorePipelineGraph, AGraphFailureAfterTheWriteIsLoggedNotReported) {
  logging::LogCapture capture;
  auto backend = std::make_shared<backend::InMemoryBackend>();
  auto writes = std::make_shared<MemoryWriteRepository>(backend);
  auto graph = std::make_shared<MemoryGraph>();
  StorePipeline store(writes, std::make_shared<testing::ScriptedIntelligence>(), {.graph = graph});
  auto linked = record("a");
  linked->related_to = {"b"};
  EXPECT_TRUE(async::run(store.execute(StoreRequest{.record = linked})).success);
  EXPECT_EQ(graph->edge_count(), 1);

  auto reserved = record("r", "__default__");  // a tenant name the graph refuses
  reserved->related_to = {"b"};
  auto result = async::run(store.execute(StoreRequest{.record = reserved}));
  EXPECT_TRUE(result.success);
  EXPECT_TRUE(async::run(backend->get("r", "__default__")));
  EXPECT_EQ(korvel::test_support::messages_from(capture, "korvel.memory.pipeline.store").size(),
            1u);
}

}  // namespace
}  // namespace korvel::memory::pipeline
