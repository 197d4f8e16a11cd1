#include <gtest/gtest.h>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/knowledge/fusion.hpp"
#include "korvel/runtime/knowledge/reranking.hpp"
#include "korvel/runtime/knowledge/selection.hpp"

namespace korvel::runtime::knowledge {
namespace {

using contracts::RetrievalCandidate;
using List = std::vector<RetrievalCandidate>;
using Ids = std::vector<std::string>;

RetrievalCandidate make(const std::string& id, double score = 0.0,
                        std::vector<std::pair<std::string, double>> breakdown = {},
                        const std::string& source = "s", const std::string& strategy = "semantic") {
  RetrievalCandidate candidate{
      .chunk = contracts::share_chunk({.id = id}), .score = score, .strategy = strategy};
  candidate.source.id = source;
  for (const auto& [key, value] : breakdown) candidate.breakdown.insert_or_assign(key, value);
  return candidate;
}

Ids ids_of(const List& list) {
  Ids ids;
  for (const auto& candidate : list) ids.push_back(candidate.chunk->id);
  return ids;
}

TEST(FusionTest, RrfWorkedExampleAndSurvivor) {
  List one = {make("a", 0.1, {{"embedding", 0.9}}), make("b"),
              make("c", 0.3, {{"embedding", 0.5}})};
  List two = {make("c", 9.0, {{"keyword", 2.0}}, "other", "keyword"), make("d")};
  RRFFusion rrf;
  const List fused = rrf.fuse({one, two});
  EXPECT_EQ(ids_of(fused), (Ids{"c", "a", "b", "d"}));  // b and d tie: b was met first
  EXPECT_NEAR(fused[0].score, 1.0 / 63 + 1.0 / 61, 1e-15);
  EXPECT_EQ(fused[0].source.id, "s");  // the first occurrence survives
  EXPECT_EQ(fused[0].strategy, "rrf");
  EXPECT_EQ(fused[0].breakdown.keys(), (Ids{"embedding", "keyword"}));
  EXPECT_EQ(fused[1].strategy, "semantic");
  EXPECT_EQ(fused[1].score, 1.0 / 61);

  EXPECT_TRUE(rrf.fuse({}).empty());
  EXPECT_TRUE(rrf.fuse({{}, {}}).empty());
  // The same chunk twice in a list adds both ranks; a later breakdown value wins.
  const List twice = rrf.fuse({{make("x", 0, {{"k", 1.0}}), make("x", 0, {{"k", 2.0}})}});
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_NEAR(twice[0].score, 1.0 / 61 + 1.0 / 62, 1e-15);
  EXPECT_EQ(*twice[0].breakdown.get("k"), 2.0);
  // A single candidate whose own breakdown holds two signals becomes "rrf".
  EXPECT_EQ(rrf.fuse({{make("y", 0, {{"e", 1}, {"k", 1}})}})[0].strategy, "rrf");
}

TEST(FusionTest, RrfKIsTheInstancesUnlessGiven) {
  const List list = {make("a"), make("b")};
  EXPECT_EQ(RRFFusion(10).fuse({list})[0].score, 1.0 / 11);
  EXPECT_EQ(RRFFusion(10).fuse({list}, 60)[0].score, 1.0 / 61);
  EXPECT_EQ(RRFFusion().fuse({list, list})[0].score, 2.0 / 61);
  EXPECT_THROW(RRFFusion(-1), ValueError);
  EXPECT_THROW(RRFFusion().fuse({list}, -1), ValueError);
}

TEST(FusionTest, WeightedWorkedExampleAndErrors) {
  List one = {make("a", 4.0), make("b", 3.0), make("c", 2.0)};
  List two = {make("c", 12.0), make("d", 4.0)};
  WeightedFusion weighted({{0.7, 0.3}});
  const List fused = weighted.fuse({one, two});
  EXPECT_EQ(ids_of(fused), (Ids{"a", "b", "c", "d"}));
  EXPECT_NEAR(fused[0].score, 0.7, 1e-15);
  EXPECT_NEAR(fused[1].score, 0.35, 1e-15);
  EXPECT_NEAR(fused[2].score, 0.3, 1e-15);
  EXPECT_EQ(fused[3].score, 0.0);
  EXPECT_EQ(ids_of(weighted.fuse({one, two}, 2)), (Ids{"a", "b"}));
  EXPECT_TRUE(weighted.fuse({one, two}, 0).empty());

  // Single candidates tie at 0.5 × weight; the first list's comes first.
  const List ties = WeightedFusion().fuse({{make("p", 7.0)}, {make("q", 1.0)}});
  EXPECT_EQ(ids_of(ties), (Ids{"p", "q"}));
  EXPECT_EQ(ties[1].score, 0.5);

  List many;
  for (int i = 0; i < 70; ++i) many.push_back(make("m" + std::to_string(i), i));
  EXPECT_EQ(WeightedFusion().fuse({many}).size(), 60u);

  struct Case {
    std::optional<std::vector<double>> weights;
    std::size_t lists;
    const char* message;
  };
  for (const Case& c :
       {Case{{{0.7, 0.3}}, 0, "Number of weights (2) must match number of ranked lists (0)"},
        Case{{{}}, 1, "Number of weights (0) must match number of ranked lists (1)"},
        Case{{{1.0, 1.0}}, 3, "Number of weights (2) must match number of ranked lists (3)"}}) {
    SCOPED_TRACE(c.message);
    try {
      WeightedFusion(c.weights).fuse(std::vector<List>(c.lists, one));
      ADD_FAILURE() << "no error";
    } catch (const ValueError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  EXPECT_TRUE(WeightedFusion().fuse({}).empty());
}

TEST(RerankingTest, RrfRerankerMergesRepeatsKeepingTheLast) {
  RRFReranker reranker;
  EXPECT_EQ(reranker.name(), "rrf");
  const List input = {make("A", 0.1), make("B", 0.2), make("A", 0.3)};
  const List out = async::run(reranker.rerank("q", input, 10));
  EXPECT_EQ(ids_of(out), (Ids{"A", "B"}));
  EXPECT_EQ(out[0].score, 0.3);  // the last occurrence, unchanged
  EXPECT_EQ(out[1].score, 0.2);
  EXPECT_EQ(ids_of(async::run(reranker.rerank("q", {make("x"), make("y"), make("z")}, 2))),
            (Ids{"x", "y"}));
  EXPECT_TRUE(async::run(reranker.rerank("q", input, 0)).empty());
  EXPECT_TRUE(async::run(reranker.rerank("q", {}, 5)).empty());
  EXPECT_THROW(async::run(reranker.rerank("q", input, -1)), ValueError);
  EXPECT_THROW(RRFReranker(-1), ValueError);
}

TEST(RerankingTest, MinMaxNormalisation) {
  const ScoreNormalizer normalizer;
  using Scores = std::vector<double>;
  const std::vector<std::pair<Scores, Scores>> cases = {{{}, {}},
                                                        {{3.0}, {0.5}},
                                                        {{2.0, 2.0, 2.0}, {0.5, 0.5, 0.5}},
                                                        {{1.0, 3.0, 2.0}, {0.0, 1.0, 0.5}}};
  for (const auto& [in, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(in));
    EXPECT_EQ(normalizer.normalize_min_max(in), expected);
  }
}

TEST(SelectionTest, PerSourceCapOverallCapAndDedup) {
  const List input = {make("a1", 0.2, {}, "A"), make("b1", 0.95, {}, "B"), make("a2", 0.9, {}, "A"),
                      make("a3", 0.5, {}, "A")};
  EXPECT_EQ(ids_of(SourceSelector().select(input, 2)), (Ids{"a2", "a3", "b1"}));
  EXPECT_EQ(ids_of(SourceSelector(1).select(input)), (Ids{"a2", "b1"}));
  EXPECT_TRUE(SourceSelector().select(input, 0).empty());
  EXPECT_EQ(SourceSelector().select(input).size(), 4u);  // default cap 5
  EXPECT_THROW(SourceSelector().select(input, -1), ValueError);

  List eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(make("c" + std::to_string(i), i % 2));
  const List best = ChunkSelector().select(eleven);  // default 10
  ASSERT_EQ(best.size(), 10u);
  EXPECT_EQ(best[0].chunk->id, "c1");  // equal scores keep input order
  EXPECT_EQ(best[4].chunk->id, "c9");
  EXPECT_EQ(best[5].chunk->id, "c0");
  EXPECT_TRUE(ChunkSelector(0).select(eleven).empty());
  EXPECT_THROW(ChunkSelector(-1), ValueError);

  const List dupes = {make("x", 0.3, {}, "1"), make("x", 0.9, {}, "2"), make("z", 0.5)};
  const List kept = ChunkDeduplicator().deduplicate(dupes);
  EXPECT_EQ(ids_of(kept), (Ids{"x", "z"}));
  EXPECT_EQ(kept[0].score, 0.3);
  EXPECT_TRUE(ChunkDeduplicator().deduplicate({}).empty());
}

}  // namespace
}  // namespace korvel::runtime::knowledge
