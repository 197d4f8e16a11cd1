// The update pipeline: version check, snapshot chain, re-embedding rules, and overlapping updates.
#include <gtest/gtest.h>

#include "korvel/async/handle.hpp"
#include "korvel/async/landing.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/pipeline/update.hpp"
#include "memory/support/pipeline_fixture.hpp"
#include "support/handled_cancel.hpp"

namespace korvel::memory::pipeline {
namespace {

using testing::record;

template <class Maker>
class UpdatePipelineTest : public testing::PipelineFixture<Maker> {
 protected:
  UpdatePipeline make(UpdatePipelineOptions options = {}) {
    return UpdatePipeline(this->writes, this->reads, this->scorer, std::move(options));
  }
  std::shared_ptr<MemoryRecord> stored_at(std::int64_t version) {
    auto r = record("m1");
    r->version = version;
    r->metadata = Value{{"superseded_by", "older"}, {"k", 1}};
    r->embedding = std::vector<double>{1.0, 0.0};
    this->put(r);
    return r;
  }
};
TYPED_TEST_SUITE(UpdatePipelineTest, testing::BothBackends);

TYPED_TEST(UpdatePipelineTest, SnapshotsTheStoredVersionAndRaisesAStaleVersion) {
  this->stored_at(3);
  auto pipeline = this->make();
  auto next = record("m1", "default", "the cache is fresh");
  next->version = 3;  // the caller did not raise it
  auto result = this->run(pipeline, UpdateRequest{.record = next, .expected_version = 3});
  ASSERT_TRUE(result.success) << *result.error;
  EXPECT_EQ(result.record(), next);
  EXPECT_EQ(next->version, 4);
  EXPECT_EQ(result.metadata, (Value{{"version", 4}}));
  EXPECT_EQ(next->lifecycle, LifecycleState::UPDATED);
  EXPECT_EQ(next->previous_version, "m1@v3");

  auto snapshot = this->stored("m1@v3");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->content, "the cache is stale");
  EXPECT_EQ(snapshot->version, 3);
  EXPECT_TRUE(snapshot->is_archived);
  EXPECT_EQ(snapshot->lifecycle, LifecycleState::ARCHIVED);
  EXPECT_EQ(snapshot->metadata, (Value{{"superseded_by", "m1"}, {"k", 1}}));
  EXPECT_EQ(this->stored("m1")->content, "the cache is fresh");

  // The next update snapshots version 4 under its own id; version 3's snapshot stays.
  auto again = record("m1", "default", "the cache is warm");
  again->version = 9;
  ASSERT_TRUE(this->run(pipeline, UpdateRequest{.record = again, .expected_version = 4}).success);
  EXPECT_EQ(again->version, 9);
  EXPECT_EQ(again->previous_version, "m1@v4");
  EXPECT_EQ(this->stored("m1@v4")->previous_version, "m1@v3");
  EXPECT_EQ(this->stored("m1@v3")->content, "the cache is stale");
}

TYPED_TEST(UpdatePipelineTest, Exits) {
  auto owned = this->stored_at(3);
  auto pipeline = this->make();
  struct Case {
    const char* name;
    std::shared_ptr<MemoryRecord> record;
    std::optional<TenantContext> context;
    std::int64_t expected;
    const char* error;
    const char* code;
  };
  const Case cases[] = {
      {"version left at 0", record("m1"), std::nullopt, 0,
       "Memory 'm1' conflict: ", "MemoryConflictError"},
      {"tenant mismatch", record("m1", "b"), TenantContext{.tenant_id = "a"}, 3,
       "record.tenant 'b' does not match the context's tenant 'a' \u2014 a scoped update cannot "
       "write into another tenant",
       "ValueError"},
      {"another user's record", record("m1"),
       TenantContext{.tenant_id = "default", .user_id = "stranger"}, 3,
       "Permission denied for memory 'm1'", "MemoryPermissionError"},
      {"no record", nullptr, std::nullopt, 3, "UpdateRequest.record is required", "ValueError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = this->run(
        pipeline,
        UpdateRequest{.record = c.record, .context = c.context, .expected_version = c.expected});
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.error_code, c.code);
  }
  EXPECT_EQ(*this->stored("m1"), *owned);
  EXPECT_FALSE(this->stored("m1@v3"));
}

TYPED_TEST(UpdatePipelineTest, ANewIdIsWrittenWithoutSnapshotOrVersionCheck) {
  auto pipeline = this->make();
  auto fresh = record("new");
  fresh->previous_version = "given";
  ASSERT_TRUE(this->run(pipeline, UpdateRequest{.record = fresh, .expected_version = 42}).success);
  EXPECT_EQ(this->stored("new")->previous_version, "given");
  EXPECT_EQ(fresh->version, 1);
}

