#include "korvel/rag/fusion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"
#include "rag/hand_built.hpp"

namespace korvel::rag {
namespace {

using namespace test;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

List fuse(const CandidatesByProvider& lists, const std::string& strategy) {
  return async::run(FusionEngine().fuse(lists, strategy));
}

TEST(RagFusionEngine, ReciprocalRankFusionRanksByPositionAndWritesTheFusedScore) {
  struct Case {
    const char* name;
    CandidatesByProvider lists;
    Texts order;
    std::vector<double> scores;
  };
  const CandidatePtr shared = candidate("shared", 0.1);  // no document id: keyed by the record
  std::vector<Case> cases;
  cases.push_back({"position decides, not the incoming score",
                   {{"p1", {candidate("A", 0.2, "a"), candidate("B", 0.9, "b")}}},
                   {"A", "B"},
                   {1.0 / 61, 1.0 / 62}});
  cases.push_back({"equal sums keep the provider order",
                   {{"p1", {candidate("X", 0.1, "x")}}, {"p2", {candidate("Y", 0.9, "y")}}},
                   {"X", "Y"},
                   {1.0 / 61, 1.0 / 61}});
  cases.push_back(
      {"first in one list and third in another beats first in one",
       {{"p1", {candidate("Z", 0.5, "z"), candidate("Q", 0.5, "q"), candidate("D1", 0.5, "d")}},
        {"p2", {candidate("D2", 0.5, "d")}}},
       {"D1", "Z", "Q"},
       {1.0 / 63 + 1.0 / 61, 1.0 / 61, 1.0 / 62}});
  cases.push_back({"twice in one list sums both",
                   {{"p1", {candidate("E1", 0.5, "e"), candidate("E2", 0.5, "e")}}},
                   {"E1"},
                   {1.0 / 61 + 1.0 / 62}});
  cases.push_back({"the representative is the strictly highest incoming score",
                   {{"p1", {candidate("low", 0.3, "a"), candidate("tie1", 0.5, "t")}},
                    {"p2", {candidate("high", 0.8, "a"), candidate("tie2", 0.5, "t")}}},
                   {"high", "tie1"},
                   {2.0 / 61, 1.0 / 62 + 1.0 / 62}});
  cases.push_back({"a NaN score loses the representative to any number",
                   {{"p1", {candidate("nan", kNaN, "a")}}, {"p2", {candidate("num", -5.0, "a")}}},
                   {"num"},
                   {2.0 / 61}});
  cases.push_back({"records without a document id are never merged",
                   {{"p1", {candidate("same", 0.5), candidate("same", 0.5, "")}},
                    {"p2", {candidate("same", 0.5)}}},
                   {"same", "same", "same"},
                   {1.0 / 61, 1.0 / 61, 1.0 / 62}});
  cases.push_back({"the same record in two lists is merged",
                   {{"p1", {shared}}, {"p2", {candidate("other", 0.9), shared}}},
                   {"shared", "other"},
                   {1.0 / 61 + 1.0 / 62, 1.0 / 61}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const List fused = fuse(c.lists, "rrf");
    EXPECT_EQ(contents_of(fused), c.order);
    EXPECT_EQ(scores_of(fused), c.scores);
  }

  // The kept records are the caller's own, rescored; a losing duplicate keeps its score.
  const CandidatePtr low = candidate("low", 0.3, "a");
  const CandidatePtr high = candidate("high", 0.8, "a");
  const List fused = fuse({{"p1", {low}}, {"p2", {high}}}, "rrf");
  ASSERT_EQ(fused.size(), 1u);
  EXPECT_EQ(fused[0], high);
  EXPECT_EQ(high->score, 2.0 / 61);
  EXPECT_EQ(low->score, 0.3);
}

TEST(RagFusionEngine, EveryOtherStrategyMergesByIncomingScore) {
  for (const std::string strategy : {"none", "RRF", "weighted", ""}) {
    SCOPED_TRACE(strategy);
    const CandidatePtr a = candidate("A", 0.5, "a");
    const CandidatePtr a2 = candidate("A2", 0.7, "a");
    const List merged = fuse({{"p1", {a}}, {"p2", {a2, candidate("C", 0.6, "c")}}}, strategy);
    EXPECT_EQ(contents_of(merged), (Texts{"A2", "C"}));
    EXPECT_EQ(scores_of(merged), (std::vector<double>{0.7, 0.6}));
    EXPECT_EQ(merged[0], a2);
    EXPECT_EQ(a->score, 0.5);

    // Equal scores keep the first-seen order of their keys; a NaN ranks below every number;
    // records without a document id stay apart.
    const List ties = fuse(
        {{"p1", {candidate("n", kNaN, "n"), candidate("t1", 0.4, "t1"), candidate("same", 0.4)}},
         {"p2",
          {candidate("t2", 0.4, "t2"), candidate("same", 0.4), candidate("neg", -1.0, "neg")}}},
        strategy);
    EXPECT_EQ(contents_of(ties), (Texts{"t1", "same", "t2", "same", "neg", "n"}));
  }
}

TEST(RagFusionEngine, EmptyInputsGiveAnEmptyListUnderEveryStrategy) {
  for (const std::string strategy : {"rrf", "none", "other"}) {
    SCOPED_TRACE(strategy);
    EXPECT_TRUE(fuse({}, strategy).empty());
    EXPECT_TRUE(fuse({{"p1", {}}, {"p2", {}}}, strategy).empty());
  }
}

TEST(RagFusionEngine, RefusesANegativeKAndANullCandidate) {
  const List list = {candidate("a", 0.9, "a"), candidate("b", 0.1, "b")};
  EXPECT_EQ(scores_of(FusionEngine::rrf_fuse({{"p", list}}, 0)), (std::vector<double>{1.0, 0.5}));
  // k = -1 would divide by zero at the first position.
  EXPECT_THROW(FusionEngine::rrf_fuse({{"p", list}}, -1), ValueError);
  EXPECT_EQ(list[0]->score, 1.0);  // refused before anything was written
  for (const std::string strategy : {"rrf", "none"}) {
    EXPECT_THROW(fuse({{"p", {candidate("a", 0.5), nullptr}}}, strategy), TypeError);
  }
}

}  // namespace
}  // namespace korvel::rag
