#include "korvel/interfaces/rag/rerankers/rrf.hpp"

#include <gtest/gtest.h>

#include "interfaces/rag/candidates.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::interfaces::rag {
namespace {

using namespace test;

TEST(RagRrfReranker, ScoresTheKeptRecordsByPositionInTheGivenOrder) {
  RRFReranker reranker;
  EXPECT_EQ(reranker.k(), 60);
  const List input = {candidate("a", 0.9), candidate("b", 0.1), candidate("c", 0.5)};
  const List kept = rerank(reranker, "any query", input, 2);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], input[0]);  // the caller's own records
  EXPECT_EQ(kept[1], input[1]);
  EXPECT_EQ(input[0]->score, 0.01639344262295082);   // 1/61
  EXPECT_EQ(input[1]->score, 0.016129032258064516);  // 1/62
  EXPECT_EQ(input[2]->score, 0.5);                   // cut: keeps its score
  EXPECT_EQ(input[0]->metadata, (Value{{"lang", "en"}}));

  const List all = rerank(reranker, "another query", input, 10);
  EXPECT_EQ(all, input);
  EXPECT_EQ(input[2]->score, 0.015873015873015872);  // 1/63
  rerank(reranker, "q", input, 0);
  EXPECT_EQ(input[0]->score, 0.01639344262295082);  // nothing kept, nothing written

  const List ten = candidates({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"});
  EXPECT_EQ(rerank(reranker, "q", ten, 10)[9]->score, 0.014285714285714285);  // 1/70
}

TEST(RagRrfReranker, ZeroKStartsAtOneAndANegativeKIsRefused) {
  RRFReranker zero(0);
  const List input = candidates({"a", "b"});
  rerank(zero, "q", input, 2);
  EXPECT_EQ(input[0]->score, 1.0);
  EXPECT_EQ(input[1]->score, 0.5);
  // k = -1 would divide by zero at the first position.
  EXPECT_THROW(RRFReranker(-1), ValueError);
}

}  // namespace
}  // namespace korvel::interfaces::rag