struct EmbeddingCase {
  const char* name;
  const char* content;                        // the stored content is "the cache is stale"
  std::optional<std::vector<double>> vector;  // the caller's; the stored one is {1, 0}
  std::vector<double> embedder_answer;
  bool unfitted;
  std::optional<std::vector<double>> written;
  int embed_calls;
};

TYPED_TEST(UpdatePipelineTest, ReEmbedsChangedContentUnlessTheCallerBringsAVector) {
  const std::vector<double> stored{1.0, 0.0};
  const std::vector<double> fresh{0.6, 0.8};
  const EmbeddingCase cases[] = {
      {"same content, no vector", "the cache is stale", std::nullopt, fresh, false, std::nullopt,
       0},
      {"changed, stored vector carried", "new", stored, fresh, false, fresh, 1},
      {"changed, own vector", "new", std::vector<double>{0.0, 1.0}, fresh, false,
       std::vector<double>{0.0, 1.0}, 0},
      {"changed, no vector", "new", std::nullopt, fresh, false, fresh, 1},
      {"changed, zero answer", "new", std::nullopt, {0.0, 0.0}, false, std::nullopt, 1},
      {"changed, empty answer", "new", std::nullopt, {}, false, std::nullopt, 1},
      {"changed, unfitted embedder", "new", stored, fresh, true, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    async::run(this->backend->clear("default"));
    this->stored_at(1);
    auto embedder = std::make_shared<testing::ScriptedEmbedder>(c.embedder_answer);
    embedder->needs_fit = c.unfitted;
    embedder->fitted = !c.unfitted;
    auto pipeline = this->make({.embedder = embedder});
    auto next = record("m1", "default", c.content);
    next->embedding = c.vector;
    ASSERT_TRUE(this->run(pipeline, UpdateRequest{.record = next, .expected_version = 1}).success);
    EXPECT_EQ(this->stored("m1")->embedding, c.written);
    EXPECT_EQ(embedder->calls, c.embed_calls);
  }
}

// Two updates of one record with the same expected version, overlapping while the embedder runs.
async::Task<std::vector<PipelineResult>> overlapping(UpdatePipeline& pipeline, UpdateRequest first,
                                                     UpdateRequest second) {
  auto a = async::spawn(pipeline.execute(first));
  auto b = async::spawn(pipeline.execute(second));
  std::vector<PipelineResult> out;
  out.push_back(co_await a);
  out.push_back(co_await b);
  co_return out;
}

TYPED_TEST(UpdatePipelineTest, OverlappingUpdatesCannotBothPassTheVersionCheck) {
  this->stored_at(1);
  auto embedder = std::make_shared<testing::ScriptedEmbedder>();
  embedder->delay_ms = 50.0;
  auto pipeline = this->make({.embedder = embedder});
  auto one = record("m1", "default", "first change");
  auto two = record("m1", "default", "second change");
  auto results =
      async::run(overlapping(pipeline, UpdateRequest{.record = one, .expected_version = 1},
                             UpdateRequest{.record = two, .expected_version = 1}),
                 {.virtual_time = true});
  EXPECT_TRUE(results[0].success);
  EXPECT_FALSE(results[1].success);
  EXPECT_EQ(results[1].error_code, "MemoryConflictError");
  EXPECT_EQ(this->stored("m1")->content, "first change");
}

// A host's backend whose every write takes 3 s of loop time, as a remote store under load does.
class SlowWrites : public backend::InMemoryBackend {
 protected:
  async::Task<void> do_put(MemoryRecord record) override {
    co_await async::sleep(3000);
    co_await InMemoryBackend::do_put(std::move(record));
  }
};

// The first update's caller gives up at 4 s, between the snapshot's write (0-3 s) and the new
// state's (3-6 s); a second update expecting the same version comes at 4.5 s.
async::Task<PipelineResult> give_up_and_update_again(UpdatePipeline& pipeline, UpdateRequest first,
                                                     UpdateRequest second) {
  EXPECT_THROW(co_await async::wait_for(pipeline.execute(first), 4000), TimeoutError);
  co_await async::sleep(500);
  co_return co_await pipeline.execute(second);
}

TEST(UpdatePipelineCut, AGivenUpUpdateLandsBothWritesUnderItsLock) {
  auto backend = std::make_shared<SlowWrites>();
  auto reads = std::make_shared<MemoryReadRepository>(backend);
  auto writes = std::make_shared<MemoryWriteRepository>(backend);
  UpdatePipeline pipeline(writes, reads, std::make_shared<testing::ScriptedIntelligence>());
  auto stored = record("m1");
  auto first = record("m1", "default", "first change");
  auto second = record("m1", "default", "second change");
  const PipelineResult late = async::run(
      [](std::shared_ptr<MemoryWriteRepository> writes, std::shared_ptr<MemoryRecord> stored,
         UpdatePipeline& pipeline, std::shared_ptr<MemoryRecord> first,
         std::shared_ptr<MemoryRecord> second) -> async::Task<PipelineResult> {
        co_await writes->store(*stored);
        co_return co_await give_up_and_update_again(
            pipeline, UpdateRequest{.record = first, .expected_version = 1},
            UpdateRequest{.record = second, .expected_version = 1});
      }(writes, stored, pipeline, first, second),
      {.virtual_time = true});
  // The snapshot names the new state that replaced it, which is stored, pointing back to it.
  const backend::RecordRef now = async::run(reads->get("m1", "default"));
  ASSERT_TRUE(now);
  EXPECT_EQ(now->content, "first change");
  EXPECT_EQ(now->version, 2);
  EXPECT_EQ(now->previous_version, "m1@v1");
  ASSERT_TRUE(async::run(reads->get("m1@v1", "default")));
  // The second update waited for the lock the landing writes held, and read version 2.
  EXPECT_FALSE(late.success);
  EXPECT_EQ(late.error_code, "MemoryConflictError");
}

// Over 3 s writes, stored at version 1; what the repositories hold of m1 and its snapshots.
struct SlowStore {
  std::shared_ptr<SlowWrites> backend = std::make_shared<SlowWrites>();
  std::shared_ptr<MemoryReadRepository> reads = std::make_shared<MemoryReadRepository>(backend);
  std::shared_ptr<MemoryWriteRepository> writes = std::make_shared<MemoryWriteRepository>(backend);
  UpdatePipeline pipeline{writes, reads, std::make_shared<testing::ScriptedIntelligence>()};

  async::Task<std::string> state() const {
    std::string out = "none";
    if (const backend::RecordRef now = co_await reads->get("m1", "default")) {
      out = now->content + " v" + std::to_string(now->version);
    }
    for (const char* snapshot : {"m1@v1", "m1@v2"}) {
      if (co_await reads->get(snapshot, "default")) out += std::string(" + ") + snapshot;
    }
    co_return out;
  }
};

UpdateRequest change_to(const char* content, std::int64_t expected_version) {
  return {.record = record("m1", "default", content), .expected_version = expected_version};
}

// A session that handled a cancel of its own and went on updates twice, 11 s apart: nobody gave
// either up, and each lands both its writes (6 s, more than half a given-up landing's bound).
async::Task<std::string> update_twice(SlowStore* store) {
  std::string out =
      (co_await store->pipeline.execute(change_to("first change", 1))).success ? "ok" : "failed";
  co_await async::sleep(11000);
  out +=
      (co_await store->pipeline.execute(change_to("second change", 2))).success ? " ok" : " failed";
  co_return out;
}

TEST(UpdatePipelineCut, UpdatesLongAfterAHandledCancelLandWhole) {
  SlowStore store;
  const std::string told = async::run(
      [](SlowStore* store) -> async::Task<std::string> {
        co_await store->writes->store(*record("m1"));
        co_return co_await test_support::after_a_handled_cancel(update_twice(store));
      }(&store),
      {.virtual_time = true});
  EXPECT_EQ(told, "ok ok");
  EXPECT_EQ(async::run(store.state()), "second change v3 + m1@v1 + m1@v2");
}

// A host's landing whose step runs an update under a time limit of 4 s, which passes between the
// snapshot's write (0-3 s) and the new state's (3-6 s): the update's own landing is shielded from
// it and lands both; the limit raises once it has.
TEST(UpdatePipelineCut, AnUpdateWithinAHostsLandingLandsWholeWhenATimeLimitBetweenPasses) {
  SlowStore store;
  const double timed_out_at = async::run(
      [](SlowStore* store) -> async::Task<double> {
        co_await store->writes->store(*record("m1"));
        const double began = async::current_loop().time();
        double timed_out_at = -1;
        async::Landing landing;
        co_await landing.run([](SlowStore* store, double* at) -> async::Task<void> {
          try {
            co_await async::wait_for(store->pipeline.execute(change_to("first change", 1)), 4000);
          } catch (const TimeoutError&) {
            *at = async::current_loop().time();
          }
        }(store, &timed_out_at));
        co_return timed_out_at - began;
      }(&store),
      {.virtual_time = true});
  EXPECT_EQ(timed_out_at, 6000);
  EXPECT_EQ(async::run(store.state()), "first change v2 + m1@v1");
}

}  // namespace
}  // namespace korvel::memory::pipeline
