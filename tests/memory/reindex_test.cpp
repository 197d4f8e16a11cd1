#include "korvel/memory/reindex.hpp"

#include <gtest/gtest.h>

#include "korvel/async/async.hpp"
#include "korvel/embedding/tfidf.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
#include "korvel/memory/clock.hpp"
#include "korvel/memory/intelligence.hpp"
#include "korvel/memory/pipeline/update.hpp"
#include "memory/support/gated_backend.hpp"
#include "support/log_records.hpp"

namespace korvel::memory {
namespace {

// The TF-IDF embedder, with what may happen while it embeds: another writer's edit, or a
// vector lost on the way.
class HookedTfidf : public embedding::TFIDFEmbedding {
 public:
  std::shared_ptr<backend::MemoryBackend> store;
  std::optional<MemoryRecord> edit_during_batch;
  bool lose_last = false;

  async::Task<std::vector<std::vector<double>>> batch(std::vector<std::string> texts) override {
    auto vectors = co_await TFIDFEmbedding::batch(std::move(texts));
    if (edit_during_batch) co_await store->put(*edit_during_batch);
    if (lose_last) vectors.pop_back();
    co_return vectors;
  }
};

struct Tenant {
  std::shared_ptr<backend::SQLiteBackend> store = std::make_shared<backend::SQLiteBackend>();
  std::shared_ptr<HookedTfidf> embedder = std::make_shared<HookedTfidf>();
  EmbeddingReindexer reindexer{std::make_shared<MemoryReadRepository>(store),
                               std::make_shared<MemoryWriteRepository>(store), embedder};

  Tenant() { embedder->store = store; }

  static MemoryRecord in_tenant(MemoryRecord record) {
    record.tenant = "t1";
    record.created_at = record.updated_at = memory_now();
    return record;
  }
  void put(MemoryRecord record) { async::run(store->put(in_tenant(std::move(record)))); }
  std::optional<std::vector<double>> vector_of(const std::string& id) {
    return async::run(store->get(id, "t1"))->embedding;
  }
};

TEST(EmbeddingReindexer, EmbedsMissingVectorsAndSkipsZeroNorm) {
  const logging::LogCapture capture;
  Tenant t;
  t.put({.id = "missing", .content = "apple banana"});
  t.put({.id = "empty", .content = "apple cherry", .embedding = std::vector<double>{}});
  t.put({.id = "kept", .content = "cherry pie", .embedding = std::vector{1.0, 2.0}});
  t.put({.id = "archived", .content = "apple", .is_archived = true});
  t.put({.id = "wordless", .content = ""});
  EXPECT_EQ(async::run(t.reindexer.reindex("t1")), 2);
  EXPECT_EQ(t.vector_of("missing")->size(), 128u);
  EXPECT_EQ(t.vector_of("empty")->size(), 128u);
  EXPECT_EQ(t.vector_of("kept"), (std::vector{1.0, 2.0}));
  EXPECT_FALSE(t.vector_of("archived"));
  EXPECT_FALSE(t.vector_of("wordless"));
  EXPECT_EQ(korvel::test_support::messages_from(capture, "korvel.memory.reindex"),
            std::vector<std::string>{
                "embedder HookedTfidf returned a zero-norm vector for 1 of 3 records in tenant "
                "'t1'; those records were left unchanged rather than stored with a vector that "
                "cannot be ranked."});

  // Everything live again, vectors or not.
  EXPECT_EQ(async::run(t.reindexer.reindex("t1", {.only_missing = false})), 3);
  EXPECT_EQ(t.vector_of("kept")->size(), 128u);
  EXPECT_EQ(async::run(t.reindexer.reindex("nobody")), 0);
}

TEST(EmbeddingReindexer, ContentChangedMeanwhileKeepsItsVector) {
  const logging::LogCapture capture;
  Tenant t;
  t.put({.id = "edited", .content = "apple banana"});
  t.put({.id = "steady", .content = "apple cherry"});
  t.embedder->edit_during_batch = Tenant::in_tenant({.id = "edited", .content = "plum tart"});
  EXPECT_EQ(async::run(t.reindexer.reindex("t1")), 1);
  EXPECT_FALSE(t.vector_of("edited"));
  EXPECT_TRUE(t.vector_of("steady"));
  const auto warnings = korvel::test_support::messages_from(capture, "korvel.memory.reindex");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with(
      "1 of 2 records in tenant 't1' changed while their embeddings were being computed;"));
}

TEST(EmbeddingReindexer, AVectorCountMismatchWritesNothing) {
  Tenant t;
  t.put({.id = "a", .content = "apple banana"});
  t.put({.id = "b", .content = "apple cherry"});
  t.embedder->lose_last = true;
  EXPECT_THROW(async::run(t.reindexer.reindex("t1")), RuntimeError);
  EXPECT_FALSE(t.vector_of("a"));
  EXPECT_FALSE(t.vector_of("b"));
}

// A reindex parked between its read of "m1" and its write, an update of "m1" started meanwhile,
// then the reindex let go; the update's answer.
async::Task<pipeline::PipelineResult> update_during_reindex(EmbeddingReindexer& reindexer,
                                                            pipeline::UpdatePipeline& update,
                                                            testing::GatedBackend& store,
                                                            pipeline::UpdateRequest request) {
  store.park_after_get = "m1";
  auto reindexing = async::spawn(reindexer.reindex("t1"));
  co_await store.parked.wait();
  auto updating = async::spawn(update.execute(request));
  for (int turn = 0; turn < 10 && !updating.done(); ++turn) co_await async::yield_now();
  store.opened.set();
  EXPECT_EQ(co_await reindexing, 1);
  co_return co_await updating;
}

TEST(EmbeddingReindexer, AnUpdateBetweenItsReadAndItsWriteStays) {
  // Both take the record's lock on the loop, whether or not they were handed one handle.
  for (const bool one_handle : {true, false}) {
    SCOPED_TRACE(one_handle ? "one handle for both" : "each with a handle of its own");
    auto store = std::make_shared<testing::GatedBackend>();
    auto reads = std::make_shared<MemoryReadRepository>(store);
    auto writes = std::make_shared<MemoryWriteRepository>(store);
    async::run(store->put(Tenant::in_tenant({.id = "m1", .content = "apple banana"})));
    auto locks = std::make_shared<pipeline::RecordLocks>();
    auto embedder = std::make_shared<embedding::TFIDFEmbedding>();
    EmbeddingReindexer reindexer = one_handle ? EmbeddingReindexer(reads, writes, embedder, locks)
                                              : EmbeddingReindexer(reads, writes, embedder);
    pipeline::UpdatePipeline update(writes, reads, std::make_shared<IntelligenceEngine>(),
                                    {.record_locks = locks});
    pipeline::UpdateRequest request;
    request.record =
        std::make_shared<MemoryRecord>(Tenant::in_tenant({.id = "m1", .content = "plum tart"}));
    request.expected_version = 1;

    const pipeline::PipelineResult updated =
        async::run(update_during_reindex(reindexer, update, *store, request));
    ASSERT_TRUE(updated.success) << updated.error.value_or("");
    const backend::RecordRef stored = async::run(store->get("m1", "t1"));
    EXPECT_EQ(stored->content, "plum tart") << "the reindex wrote back the state it had read";
    EXPECT_EQ(stored->version, 2);
    EXPECT_FALSE(stored->embedding);  // the old text's vector does not describe the new one
  }
}

}  // namespace
}  // namespace korvel::memory
