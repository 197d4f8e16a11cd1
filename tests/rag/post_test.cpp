#include "korvel/rag/post.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/interfaces/rag/rerankers/rrf.hpp"
#include "rag/hand_built.hpp"

namespace korvel::rag {
namespace {

using namespace test;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A reranker that records what it was asked and answers the list reversed.
class RecordingReranker : public interfaces::rag::Reranker {
 public:
  std::vector<std::string> queries;
  std::vector<std::int64_t> counts;
  std::vector<std::size_t> sizes;

  async::Task<List> rerank(std::string query, List candidates, std::int64_t top_k) override {
    queries.push_back(query);
    counts.push_back(top_k);
    sizes.push_back(candidates.size());
    std::reverse(candidates.begin(), candidates.end());
    co_return candidates;
  }
};

List process(const PostRetrievalPipeline& pipeline, CandidatesByProvider lists,
             PostRetrievalOptions options = {}) {
  return async::run(pipeline.process(std::move(lists), std::move(options)));
}

TEST(RagPostDeduplicator, KeepsTheFirstPositionAndTheStrictlyHigherScore) {
  const List input = {candidate("a-low", 0.4, "a"),  candidate("b", 0.1, "b"),
                      candidate("a-high", 0.9, "a"), candidate("tie1", 0.5, "t"),
                      candidate("tie2", 0.5, "t"),   candidate("nan", kNaN, "n"),
                      candidate("num", -3.0, "n"),   candidate("bare", 0.2),
                      candidate("bare", 0.2),        candidate("empty-id", 0.2, "")};
  const List kept = Deduplicator().deduplicate(input);
  EXPECT_EQ(contents_of(kept), (Texts{"a-high", "b", "tie1", "num", "bare", "bare", "empty-id"}));
  EXPECT_EQ(kept[0], input[2]);  // the records themselves
  EXPECT_EQ(input.size(), 10u);  // the given list is left as it was
  EXPECT_THROW(Deduplicator().deduplicate({candidate("a", 0.1), nullptr}), TypeError);
}

// Handed over with no other owner (as the pipeline hands it), a record that loses its place to a
// higher-scoring duplicate is destroyed, so the key of its document id must not depend on it.
TEST(RagPostDeduplicator, KeepsOneRecordPerIdInEveryScoreOrderOfAMovedInList) {
  for (const std::size_t count : {3u, 4u, 5u}) {
    std::vector<double> scores;
    for (std::size_t i = 0; i < count; ++i) scores.push_back(0.1 * static_cast<double>(i + 1));
    do {
      SCOPED_TRACE(testing::PrintToString(scores));
      List moved_in;
      for (const double score : scores) {
        moved_in.push_back(candidate("s" + std::to_string(score), score, "doc"));
      }
      moved_in.push_back(candidate("other", 0.0, "other"));
      const List kept = Deduplicator().deduplicate(std::move(moved_in));
      const double best = 0.1 * static_cast<double>(count);
      EXPECT_EQ(contents_of(kept), (Texts{"s" + std::to_string(best), "other"}));
    } while (std::next_permutation(scores.begin(), scores.end()));
  }
}

TEST(RagPostScoreNormalizer, ScalesAcrossSourcesOnlyAndFlattensAnUnknownRange) {
  struct Case {
    const char* name;
    std::vector<double> scores;
    std::vector<std::string> sources;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {"one source keeps its scores", {12.5, 3.0}, {"s", "s"}, {12.5, 3.0}},
      {"two sources share one scale", {2.0, 4.0, 6.0}, {"s", "t", "s"}, {0.0, 0.5, 1.0}},
      {"order is kept, not sorted", {6.0, 2.0, 4.0}, {"s", "t", "t"}, {1.0, 0.0, 0.5}},
      {"a zero range gives 0.5", {0.7, 0.7, 0.7}, {"s", "t", "u"}, {0.5, 0.5, 0.5}},
      {"a NaN makes the range unknown", {1.0, kNaN, 3.0}, {"s", "t", "s"}, {0.5, 0.5, 0.5}},
      {"an infinite score makes the range infinite",
       {1.0, kInf, 3.0},
       {"s", "t", "s"},
       {0.5, 0.5, 0.5}},
      {"both infinities", {-kInf, kInf}, {"s", "t"}, {0.5, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List list;
    for (std::size_t i = 0; i < c.scores.size(); ++i) {
      list.push_back(candidate("c" + std::to_string(i), c.scores[i], std::nullopt, c.sources[i]));
    }
    const List before = list;
    const List normalized = ScoreNormalizer().normalize(list);
    EXPECT_EQ(normalized, before);  // the same records, in the same order
    EXPECT_EQ(scores_of(before), c.expected);
  }
  EXPECT_TRUE(ScoreNormalizer().normalize({}).empty());
}

TEST(RagPostRetrievalPipeline, CutsInArrivalOrderWithoutARerankerAndNeverSorts) {
  const PostRetrievalPipeline pipeline;
  const List fused = {candidate("1", 0.1, "d1"), candidate("2", 0.9, "d2"),
                      candidate("3", 0.5, "d3"), candidate("4", 0.8, "d4"),
                      candidate("5", 0.7, "d5")};
  EXPECT_EQ(contents_of(process(pipeline, {{"fused", fused}}, {.top_k = 3})),
            (Texts{"1", "2", "3"}));
  EXPECT_EQ(process(pipeline, {{"fused", fused}}).size(), 5u);  // top_k 10 by default
  EXPECT_TRUE(process(pipeline, {{"fused", fused}}, {.top_k = 0}).empty());
  EXPECT_EQ(fused[1]->score, 0.9);  // one source: nothing rescaled

  // Lists are flattened in map order and de-duplicated before normalising: duplicates from a
  // second source that leave one source behind do not rescale.
  const List across =
      process(pipeline, {{"p1", {candidate("x", 12.5, "x", "s"), candidate("y", 3.0, "y", "s")}},
                         {"p2", {candidate("x-again", 1.0, "x", "t")}}});
  EXPECT_EQ(contents_of(across), (Texts{"x", "y"}));
  EXPECT_EQ(scores_of(across), (std::vector<double>{12.5, 3.0}));
  const List scaled =
      process(pipeline, {{"p1", {candidate("x", 2.0, "x", "s")}},
                         {"p2", {candidate("y", 6.0, "y", "t"), candidate("z", 4.0, "z", "t")}}});
  EXPECT_EQ(scores_of(scaled), (std::vector<double>{0.0, 1.0, 0.5}));

  EXPECT_THROW(process(pipeline, {{"fused", fused}}, {.top_k = -1}), ValueError);
  EXPECT_THROW(Compressor().compress(fused, -2), ValueError);
  EXPECT_EQ(Compressor().compress(fused, 2).size(), 2u);
}

TEST(RagPostRetrievalPipeline, AsksTheRerankerForTwiceTheCountAndKeepsItsOrder) {
  auto recorder = std::make_shared<RecordingReranker>();
  const PostRetrievalPipeline pipeline({.reranker = recorder});
  List fused;
  for (int i = 1; i <= 8; ++i) fused.push_back(candidate(std::to_string(i), 0.1, std::nullopt));

  EXPECT_EQ(contents_of(process(pipeline, {{"fused", fused}}, {.top_k = 3, .query = "solar"})),
            (Texts{"8", "7", "6"}));
  EXPECT_TRUE(process(pipeline, {{"fused", fused}}, {.top_k = 0}).empty());
  EXPECT_TRUE(process(pipeline, {}).empty());
  EXPECT_TRUE(process(pipeline, {{"p1", {}}, {"p2", {}}}).empty());
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max() - 1;
  EXPECT_EQ(process(pipeline, {{"fused", fused}}, {.top_k = huge}).size(), 8u);
  EXPECT_EQ(recorder->queries, (std::vector<std::string>{"solar", "", ""}));
  EXPECT_EQ(recorder->counts,
            (std::vector<std::int64_t>{6, 0, std::numeric_limits<std::int64_t>::max()}));
  EXPECT_EQ(recorder->sizes, (std::vector<std::size_t>{8, 8, 8}));  // empty inputs: not called

  // A real reranker: RRF rescores the six it keeps, the cut leaves three.
  const PostRetrievalPipeline rrf({.reranker = std::make_shared<interfaces::rag::RRFReranker>()});
  const List kept = process(rrf, {{"fused", fused}}, {.top_k = 3});
  EXPECT_EQ(contents_of(kept), (Texts{"1", "2", "3"}));
  EXPECT_EQ(fused[5]->score, 1.0 / 66);  // sixth: reranked, then cut
  EXPECT_EQ(fused[6]->score, 0.1);       // seventh: never reached the reranker's result
}

TEST(RagPostRetrievalPipeline, AReplacedStageIsUsed) {
  // A compressor that keeps only the last candidate, whatever the count.
  class KeepLast : public Compressor {
   protected:
    List do_compress(List candidates, std::int64_t) const override {
      return candidates.empty() ? candidates : List{candidates.back()};
    }
  };
  const PostRetrievalPipeline pipeline({.compressor = std::make_shared<const KeepLast>()});
  EXPECT_EQ(
      contents_of(process(pipeline, {{"p", {candidate("a", 1, "a"), candidate("b", 2, "b")}}})),
      (Texts{"b"}));
}

}  // namespace
}  // namespace korvel::rag
