#include "korvel/memory/reindex.hpp"

#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/embedding/tfidf.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
#include "korvel/memory/clock.hpp"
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

}  // namespace
}  // namespace korvel::memory
