// Every strategy over a SQLite file of 1,000 records, read through a repository adapter.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "korvel/async/run.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/infrastructure/process/process.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"
#include "korvel/memory/strategy.hpp"
#include "support/retrieval_adapter.hpp"
#include "support/retrieval_fakes.hpp"

namespace korvel::memory::strategy {
namespace {

using testing::BackendRetrievalRepository;
using testing::FixedEmbedder;
using testing::ids_of;

const char* const TOPICS[] = {"tea",   "coffee", "garden", "river", "music",
                              "chess", "bread",  "winter", "train", "paper"};

std::vector<double> vector_of(int i) {
  std::vector<double> v(8);
  for (int d = 0; d < 8; ++d) v[d] = std::sin(i * (d + 1) + 0.5);
  return v;
}

class RetrievalOverSqlite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    path_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                      ("korvel-retrieval-" + uuid4() + ".db"));
    backend::SQLiteBackend store(path_->string());
    std::vector<MemoryRecord> records;
    const host::Timestamp base = host::Timestamp::naive(2024, 1, 1);
    for (int i = 0; i < 1000; ++i) {
      records.push_back({.id = fmt::format("m{}", i),
                         .content = fmt::format("entry {} on {} and {}", i, TOPICS[i % 10],
                                                TOPICS[(i / 10) % 10]),
                         .memory_type = i % 100 == 0 ? MemoryType::SUMMARY : MemoryType::EVENT,
                         .tenant = "t1",
                         .created_at = base.plus_ms(60000.0 * i),
                         .updated_at = base,
                         .embedding = vector_of(i)});
    }
    // Another tenant's twin of m7 must never be seen.
    records.push_back({.id = "other",
                       .content = "entry 7 on winter and tea",
                       .tenant = "t2",
                       .created_at = base,
                       .updated_at = base,
                       .embedding = vector_of(7)});
    async::run(store.put_many(std::move(records)));
    store.close();
  }
  static void TearDownTestSuite() {
    std::filesystem::remove(*path_);
    delete path_;
  }

  std::vector<RetrievalResult> retrieve(MemoryStrategy& strategy, const MemoryPlan& plan) {
    return async::run(strategy.retrieve(plan, MemoryPolicy::for_tenant("t1"), repository));
  }

  static inline std::filesystem::path* path_ = nullptr;
  BackendRetrievalRepository repository{std::make_shared<backend::SQLiteBackend>(path_->string())};
  std::shared_ptr<FixedEmbedder> embedder = std::make_shared<FixedEmbedder>(vector_of(7));
};

TEST_F(RetrievalOverSqlite, KeywordHydratesOnlyWhatItKeeps) {
  KeywordStrategy strategy;
  const auto results = retrieve(strategy, {.query = "tea garden", .top_k = 5});
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(repository.candidate_calls, 1);
  EXPECT_EQ(repository.find_calls, 0);
  EXPECT_EQ(repository.hydrated, 5);
  for (const auto& r : results) {
    EXPECT_NE(r.entry->content.find("tea"), std::string::npos) << r.entry->content;
    EXPECT_NE(r.entry->content.find("garden"), std::string::npos) << r.entry->content;
    EXPECT_TRUE(r.entry->embedding);
  }
}

TEST_F(RetrievalOverSqlite, SemanticPushesTheVectorSearchDown) {
  SemanticStrategy strategy(embedder);
  const auto pushed = retrieve(strategy, {.query = "q", .top_k = 5});
  EXPECT_EQ(repository.search_calls, 1);
  EXPECT_EQ(repository.find_calls, 0);
  ASSERT_EQ(pushed.size(), 5u);
  EXPECT_EQ(pushed[0].entry->id, "m7");
  EXPECT_NEAR(pushed[0].score, 1.0, 1e-12);

  // Narrowed by time, vector search may not be used: every record is compared here instead.
  MemoryPlan narrowed{.query = "q", .temporal = {.after = "2000-01-01"}, .top_k = 5};
  const auto local = retrieve(strategy, narrowed);
  EXPECT_EQ(repository.search_calls, 1);
  EXPECT_EQ(repository.find_calls, 1);
  EXPECT_EQ(ids_of(local), ids_of(pushed));
}

