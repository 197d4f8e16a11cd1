// The SQLite backend's cached search against a plain per-record scoring of the same data.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "korvel/errors/memory.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/memory/backend/sqlite/internal/store.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::memory::backend::internal {
namespace {

namespace fs = std::filesystem;

struct Stored {
  std::string owner;
  std::vector<double> vector;
};
using Model = std::map<RecordKey, Stored>;

struct Expected {
  std::vector<std::pair<RecordKey, double>> ranking;  // best first
  bool dimension_error = false;
};

// Every in-scope vector scored one by one, as a reader of the rules would write it.
Expected score_plainly(const Model& model, const std::vector<double>& query,
                       const SearchOptions& options) {
  const std::string tenant = options.tenant.value_or("default");
  const CosineScorer scorer(query);
  Expected out;
  int comparable = 0, mismatched = 0;
  for (const auto& [key, stored] : model) {
    if (key.tenant != tenant) continue;
    if (options.user && stored.owner != *options.user) continue;
    const double norm = vector_norm(stored.vector);
    if (norm == 0.0) continue;
    if (stored.vector.size() != query.size()) {
      ++mismatched;
      continue;
    }
    ++comparable;
    const double score = scorer.score(stored.vector, norm);
    if (options.score_threshold && score < *options.score_threshold) continue;
    out.ranking.emplace_back(key, score);
  }
  out.dimension_error = comparable == 0 && mismatched > 0;
  std::sort(out.ranking.begin(), out.ranking.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  return out;
}

class Differential : public ::testing::Test {
 protected:
  Differential() : dir_(fs::temp_directory_path() / ("korvel-differential-" + host::uuid4())) {
    fs::create_directories(dir_);
  }
  ~Differential() override { fs::remove_all(dir_); }
  std::string path() const { return (dir_ / "memory.db").string(); }

  std::vector<double> random_vector(std::size_t width) {
    std::vector<double> v(width);
    for (double& x : v) x = normal_(random_);
    return v;
  }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::mt19937_64 random_{37};
  std::normal_distribution<double> normal_;

 private:
  fs::path dir_;
};

TEST_F(Differential, CachedSearchRanksAndScoresAsPlainScoring) {
  Store mine(path(), std::nullopt);
  Store theirs(path(), std::nullopt);  // another connection to the same file
  Model model;
  const std::vector<std::string> tenants{"default", "acme"};
  const std::vector<std::string> owners{"", "u1", "u2"};
  int version = 0;

  auto put = [&](Store& store) {
    const RecordKey key{tenants[pick(2)], "r" + std::to_string(pick(60))};
    MemoryRecord r{.id = key.id,
                   .content = "content",
                   .tenant = key.tenant,
                   .version = ++version,
                   .created_at = host::Timestamp::naive(2024, 5, 1, 12),
                   .updated_at = host::Timestamp::naive(2024, 5, 1, 12),
                   .user_id = owners[pick(3)]};
    const int kind = pick(10);
    if (kind < 7) r.embedding = random_vector(24);
    if (kind == 7) r.embedding = random_vector(7);
    if (kind == 8) r.embedding = std::vector<double>(24, 0.0);
    if (r.embedding) {
      model[key] = {r.user_id, *r.embedding};
    } else {
      model.erase(key);
    }
    std::deque<RowToWrite> rows;
    rows.emplace_back(std::move(r));
    store.put_many(rows);
  };

  struct Pinned {
    std::vector<ScoringCandidate> candidates;
    Model seen;
  };
  std::vector<Pinned> pinned;

  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(step);
    const int op = pick(20);
    if (op < 9) {
      put(mine);
    } else if (op < 11) {
      put(theirs);
    } else if (op < 13) {
      const RecordKey key{tenants[pick(2)], "r" + std::to_string(pick(60))};
      model.erase(key);
      (pick(2) ? mine : theirs).delete_(key.id, key.tenant);
    } else if (op == 13) {
      // Candidates read now must hydrate with the vectors of now, whatever is written later.
      const std::string tenant = tenants[pick(2)];
      Pinned p{mine.query_candidates({.tenant = tenant}), {}};
      for (const auto& [key, stored] : model) {
        if (key.tenant == tenant) p.seen.emplace(key, stored);
      }
      pinned.push_back(std::move(p));
    } else {
      const std::vector<double> query = random_vector(pick(8) == 0 ? 7 : 24);
      SearchOptions options{.tenant = tenants[pick(2)], .limit = 1 + pick(15)};
      if (pick(3) == 0) options.user = owners[pick(3)];
      if (pick(3) == 0) options.score_threshold = pick(2) ? 0.0 : 0.2;
      const Expected expected = score_plainly(model, query, options);
      if (expected.dimension_error) {
        EXPECT_THROW(mine.search(query, options), errors::MemoryEmbeddingDimensionError);
        continue;
      }
      mine.warm_caches(false);
      const Store::Ranking ranking = mine.rank(query, options);
      ASSERT_TRUE(ranking.cached);
      std::vector<std::pair<RecordKey, double>> got;
      for (const auto& r : ranking.scored) got.emplace_back(*r.key, r.score);
      std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
      });
      ASSERT_EQ(got, expected.ranking);  // the same keys, the same bits
      std::vector<std::string> ids;
      for (const auto& record : mine.search(query, options)) ids.push_back(record->id);
      std::vector<std::string> expected_ids;
      for (const auto& [key, score] : expected.ranking) {
        if (expected_ids.size() == static_cast<std::size_t>(options.limit)) break;
        expected_ids.push_back(key.id);
      }
      ASSERT_EQ(ids, expected_ids);
    }
  }
  ASSERT_FALSE(pinned.empty());
  for (const auto& p : pinned) {
    for (const auto& candidate : p.candidates) {
      const MemoryRecord record = candidate.hydrate();
      auto seen = p.seen.find(RecordKey{record.tenant, record.id});
      if (seen == p.seen.end()) {
        EXPECT_FALSE(record.embedding.has_value()) << record.id;
      } else {
        EXPECT_EQ(record.embedding, seen->second.vector) << record.id;
      }
    }
  }
}

}  // namespace
}  // namespace korvel::memory::backend::internal