TEST_F(RetrievalOverSqlite, HybridAndFusionRankTheNearestRecordHigh) {
  HybridStrategy hybrid(embedder);
  RRFStrategy rrf(embedder);
  const MemoryPlan plan{.query = "winter tea", .top_k = 3, .fetch_k = 10};
  const auto blended = retrieve(hybrid, plan);
  const auto fused = retrieve(rrf, plan);
  ASSERT_EQ(blended.size(), 10u);
  ASSERT_EQ(fused.size(), 10u);
  EXPECT_EQ(blended[0].entry->id, "m7");
  EXPECT_EQ(fused[0].entry->id, "m7");
  EXPECT_EQ(fused[0].breakdown.weights.at("semantic_rank"), 1.0);
  EXPECT_EQ(repository.search_calls, 2);
  for (const auto& r : fused) EXPECT_EQ(r.entry->tenant, "t1");
}

TEST_F(RetrievalOverSqlite, RecentAndSummaryNewestFirst) {
  RecentStrategy recent;
  SummaryStrategy summary;
  EXPECT_EQ(ids_of(retrieve(recent, {.top_k = 3})),
            (std::vector<std::string>{"m999", "m998", "m997"}));
  EXPECT_EQ(ids_of(retrieve(summary, {.strategy = StrategyType::SUMMARY, .top_k = 3})),
            (std::vector<std::string>{"m900", "m800", "m700"}));
}

// The command-line shell as another process writing the same file.
async::Task<int> shell(std::string path, std::string sql) {
  auto child =
      infrastructure::process::Process::spawn({"sqlite3", std::move(path), std::move(sql)});
  co_return co_await child.wait();
}

TEST(KeywordOverSqlite, SeesWhatAnotherProcessWroteBetweenTwoSearches) {
  const auto path = std::filesystem::temp_directory_path() / ("korvel-keyword-" + uuid4() + ".db");
  auto store = std::make_shared<backend::SQLiteBackend>(path.string());
  const host::Timestamp base = host::Timestamp::naive(2024, 1, 1);
  async::run(store->put_many({
      {.id = "a",
       .content = "tea at noon",
       .created_at = base,
       .updated_at = base,
       .embedding = std::vector<double>{1.0, 0.0}},
      {.id = "b", .content = "tea at dawn", .created_at = base, .updated_at = base},
      {.id = "c",
       .content = "coffee",
       .created_at = base,
       .updated_at = base,
       .embedding = std::vector<double>{0.0, 1.0}},
  }));
  BackendRetrievalRepository repository(store);
  KeywordStrategy strategy;
  auto search = [&] {
    return ids_of(async::run(strategy.retrieve({.query = "tea", .top_k = 10},
                                               MemoryPolicy::for_tenant("default"), repository)));
  };
  const auto first = search();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(std::set<std::string>(first.begin(), first.begin() + 2),
            (std::set<std::string>{"a", "b"}));

  ASSERT_EQ(async::run(shell(
                path.string(),
                "UPDATE memory_records SET content = 'coffee at noon', updated_at = "
                "'2030-01-01T00:00:00' WHERE id = 'a'; DELETE FROM memory_records WHERE id = 'b'; "
                "INSERT INTO memory_records (id, content, memory_type, created_at, updated_at, "
                "embedding_json) VALUES ('d', 'tea again', 'fact', '2025-01-01T00:00:00', "
                "'2025-01-01T00:00:00', '[0.5, 0.5]')")),
            0);
  const auto second = search();
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0], "d");
  EXPECT_EQ(std::set<std::string>(second.begin(), second.end()),
            (std::set<std::string>{"a", "c", "d"}));
  for (const auto& candidate : async::run(store->query_candidates())) {
    const MemoryRecord record = candidate.hydrate();
    SCOPED_TRACE(record.id);
    if (record.id == "a") EXPECT_EQ(record.content, "coffee at noon");
    if (record.id == "d") EXPECT_EQ(record.embedding, (std::vector<double>{0.5, 0.5}));
  }
  store->close();
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace korvel::memory::strategy
